"""Protect and open through the module with the fixture certificates."""

import gzip
import itertools
import threading

import pytest

from conftest import HEADER, open_, protect
from sealbox import Compressors, DecryptParams, Encoders, EncryptParams, SpecialTreatment, decrypt, encrypt

TEXT = "Olá, destinatário: açúcar, pão e coração.\n".encode() * 20


@pytest.mark.parametrize(
    "crypt,compressor,encoder",
    list(itertools.product([True, False], [Compressors.PLAIN, Compressors.GZIP], [Encoders.PLAIN, Encoders.UTF16BE])),
)
def test_round_trip(pki, crypt, compressor, encoder):
    protected = protect(pki, TEXT, crypt=crypt, compressor=compressor, encoder=encoder)
    assert type(protected) is bytes
    assert int.from_bytes(protected[:2], "big") == HEADER
    c14 = protected[HEADER - 512:HEADER - 256]
    assert any(c14) is crypt
    # The encoder is not recorded in the file: the caller asks for decoding.
    assert open_(pki, protected, decode=encoder == Encoders.UTF16BE) == TEXT
    if not crypt:
        payload = protected[HEADER:]
        if compressor == Compressors.GZIP:
            payload = gzip.decompress(payload)
        assert payload == (TEXT.decode().encode("utf-16-be") if encoder == Encoders.UTF16BE else TEXT)


@pytest.mark.parametrize(
    "treatment,compressor,c04",
    [
        (SpecialTreatment.DEFAULT, Compressors.PLAIN, 4),
        (SpecialTreatment.DEFAULT, Compressors.GZIP, 8),
        (SpecialTreatment.NORMAL, Compressors.GZIP, 0),
        (SpecialTreatment.USING_NOT_ENABLED_CERT, Compressors.PLAIN, 1),
        (SpecialTreatment.NOT_CRYPT_BROADCAST, Compressors.PLAIN, 2),
        (SpecialTreatment.NOT_CRYPT, Compressors.PLAIN, 3),
        (SpecialTreatment.NOT_COMPRESS, Compressors.GZIP, 4),
        (SpecialTreatment.NOT_COMPRESS_AND_NOT_CRYPT, Compressors.PLAIN, 6),
        (SpecialTreatment.COMPRESS, Compressors.PLAIN, 8),
        (SpecialTreatment.COMPRESS_WITHOUT_CRYPT, Compressors.GZIP, 10),
    ],
)
def test_special_treatment_reaches_c04(pki, treatment, compressor, c04):
    protected = protect(pki, TEXT, special_treatment=treatment, compressor=compressor)
    assert protected[4] == c04
    if compressor == Compressors.GZIP and c04 not in (8, 10):
        # Opening decompresses by C04 alone, so this gzip payload comes back as it is.
        opened = open_(pki, protected, decode=False)
        assert gzip.decompress(opened) == TEXT.decode().encode("utf-16-be")
    else:
        assert open_(pki, protected) == TEXT


def test_decrypt_flags_reach_the_engine(pki):
    plain = protect(pki, TEXT, crypt=False, compressor=Compressors.GZIP)
    gz = plain[HEADER:]
    assert open_(pki, plain, decompress=False) == gz
    assert open_(pki, plain, decode=False) == TEXT.decode().encode("utf-16-be")

    bad_sign = bytearray(plain)
    bad_sign[-1] ^= 1  # payload changes, signature no longer matches
    with pytest.raises(ValueError) as e:
        open_(pki, bytes(bad_sign))
    assert e.value.args[0].startswith("Assinatura dos dados inválida\n")
    open_(pki, bytes(bad_sign), verify_sign=False, decompress=False)

    bad_header = bytearray(plain)
    bad_header[2] = 9  # C02
    with pytest.raises(ValueError) as e:
        open_(pki, bytes(bad_header))
    assert e.value.args == ("Cabeçalho de segurança inválido\nC02 inválido",)
    assert open_(pki, bytes(bad_header), verify_header=False) == TEXT

    with pytest.raises(ValueError) as e:
        decrypt(pki["rsa1024.crt"], pki["recipient.crt"], pki["recipient.key"], DecryptParams(), plain)
    text = e.value.args[0]
    p = DecryptParams()
    p.verify_certs = False
    p.verify_sign = False
    assert decrypt(pki["rsa1024.crt"], pki["recipient.crt"], pki["recipient.key"], p, plain) == TEXT
    assert text != ""


