/*
 * Defines three enumeration classes from tables of member names and texts, each made lazily
 * through a HeapClass whose spec and slots exist once per EnumDef. A member is an instance that
 * cannot be called, holding a value byte that indexes its table: repr gives the table text, int()
 * gives the byte, and == or != matches members of the same class or integers. The slots read
 * members under a shared borrow. new_member and member_value turn a byte into a member and a
 * member back into its byte.
 */
#include "enums.hpp"

#include <array>
#include <cstddef>

#include "binding/guard.hpp"

namespace sealbox {

using binding::Error;
using binding::fail;
using binding::PyResult;
using binding::Ref;

#ifndef Py_GIL_DISABLED
// Pins the instance size that member_spec gives as the basic size.
static_assert(sizeof(MemberObject) == 32);
#endif

namespace {

// A member's value is its position here: DEFAULT is 0 and COMPRESS_WITHOUT_CRYPT is 8.
constexpr std::array<MemberDef, 9> kSpecialTreatmentMembers{{
    {"DEFAULT", "SpecialTreatment.DEFAULT"},
    {"NORMAL", "SpecialTreatment.NORMAL"},
    {"USING_NOT_ENABLED_CERT", "SpecialTreatment.USING_NOT_ENABLED_CERT"},
    {"NOT_CRYPT_BROADCAST", "SpecialTreatment.NOT_CRYPT_BROADCAST"},
    {"NOT_CRYPT", "SpecialTreatment.NOT_CRYPT"},
    {"NOT_COMPRESS", "SpecialTreatment.NOT_COMPRESS"},
    {"NOT_COMPRESS_AND_NOT_CRYPT", "SpecialTreatment.NOT_COMPRESS_AND_NOT_CRYPT"},
    {"COMPRESS", "SpecialTreatment.COMPRESS"},
    {"COMPRESS_WITHOUT_CRYPT", "SpecialTreatment.COMPRESS_WITHOUT_CRYPT"},
}};
constexpr std::array<MemberDef, 2> kCompressorsMembers{{
    {"PLAIN", "Compressors.PLAIN"},
    {"GZIP", "Compressors.GZIP"},
}};
constexpr std::array<MemberDef, 2> kEncodersMembers{{
    {"PLAIN", "Encoders.PLAIN"},
    {"UTF16BE", "Encoders.UTF16BE"},
}};

// Every member of def's class (no subclass can exist), under a shared borrow.
template <const EnumDef& D>
PyResult<binding::Shared<MemberObject>> borrow_member(PyObject* obj) {
    // get() rather than get_or_make(): these slots are installed only on the class, so it already
    // exists when they run.
    return binding::borrow_instance<MemberObject>(obj, D.cls().get(), D.name);
}

template <const EnumDef& D>
PyObject* member_repr(PyObject* self) {
    return binding::guard_object([&]() -> PyResult<PyObject*> {
        auto member = borrow_member<D>(self);
        if (!member) return fail(std::move(member.error()));
        // A value with no table entry, such as 2 in Compressors, raises the internal Fault instead
        // of reading past the table.
        if ((*member)->value >= D.members.size()) throw binding::Fault{"member value out of range"};
        const std::string_view text = D.members[(*member)->value].text;
        PyObject* str = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
        if (str == nullptr) return fail(Error::fetch());
        return str;
    });
}

template <const EnumDef& D>
PyObject* member_int(PyObject* self) {
    return binding::guard_object([&]() -> PyResult<PyObject*> {
        auto member = borrow_member<D>(self);
        if (!member) return fail(std::move(member.error()));
        PyObject* value = PyLong_FromLongLong((*member)->value);
        if (value == nullptr) return fail(Error::fetch());
        return value;
    });
}

// == and != against members of the same class and against integers; every
// other case is NotImplemented, and nothing raises.
template <const EnumDef& D>
PyObject* member_richcompare(PyObject* self, PyObject* other, int op) {
    return binding::guard_object([&]() -> PyResult<PyObject*> {
        auto answer = [op](bool equal) -> PyObject* {
            if (op == Py_EQ) return Py_NewRef(equal ? Py_True : Py_False);
            if (op == Py_NE) return Py_NewRef(equal ? Py_False : Py_True);
            return Py_NewRef(Py_NotImplemented);
        };
        auto member = borrow_member<D>(self);
        if (!member) return Py_NewRef(Py_NotImplemented);
        // Ordering ops pass this check but still get NotImplemented from answer; only Py_EQ and
        // Py_NE give a bool.
        if (op < Py_LT || op > Py_GE) return Py_NewRef(Py_NotImplemented);
        const std::uint8_t a = (*member)->value;

        if (PyTypeObject* cls = D.cls().get(); cls != nullptr && PyObject_TypeCheck(other, cls)) {
            // The other member is read under its own shared borrow; if that is refused, the
            // comparison declines.
            auto theirs = binding::Shared<MemberObject>::take(reinterpret_cast<MemberObject*>(other));
            if (!theirs) return Py_NewRef(Py_NotImplemented);
            return answer(a == (*theirs)->value);
        }

        const long long v = PyLong_AsLongLong(other);
        // A failed conversion, including overflow of long long, is cleared and declines;
        // Compressors.GZIP == 1 compares 1 with 1 and gives True, and != 1 gives False.
        if (v == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            return Py_NewRef(Py_NotImplemented);
        }
        return answer(static_cast<std::int64_t>(v) == static_cast<std::int64_t>(std::uint64_t{a}));
    });
}

template <const EnumDef& D>
PyType_Spec& member_spec() {
    // Function-local statics give each enumeration one slot table and spec. Without
    // Py_TPFLAGS_BASETYPE the class cannot be subclassed, and DISALLOW_INSTANTIATION leaves
    // new_member as the way to make members.
    static PyType_Slot slots[] = {
        {Py_tp_repr, binding::slot(&member_repr<D>)},
        {Py_nb_int, binding::slot(&member_int<D>)},
        {Py_tp_richcompare, binding::slot(&member_richcompare<D>)},
        {Py_tp_base, &PyBaseObject_Type},
        // Members hold nothing but their value.
        {Py_tp_dealloc, binding::slot(&binding::dealloc_plain)},
        {0, nullptr},
    };
    static PyType_Spec spec{
        D.qualified_name,
        static_cast<int>(sizeof(MemberObject)),
        0,
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
        slots,
    };
    return spec;
}

// The members are the class attributes, named after them.
template <const EnumDef& D>
const char* member_name(std::size_t value) {
    return D.members[value].name;
}

PyResult<Ref> member_attribute(PyTypeObject* cls, std::size_t value) {
    // The cast keeps the value whole only below 256; the largest table here has nine entries.
    return new_member(cls, static_cast<std::uint8_t>(value));
}

template <const EnumDef& D>
binding::HeapClass& enum_class() {
    static constinit binding::HeapClass cls{
        D.name, &member_spec<D>, {D.members.size(), &member_name<D>, &member_attribute}};
    return cls;
}

}  // namespace

// Each EnumDef points at its own enum_class instantiation, which reads this EnumDef back through
// its template parameter.
constexpr EnumDef kSpecialTreatment{"sealbox.SpecialTreatment", "SpecialTreatment", kSpecialTreatmentMembers,
                                &enum_class<kSpecialTreatment>};
constexpr EnumDef kCompressors{"sealbox.Compressors", "Compressors", kCompressorsMembers, &enum_class<kCompressors>};
constexpr EnumDef kEncoders{"sealbox.Encoders", "Encoders", kEncodersMembers, &enum_class<kEncoders>};

PyResult<Ref> new_member(PyTypeObject* cls, std::uint8_t value) {
    // No range check here: a value outside the table makes a member whose repr raises Fault.
    return binding::new_instance<MemberObject>(cls, value);
}

PyResult<std::uint8_t> member_value(const EnumDef& def, PyObject* obj) {
    // get_or_make, unlike the slots: obj may be anything, and the class may not have been made
    // yet.
    PyResult<PyTypeObject*> cls = def.cls().get_or_make();
    if (!cls) return fail(std::move(cls.error()));
    auto member = binding::borrow_instance<MemberObject>(obj, *cls, def.name);
    if (!member) return fail(std::move(member.error()));
    return (*member)->value;
}

}  // namespace sealbox
