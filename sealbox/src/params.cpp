#include "params.hpp"

#include <array>
#include <cstddef>
#include <new>
#include <string>
#include <string_view>

#include "binding/args.hpp"
#include "binding/convert.hpp"
#include "binding/guard.hpp"
#include "binding/once.hpp"
#include "enums.hpp"

namespace sealbox {

using binding::Error;
using binding::fail;
using binding::PyResult;
using binding::PyStatus;
using binding::Ref;

#ifndef Py_GIL_DISABLED
static_assert(sizeof(DecryptParamsObject) == 32 && sizeof(EncryptParamsObject) == 32);
#endif

namespace {

// One attribute: its byte in the value record and, for an enumeration
// attribute, its class.
struct AttributeDef {
    const char* name;
    std::size_t offset;
    const EnumDef* enumeration;  // null for a flag
};

template <class Values>
std::uint8_t& field(Values& values, const AttributeDef& attr) {
    return *(reinterpret_cast<std::uint8_t*>(&values) + attr.offset);
}

template <class Values>
std::uint8_t field(const Values& values, const AttributeDef& attr) {
    return *(reinterpret_cast<const std::uint8_t*>(&values) + attr.offset);
}

template <class Values>
PyObject* get_attribute(PyObject* self, void* closure) {
    return binding::guard_object([&]() -> PyResult<PyObject*> {
        const auto& attr = *static_cast<const AttributeDef*>(closure);
        auto params = binding::Shared<ParamsObject<Values>>::take(reinterpret_cast<ParamsObject<Values>*>(self));
        if (!params) return fail(std::move(params.error()));
        const std::uint8_t byte = field((*params)->value, attr);
        if (attr.enumeration == nullptr) return Py_NewRef(byte != 0 ? Py_True : Py_False);
        PyResult<PyTypeObject*> cls = enum_class(*attr.enumeration);
        if (!cls) return fail(std::move(cls.error()));
        PyResult<Ref> member = new_member(*cls, byte);
        if (!member) return fail(std::move(member.error()));
        return member->release();
    });
}

PyResult<std::uint8_t> convert_attribute(const AttributeDef& attr, PyObject* value) {
    if (attr.enumeration != nullptr) return member_value(*attr.enumeration, value);
    PyResult<bool> flag = binding::strict_bool(value);
    if (!flag) return fail(std::move(flag.error()));
    return static_cast<std::uint8_t>(*flag ? 1 : 0);
}

template <class Values>
int set_attribute(PyObject* self, PyObject* value, void* closure) {
    return binding::guard_status([&]() -> PyStatus {
        const auto& attr = *static_cast<const AttributeDef*>(closure);
        if (value == nullptr) return fail(Error::lazy(PyExc_AttributeError, "can't delete attribute"));
        PyResult<std::uint8_t> byte = convert_attribute(attr, value);
        if (!byte) return fail(binding::argument_error(attr.name, std::move(byte.error())));
        auto params =
            binding::Exclusive<ParamsObject<Values>>::take(reinterpret_cast<ParamsObject<Values>*>(self));
        if (!params) return fail(std::move(params.error()));
        field((*params)->value, attr) = *byte;
        return {};
    });
}

template <class Values>
PyObject* params_new(PyTypeObject* type, PyObject* args, PyObject* kwargs, std::string_view cls_name) {
    return binding::guard_object([&]() -> PyResult<PyObject*> {
        const binding::FunctionDescription desc{cls_name, "__new__", {}};
        PyStatus matched = binding::match_tuple_dict(desc, args, kwargs, {});
        if (!matched) return fail(std::move(matched.error()));
        PyObject* obj = type->tp_alloc(type, 0);
        if (obj == nullptr) return fail(Error::fetch());
        auto* params = reinterpret_cast<ParamsObject<Values>*>(obj);
        ::new (&params->value) Values();
        ::new (&params->borrow) binding::BorrowFlag();
        return obj;
    });
}

PyObject* decrypt_params_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return params_new<DecryptValues>(type, args, kwargs, "DecryptParams");
}

PyObject* encrypt_params_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return params_new<EncryptValues>(type, args, kwargs, "EncryptParams");
}

