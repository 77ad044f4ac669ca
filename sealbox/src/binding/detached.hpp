// Running C++ code without the interpreter lock.
#pragma once

#include <cxxabi.h>

#include <type_traits>

#include "binding/python.hpp"

namespace sealbox::binding {

// Lets go of the interpreter lock, runs f, takes the lock back.
//
// Taking the lock back can end the thread. While the interpreter finalises,
// CPython 3.11 to 3.13 end a thread that asks for it with pthread_exit, whose
// forced unwind runs the destructors of our frames on its way out; 3.14 parks
// the thread for good instead. The unwinding must pass unswallowed, and
// nothing it runs may take the lock or touch a Python object, which the
// finalising main thread is tearing down. Rather than teach every destructor
// to tell, callers hold nothing across the release: no owning reference on any
// frame between here and the entry guard, and no mutex, which a parked thread
// would keep for good.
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
    } catch (const abi::__forced_unwind&) {
        // The thread is ending; asking for the lock again would only end it
        // again, inside this handler.
        throw;
    } catch (...) {
        PyEval_RestoreThread(state);
        throw;
    }
}

}  // namespace sealbox::binding
