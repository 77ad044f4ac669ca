"""The module under sustained and concurrent use.

Counts are kept small for CI; raise them by hand:
  SEALBOX_LEAK_CALLS=100000   calls of the memory and reference test (default 6000)
  SEALBOX_STRESS_SECONDS=30   length of the thread test (default 2.5)
"""

import gc
import gzip
import os
import random
import subprocess
import sys
import threading
import time
import tracemalloc

import pytest

import sealbox
from conftest import HEADER, decrypt_params, encrypt_params, open_, protect, random_text
from sealbox import Compressors, DecryptParams, Encoders, EncryptParams, SpecialTreatment, decrypt, encrypt

LEAK_CALLS = int(os.environ.get("SEALBOX_LEAK_CALLS", "6000"))
STRESS_SECONDS = float(os.environ.get("SEALBOX_STRESS_SECONDS", "2.5"))

TREATMENTS = [getattr(SpecialTreatment, n) for n in (
    "DEFAULT", "NORMAL", "USING_NOT_ENABLED_CERT", "NOT_CRYPT_BROADCAST", "NOT_CRYPT", "NOT_COMPRESS",
    "NOT_COMPRESS_AND_NOT_CRYPT", "COMPRESS", "COMPRESS_WITHOUT_CRYPT")]


# --- memory and references --------------------------------------------------

def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def refcounts(objects):
    gc.collect()
    return {name: sys.getrefcount(obj) for name, obj in objects.items()}


# AddressSanitizer keeps freed memory in quarantine: the resident set says
# nothing under it.
UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")


