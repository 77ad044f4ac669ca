"""The protect/open job as a Python user would write it without sealbox.

pyca/cryptography for certificates, keys, RSA and AES-256-GCM, zlib for
gzip and str codecs for UTF-16BE; the same file format and the same checks
(all on), with keys loaded as cryptography loads them by default. A
comparator for bench/bench.py only.
"""

import os
import struct
import time
import zlib

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.x509.oid import NameOID

HEADER_SIZE = 588
_AUTHORITIES = (("serpro", 1), ("certisign", 2), ("serasa", 4), ("caixa", 5), ("valid", 6), ("soluti", 7))
_HEX = b"0123456789ABCDEFabcdef"


class PeerError(Exception):
    pass


def _authority(cert):
    names = cert.issuer.get_attributes_for_oid(NameOID.COMMON_NAME)
    if names:
        cn = names[0].value.lower()
        for name, code in _AUTHORITIES:
            if name in cn:
                return code
    return 0


def _serial_field(cert):
    octets = cert.serial_number.to_bytes(33, "big", signed=True).lstrip(b"\0")
    if len(octets) > 32:
        raise PeerError("serial number longer than 32 bytes")
    return octets.rjust(32, b"\0")[16:].hex().upper().encode()


def _key_type(public_key):
    bits = 8 * ((public_key.key_size + 7) // 8)
    if 512 < bits <= 1024:
        return 1
    if 1024 < bits <= 2048:
        return 2
    raise PeerError("unsupported key size")


def _load(cert_pem):
    cert = x509.load_pem_x509_certificate(cert_pem)
    return cert, cert.public_key()


def _matches(private_key, public_key):
    return private_key.public_key().public_numbers() == public_key.public_numbers()


def _gzip(data):
    header = struct.pack("<BBBBIBB", 0x1F, 0x8B, 8, 0, int(time.time()) & 0xFFFFFFFF, 0, 3)
    body = zlib.compress(data, 6, wbits=-15)
    return header + body + struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)


def protect(src_cert_pem, src_key_pem, dst_cert_pem, content):
    """Encoder UTF16BE, compressor GZIP, crypt on, DEFAULT treatment."""
    src_cert, src_public = _load(src_cert_pem)
    src_key = serialization.load_pem_private_key(src_key_pem, password=None)
    if not _matches(src_key, src_public):
        raise PeerError("source key does not match its certificate")
    dst_cert, dst_public = _load(dst_cert_pem)

    compressed = _gzip(content.decode("utf-8").encode("utf-16-be"))
    key, nonce = os.urandom(32), os.urandom(12)
    payload = AESGCM(key).encrypt(nonce, compressed, None)
    wrapped = dst_public.encrypt(key + nonce, padding.PKCS1v15())
    signature = src_key.sign(compressed, padding.PKCS1v15(), hashes.SHA256())
    if len(wrapped) != 256 or len(signature) != 256:
        raise PeerError("wrapped key or signature not 256 bytes")

    header = b"".join([
        struct.pack(">H", HEADER_SIZE),
        bytes([3, 0, 8, 0, _key_type(dst_public), 2, _key_type(src_public), 3, _authority(dst_cert)]),
        _serial_field(dst_cert),
        bytes([_authority(src_cert)]),
        _serial_field(src_cert),
        wrapped,
        signature,
    ])
    return header + payload


def _serial_valid(field):
    digits = field.lstrip(b"0\0")
    return bool(digits) and all(b in _HEX for b in digits)


def _check_header(h):
    c01, = struct.unpack(">H", h[0:2])
    failing = [name for name, ok in (
        ("C01", c01 == HEADER_SIZE),
        ("C02", h[2] in (0, 2, 3)),
        ("C03", h[3] <= 20),
        ("C04", h[4] in (0, 1, 2, 3, 4, 6, 8, 10)),
        ("C05", h[5] == 0),
        ("C06", h[6] in (1, 2)),
        ("C07", h[7] in (1, 2)),
        ("C08", h[8] in (1, 2)),
        ("C09", h[9] in (2, 3)),
        ("C10", 1 <= h[10] <= 7),
        ("C11", _serial_valid(h[11:43])),
        ("C12", 1 <= h[43] <= 7),
        ("C13", _serial_valid(h[44:76])),
        ("C15", any(h[332:588])),
    ) if not ok]
    if failing:
        raise PeerError("invalid header: " + ", ".join(failing))


def open_file(src_cert_pem, dst_cert_pem, dst_key_pem, file):
    """Every check on, decompress and decode on."""
    src_cert, src_public = _load(src_cert_pem)
    dst_cert, dst_public = _load(dst_cert_pem)
    dst_key = serialization.load_pem_private_key(dst_key_pem, password=None)
    if not _matches(dst_key, dst_public):
        raise PeerError("destination key does not match its certificate")
    if len(file) < HEADER_SIZE:
        raise PeerError("file shorter than its header")
    h = file[:HEADER_SIZE]
    _check_header(h)
    if (h[44:76] != _serial_field(src_cert) or h[43] != _authority(src_cert) or h[8] != _key_type(src_public)
            or h[11:43] != _serial_field(dst_cert) or h[10] != _authority(dst_cert)
            or h[6] != _key_type(dst_public)):
        raise PeerError("certificates do not match the header")

    payload = file[HEADER_SIZE:]
    wrapped = h[76:332]
    if any(wrapped):
        material = dst_key.decrypt(wrapped, padding.PKCS1v15())
        payload = AESGCM(material[:32]).decrypt(material[32:44], payload, None)
    src_public.verify(h[332:588], payload, padding.PKCS1v15(), hashes.SHA256())
    if h[4] in (8, 10):
        try:
            payload = zlib.decompress(payload, wbits=31)
        except zlib.error:
            pass
    return payload[:len(payload) & ~1].decode("utf-16-be").encode("utf-8")
