// A single-phase module: made once per process and owned by the first
// interpreter that imports it, its names bound one by one and listed in
// __all__.
#pragma once

#include <atomic>
#include <cstdint>

#include "binding/error.hpp"
#include "binding/heap_class.hpp"
#include "binding/once.hpp"

namespace sealbox::binding {

class ProcessModule {
public:
    // populate binds the module's names in the new module object.
    ProcessModule(PyModuleDef& def, PyStatus (*populate)(PyObject* module)) noexcept
        : def_(def), populate_(populate) {}

    ProcessModule(const ProcessModule&) = delete;
    ProcessModule& operator=(const ProcessModule&) = delete;

    // For PyInit_<name>: a new reference to the module, made and populated
    // at the first import. The first interpreter that tries owns the module,
    // whether or not its import succeeds; any other gets ImportError. While
    // one thread makes the module, others wait for it without the
    // interpreter lock. A failed making leaves nothing behind, and the next
    // import makes a new module object.
    PyResult<PyObject*> import();

private:
    PyModuleDef& def_;
    PyStatus (*populate_)(PyObject* module);
    std::atomic<std::int64_t> owner_{-1};
    OnceCell cell_;
};

// Binds the class under its name, making the class first if need be.
PyStatus add_class(PyObject* module, HeapClass& cls);

// Binds a function made from def under its __name__, with the module as its
// __self__ and the module's name as its __module__.
PyStatus add_function(PyObject* module, PyMethodDef& def);

}  // namespace sealbox::binding
