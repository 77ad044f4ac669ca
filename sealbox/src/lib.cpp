// The module sealbox: created once per process, owned by the first
// interpreter that imports it.
#include "binding/guard.hpp"
#include "binding/module.hpp"
#include "enums.hpp"
#include "functions.hpp"
#include "params.hpp"

namespace sealbox {

using binding::PyStatus;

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

// The names in the order of __all__.
PyStatus populate_module(PyObject* module) {
    if (auto s = binding::add_class(module, kSpecialTreatment.cls()); !s) return s;
    if (auto s = binding::add_class(module, kCompressors.cls()); !s) return s;
    if (auto s = binding::add_class(module, kEncoders.cls()); !s) return s;
    if (auto s = binding::add_class(module, encrypt_params_class()); !s) return s;
    if (auto s = binding::add_function(module, kEncryptDef); !s) return s;
    if (auto s = binding::add_class(module, decrypt_params_class()); !s) return s;
    return binding::add_function(module, kDecryptDef);
}

binding::ProcessModule sealbox_module{module_def, populate_module};

}  // namespace

}  // namespace sealbox

PyMODINIT_FUNC PyInit_sealbox(void) {
    return sealbox::binding::guard_object([] { return sealbox::sealbox_module.import(); });
}
