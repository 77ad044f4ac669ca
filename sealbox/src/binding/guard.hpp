// Entry guards: every function that the interpreter calls runs inside one.
// A returned error becomes the raised exception; a C++ exception becomes
// MemoryError (std::bad_alloc) or FaultException (anything else). Nothing
// escapes to the interpreter's C frames but a forced unwind: the thread ending
// while it asked for the interpreter lock back (see detached.hpp). That one
// passes untouched, with neither the lock taken nor an error raised, so the
// guards are not noexcept: a forced unwind meeting noexcept terminates.
#pragma once

#include <cxxabi.h>

#include <exception>
#include <new>
#include <string_view>
#include <utility>

#include "binding/error.hpp"

namespace sealbox::binding {

// Sets FaultException(text) as the pending exception. FaultException derives
// from BaseException, so that `except Exception` does not swallow it, and is
// made on first use. Throws nothing but a forced unwind: that first use may
// wait for the type without the interpreter lock (see detached).
void raise_fault(std::string_view text);

// Sets the Python exception for the C++ exception being handled. Call only
// inside a catch block, and never for a forced unwind. Throws nothing but a
// forced unwind, from raise_fault.
inline void raise_current_exception() {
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

// Runs f, which returns a PyResult: the raw value that success(result) gives,
// or failed with the exception set.
template <class Raw, class F, class Success>
Raw guard(F&& f, Success success, Raw failed) {
    try {
        auto r = f();
        if (r) return success(r);
        std::move(r.error()).restore();
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        raise_current_exception();
    }
    return failed;
}

// For slots and functions that return an object: NULL with an exception set
// on failure.
template <class F>
PyObject* guard_object(F&& f) {
    return guard<PyObject*>(std::forward<F>(f), [](const PyResult<PyObject*>& r) { return *r; }, nullptr);
}

// For slots that return a status: 0, or -1 with an exception set.
template <class F>
int guard_status(F&& f) {
    return guard<int>(std::forward<F>(f), [](const PyStatus&) { return 0; }, -1);
}

}  // namespace sealbox::binding