def test_encrypt_verify_certs_reaches_the_engine(pki):
    q = EncryptParams()
    with pytest.raises(ValueError) as e:
        encrypt(pki["sender.crt"], pki["recipient.key"], pki["recipient.crt"], q, TEXT)
    assert e.value.args == ("Chave privada da origem não coresponde ao seu certificado",)
    q.verify_certs = False
    encrypt(pki["sender.crt"], pki["recipient.key"], pki["recipient.crt"], q, TEXT)


def test_engine_errors_are_value_errors_with_one_argument(pki):
    cases = [
        lambda: encrypt(b"not a certificate", pki["sender.key"], pki["recipient.crt"], EncryptParams(), TEXT),
        lambda: decrypt(b"", pki["recipient.crt"], pki["recipient.key"], DecryptParams(), b""),
    ]
    for call in cases:
        with pytest.raises(ValueError) as e:
            call()
        assert type(e.value) is ValueError and len(e.value.args) == 1
        assert e.value.args[0].startswith("Falha no certificado da origem\n")
    with pytest.raises(ValueError) as e:
        open_(pki, b"\x02\x4c" + bytes(100))
    assert e.value.args == ("Falha na leitura do cabelho de segurança\nfailed to fill whole buffer",)
    with pytest.raises(ValueError) as e:
        encrypt(pki["sender.crt"], pki["sender.key"], pki["recipient.crt"], EncryptParams(), b"\xff\xfe")
    assert e.value.args[0].startswith("Falha no encode dos dados UTF-8\n")


def test_engine_limits_end_the_call_with_an_exception(pki):
    with pytest.raises(ValueError):
        encrypt(pki["serial-33.crt"], pki["sender.key"], pki["recipient.crt"], EncryptParams(), TEXT)
    q = EncryptParams()
    q.verify_certs = False
    with pytest.raises(ValueError):
        encrypt(pki["sender.crt"], pki["small-480.rsa.key"], pki["recipient.crt"], q, TEXT)
    protected = protect(pki, TEXT)
    p = DecryptParams()
    p.verify_certs = False
    with pytest.raises(ValueError):
        decrypt(pki["sender.crt"], pki["recipient.crt"], pki["tiny-80.rsa.key"], p, protected)
    assert open_(pki, protected) == TEXT  # the process goes on


class Blob(bytes):
    pass


def test_inputs_are_not_changed_and_subclasses_work(pki):
    content = Blob(TEXT)
    sender = Blob(pki["sender.crt"])
    protected = encrypt(sender, pki["sender.key"], pki["recipient.crt"], EncryptParams(), content)
    assert content == TEXT and sender == pki["sender.crt"]
    assert open_(pki, Blob(protected)) == TEXT


@pytest.mark.parametrize("size", [0, 1, 10_240_000], ids=["empty", "one", "10MB"])
def test_sizes(pki, size):
    content = (bytes(range(256)) * (size // 256 + 1))[:size]
    protected = protect(pki, content, encoder=Encoders.PLAIN, compressor=Compressors.GZIP)
    assert open_(pki, protected, decode=False) == content


# The opened text is written into the result object itself: decoded in place
# where the member inflated, the result growing where three-byte characters
# outgrow the room that the text before them frees.
@pytest.mark.parametrize("text", [
    "文件数据签名" * 1000,
    "ab" + "証明書" * 300_000 + "fim",
    "x" * 3_000_000 + "文" * 10,
    "Ünïcödé 😀 Ελληνικά " * 50_000,
], ids=["three-byte", "three-byte, large", "ascii, large", "mixed, large"])
@pytest.mark.parametrize("compressor", [Compressors.GZIP, Compressors.PLAIN])
def test_text_round_trips(pki, text, compressor):
    protected = protect(pki, content=text.encode(), compressor=compressor)
    assert open_(pki, protected) == text.encode()
    assert open_(pki, protected, decode=False) == text.encode("utf-16-be")


def test_round_trips_from_many_threads(pki):
    failures = []
    barrier = threading.Barrier(8)

    def worker(i):
        barrier.wait()
        try:
            for j in range(10):
                content = f"thread {i} round {j} ".encode() * (i + j + 1)
                compressor = Compressors.GZIP if j % 2 else Compressors.PLAIN
                protected = protect(pki, content, compressor=compressor)
                if open_(pki, protected) != content:
                    failures.append((i, j))
        except BaseException as e:  # noqa: BLE001
            failures.append(repr(e))

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
