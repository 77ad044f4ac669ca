/*
 * Reads Python values as C++ values for the bindings: bytes as a byte view read in place, and
 * booleans under a strict rule. strict_bool takes a real bool at once; for any other type it asks
 * is_numpy_bool, which compares the type's module and name strings, then calls that type's own
 * nb_bool slot. Every other type gets the cast error naming the target.
 */
#include "binding/convert.hpp"

namespace sealbox::binding {

namespace {

// A non-str gives false without any comparison, so a module name that is not a str counts as no
// match.
bool str_equals(PyObject* str, const char* ascii) {
    return PyUnicode_Check(str) && PyUnicode_CompareWithASCIIString(str, ascii) == 0;
}

// The module that defines a type, as the interpreter reports it.
Ref type_module_name(PyTypeObject* type) {
#if PY_VERSION_HEX >= 0x030D0000
    return Ref::steal(PyType_GetModuleName(type));
#else
    // Before 3.13 the module name is the type's __module__ attribute, which can be any object;
    // str_equals refuses one that is not a str.
    return Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
#endif
}

// numpy.bool_ (numpy 1) or numpy.bool (numpy 2). Failures to read the names
// are dropped: the type then is no numpy type.
bool is_numpy_bool(PyTypeObject* type) {
    Ref module = type_module_name(type);
    if (!module || !str_equals(module.get(), "numpy")) {
        // Also runs when the name was read but is not numpy; nothing is pending then, so the call
        // does nothing.
        PyErr_Clear();
        return false;
    }
    Ref name = Ref::steal(PyType_GetName(type));
    if (!name) {
        PyErr_Clear();
        return false;
    }
    return str_equals(name.get(), "bool_") || str_equals(name.get(), "bool");
}

}  // namespace

PyResult<std::span<const std::uint8_t>> bytes_view(PyObject* obj) {
    if (!PyBytes_Check(obj)) return fail(Error::cast(obj, "bytes"));
    const char* data = PyBytes_AsString(obj);
    const Py_ssize_t size = PyBytes_Size(obj);
    // A failure here leaves the interpreter's error pending, and fetch turns it into the Error.
    if (data == nullptr || size < 0) return fail(Error::fetch());
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size));
}

PyResult<bool> strict_bool(PyObject* obj) {
    // Comparing with Py_True is enough, since bool has only the two singleton instances.
    if (PyBool_Check(obj)) return obj == Py_True;
    PyTypeObject* type = Py_TYPE(obj);
    if (!is_numpy_bool(type)) return fail(Error::cast(obj, "bool"));

    PyNumberMethods* number = type->tp_as_number;
    // A numpy bool type without an nb_bool slot gets a TypeError that names the type, not the cast
    // error.
    if (number == nullptr || number->nb_bool == nullptr) {
        Ref message = Ref::steal(PyUnicode_FromFormat(
            "object of type '%S' does not define a '__bool__' conversion", reinterpret_cast<PyObject*>(type)));
        if (!message) return fail(Error::fetch());
        return fail(Error::lazy(PyExc_TypeError, std::move(message)));
    }
    // nb_bool gives 0 or 1, or -1 with an error pending, which fetch then takes.
    switch (number->nb_bool(obj)) {
        case 0: return false;
        case 1: return true;
        default: return fail(Error::fetch());
    }
}

}  // namespace sealbox::binding
