#include "enums.hpp"

#include <array>
#include <cstddef>
#include <new>
#include <string>

#include "binding/convert.hpp"
#include "binding/guard.hpp"

namespace sealbox {

using binding::Error;
using binding::fail;
using binding::PyResult;
using binding::Ref;

#ifndef Py_GIL_DISABLED
static_assert(sizeof(MemberObject) == 32);
#endif

namespace {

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

binding::ClassCell special_treatment_cell;
binding::ClassCell compressors_cell;
binding::ClassCell encoders_cell;

// Every member of def's class (no subclass can exist), under a shared borrow.
template <const EnumDef& D>
PyResult<binding::Shared<MemberObject>> borrow_member(PyObject* obj) {
    PyTypeObject* cls = D.cell->get();
    if (cls == nullptr || !PyObject_TypeCheck(obj, cls)) return fail(Error::cast(obj, D.name));
    return binding::Shared<MemberObject>::take(reinterpret_cast<MemberObject*>(obj));
}

template <const EnumDef& D>
PyObject* member_repr(PyObject* self) {
    return binding::guard_object([&]() -> PyResult<PyObject*> {
        auto member = borrow_member<D>(self);
        if (!member) return fail(std::move(member.error()));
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
        if (op < Py_LT || op > Py_GE) return Py_NewRef(Py_NotImplemented);
        const std::uint8_t a = (*member)->value;

        if (PyTypeObject* cls = D.cell->get(); cls != nullptr && PyObject_TypeCheck(other, cls)) {
            auto theirs = binding::Shared<MemberObject>::take(reinterpret_cast<MemberObject*>(other));
            if (!theirs) return Py_NewRef(Py_NotImplemented);
            return answer(a == (*theirs)->value);
        }

        const long long v = PyLong_AsLongLong(other);
        if (v == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            return Py_NewRef(Py_NotImplemented);
        }
        return answer(static_cast<std::int64_t>(v) == static_cast<std::int64_t>(std::uint64_t{a}));
    });
}

// Members hold nothing but their value; the instance owns a reference to its
// heap class, given back here.
void member_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

template <const EnumDef& D>
PyResult<Ref> build_type_object() {
    static PyType_Slot slots[] = {
        {Py_tp_repr, binding::slot(&member_repr<D>)},
        {Py_nb_int, binding::slot(&member_int<D>)},
        {Py_tp_richcompare, binding::slot(&member_richcompare<D>)},
        {Py_tp_base, &PyBaseObject_Type},
        {Py_tp_dealloc, binding::slot(&member_dealloc)},
        {0, nullptr},
    };
    static PyType_Spec spec{
        D.qualified_name,
        static_cast<int>(sizeof(MemberObject)),
        0,
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
        slots,
    };
    PyObject* type = PyType_FromSpec(&spec);
    if (type == nullptr) return fail(Error::fetch());
    return Ref::steal(type);
}

// The class object with its members as class attributes.
template <const EnumDef& D>
PyResult<Ref> build_class() {
    PyResult<Ref> built = build_type_object<D>();
    if (!built) return built;
    auto* cls = reinterpret_cast<PyTypeObject*>(built->get());

    std::array<Ref, 9> members;
    static_assert(kSpecialTreatmentMembers.size() <= members.size());
    for (std::size_t i = 0; i < D.members.size(); ++i) {
        PyResult<Ref> member = new_member(cls, static_cast<std::uint8_t>(i));
        if (!member) {
            std::string text = "An error occurred while initializing `";
            text.append(D.name).append(".").append(D.members[i].name).append("`");
            return fail(Error::chained(PyExc_RuntimeError, std::move(text), std::move(member.error())));
        }
        members[i] = std::move(*member);
    }
    for (std::size_t i = 0; i < D.members.size(); ++i) {
        if (PyObject_SetAttrString(built->get(), D.members[i].name, members[i].get()) < 0) {
            std::string text = "An error occurred while initializing `";
            text.append(D.name).append(".__dict__`");
            return fail(Error::chained(PyExc_RuntimeError, std::move(text), Error::fetch()));
        }
    }
    return built;
}

template <const EnumDef& D>
PyResult<PyTypeObject*> get_class() {
    return D.cell->get_or_try_init([]() -> PyResult<Ref> {
        PyResult<Ref> built = build_class<D>();
        if (built) return built;
        return fail(Error::chained(PyExc_RuntimeError, std::string("An error occurred while initializing class ") + D.name,
                                   std::move(built.error())));
    });
}

}  // namespace

const EnumDef kSpecialTreatment{"sealbox.SpecialTreatment", "SpecialTreatment", kSpecialTreatmentMembers,
                                &special_treatment_cell};
const EnumDef kCompressors{"sealbox.Compressors", "Compressors", kCompressorsMembers, &compressors_cell};
const EnumDef kEncoders{"sealbox.Encoders", "Encoders", kEncodersMembers, &encoders_cell};

PyResult<PyTypeObject*> enum_class(const EnumDef& def) {
    if (&def == &kSpecialTreatment) return get_class<kSpecialTreatment>();
    if (&def == &kCompressors) return get_class<kCompressors>();
    return get_class<kEncoders>();
}

PyResult<Ref> new_member(PyTypeObject* cls, std::uint8_t value) {
    PyObject* obj = cls->tp_alloc(cls, 0);
    if (obj == nullptr) return fail(Error::fetch());
    auto* member = reinterpret_cast<MemberObject*>(obj);
    member->value = value;
    ::new (&member->borrow) binding::BorrowFlag();
    return Ref::steal(obj);
}

PyResult<std::uint8_t> member_value(const EnumDef& def, PyObject* obj) {
    PyResult<PyTypeObject*> cls = enum_class(def);
    if (!cls) return fail(std::move(cls.error()));
    PyResult<PyObject*> accepted = binding::instance_of(obj, *cls, def.name);
    if (!accepted) return fail(std::move(accepted.error()));
    auto member = binding::Shared<MemberObject>::take(reinterpret_cast<MemberObject*>(*accepted));
    if (!member) return fail(std::move(member.error()));
    return (*member)->value;
}

}  // namespace sealbox
