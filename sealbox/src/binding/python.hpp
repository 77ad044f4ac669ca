// The one place that includes the interpreter's headers.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace sealbox::binding {

// Whether this thread holds the interpreter lock, read without the checks that
// abort when it does not.
inline bool holds_lock() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    return PyThreadState_GetUnchecked() != nullptr;
#elif PY_VERSION_HEX >= 0x030C0000
    return _PyThreadState_UncheckedGet() != nullptr;
#else
    // 3.11 records which thread state holds the lock, not this thread's own.
    // Threads are ended only once the interpreter finalises (see
    // detached.hpp); until then every drop happens with the lock held.
    if (!_Py_IsFinalizing()) return true;
    PyThreadState* holder = _PyThreadState_UncheckedGet();
    return holder != nullptr && holder == PyGILState_GetThisThreadState();
#endif
}

// An owned strong reference, created and moved with the interpreter lock
// held. Dropping it may run Python code (a finaliser), which may end the
// thread by unwinding (see detached.hpp), so nothing that drops one is
// noexcept. A thread being ended that way no longer holds the lock: its
// references are left alone, leaked with the rest of its state.
class Ref {
public:
    Ref() noexcept = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept(false) {
        // The old object goes last, as its deallocation may run Python code.
        Ref old = steal(std::exchange(p_, other.release()));
        return *this;
    }
    ~Ref() noexcept(false) {
        if (p_ != nullptr && holds_lock()) Py_DECREF(p_);
    }

    static Ref steal(PyObject* p) noexcept {
        Ref r;
        r.p_ = p;
        return r;
    }
    static Ref borrow(PyObject* p) noexcept {
        Py_XINCREF(p);
        return steal(p);
    }

    PyObject* get() const noexcept { return p_; }
    PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    PyObject* p_ = nullptr;
};

// Function pointers go into PyType_Slot and PyMethodDef through these casts.
template <class F>
void* slot(F* f) noexcept {
    return reinterpret_cast<void*>(f);
}

template <class F>
PyCFunction as_cfunction(F* f) noexcept {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

}  // namespace sealbox::binding
