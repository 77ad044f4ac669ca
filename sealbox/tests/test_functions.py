import sys
import threading
import time

import pytest

import sealbox
from sealbox import DecryptParams, EncryptParams, decrypt, encrypt

NAMES = {
    decrypt: ["src_cert", "dst_cert", "dst_key", "params", "file"],
    encrypt: ["src_cert", "src_key", "dst_cert", "params", "file"],
}
PARAMS = {decrypt: DecryptParams, encrypt: EncryptParams}
BOTH = [decrypt, encrypt]


def good_args(fn):
    """Arguments that pass every conversion; the engine then refuses them."""
    return [b"", b"", b"", PARAMS[fn](), b""]


def type_error(call):
    with pytest.raises(TypeError) as e:
        call()
    assert type(e.value) is TypeError
    return str(e.value)


@pytest.mark.parametrize("fn", BOTH)
def test_function_objects(fn):
    name = fn.__name__
    assert fn.__qualname__ == name and fn.__module__ == "sealbox" and fn.__self__ is sealbox
    assert fn.__text_signature__ == "(" + ", ".join(NAMES[fn]) + ")"
    assert fn.__doc__ is None


@pytest.mark.parametrize("fn", BOTH)
@pytest.mark.parametrize(
    "given,missing",
    [
        (0, "5 required positional arguments: '{0}', '{1}', '{2}', '{3}', and '{4}'"),
        (1, "4 required positional arguments: '{1}', '{2}', '{3}', and '{4}'"),
        (2, "3 required positional arguments: '{2}', '{3}', and '{4}'"),
        (3, "2 required positional arguments: '{3}' and '{4}'"),
        (4, "1 required positional argument: '{4}'"),
    ],
)
def test_missing_arguments(fn, given, missing):
    names = NAMES[fn]
    args = good_args(fn)[:given]
    assert type_error(lambda: fn(*args)) == f"{fn.__name__}() missing " + missing.format(*names)


@pytest.mark.parametrize("fn", BOTH)
def test_argument_matching_texts(fn):
    n = fn.__name__ + "()"
    names = NAMES[fn]
    args = good_args(fn)
    cases = [
        (lambda: fn(*args, 6), f"{n} takes 5 positional arguments but 6 were given"),
        (lambda: fn(*args, 6, 7, foo=1), f"{n} takes 5 positional arguments but 7 were given"),
        (lambda: fn(*args, src_cert=b""), f"{n} got multiple values for argument 'src_cert'"),
        (lambda: fn(*args[:4], src_cert=b""), f"{n} got multiple values for argument 'src_cert'"),
        (lambda: fn(*args[:2], foo=1), f"{n} got an unexpected keyword argument 'foo'"),
        (lambda: fn(*args[:2], **{names[3]: args[3], "bar": 1}), f"{n} got an unexpected keyword argument 'bar'"),
        (lambda: fn(*args[:2], bar=1, src_cert=b""), f"{n} got an unexpected keyword argument 'bar'"),
        (lambda: fn(*args[:2], src_cert=b"", bar=1), f"{n} got multiple values for argument 'src_cert'"),
        (lambda: fn(**{"\udcff": 1}), f"{n} got an unexpected keyword argument '\udcff'"),
        (lambda: fn(**{names[4] + "\udcff": 1}), f"{n} got an unexpected keyword argument '{names[4]}\udcff'"),
        # keywords name the parameters by exact text
        (lambda: fn(*args[:4], File=b""), f"{n} got an unexpected keyword argument 'File'"),
        (lambda: fn(*args[:4], **{"file\0": b""}), f"{n} got an unexpected keyword argument 'file\0'"),
        (lambda: fn(*args[:3], params=args[3]), f"{n} missing 1 required positional argument: 'file'"),
        (lambda: fn(file=b""), f"{n} missing 4 required positional arguments: "
         + ", ".join(f"'{x}'" for x in names[:3]) + f", and '{names[3]}'"),
    ]
    for call, text in cases:
        assert type_error(call) == text


@pytest.mark.parametrize("fn", BOTH)
def test_keywords_in_any_order_reach_the_engine(fn):
    args = dict(zip(NAMES[fn], good_args(fn)))
    for order in (list(args), list(reversed(args)), sorted(args)):
        with pytest.raises(ValueError):
            fn(**{k: args[k] for k in order})
    with pytest.raises(ValueError):
        fn(*good_args(fn)[:2], **{k: args[k] for k in NAMES[fn][2:]})


class MyBytes(bytes):
    pass


