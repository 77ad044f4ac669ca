"""The module under sustained and concurrent use, and against hostile files.

Counts are kept small for CI; raise them by hand:
  SEALBOX_LEAK_CALLS=100000   calls of the memory and reference test (default 6000)
  SEALBOX_STRESS_SECONDS=30   length of the thread test (default 2.5)
  SEALBOX_PROPERTY_SEED=n     other random contents for the property tests
"""

import gc
import os
import random
import sys
import threading
import time
import tracemalloc

import pytest

from conftest import FIXTURES
from sealbox import Compressors, DecryptParams, Encoders, EncryptParams, SpecialTreatment, decrypt, encrypt

HEADER = 588
LEAK_CALLS = int(os.environ.get("SEALBOX_LEAK_CALLS", "6000"))
STRESS_SECONDS = float(os.environ.get("SEALBOX_STRESS_SECONDS", "2.5"))
SEED = int(os.environ.get("SEALBOX_PROPERTY_SEED", "1"), 0)

TREATMENTS = [getattr(SpecialTreatment, n) for n in (
    "DEFAULT", "NORMAL", "USING_NOT_ENABLED_CERT", "NOT_CRYPT_BROADCAST", "NOT_CRYPT", "NOT_COMPRESS",
    "NOT_COMPRESS_AND_NOT_CRYPT", "COMPRESS", "COMPRESS_WITHOUT_CRYPT")]


@pytest.fixture(scope="module")
def pki():
    names = ("sender.crt", "sender.key", "recipient.crt", "recipient.key")
    return {n: (FIXTURES / n).read_bytes() for n in names}


def encrypt_params(crypt=True, compressor=Compressors.GZIP, encoder=Encoders.UTF16BE,
                   treatment=SpecialTreatment.DEFAULT):
    q = EncryptParams()
    q.crypt = crypt
    q.compressor = compressor
    q.encoder = encoder
    q.special_treatment = treatment
    return q


def decrypt_params(**flags):
    p = DecryptParams()
    for name, value in flags.items():
        setattr(p, name, value)
    return p


def protect(pki, q, content):
    return encrypt(pki["sender.crt"], pki["sender.key"], pki["recipient.crt"], q, content)


def open_(pki, p, protected):
    return decrypt(pki["sender.crt"], pki["recipient.crt"], pki["recipient.key"], p, protected)


def random_text(rng, n):
    chars = []
    for _ in range(n):
        kind = rng.randrange(4)
        if kind == 0:
            c = rng.randrange(0x80)
        elif kind == 1:
            c = rng.randrange(0x80, 0x800)
        elif kind == 2:
            c = rng.choice([rng.randrange(0x800, 0xD800), rng.randrange(0xE000, 0x10000)])
        else:
            c = rng.randrange(0x10000, 0x110000)
        chars.append(chr(c))
    return "".join(chars).encode()


# --- properties -------------------------------------------------------------

def test_random_content_round_trips_under_every_option(pki):
    """decrypt(encrypt(x)) == x wherever C04 agrees with the compressor."""
    rng = random.Random(SEED)
    for size in (0, 1, 2, 33, 4099):
        text = random_text(rng, size)
        binary = rng.randbytes(size)
        for crypt in (False, True):
            for compressor in (Compressors.PLAIN, Compressors.GZIP):
                for encoder in (Encoders.PLAIN, Encoders.UTF16BE):
                    for treatment in TREATMENTS:
                        utf16 = encoder == Encoders.UTF16BE
                        content = text if utf16 else binary
                        protected = protect(pki, encrypt_params(crypt, compressor, encoder, treatment), content)
                        c04 = protected[4]
                        if compressor == Compressors.PLAIN or c04 in (8, 10):
                            opened = open_(pki, decrypt_params(decode=utf16), protected)
                            assert opened == content, (size, crypt, compressor, encoder, treatment)


def test_flipped_bit_never_opens_to_other_content(pki):
    """With every check on a single flipped bit outside C04 fails the call or changes nothing."""
    rng = random.Random(SEED)
    content = random_text(rng, 24)
    p = DecryptParams()
    for crypt in (False, True):
        for compressor in (Compressors.PLAIN, Compressors.GZIP):
            protected = protect(pki, encrypt_params(crypt, compressor), content)
            assert open_(pki, p, protected) == content
            # One bit of every header byte, every bit of the payload's ends, a spread in between.
            bits = [8 * i + i % 8 for i in range(HEADER) if i != 4]
            bits += [8 * HEADER + b for b in range(8)] + [8 * (len(protected) - 1) + b for b in range(8)]
            bits += [8 * i + rng.randrange(8) for i in range(HEADER + 1, len(protected) - 1, 5)]
            for bit in bits:
                changed = bytearray(protected)
                changed[bit // 8] ^= 1 << (bit % 8)
                try:
                    opened = open_(pki, p, bytes(changed))
                except ValueError:
                    continue
                assert opened == content, (crypt, compressor, bit)


def test_flipped_treatment_bit_decides_decompression(pki):
    """C04 is unsigned: a flip to a known treatment opens as that treatment says."""
    content = "conteúdo comprimido ✓".encode() * 8
    protected = protect(pki, encrypt_params(True, Compressors.GZIP), content)
    payload = open_(pki, decrypt_params(decompress=False), protected)
    assert protected[4] == 8
    for bit in range(8):
        changed = bytearray(protected)
        changed[4] ^= 1 << bit
        c04 = changed[4]
        if c04 not in (0, 1, 2, 3, 4, 6, 8, 10):
            with pytest.raises(ValueError) as e:
                open_(pki, DecryptParams(), bytes(changed))
            assert e.value.args == ("Cabeçalho de segurança inválido\nC04 inválido",)
            continue
        if c04 in (8, 10):
            assert open_(pki, DecryptParams(), bytes(changed)) == content
            continue
        # Not inflated, the gzip member goes to the UTF-16 decoder: it fails or gives other text.
        try:
            opened = open_(pki, DecryptParams(), bytes(changed))
        except ValueError as e:
            assert e.args[0].startswith("Falha no decode dos dados\n")
        else:
            assert opened == payload[:len(payload) // 2 * 2].decode("utf-16-be").encode()
        assert open_(pki, decrypt_params(decode=False), bytes(changed)) == payload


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
    q = encrypt_params(True, Compressors.GZIP)
    q_foreign_key = encrypt_params()
    p = DecryptParams()
    content = "memória estável ✓ ".encode() * 20
    protected = protect(pki, q, content)
    tampered = protected[:-1] + bytes([protected[-1] ^ 1])
    short = protected[:HEADER - 1]
    # Fails in the last stage, once the result object is made: a lone surrogate.
    not_utf16 = protect(pki, encrypt_params(encoder=Encoders.PLAIN), content + b"\xd8\x00")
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
    shared_q = encrypt_params(True, Compressors.GZIP)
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
                protected = protect(pki, shared_q, content)
                assert open_(pki, shared_p, protected) == content
            else:
                crypt = rng.random() < 0.5
                compressor = rng.choice([Compressors.PLAIN, Compressors.GZIP])
                encoder = rng.choice([Encoders.PLAIN, Encoders.UTF16BE])
                q = encrypt_params(crypt, compressor, encoder)
                p = decrypt_params(decode=encoder == Encoders.UTF16BE, verify_sign=rng.random() < 0.5)
                protected = protect(pki, q, content)
                assert open_(pki, p, protected) == content
                with pytest.raises(ValueError):
                    open_(pki, shared_p, protected[:HEADER - 1])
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
