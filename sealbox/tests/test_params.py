import sys
import weakref

import pytest

from sealbox import Compressors, DecryptParams, Encoders, EncryptParams, SpecialTreatment

DECRYPT_FLAGS = ["decompress", "decode", "verify_header", "verify_certs", "verify_sign"]
ENCRYPT_FLAGS = ["crypt", "verify_certs"]
ENCRYPT_MEMBERS = [
    ("compressor", Compressors, Compressors.PLAIN),
    ("encoder", Encoders, Encoders.UTF16BE),
    ("special_treatment", SpecialTreatment, SpecialTreatment.DEFAULT),
]


def test_defaults():
    p = DecryptParams()
    for name in DECRYPT_FLAGS:
        assert getattr(p, name) is True
    q = EncryptParams()
    for name in ENCRYPT_FLAGS:
        assert getattr(q, name) is True
    for name, cls, default in ENCRYPT_MEMBERS:
        value = getattr(q, name)
        assert type(value) is cls and value == default and value is not default


@pytest.mark.parametrize(
    "call,text",
    [
        (lambda: DecryptParams(1), "DecryptParams.__new__() takes 0 positional arguments but 1 was given"),
        (lambda: EncryptParams(1, 2), "EncryptParams.__new__() takes 0 positional arguments but 2 were given"),
        (lambda: DecryptParams(decode=False), "DecryptParams.__new__() got an unexpected keyword argument 'decode'"),
        (lambda: DecryptParams(1, decode=False), "DecryptParams.__new__() takes 0 positional arguments but 1 was given"),
        (lambda: EncryptParams(b=1, a=2), "EncryptParams.__new__() got an unexpected keyword argument 'b'"),
        (lambda: EncryptParams(**{}), None),
    ],
)
def test_constructor_arguments(call, text):
    if text is None:
        assert isinstance(call(), EncryptParams)
        return
    with pytest.raises(TypeError) as e:
        call()
    assert type(e.value) is TypeError and str(e.value) == text


@pytest.mark.parametrize("cls,flags", [(DecryptParams, DECRYPT_FLAGS), (EncryptParams, ENCRYPT_FLAGS)])
def test_each_flag_changes_alone(cls, flags):
    for name in flags:
        obj = cls()
        setattr(obj, name, False)
        assert getattr(obj, name) is False
        for other in flags:
            if other != name:
                assert getattr(obj, other) is True
        assert getattr(cls(), name) is True
        setattr(obj, name, True)
        assert getattr(obj, name) is True


@pytest.mark.parametrize(
    "value,type_name",
    [(0, "int"), (1, "int"), (None, "NoneType"), ("yes", "str"), (1.0, "float"), ([], "list"), (DecryptParams(), "DecryptParams")],
)
@pytest.mark.parametrize("cls,name", [(DecryptParams, "decode"), (EncryptParams, "crypt"), (EncryptParams, "verify_certs")])
def test_flag_refuses_non_bool(cls, name, value, type_name):
    obj = cls()
    with pytest.raises(TypeError) as e:
        setattr(obj, name, value)
    assert type(e.value) is TypeError
    assert str(e.value) == f"argument '{name}': '{type_name}' object cannot be cast as 'bool'"
    assert e.value.__cause__ is None
    assert getattr(obj, name) is True


def test_cast_error_uses_qualified_name():
    class Outer:
        class Inner:
            pass

    p = DecryptParams()
    with pytest.raises(TypeError) as e:
        p.decode = Outer.Inner()
    assert str(e.value) == (
        "argument 'decode': 'test_cast_error_uses_qualified_name.<locals>.Outer.Inner' object cannot be cast as 'bool'"
    )


def test_cast_error_with_unreadable_type_name():
    class Odd:
        pass

    Odd.__qualname__ = "Odd\udcff"  # not encodable as UTF-8
    p = DecryptParams()
    with pytest.raises(TypeError) as e:
        p.decode = Odd()
    assert str(e.value) == "argument 'decode': '<failed to extract type name>' object cannot be cast as 'bool'"


@pytest.mark.parametrize("name,cls,default", ENCRYPT_MEMBERS)
def test_member_attributes(name, cls, default):
    q = EncryptParams()
    for member in (v for v in vars(cls).values() if type(v) is cls):
        setattr(q, name, member)
        read = getattr(q, name)
        assert read == member and read == int(member) and read is not member
        assert getattr(q, name) is not read
        assert repr(read) == repr(member)


@pytest.mark.parametrize(
    "name,value,text",
    [
        ("compressor", 1, "argument 'compressor': 'int' object cannot be cast as 'Compressors'"),
        ("compressor", True, "argument 'compressor': 'bool' object cannot be cast as 'Compressors'"),
        ("encoder", Compressors.GZIP, "argument 'encoder': 'Compressors' object cannot be cast as 'Encoders'"),
        ("encoder", None, "argument 'encoder': 'NoneType' object cannot be cast as 'Encoders'"),
        (
            "special_treatment",
            Encoders.PLAIN,
            "argument 'special_treatment': 'Encoders' object cannot be cast as 'SpecialTreatment'",
        ),
        ("special_treatment", 8, "argument 'special_treatment': 'int' object cannot be cast as 'SpecialTreatment'"),
    ],
)
def test_member_attribute_refuses_others(name, value, text):
    q = EncryptParams()
    before = getattr(q, name)
    with pytest.raises(TypeError) as e:
        setattr(q, name, value)
    assert type(e.value) is TypeError and str(e.value) == text
    assert getattr(q, name) == before


def test_special_treatment_round_trip():
    q = EncryptParams()
    q.special_treatment = SpecialTreatment.COMPRESS_WITHOUT_CRYPT
    assert q.special_treatment == SpecialTreatment.COMPRESS_WITHOUT_CRYPT
    assert int(q.special_treatment) == 8
    assert q.compressor == Compressors.PLAIN and q.encoder == Encoders.UTF16BE and q.crypt is True


