"""What the module's tests share: the committed test data, the two parties,
and the calls that protect and open between them."""

import pathlib

import pytest

from sealbox import DecryptParams, EncryptParams, decrypt, encrypt

TESTS = pathlib.Path(__file__).resolve().parents[2] / "tests"
FIXTURES = TESTS / "fixtures"
HEADER = 588


def fixture(name):
    return (FIXTURES / name).read_bytes()


@pytest.fixture(scope="session")
def pki():
    """The sender's and the recipient's certificates and keys, and the odd
    parties some tests use, by file name."""
    if not (FIXTURES / "sender.crt").exists():
        pytest.fail(f"fixtures missing in {FIXTURES}")
    return {n: fixture(n) for n in ("sender.crt", "sender.key", "recipient.crt", "recipient.key", "rsa1024.crt",
                                    "serial-33.crt", "tiny-80.rsa.key", "small-480.rsa.key")}


def encrypt_params(**options):
    q = EncryptParams()
    for name, value in options.items():
        setattr(q, name, value)
    return q


def decrypt_params(**options):
    p = DecryptParams()
    for name, value in options.items():
        setattr(p, name, value)
    return p


def protect(pki, content, q=None, **options):
    """content protected by the sender for the recipient, with q or with
    fresh EncryptParams given these options."""
    q = encrypt_params(**options) if q is None else q
    return encrypt(pki["sender.crt"], pki["sender.key"], pki["recipient.crt"], q, content)


def open_(pki, protected, p=None, **options):
    """protected opened by the recipient, with p or with fresh DecryptParams
    given these options."""
    p = decrypt_params(**options) if p is None else p
    return decrypt(pki["sender.crt"], pki["recipient.crt"], pki["recipient.key"], p, protected)


def random_text(rng, n):
    """UTF-8 text of n characters drawn from every UTF-8 length class, U+0000
    and U+FEFF included, surrogates never."""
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
        if rng.randrange(50) == 0:
            c = 0xFEFF
        chars.append(chr(c))
    return "".join(chars).encode()


def numpy_or_skip():
    # Interpreters that borrow Debian's packages may find a numpy built for
    # another Python, which fails in ways other than ImportError.
    try:
        import numpy
    except Exception as e:  # noqa: BLE001
        pytest.skip(f"numpy not importable here: {e!r}")
    return numpy


@pytest.fixture
def numpy():
    return numpy_or_skip()
