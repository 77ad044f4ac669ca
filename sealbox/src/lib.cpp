// The module sealbox: created once per process, owned by the first
// interpreter that imports it.
#include <atomic>
#include <cstdint>
#include <string>

#include "binding/guard.hpp"
#include "binding/once.hpp"
#include "enums.hpp"
#include "functions.hpp"
#include "params.hpp"

namespace sealbox {

using binding::Error;
using binding::fail;
using binding::PyResult;
using binding::PyStatus;
using binding::Ref;

namespace {

PyModuleDef module_def{
    PyModuleDef_HEAD_INIT,
    "sealbox",  // m_name
    "",         // m_doc
    0,          // m_size
    nullptr,    // m_methods
    nullptr,    // m_slots
    nullptr,    // m_traverse
    nullptr,    // m_clear
    nullptr,    // m_free
};

std::atomic<std::int64_t> owning_interpreter{-1};
binding::OnceCell module_cell;

// Appends name to the module's __all__, made at the first addition, then
// binds it.
PyStatus bind_name(PyObject* module, PyObject* name, PyObject* value) {
    Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return fail(Error::fetch());
        PyErr_Clear();
        all = Ref::steal(PyList_New(0));
        if (!all) return fail(Error::fetch());
        if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) return fail(Error::fetch());
    }
    if (PyList_Append(all.get(), name) < 0)
        throw binding::Fault{"could not append __name__ to __all__: " + Error::fetch().describe()};
    if (PyObject_SetAttr(module, name, value) < 0) return fail(Error::fetch());
    return {};
}

PyStatus add_class(PyObject* module, PyResult<PyTypeObject*> cls, const char* name) {
    if (!cls) return fail(std::move(cls.error()));
    Ref name_str = Ref::steal(PyUnicode_FromString(name));
    if (!name_str) binding::api_call_failed();
    return bind_name(module, name_str.get(), reinterpret_cast<PyObject*>(*cls));
}

PyStatus add_function(PyObject* module, PyMethodDef* def) {
    Ref module_name = Ref::steal(PyModule_GetNameObject(module));
    if (!module_name) return fail(Error::fetch());
    Ref function = Ref::steal(PyCMethod_New(def, module, module_name.get(), nullptr));
    if (!function) return fail(Error::fetch());
    Ref name = Ref::steal(PyObject_GetAttrString(function.get(), "__name__"));
    if (!name) return fail(Error::fetch());
    return bind_name(module, name.get(), function.get());
}

PyStatus populate_module(PyObject* module) {
    if (auto s = add_class(module, enum_class(kSpecialTreatment), "SpecialTreatment"); !s) return s;
    if (auto s = add_class(module, enum_class(kCompressors), "Compressors"); !s) return s;
    if (auto s = add_class(module, enum_class(kEncoders), "Encoders"); !s) return s;
    if (auto s = add_class(module, encrypt_params_class(), "EncryptParams"); !s) return s;
    if (auto s = add_function(module, &kEncryptDef); !s) return s;
    if (auto s = add_class(module, decrypt_params_class(), "DecryptParams"); !s) return s;
    return add_function(module, &kDecryptDef);
}

PyResult<PyObject*> init_module() {
    const std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (id == -1) return fail(Error::fetch());
    std::int64_t expected = -1;
    if (!owning_interpreter.compare_exchange_strong(expected, id) && expected != id)
        return fail(Error::lazy(PyExc_ImportError, "sealbox does not support sub-interpreters: it can be imported "
                                                   "only by the interpreter that imported it first"));

    PyResult<PyObject*> module = module_cell.get_or_try_init([]() -> PyResult<Ref> {
        Ref created = Ref::steal(PyModule_Create2(&module_def, 1013));
        if (!created) return fail(Error::fetch());
        if (PyStatus populated = populate_module(created.get()); !populated) return fail(std::move(populated.error()));
        return created;
    });
    if (!module) return fail(std::move(module.error()));
    return Py_NewRef(*module);
}

}  // namespace

}  // namespace sealbox

PyMODINIT_FUNC PyInit_sealbox(void) {
    return sealbox::binding::guard_object([] { return sealbox::init_module(); });
}
