// Heap classes made once per process, on first request, with their class
// attributes.
#pragma once

#include <atomic>
#include <cstddef>

#include "binding/error.hpp"

namespace sealbox::binding {

// The class attributes that a class gets once its class object exists: count
// of them, each named name(i) with the value make(cls, i).
struct ClassAttributes {
    std::size_t count = 0;
    const char* (*name)(std::size_t index) = nullptr;
    PyResult<Ref> (*make)(PyTypeObject* cls, std::size_t index) = nullptr;
};

// A class object made with the interpreter lock held on first request and
// kept, with one reference, until the process ends. A failed making leaves it
// unmade, and the next request makes it again; should the making let go of
// the lock and another thread store a class first, that one is kept.
class HeapClass {
public:
    // name: the class's name, as the module binds it and failure texts give
    // it. spec: its spec, which must outlive the class (the interpreter keeps
    // pointers into it).
    constexpr HeapClass(const char* name, PyType_Spec& (*spec)(), ClassAttributes attributes = {}) noexcept
        : name_(name), spec_(spec), attributes_(attributes) {}

    HeapClass(const HeapClass&) = delete;
    HeapClass& operator=(const HeapClass&) = delete;

    const char* name() const noexcept { return name_; }

    // The class object once made, else null.
    PyTypeObject* get() const noexcept { return value_.load(std::memory_order_acquire); }

    // The class object, made now if need be: from its PyType_Spec, then every
    // attribute value made before any is set. A failure comes back as
    // RuntimeError "An error occurred while initializing class <name>" caused
    // by the interpreter's error, or by a RuntimeError that names the
    // attribute ("An error occurred while initializing `<name>.<attribute>`")
    // or the class's dictionary ("... `<name>.__dict__`").
    PyResult<PyTypeObject*> get_or_make() {
        if (PyTypeObject* v = get()) return v;
        return make_and_keep();
    }

private:
    PyResult<PyTypeObject*> make_and_keep();
    PyResult<Ref> make() const;

    const char* name_;
    PyType_Spec& (*spec_)();
    ClassAttributes attributes_;
    std::atomic<PyTypeObject*> value_{nullptr};
};

// The dealloc slot of a class whose instances hold no references: frees the
// instance, then gives back the instance's reference to its heap class.
void dealloc_plain(PyObject* self);

}  // namespace sealbox::binding
