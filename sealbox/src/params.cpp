/*
 * Defines DecryptParams and EncryptParams, classes called with no arguments whose instances hold a
 * record of value bytes. Each attribute is described by an AttributeDef, and a getset table built
 * from these lists points every property at its entry, so one getter and one setter per record
 * type serve all attributes by byte offset. Reading takes a shared borrow and gives a bool or a
 * new enumeration member. Writing converts the value first, then takes an exclusive borrow to
 * store the byte. Each class is made lazily through its HeapClass.
 */
#include "params.hpp"

#include <array>
#include <cstddef>
#include <string_view>

#include "binding/args.hpp"
#include "binding/convert.hpp"
#include "binding/guard.hpp"
#include "binding/heap_class.hpp"
#include "enums.hpp"

namespace sealbox {

using binding::Error;
using binding::fail;
using binding::PyResult;
using binding::PyStatus;
using binding::Ref;

#ifndef Py_GIL_DISABLED
// Pins both instance sizes, the basic size given in params_spec.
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
    // Every attribute is one byte of the record, so the offset alone addresses it for reading and
    // writing.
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
        // The closure is the AttributeDef that getset_table stored; if the shared borrow is
        // refused, its error is returned.
        auto params = binding::Shared<ParamsObject<Values>>::take(reinterpret_cast<ParamsObject<Values>*>(self));
        if (!params) return fail(std::move(params.error()));
        const std::uint8_t byte = field((*params)->value, attr);
        // A flag reads True for any nonzero byte.
        if (attr.enumeration == nullptr) return Py_NewRef(byte != 0 ? Py_True : Py_False);
        PyResult<PyTypeObject*> cls = attr.enumeration->cls().get_or_make();
        if (!cls) return fail(std::move(cls.error()));
        // Each read makes a new member, so p.compressor is p.compressor is false while == still
        // holds through member_richcompare.
        PyResult<Ref> member = new_member(*cls, byte);
        if (!member) return fail(std::move(member.error()));
        return member->release();
    });
}

PyResult<std::uint8_t> convert_attribute(const AttributeDef& attr, PyObject* value) {
    // Anything but a member of this attribute's class fails with member_value's cast error.
    if (attr.enumeration != nullptr) return member_value(*attr.enumeration, value);
    PyResult<bool> flag = binding::strict_bool(value);
    if (!flag) return fail(std::move(flag.error()));
    return static_cast<std::uint8_t>(*flag ? 1 : 0);
}

template <class Values>
int set_attribute(PyObject* self, PyObject* value, void* closure) {
    return binding::guard_status([&]() -> PyStatus {
        const auto& attr = *static_cast<const AttributeDef*>(closure);
        // Deletion arrives as a null value and is refused, so the byte is kept.
        if (value == nullptr) return fail(Error::lazy(PyExc_AttributeError, "can't delete attribute"));
        // Conversion comes before the exclusive borrow, so a failed conversion leaves the record
        // unchanged and the borrow covers only the one-byte write; its error is reported under the
        // attribute's name.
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
        // A description with no parameters, so any positional or keyword argument fails the match.
        const binding::FunctionDescription desc{cls_name, "__new__", {}};
        PyStatus matched = binding::match_tuple_dict(desc, args, kwargs, {});
        if (!matched) return fail(std::move(matched.error()));
        // The record starts as Values() makes it and changes only through set_attribute.
        PyResult<Ref> obj = binding::new_instance<ParamsObject<Values>>(type, Values());
        if (!obj) return fail(std::move(obj.error()));
        return obj->release();
    });
}

PyObject* decrypt_params_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return params_new<DecryptValues>(type, args, kwargs, "DecryptParams");
}

PyObject* encrypt_params_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return params_new<EncryptValues>(type, args, kwargs, "EncryptParams");
}

// #name gives the attribute's Python name, and offsetof the byte it maps to.
#define SEALBOX_FLAG(Values, name) AttributeDef{#name, offsetof(Values, name), nullptr}
#define SEALBOX_MEMBER(Values, name, def) AttributeDef{#name, offsetof(Values, name), &def}

const std::array<AttributeDef, 5> kDecryptAttributes{{
    SEALBOX_FLAG(DecryptValues, decompress),
    SEALBOX_FLAG(DecryptValues, decode),
    SEALBOX_FLAG(DecryptValues, verify_header),
    SEALBOX_FLAG(DecryptValues, verify_certs),
    SEALBOX_FLAG(DecryptValues, verify_sign),
}};

// The order here is the order of the properties; closures point into these namespace-scope arrays,
// which last for the process.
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
        // The closure must be void*, but get_attribute and set_attribute only read through it. The
        // entry at index N stays zeroed and ends the table.
        table[i] = PyGetSetDef{attributes[i].name, &get_attribute<Values>, &set_attribute<Values>, "",
                               const_cast<AttributeDef*>(&attributes[i])};
    }
    return table;
}

template <class Values, std::size_t N>
PyType_Spec& params_spec(const char* qualified_name, const char* doc, newfunc constructor,
                         const std::array<AttributeDef, N>& attributes) {
    // These statics belong to one <Values, N> and are set up by the first call, whose arguments
    // later calls cannot change. The getset table must outlive the class built from this spec,
    // which static storage ensures.
    static std::array<PyGetSetDef, N + 1> getset = getset_table<Values>(attributes);
    // The doc is a signature line followed by --, the form that gives the class a text signature
    // with no arguments.
    static PyType_Slot slots[] = {
        {Py_tp_base, &PyBaseObject_Type},
        {Py_tp_new, binding::slot(constructor)},
        // Instances hold no references.
        {Py_tp_dealloc, binding::slot(&binding::dealloc_plain)},
        {Py_tp_doc, const_cast<char*>(doc)},
        {Py_tp_getset, getset.data()},
        {0, nullptr},
    };
    // No Py_TPFLAGS_BASETYPE, so the classes cannot be subclassed.
    static PyType_Spec spec{qualified_name, static_cast<int>(sizeof(ParamsObject<Values>)), 0, Py_TPFLAGS_DEFAULT,
                            slots};
    return spec;
}

PyType_Spec& decrypt_params_spec() {
    return params_spec<DecryptValues>("sealbox.DecryptParams", "DecryptParams()\n--\n\n", &decrypt_params_new,
                                      kDecryptAttributes);
}

PyType_Spec& encrypt_params_spec() {
    return params_spec<EncryptValues>("sealbox.EncryptParams", "EncryptParams()\n--\n\n", &encrypt_params_new,
                                      kEncryptAttributes);
}

// Only the HeapClass is created here; the class object is made later, at its first request.
constinit binding::HeapClass decrypt_params{"DecryptParams", &decrypt_params_spec};
constinit binding::HeapClass encrypt_params{"EncryptParams", &encrypt_params_spec};

}  // namespace

// Both accessors return the same HeapClass on every call, shared by module population and by
// decrypt and encrypt.
binding::HeapClass& decrypt_params_class() { return decrypt_params; }

binding::HeapClass& encrypt_params_class() { return encrypt_params; }

}  // namespace sealbox
