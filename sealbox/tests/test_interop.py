"""Protected files checked against tools nobody here wrote: the openssl CLI for
RSA, python3-cryptography for AES-GCM and X.509, gzip and iconv."""

import os
import subprocess

import pytest

import sealbox
from conftest import FIXTURES, fixture

x509 = pytest.importorskip("cryptography.x509")
aead = pytest.importorskip("cryptography.hazmat.primitives.ciphers.aead")

TEXT = "Olá, mundo! Ünïcödé → 😀 — dados de teste\n" * 40
AUTHORITIES = ["serpro", "certisign", None, "serasa", "caixa", "valid", "soluti"]


def run(*args, data=None):
    return subprocess.run(args, input=data, capture_output=True, check=True).stdout


def header_fields(cert_pem):
    """Authority byte and serial field of a certificate, worked out independently."""
    cert = x509.load_pem_x509_certificate(cert_pem)
    names = cert.issuer.get_attributes_for_oid(x509.NameOID.COMMON_NAME)
    code = 0
    if names:
        lowered = names[0].value.lower()
        for order in (1, 2, 4, 5, 6, 7):
            if AUTHORITIES[order - 1] in lowered:
                code = order
                break
    serial = cert.serial_number.to_bytes(33, "big", signed=True)[-16:]
    return code, serial.hex().upper().encode()


@pytest.fixture
def tmp(tmp_path):
    (tmp_path / "sender.pub").write_bytes(run("openssl", "x509", "-pubkey", "-noout", "-in", str(FIXTURES / "sender.crt")))
    (tmp_path / "recipient.pub").write_bytes(
        run("openssl", "x509", "-pubkey", "-noout", "-in", str(FIXTURES / "recipient.crt"))
    )
    return tmp_path


def test_protected_file_opens_with_independent_tools(tmp):
    params = sealbox.EncryptParams()
    params.compressor = sealbox.Compressors.GZIP
    protected = sealbox.encrypt(
        fixture("sender.crt"), fixture("sender.key"), fixture("recipient.crt"), params, TEXT.encode()
    )
    header, payload = protected[:588], protected[588:]
    assert header[:11] == bytes([0x02, 0x4C, 3, 0, 8, 0, 2, 2, 2, 3, header[10]])
    dst_code, dst_serial = header_fields(fixture("recipient.crt"))
    src_code, src_serial = header_fields(fixture("sender.crt"))
    assert (header[10], header[11:43], header[43], header[44:76]) == (dst_code, dst_serial, src_code, src_serial)

    (tmp / "c14").write_bytes(header[76:332])
    material = run(
        "openssl", "pkeyutl", "-decrypt", "-inkey", str(FIXTURES / "recipient.key"),
        "-pkeyopt", "rsa_padding_mode:pkcs1", "-in", str(tmp / "c14"),
    )
    assert len(material) == 44
    compressed = aead.AESGCM(material[:32]).decrypt(material[32:], payload, None)

    (tmp / "signed").write_bytes(compressed)
    (tmp / "c15").write_bytes(header[332:588])
    verdict = run(
        "openssl", "dgst", "-sha256", "-verify", str(tmp / "sender.pub"),
        "-signature", str(tmp / "c15"), str(tmp / "signed"),
    )
    assert b"Verified OK" in verdict

    utf16 = run("gzip", "-dc", data=compressed)
    assert run("iconv", "-f", "UTF-16BE", "-t", "UTF-8", data=utf16).decode() == TEXT


def test_file_assembled_by_independent_tools_opens(tmp):
    utf16 = run("iconv", "-f", "UTF-8", "-t", "UTF-16BE", data=TEXT.encode())
    compressed = run("gzip", "-c", "-9", data=utf16)
    (tmp / "signed").write_bytes(compressed)
    signature = run("openssl", "dgst", "-sha256", "-sign", str(FIXTURES / "sender.key"), str(tmp / "signed"))
    key, nonce = os.urandom(32), os.urandom(12)
    payload = aead.AESGCM(key).encrypt(nonce, compressed, None)
    (tmp / "material").write_bytes(key + nonce)
    wrapped = run(
        "openssl", "pkeyutl", "-encrypt", "-pubin", "-inkey", str(tmp / "recipient.pub"),
        "-pkeyopt", "rsa_padding_mode:pkcs1", "-in", str(tmp / "material"),
    )
    assert len(wrapped) == 256 and len(signature) == 256

    dst_code, dst_serial = header_fields(fixture("recipient.crt"))
    src_code, src_serial = header_fields(fixture("sender.crt"))
    header = (
        bytes([0x02, 0x4C, 3, 0, 10, 0, 2, 2, 2, 3, dst_code]) + dst_serial
        + bytes([src_code]) + src_serial + wrapped + signature
    )
    assert len(header) == 588
    opened = sealbox.decrypt(
        fixture("sender.crt"), fixture("recipient.crt"), fixture("recipient.key"),
        sealbox.DecryptParams(), header + payload,
    )
    assert opened.decode() == TEXT
