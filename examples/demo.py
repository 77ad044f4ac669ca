#!/usr/bin/env python3
"""Protects a short text for the fixture recipient with sealbox, shows the
security header of the protected file, and opens it again."""

import pathlib
import sys

import sealbox

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "tests" / "fixtures"

# Name and width in bytes of each header field, in file order.
FIELDS = [
    ("C01", 2), ("C02", 1), ("C03", 1), ("C04", 1), ("C05", 1), ("C06", 1), ("C07", 1), ("C08", 1),
    ("C09", 1), ("C10", 1), ("C11", 32), ("C12", 1), ("C13", 32), ("C14", 256), ("C15", 256),
]
HEADER_SIZE = sum(width for _, width in FIELDS)


def read(name):
    return (FIXTURES / name).read_bytes()


def short_hex(block):
    if not any(block):
        return f"{len(block)} zero bytes"
    return f"{block[:6].hex()}…{block[-6:].hex()} ({len(block)} bytes)"


def show_field(raw):
    if len(raw) <= 2:
        return str(int.from_bytes(raw, "big"))
    text = raw.strip(b"\0")
    if len(raw) == 32 and text and all(0x20 < c < 0x7F for c in text):
        return f"{text.decode('ascii')!r}"  # the serial fields hold text
    return short_hex(raw)


def show_header(protected):
    offset = 0
    for name, width in FIELDS:
        print(f"  {name}  {show_field(protected[offset:offset + width])}")
        offset += width


def main():
    text = "Olá, destinatário! Este texto viajou protegido pelo sealbox."

    params = sealbox.EncryptParams()
    params.compressor = sealbox.Compressors.GZIP
    protected = sealbox.encrypt(read("sender.crt"), read("sender.key"), read("recipient.crt"), params,
                                text.encode("utf-8"))
    print(f"protected {len(text.encode('utf-8'))} bytes of text into {len(protected)} bytes")
    print("security header:")
    show_header(protected)
    print(f"payload: {short_hex(protected[HEADER_SIZE:])}")

    opened = sealbox.decrypt(read("sender.crt"), read("recipient.crt"), read("recipient.key"),
                             sealbox.DecryptParams(), protected)
    print(f"opened: {opened.decode('utf-8')}")
    return 0 if opened.decode("utf-8") == text else 1


if __name__ == "__main__":
    sys.exit(main())