def measure(work, calls):
    """Runs work(n) once to warm up, then for `calls`; gives the growth of
    traced Python memory and of the resident set over the second run."""
    tracemalloc.start()
    try:
        work(max(calls // 10, 200))
        gc.collect()
        traced_before = tracemalloc.get_traced_memory()[0]
        rss_before = rss()
        work(calls)
        gc.collect()
        traced_after = tracemalloc.get_traced_memory()[0]
        rss_after = rss()
    finally:
        tracemalloc.stop()
    sys.stdout.write(f"\n{work.__name__}: {calls} calls, traced {traced_after - traced_before:+d} B, "
                     f"RSS {rss_after - rss_before:+d} B\n")
    return traced_after - traced_before, 0 if UNDER_ASAN else rss_after - rss_before


def watched_objects(pki, extra):
    objects = {f"arg {n}": v for n, v in pki.items()}
    objects.update({c.__name__: c for c in (DecryptParams, EncryptParams, SpecialTreatment, Compressors, Encoders)})
    objects.update({f"SpecialTreatment.{int(m)}": m for m in TREATMENTS})
    objects.update({"Compressors.PLAIN": Compressors.PLAIN, "Compressors.GZIP": Compressors.GZIP,
                    "Encoders.PLAIN": Encoders.PLAIN, "Encoders.UTF16BE": Encoders.UTF16BE,
                    "ValueError": ValueError, "TypeError": TypeError, "RuntimeError": RuntimeError})
    objects.update(extra)
    return objects


def test_calls_keep_memory_and_references_flat(pki):
    """Alternating encrypt and decrypt calls, successes and failures of every
    kind mixed, leave neither memory nor references behind."""
    q = encrypt_params(crypt=True, compressor=Compressors.GZIP)
    q_foreign_key = encrypt_params(compressor=Compressors.GZIP)
    p = DecryptParams()
    content = "memória estável ✓ ".encode() * 20
    protected = protect(pki, content, q)
    tampered = protected[:-1] + bytes([protected[-1] ^ 1])
    short = protected[:HEADER - 1]
    # Fails in the last stage, once the result object is made: a lone
    # surrogate in the text that inflated into it.
    not_utf16 = protect(pki, content + b"\xd8\x00", encoder=Encoders.PLAIN, compressor=Compressors.GZIP)
    args = {"q": q, "q_foreign_key": q_foreign_key, "p": p, "content": content, "protected": protected,
            "tampered": tampered, "short": short, "not_utf16": not_utf16}
    sc, sk, rc, rk = pki["sender.crt"], pki["sender.key"], pki["recipient.crt"], pki["recipient.key"]

    def mixed_calls(n):
        for i in range(n):
            step = i % 9
            try:
                if step == 0:
                    encrypt(sc, sk, rc, q, content)
                elif step == 1:
                    assert decrypt(sc, rc, rk, p, protected) == content
                elif step == 2:
                    encrypt(sc, rk, rc, q_foreign_key, content)  # the key is the recipient's
                elif step == 3:
                    decrypt(sc, rc, rk, p, tampered)
                elif step == 4:
                    encrypt(sc, sk, rc, q, file=content)
                elif step == 5:
                    decrypt(sc, rc, rk, p, short)
                elif step == 6:
                    decrypt(sc, rc, rk, p, bytearray(protected))
                elif step == 7:
                    decrypt(sc, rc, b"no key", p, protected)
                else:
                    decrypt(sc, rc, rk, p, not_utf16)
            except (ValueError, TypeError):
                pass

    objects = watched_objects(pki, args)
    before = refcounts(objects)
    traced, resident = measure(mixed_calls, LEAK_CALLS)
    after = refcounts(objects)
    assert after == before
    # A leak of a few bytes a call shows in the traced memory; native
    # buffers (content, payload, keys) would show in the resident set.
    assert traced < 64 * 1024
    assert resident < 2 * 1024 * 1024 + 32 * LEAK_CALLS


def test_attribute_access_keeps_memory_and_references_flat(pki):
    p = DecryptParams()
    q = EncryptParams()
    members = [(q, "compressor", Compressors.GZIP), (q, "encoder", Encoders.PLAIN),
               (q, "special_treatment", SpecialTreatment.COMPRESS_WITHOUT_CRYPT)]
    flags = [(p, n) for n in ("decompress", "decode", "verify_header", "verify_certs", "verify_sign")]
    flags += [(q, "crypt"), (q, "verify_certs")]

    def attribute_access(n):
        for i in range(n):
            for obj, name in flags:
                setattr(obj, name, not getattr(obj, name))
            for obj, name, member in members:
                value = getattr(obj, name)
                setattr(obj, name, member)
                assert getattr(obj, name) == member
                setattr(obj, name, value)
            try:
                p.decode = i
            except TypeError:
                pass
            try:
                q.encoder = Compressors.GZIP
            except TypeError:
                pass
            try:
                del q.crypt
            except AttributeError:
                pass

    objects = watched_objects(pki, {"p": p, "q": q})
    before = refcounts(objects)
    traced, resident = measure(attribute_access, LEAK_CALLS * 4)
    after = refcounts(objects)
    assert after == before
    assert traced < 64 * 1024
    assert resident < 2 * 1024 * 1024 + 8 * LEAK_CALLS


# --- threads ----------------------------------------------------------------

def test_threads_share_and_own_options(pki):
    """Eight threads protect, open and set options on shared and private
    objects. Every result is right; the one RuntimeError allowed is a write
    to a shared object that meets the borrow of a call which, with a wrong
    file, lets other threads run while it words its error."""
    shared_q = encrypt_params(crypt=True, compressor=Compressors.GZIP)
    shared_p = DecryptParams()
    sc, sk, rc, rk = pki["sender.crt"], pki["sender.key"], pki["recipient.crt"], pki["recipient.key"]
    deadline = time.monotonic() + STRESS_SECONDS
    barrier = threading.Barrier(8)
    failures = []
    counts = {"calls": 0, "writes": 0, "refused writes": 0, "wrong file": 0}
    lock = threading.Lock()

    def count(name, n=1):
        with lock:
            counts[name] += n

    def guarded(body):
        def run(i):
            barrier.wait()
            try:
                body(i)
            except BaseException as e:  # noqa: BLE001
                failures.append((i, repr(e)))
        return run

    # The values written to shared objects leave every outcome unchanged: the
    # checks never fail on a good file, a protected file opens whether it was
    # encrypted or not, and with GZIP the treatments DEFAULT and COMPRESS
    # both write C04 byte 8.
    def write_shared(i):
        rng = random.Random(i)
        while time.monotonic() < deadline:
            for obj, name, value in (
                    (shared_p, rng.choice(["verify_header", "verify_certs", "verify_sign"]), rng.random() < 0.5),
                    (shared_q, "crypt", rng.random() < 0.5),
                    (shared_q, "verify_certs", rng.random() < 0.5),
                    (shared_q, "special_treatment", rng.choice([SpecialTreatment.DEFAULT, SpecialTreatment.COMPRESS]))):
                try:
                    setattr(obj, name, value)
                    count("writes")
                except RuntimeError as e:
                    assert e.args == ("Already borrowed",), e.args
                    count("refused writes")
            assert shared_p.decompress is True and shared_p.decode is True
            assert shared_q.compressor == Compressors.GZIP and shared_q.encoder == Encoders.UTF16BE

    def call_with_wrong_file(i):
        while time.monotonic() < deadline:
            for call in (lambda: decrypt(sc, rc, rk, shared_p, bytearray(b"x")),
                         lambda: encrypt(sc, sk, rc, shared_q, memoryview(b"x"))):
                with pytest.raises(TypeError) as e:
                    call()
                assert e.value.args[0].startswith("argument 'file': '")
                count("wrong file")

    def round_trips(i):
        rng = random.Random(100 + i)
        while time.monotonic() < deadline:
            content = random_text(rng, rng.randrange(200))
            if i % 2:
                protected = protect(pki, content, shared_q)
                assert open_(pki, protected, shared_p) == content
            else:
                crypt = rng.random() < 0.5
                compressor = rng.choice([Compressors.PLAIN, Compressors.GZIP])
                encoder = rng.choice([Encoders.PLAIN, Encoders.UTF16BE])
                q = encrypt_params(crypt=crypt, compressor=compressor, encoder=encoder)
                p = decrypt_params(decode=encoder == Encoders.UTF16BE, verify_sign=rng.random() < 0.5)
                protected = protect(pki, content, q)
                assert open_(pki, protected, p) == content
                with pytest.raises(ValueError):
                    open_(pki, protected[:HEADER - 1], shared_p)
            count("calls")

    roles = [write_shared, write_shared, call_with_wrong_file, call_with_wrong_file,
             round_trips, round_trips, round_trips, round_trips]
    threads = [threading.Thread(target=guarded(role), args=(i,)) for i, role in enumerate(roles)]
    switch = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)  # hand the lock over often
    try:
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(switch)
    sys.stdout.write(f"\nthreads: {counts}\n")
    assert failures == []
    assert counts["calls"] > 0 and counts["writes"] > 0 and counts["wrong file"] > 0
    # Every borrow was given back: both shared objects take writes again.
    shared_p.verify_sign = True
    shared_q.crypt = True


# Daemon threads keep failing calls while the interpreter exits. CPython 3.11
# to 3.13 end a thread that asks for the interpreter lock then by unwinding its
# stack, and a call asks for it whenever it lets go of the lock (wording a
# conversion error) or runs Python code: a finaliser run by a reference it
# drops, a __str__ run while it words an error, the cyclic collector run by an
# allocation.
EXIT_WITH_FAILING_THREADS = """
import gc, sys, threading, time
from sealbox import DecryptParams, decrypt

def work():
    # Long enough for the evaluation loop to hand the lock over.
    s = 0
    for i in range(60):
        s += i * i

class Finalised:
    def __del__(self):
        work()

class Worded:
    def __str__(self):
        work()
        return "worded"

# Garbage that only the cyclic collector frees, bounded so that finalising it
# never falls behind the threads that make it.
tokens = [None] * 500

class Cyclic:
    def __init__(self):
        self.me = self
    def __del__(self):
        tokens.append(None)
        work()

def failing_bool(argument):
    # Taken for numpy's bool by its names; its truth test raises.
    def truth(self):
        raise TypeError(argument())
    return type("bool_", (), {"__module__": "numpy", "__bool__": truth})()

p = DecryptParams()

def set_decode(value):
    def action():
        p.decode = value
    return action

def wrong_argument():
    decrypt("not bytes", b"", b"", p, b"")

def garbage_then_wrong_argument():
    # Made with the collector off, so that it runs at a later allocation,
    # often one inside the call; the call is made here rather than through
    # wrong_argument, as each frame it passes allocates outside it.
    gc.disable()
    try:
        for _ in range(20):
            tokens.pop()
            Cyclic()
    except IndexError:
        pass
    gc.enable()
    decrypt("not bytes", b"", b"", p, b"")

action = {
    "call": wrong_argument,
    "setter": set_decode(0),
    "del": set_decode(failing_bool(Finalised)),
    "str": set_decode(failing_bool(Worded)),
    "gc": garbage_then_wrong_argument,
}[sys.argv[1]]
gc.set_threshold(5)
sys.setswitchinterval(1e-6)

def spin():
    while True:
        try:
            action()
        except TypeError:
            pass

for _ in range(6):
    threading.Thread(target=spin, daemon=True).start()
time.sleep(0.05)
"""


@pytest.mark.parametrize("mode", ["call", "setter", "del", "str", "gc"])
def test_process_exits_normally_while_daemon_threads_fail_calls(mode):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(sealbox.__file__))
    # One run at a time: runs side by side share the CPUs and reach the
    # fault less often.
    for _ in range(10):
        run = subprocess.run([sys.executable, "-c", EXIT_WITH_FAILING_THREADS, mode], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=30)
        fatal = any(text in run.stderr for text in (b"FATAL", b"Fatal Python error", b"terminate called"))
        assert (run.returncode, fatal) == (0, False), run.stderr.decode(errors="replace")


