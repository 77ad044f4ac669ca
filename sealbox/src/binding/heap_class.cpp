/*
 * Makes a heap class from its spec and keeps it in an atomic pointer. make() builds the type, then
 * makes every attribute value into a tuple before setting any, so an attribute that fails leaves
 * none set. make_and_keep wraps failures in the RuntimeError naming the class and publishes the
 * new type with a compare-exchange.
 */
#include "binding/heap_class.hpp"

#include <string>

namespace sealbox::binding {

PyResult<PyTypeObject*> HeapClass::make_and_keep() {
    PyResult<Ref> made = make();
    if (!made) {
        std::string text = std::string("An error occurred while initializing class ") + name_;
        return fail(Error::chained(PyExc_RuntimeError, std::move(text), std::move(made.error())));
    }
    PyTypeObject* expected = nullptr;
    auto* fresh = reinterpret_cast<PyTypeObject*>(made->get());
    // Another thread stored a class first while the lock was released; that one is returned and
    // the fresh type is dropped with made.
    if (!value_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return expected;
    // Release keeps Ref from dropping the reference, which stays held until the process ends.
    made->release();
    return fresh;
}

PyResult<Ref> HeapClass::make() const {
    Ref type = Ref::steal(PyType_FromSpec(&spec_()));
    if (!type) return fail(Error::fetch());
    auto* cls = reinterpret_cast<PyTypeObject*>(type.get());

    // The values wait in a tuple rather than a standard container, whose
    // noexcept destructor would stop a thread's unwinding (see Ref).
    Ref values = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(attributes_.count)));
    if (!values) return fail(Error::fetch());
    for (std::size_t i = 0; i < attributes_.count; ++i) {
        PyResult<Ref> value = attributes_.make(cls, i);
        if (!value) {
            std::string text = "An error occurred while initializing `";
            text.append(name_).append(".").append(attributes_.name(i)).append("`");
            return fail(Error::chained(PyExc_RuntimeError, std::move(text), std::move(value.error())));
        }
        // SET_ITEM steals the reference and fills a slot of the new tuple.
        PyTuple_SET_ITEM(values.get(), static_cast<Py_ssize_t>(i), value->release());
    }
    for (std::size_t i = 0; i < attributes_.count; ++i) {
        PyObject* value = PyTuple_GET_ITEM(values.get(), static_cast<Py_ssize_t>(i));
        if (PyObject_SetAttrString(type.get(), attributes_.name(i), value) < 0) {
            std::string text = "An error occurred while initializing `";
            text.append(name_).append(".__dict__`");
            // The setattr failure is fetched as the cause; dropping the values tuple frees the
            // values made so far.
            return fail(Error::chained(PyExc_RuntimeError, std::move(text), Error::fetch()));
        }
    }
    return type;
}

void dealloc_plain(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    // The type is read before tp_free, since self is gone afterwards; its reference is given back
    // only after the memory is freed.
    type->tp_free(self);
    Py_DECREF(type);
}

}  // namespace sealbox::binding