// Instances hold no references but the one to their heap class.
void params_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

#define SEALBOX_FLAG(Values, name) AttributeDef{#name, offsetof(Values, name), nullptr}
#define SEALBOX_MEMBER(Values, name, def) AttributeDef{#name, offsetof(Values, name), &def}

const std::array<AttributeDef, 5> kDecryptAttributes{{
    SEALBOX_FLAG(DecryptValues, decompress),
    SEALBOX_FLAG(DecryptValues, decode),
    SEALBOX_FLAG(DecryptValues, verify_header),
    SEALBOX_FLAG(DecryptValues, verify_certs),
    SEALBOX_FLAG(DecryptValues, verify_sign),
}};

const std::array<AttributeDef, 5> kEncryptAttributes{{
    SEALBOX_MEMBER(EncryptValues, special_treatment, kSpecialTreatment),
    SEALBOX_FLAG(EncryptValues, crypt),
    SEALBOX_MEMBER(EncryptValues, compressor, kCompressors),
    SEALBOX_MEMBER(EncryptValues, encoder, kEncoders),
    SEALBOX_FLAG(EncryptValues, verify_certs),
}};

#undef SEALBOX_FLAG
#undef SEALBOX_MEMBER

template <class Values, std::size_t N>
std::array<PyGetSetDef, N + 1> getset_table(const std::array<AttributeDef, N>& attributes) {
    std::array<PyGetSetDef, N + 1> table{};
    for (std::size_t i = 0; i < N; ++i) {
        table[i] = PyGetSetDef{attributes[i].name, &get_attribute<Values>, &set_attribute<Values>, "",
                               const_cast<AttributeDef*>(&attributes[i])};
    }
    return table;
}

template <class Values, std::size_t N>
PyResult<Ref> build_type_object(const char* qualified_name, const char* doc, newfunc constructor,
                                const std::array<AttributeDef, N>& attributes) {
    static std::array<PyGetSetDef, N + 1> getset = getset_table<Values>(attributes);
    PyType_Slot slots[] = {
        {Py_tp_base, &PyBaseObject_Type},
        {Py_tp_new, binding::slot(constructor)},
        {Py_tp_dealloc, binding::slot(&params_dealloc)},
        {Py_tp_doc, const_cast<char*>(doc)},
        {Py_tp_getset, getset.data()},
        {0, nullptr},
    };
    PyType_Spec spec{qualified_name, static_cast<int>(sizeof(ParamsObject<Values>)), 0, Py_TPFLAGS_DEFAULT, slots};
    PyObject* type = PyType_FromSpec(&spec);
    if (type == nullptr) return fail(Error::fetch());
    return Ref::steal(type);
}

PyResult<PyTypeObject*> get_class(binding::ClassCell& cell, const char* name, PyResult<Ref> (*build)()) {
    return cell.get_or_try_init([&]() -> PyResult<Ref> {
        PyResult<Ref> built = build();
        if (built) return built;
        return fail(Error::chained(PyExc_RuntimeError, std::string("An error occurred while initializing class ") + name,
                                   std::move(built.error())));
    });
}

}  // namespace

PyResult<PyTypeObject*> decrypt_params_class() {
    static binding::ClassCell cell;
    return get_class(cell, "DecryptParams", [] {
        return build_type_object<DecryptValues>("sealbox.DecryptParams", "DecryptParams()\n--\n\n",
                                                &decrypt_params_new, kDecryptAttributes);
    });
}

PyResult<PyTypeObject*> encrypt_params_class() {
    static binding::ClassCell cell;
    return get_class(cell, "EncryptParams", [] {
        return build_type_object<EncryptValues>("sealbox.EncryptParams", "EncryptParams()\n--\n\n",
                                                &encrypt_params_new, kEncryptAttributes);
    });
}

}  // namespace sealbox
