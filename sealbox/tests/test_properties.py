"""Properties of the two calls over random content and hostile changes to
protected files. The cases (options, sizes, kinds of file, treatment codes)
come from tests/properties.json, which the engine's tests read as well.

  SEALBOX_PROPERTY_SEED=n   other random contents
"""

import itertools
import json
import os
import random

import pytest

from conftest import HEADER, TESTS, encrypt_params, open_, protect, random_text
from sealbox import Compressors, DecryptParams, Encoders, SpecialTreatment

SEED = int(os.environ.get("SEALBOX_PROPERTY_SEED", "1"), 0)
CASES = json.loads((TESTS / "properties.json").read_text(encoding="utf-8"))
ROUND_TRIP = CASES["round_trip"]
KNOWN_C04 = set(CASES["c04"]["known"])
INFLATING_C04 = set(CASES["c04"]["inflating"])
TAMPERING = CASES["tampering"]
ENUMS = {"compressor": Compressors, "encoder": Encoders, "special_treatment": SpecialTreatment}


def options(axis):
    """The members named on one axis of the round-trip table."""
    return [getattr(ENUMS[axis], entry["name"]) for entry in ROUND_TRIP[axis]]


def kind_params(kind):
    """EncryptParams for one kind of file: crypt and compressor as it says,
    the other options at their defaults."""
    return encrypt_params(crypt=kind["crypt"], compressor=getattr(Compressors, kind["compressor"]))


def tampering_content(seed):
    return random_text(random.Random(seed), TAMPERING["characters"])


def flip_positions(size):
    """One bit of every header byte (C04 aside), rotating through the eight,
    every bit of the payload's first and last bytes, and a spread in between."""
    bits = [8 * i + i % 8 for i in range(HEADER) if i != 4]
    bits += [8 * HEADER + b for b in range(8)] + [8 * (size - 1) + b for b in range(8)]
    bits += [8 * i + i % 8 for i in range(HEADER + 1, size - 1, TAMPERING["payload_spread"])]
    return bits


def flipped(protected, bit):
    changed = bytearray(protected)
    changed[bit // 8] ^= 1 << (bit % 8)
    return bytes(changed)


def test_random_content_round_trips_under_every_option(pki):
    """decrypt(encrypt(x)) == x wherever C04 agrees with the compressor."""
    rng = random.Random(SEED)
    for size in ROUND_TRIP["sizes"]:
        text = random_text(rng, size)
        binary = rng.randbytes(size)
        for crypt, compressor, encoder, treatment in itertools.product(
                ROUND_TRIP["crypt"], options("compressor"), options("encoder"), options("special_treatment")):
            utf16 = encoder == Encoders.UTF16BE
            content = text if utf16 else binary
            protected = protect(pki, content, crypt=crypt, compressor=compressor, encoder=encoder,
                                special_treatment=treatment)
            if compressor == Compressors.PLAIN or protected[4] in INFLATING_C04:
                opened = open_(pki, protected, decode=utf16)
                assert opened == content, (size, crypt, compressor, encoder, treatment)


@pytest.mark.parametrize("kind", CASES["kinds"], ids=lambda kind: kind["name"])
def test_flipped_bit_never_opens_to_other_content(pki, kind):
    """With every check on a single flipped bit outside C04 fails the call or changes nothing."""
    content = tampering_content(SEED)
    p = DecryptParams()
    protected = protect(pki, content, kind_params(kind))
    assert open_(pki, protected, p) == content
    for bit in flip_positions(len(protected)):
        try:
            opened = open_(pki, flipped(protected, bit), p)
        except ValueError:
            continue
        assert opened == content, bit


@pytest.mark.parametrize("kind", CASES["kinds"], ids=lambda kind: kind["name"])
def test_flipped_treatment_bit_decides_decompression(pki, kind):
    """C04 is unsigned: a flip to a known treatment opens as that treatment says."""
    content = tampering_content(SEED + 1)
    gzip = kind["compressor"] == "GZIP"
    protected = protect(pki, content, kind_params(kind))
    assert (protected[4] in INFLATING_C04) == gzip
    payload = open_(pki, protected, decompress=False)
    for bit in range(8):
        changed = flipped(protected, 8 * 4 + bit)
        c04 = changed[4]
        if c04 not in KNOWN_C04:
            with pytest.raises(ValueError) as e:
                open_(pki, changed)
            assert e.value.args == ("Cabeçalho de segurança inválido\nC04 inválido",)
            continue
        if not gzip or c04 in INFLATING_C04:
            # Inflating a payload that is not gzip leaves it as it is.
            assert open_(pki, changed) == content, c04
            continue
        # Not inflated, the gzip member goes to the UTF-16 decoder: it fails or gives other text.
        try:
            opened = open_(pki, changed)
        except ValueError as e:
            assert e.args[0].startswith("Falha no decode dos dados\n")
        else:
            assert opened == payload[:len(payload) // 2 * 2].decode("utf-16-be").encode()
        assert open_(pki, changed, decode=False) == payload
