// Entry guards: every function that the interpreter calls runs inside one.
// A returned error becomes the raised exception; a C++ exception becomes
// MemoryError (std::bad_alloc) or FaultException (anything else). Nothing
// escapes to the interpreter's C frames.
#pragma once

#include <exception>
#include <new>

#include "binding/error.hpp"

namespace sealbox::binding {

// Sets the Python exception for the C++ exception being handled. Call only
// inside a catch block.
inline void raise_current_exception() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const Fault& fault) {
        raise_fault(fault.text);
    } catch (const std::exception& e) {
        raise_fault(e.what());
    } catch (...) {
        raise_fault("unknown C++ exception");
    }
}

// For slots and functions that return an object: NULL with an exception set
// on failure.
template <class F>
PyObject* guard_object(F&& f) noexcept {
    try {
        PyResult<PyObject*> r = f();
        if (r) return *r;
        std::move(r.error()).restore();
    } catch (...) {
        raise_current_exception();
    }
    return nullptr;
}

// For slots that return a status: 0, or -1 with an exception set.
template <class F>
int guard_status(F&& f) noexcept {
    try {
        PyStatus r = f();
        if (r) return 0;
        std::move(r.error()).restore();
    } catch (...) {
        raise_current_exception();
    }
    return -1;
}

}  // namespace sealbox::binding
