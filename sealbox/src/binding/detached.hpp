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
// the thread for good instead. A thread asks for the lock back here, and also
// whenever Python code runs inside a call and the evaluation loop hands the
// lock over: a finaliser run by a dropped reference, a __str__ run while an
// error is worded, the cyclic collector run by an allocation. So the
// unwinding must be able to leave every frame that calls the interpreter:
// none is noexcept, and it passes every catch unswallowed. Nothing it runs
// may take the lock or touch a Python object, which the finalising main
// thread is tearing down: Ref leaves its object alone then, and no mutex is
// held across a release, since a parked thread would keep it for good.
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
