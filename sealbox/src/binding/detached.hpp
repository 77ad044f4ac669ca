// Running C++ code without the interpreter lock.
#pragma once

#include <type_traits>

#include "binding/python.hpp"

namespace sealbox::binding {

// Lets go of the interpreter lock, runs f, takes the lock back.
template <class F>
auto detached(F&& f) -> decltype(f()) {
    PyThreadState* state = PyEval_SaveThread();
    try {
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            PyEval_RestoreThread(state);
        } else {
            auto r = f();
            PyEval_RestoreThread(state);
            return r;
        }
    } catch (...) {
        PyEval_RestoreThread(state);
        throw;
    }
}

}  // namespace sealbox::binding
