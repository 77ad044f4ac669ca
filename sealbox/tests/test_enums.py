import operator
import weakref

import pytest

from sealbox import Compressors, Encoders, EncryptParams, SpecialTreatment

MEMBERS = [
    (Encoders, "PLAIN", 0),
    (Encoders, "UTF16BE", 1),
    (Compressors, "PLAIN", 0),
    (Compressors, "GZIP", 1),
    (SpecialTreatment, "DEFAULT", 0),
    (SpecialTreatment, "NORMAL", 1),
    (SpecialTreatment, "USING_NOT_ENABLED_CERT", 2),
    (SpecialTreatment, "NOT_CRYPT_BROADCAST", 3),
    (SpecialTreatment, "NOT_CRYPT", 4),
    (SpecialTreatment, "NOT_COMPRESS", 5),
    (SpecialTreatment, "NOT_COMPRESS_AND_NOT_CRYPT", 6),
    (SpecialTreatment, "COMPRESS", 7),
    (SpecialTreatment, "COMPRESS_WITHOUT_CRYPT", 8),
]


@pytest.mark.parametrize("cls,name,value", MEMBERS)
def test_member_text_value_and_type(cls, name, value):
    member = getattr(cls, name)
    text = f"{cls.__name__}.{name}"
    assert type(member) is cls
    assert repr(member) == text and str(member) == text and f"{member}" == text
    assert int(member) == value and type(int(member)) is int
    assert member == value and value == member and not (member != value)
    assert member is getattr(cls, name)
    assert bool(member) is True


def test_members_are_declared_in_order():
    for cls in (Encoders, Compressors, SpecialTreatment):
        names = [name for c, name, _ in MEMBERS if c is cls]
        assert [n for n in vars(cls) if n in names] == names


def test_text_lengths():
    assert len(repr(SpecialTreatment.NOT_COMPRESS_AND_NOT_CRYPT)) == 43
    assert len(repr(SpecialTreatment.USING_NOT_ENABLED_CERT)) == 39


class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


class BadIndex:
    def __index__(self):
        raise RuntimeError("boom")


@pytest.mark.parametrize(
    "left,right,equal",
    [
        (SpecialTreatment.NORMAL, 1, True),
        (SpecialTreatment.NORMAL, True, True),
        (Compressors.PLAIN, False, True),
        (SpecialTreatment.NORMAL, 257, False),  # all 64 bits count, not the low byte
        (SpecialTreatment.NORMAL, 1 + 2**32, False),
        (SpecialTreatment.DEFAULT, -256, False),
        (SpecialTreatment.NORMAL, 2**64 + 1, False),  # out of the signed 64-bit range
        (SpecialTreatment.NORMAL, -(2**63), False),
        (Encoders.UTF16BE, 1.0, False),
        (Encoders.PLAIN, "Encoders.PLAIN", False),
        (Encoders.PLAIN, None, False),
        (Encoders.PLAIN, Compressors.PLAIN, False),
        (Encoders.UTF16BE, Compressors.GZIP, False),
        (SpecialTreatment.COMPRESS, SpecialTreatment.COMPRESS, True),
        (SpecialTreatment.COMPRESS, EncryptParams().special_treatment, False),
        (SpecialTreatment.NOT_CRYPT, Index(4), True),
        (SpecialTreatment.NOT_CRYPT, Index(5), False),
        (SpecialTreatment.NOT_CRYPT, BadIndex(), False),
    ],
)
def test_equality(left, right, equal):
    assert (left == right) is equal
    assert (left != right) is (not equal)
    assert (right == left) is equal
    assert (right != left) is (not equal)


def test_read_member_equals_class_attribute_without_identity():
    q = EncryptParams()
    q.special_treatment = SpecialTreatment.COMPRESS
    read = q.special_treatment
    assert read == SpecialTreatment.COMPRESS and read is not SpecialTreatment.COMPRESS
    assert read != SpecialTreatment.NORMAL


@pytest.mark.parametrize("op", [operator.lt, operator.le, operator.gt, operator.ge])
@pytest.mark.parametrize("other", [2, SpecialTreatment.COMPRESS, 1.5, None])
def test_ordering_is_refused(op, other):
    with pytest.raises(TypeError):
        op(SpecialTreatment.NORMAL, other)
    with pytest.raises(TypeError):
        op(other, SpecialTreatment.NORMAL)


def test_ordering_still_reads_the_other_operand_as_an_integer():
    calls = []

    class Spy:
        def __index__(self):
            calls.append(1)
            return 1

    with pytest.raises(TypeError):
        SpecialTreatment.NORMAL < Spy()
    assert calls


@pytest.mark.parametrize("cls", [Encoders, Compressors, SpecialTreatment])
def test_class_behaviour(cls):
    member = next(iter(v for v in vars(cls).values() if type(v) is cls))
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    with pytest.raises(TypeError):
        hash(member)
    with pytest.raises(TypeError):
        {member}
    with pytest.raises(TypeError):
        operator.index(member)
    with pytest.raises(TypeError):
        [0, 1][member]
    with pytest.raises(TypeError):
        float(member)
    with pytest.raises(TypeError):
        weakref.ref(member)
    with pytest.raises(AttributeError):
        member.value = 3
    for attr in ("name", "value", "__dict__"):
        assert not hasattr(member, attr)
    assert cls.__hash__ is None
    assert cls.__doc__ is None
    assert cls.__module__ == "sealbox"
    assert cls.__name__ == cls.__qualname__ and cls.__name__ in ("Encoders", "Compressors", "SpecialTreatment")
    assert not cls.__flags__ & (1 << 10)  # Py_TPFLAGS_BASETYPE
    assert not cls.__flags__ & (1 << 8)  # Py_TPFLAGS_IMMUTABLETYPE
    assert not cls.__flags__ & (1 << 14)  # Py_TPFLAGS_HAVE_GC
    assert cls.__basicsize__ == object.__basicsize__ + 16
    assert cls.__itemsize__ == 0


def test_class_attributes_stay_assignable():
    saved = Encoders.PLAIN
    try:
        Encoders.PLAIN = 5
        assert Encoders.PLAIN == 5
        q = EncryptParams()
        with pytest.raises(TypeError) as e:
            q.encoder = Encoders.PLAIN
        assert str(e.value) == "argument 'encoder': 'int' object cannot be cast as 'Encoders'"
    finally:
        Encoders.PLAIN = saved
    assert repr(Encoders.PLAIN) == "Encoders.PLAIN"


def test_slots_refuse_foreign_self():
    with pytest.raises(TypeError):
        type(Encoders.PLAIN).__repr__(Compressors.PLAIN)
    assert Encoders.__eq__(Encoders.PLAIN, Compressors.PLAIN) is NotImplemented
    assert Encoders.__eq__(Encoders.PLAIN, 1.0) is NotImplemented
    assert Encoders.__lt__(Encoders.PLAIN, 1) is NotImplemented