@pytest.mark.parametrize(
    "obj,name",
    [(DecryptParams(), n) for n in DECRYPT_FLAGS]
    + [(EncryptParams(), n) for n in ["crypt", "compressor", "encoder", "verify_certs", "special_treatment"]],
)
def test_delete_is_refused(obj, name):
    before = getattr(obj, name)
    with pytest.raises(AttributeError) as e:
        delattr(obj, name)
    assert type(e.value) is AttributeError and str(e.value) == "can't delete attribute"
    assert getattr(obj, name) == before


def test_numpy_bool_is_accepted(numpy):
    p = DecryptParams()
    p.decode = numpy.bool_(False)
    assert p.decode is False
    p.decode = numpy.bool_(True)
    assert p.decode is True
    p.verify_sign = (numpy.array([1, 2]) == 3)[0]
    assert p.verify_sign is False
    with pytest.raises(TypeError) as e:  # an array is no numpy bool
        p.verify_sign = numpy.array([True])
    assert str(e.value) == "argument 'verify_sign': 'ndarray' object cannot be cast as 'bool'"


def test_numpy_non_bool_is_refused(numpy):
    p = DecryptParams()
    for value in (numpy.int64(1), numpy.float32(0), numpy.uint8(0)):
        with pytest.raises(TypeError) as e:
            p.decode = value
        assert str(e.value) == f"argument 'decode': '{type(value).__qualname__}' object cannot be cast as 'bool'"
    assert p.decode is True


def make_fake_numpy_type(name, body):
    return type(name, (), dict(body, __module__="numpy"))


def test_numpy_bool_rule_by_type_names():
    p = DecryptParams()
    for name in ("bool_", "bool"):
        fake = make_fake_numpy_type(name, {"__bool__": lambda self: False})
        p.decode = fake()
        assert p.decode is False
        p.decode = True
    # Same names outside numpy count for nothing.
    other = type("bool_", (), {"__bool__": lambda self: False})
    with pytest.raises(TypeError) as e:
        p.decode = other()
    assert str(e.value) == "argument 'decode': 'bool_' object cannot be cast as 'bool'"
    # numpy's name but another type name.
    fake_int = make_fake_numpy_type("int64", {"__bool__": lambda self: False})
    with pytest.raises(TypeError):
        p.decode = fake_int()
    assert p.decode is True


def test_numpy_bool_without_bool_slot():
    fake = make_fake_numpy_type("bool_", {})
    p = DecryptParams()
    with pytest.raises(TypeError) as e:
        p.decode = fake()
    assert str(e.value) == f"argument 'decode': object of type '{fake!s}' does not define a '__bool__' conversion"


class Boom(TypeError):
    pass


def test_numpy_bool_conversion_errors():
    p = DecryptParams()
    cause = ValueError("root")

    def raise_type_error(self):
        e = TypeError("nope")
        e.__cause__ = cause
        raise e

    fake = make_fake_numpy_type("bool_", {"__bool__": raise_type_error})
    with pytest.raises(TypeError) as e:
        p.decode = fake()
    assert type(e.value) is TypeError and str(e.value) == "argument 'decode': nope"
    assert e.value.__cause__ is cause

    def raise_subclass(self):
        raise Boom("sub")

    fake = make_fake_numpy_type("bool_", {"__bool__": raise_subclass})
    with pytest.raises(Boom) as e:
        p.decode = fake()
    assert str(e.value) == "sub"

    def raise_other(self):
        raise KeyError("k")

    fake = make_fake_numpy_type("bool_", {"__bool__": raise_other})
    with pytest.raises(KeyError):
        p.decode = fake()

    fake = make_fake_numpy_type("bool_", {"__bool__": lambda self: 1})
    with pytest.raises(TypeError) as e:  # the interpreter's own check of __bool__'s result, reworded
        p.decode = fake()
    assert str(e.value).startswith("argument 'decode': __bool__ should return bool")
    assert p.decode is True


@pytest.mark.parametrize("cls", [DecryptParams, EncryptParams])
def test_class_objects(cls):
    name = cls.__name__
    assert cls.__doc__ == "" and cls.__text_signature__ == "()"
    assert cls.__module__ == "sealbox" and cls.__qualname__ == name
    a, b = cls(), cls()
    assert a != b and a == a and {a: 1}[a] == 1
    assert repr(a).startswith(f"<sealbox.{name} object at ")
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    with pytest.raises(AttributeError):
        a.other = 1
    with pytest.raises(TypeError):
        weakref.ref(a)
    assert not hasattr(a, "__dict__")
    assert cls.__basicsize__ == object.__basicsize__ + 16
    assert not cls.__flags__ & ((1 << 10) | (1 << 8) | (1 << 14) | (1 << 7))
    for attr in DECRYPT_FLAGS if cls is DecryptParams else ["special_treatment", "crypt", "compressor", "encoder", "verify_certs"]:
        assert vars(cls)[attr].__doc__ == ""
    cls.extra = 1  # class attributes stay assignable
    del cls.extra
    assert vars(DecryptParams)["verify_certs"] is not vars(EncryptParams)["verify_certs"]


def test_instances_hold_their_class_and_give_it_back():
    for cls in (DecryptParams, EncryptParams, Encoders, Compressors, SpecialTreatment):
        before = sys.getrefcount(cls)
        q = EncryptParams()
        for _ in range(1000):
            if cls in (Encoders, Compressors, SpecialTreatment):
                q.encoder, q.compressor, q.special_treatment
            else:
                cls()
        del q
        assert sys.getrefcount(cls) == before