@pytest.mark.parametrize("fn", BOTH)
def test_conversion_texts_and_order(fn):
    names = NAMES[fn]
    cls = PARAMS[fn].__name__
    other = EncryptParams() if fn is decrypt else DecryptParams()
    for i in (0, 1, 2, 4):
        for bad, tname in [("x", "str"), (bytearray(b"x"), "bytearray"), (memoryview(b"x"), "memoryview"),
                           (None, "NoneType"), (1, "int")]:
            args = good_args(fn)
            args[i] = bad
            assert type_error(lambda: fn(*args)) == f"argument '{names[i]}': '{tname}' object cannot be cast as 'bytes'"
    for bad, tname in [(other, type(other).__name__), (None, "NoneType"), (b"", "bytes"), (PARAMS[fn], "type")]:
        args = good_args(fn)
        args[3] = bad
        assert type_error(lambda: fn(*args)) == f"argument 'params': '{tname}' object cannot be cast as '{cls}'"
    # The first wrong argument in parameter order is the one named.
    args = good_args(fn)
    args[1], args[3], args[4] = "x", None, "y"
    assert type_error(lambda: fn(*args)).startswith(f"argument '{names[1]}': ")
    args[1] = b""
    assert type_error(lambda: fn(*args)).startswith("argument 'params': ")
    args[3] = PARAMS[fn]()
    assert type_error(lambda: fn(*args)).startswith("argument 'file': ")
    # Errors by keyword name the parameter the same way.
    kw = dict(zip(names, good_args(fn)))
    kw["file"] = bytearray()
    assert type_error(lambda: fn(**kw)) == "argument 'file': 'bytearray' object cannot be cast as 'bytes'"


@pytest.mark.parametrize("fn", BOTH)
def test_reworded_errors_have_no_cause(fn):
    args = good_args(fn)
    args[0] = "x"
    with pytest.raises(TypeError) as e:
        fn(*args)
    assert e.value.__cause__ is None and e.value.args == (str(e.value),)


@pytest.mark.parametrize("fn", BOTH)
def test_bytes_subclasses_and_empty_bytes_are_accepted(fn):
    args = [MyBytes(b"")] * 3 + [PARAMS[fn](), MyBytes(b"")]
    with pytest.raises(ValueError) as e:
        fn(*args)
    assert len(e.value.args) == 1 and isinstance(e.value.args[0], str) and str(e.value) == e.value.args[0]


@pytest.mark.parametrize("fn", BOTH)
def test_borrow_is_given_back_on_every_path(fn):
    p = PARAMS[fn]()
    flag = "verify_certs"
    with pytest.raises(ValueError):
        fn(b"", b"", b"", p, b"")
    setattr(p, flag, False)
    with pytest.raises(TypeError):
        fn(b"", b"", b"", p, None)  # fails after params was borrowed
    setattr(p, flag, True)
    assert getattr(p, flag) is True


def test_setter_is_refused_while_a_call_holds_params():
    """A failing `file` conversion lets go of the interpreter lock for a moment
    while params is borrowed; a write from another thread then is refused."""
    p = DecryptParams()
    seen = []
    stop = threading.Event()

    def writer():
        while not stop.is_set():
            try:
                p.decode = True
            except RuntimeError as e:
                seen.append(str(e))
                return

    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    t = threading.Thread(target=writer)
    t.start()
    try:
        deadline = time.monotonic() + 20
        while not seen and time.monotonic() < deadline:
            for _ in range(200):
                with pytest.raises(TypeError):
                    decrypt(b"", b"", b"", p, None)
    finally:
        stop.set()
        t.join()
        sys.setswitchinterval(old)
    assert seen == ["Already borrowed"]
    p.decode = False  # the borrow is back
    assert p.decode is False


@pytest.mark.parametrize("fn", BOTH)
def test_calls_from_many_threads(fn):
    p = PARAMS[fn]()
    errors = []
    barrier = threading.Barrier(8)

    def worker():
        barrier.wait()
        for i in range(200):
            try:
                fn(b"", b"", b"", p, bytes(i))
            except ValueError as e:
                errors.append(str(e))
            except BaseException as e:  # noqa: BLE001
                errors.append(repr(e))

    threads = [threading.Thread(target=worker) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(errors) == 8 * 200 and len(set(errors)) == 1
    p.verify_certs = False  # no borrow left behind


@pytest.mark.parametrize("fn", BOTH)
def test_calls_keep_no_references(fn):
    args = [b"a" * 10, b"b" * 10, b"c" * 10, PARAMS[fn](), b"d" * 10]
    before = [sys.getrefcount(a) for a in args]
    for _ in range(100):
        with pytest.raises(ValueError):
            fn(*args)
        with pytest.raises(TypeError):
            fn(*args[:4], None)
        with pytest.raises(TypeError):
            fn(*args, foo=1)
    assert [sys.getrefcount(a) for a in args] == before