# A process that opens files from others under an address-space limit: a
# gzip payload whose trailer promises more than the limit leaves room for
# fails with MemoryError, which `except Exception` catches, and the process
# goes on.
OPEN_UNDER_RLIMIT_AS = """
import resource, sys
from sealbox import DecryptParams, decrypt
sender_crt, recipient_crt, recipient_key, protected = (open(p, "rb").read() for p in sys.argv[1:5])
with open("/proc/self/status") as f:
    size = next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (size + (256 << 20), resource.RLIM_INFINITY))
try:
    decrypt(sender_crt, recipient_crt, recipient_key, DecryptParams(), protected)
except Exception as e:
    print(type(e).__name__)
"""


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="ASan reserves its shadow memory up front")
def test_memory_running_out_while_inflating_is_memory_error(pki, tmp_path):
    member = bytearray(gzip.compress(os.urandom(640 << 10), compresslevel=1))
    member[-4:] = (600 << 20).to_bytes(4, "little")  # ISIZE: what the room is made for
    protected = protect(pki, bytes(member), encoder=Encoders.PLAIN, compressor=Compressors.PLAIN,
                        special_treatment=SpecialTreatment.COMPRESS)
    paths = []
    for name, data in (("s.crt", pki["sender.crt"]), ("r.crt", pki["recipient.crt"]), ("r.key", pki["recipient.key"]),
                       ("file", protected)):
        paths.append(tmp_path / name)
        paths[-1].write_bytes(data)
    env = dict(os.environ, PYTHONPATH=os.path.dirname(sealbox.__file__))
    run = subprocess.run([sys.executable, "-c", OPEN_UNDER_RLIMIT_AS, *map(str, paths)], env=env,
                         capture_output=True, timeout=60)
    assert (run.returncode, run.stdout.strip()) == (0, b"MemoryError"), run.stderr.decode(errors="replace")
