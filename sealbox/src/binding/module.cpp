/*
 * Builds the process's single module object and binds classes and functions into it. import()
 * records the first interpreter to import it and refuses any other. It then creates the module
 * once through a cell, runs populate_ on it, and hands each caller a new reference. add_class and
 * add_function bind through bind_name, which also lists each name in __all__.
 */
#include "binding/module.hpp"

#include <string>

namespace sealbox::binding {

namespace {

// Appends name to the module's __all__, made at the first addition, then
// binds it.
PyStatus bind_name(PyObject* module, PyObject* name, PyObject* value) {
    Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        // A missing __all__ is the usual first case; any other failure to read it is passed on.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return fail(Error::fetch());
        PyErr_Clear();
        all = Ref::steal(PyList_New(0));
        if (!all) return fail(Error::fetch());
        // Set before the first append, so the list appended to below is the one the module holds.
        if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) return fail(Error::fetch());
    }
    // A failed append ends as a Fault, which the entry guard raises as FaultException.
    if (PyList_Append(all.get(), name) < 0)
        throw Fault{"could not append __name__ to __all__: " + Error::fetch().describe()};
    if (PyObject_SetAttr(module, name, value) < 0) return fail(Error::fetch());
    return {};
}

}  // namespace

PyResult<PyObject*> ProcessModule::import() {
    const std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (id == -1) return fail(Error::fetch());
    std::int64_t expected = -1;
    // The first import stores its interpreter id; a repeat from the same interpreter passes
    // because expected then holds that id. Example: ids 0 then 1 make the second import fail with
    // ImportError.
    if (!owner_.compare_exchange_strong(expected, id) && expected != id)
        return fail(Error::lazy(PyExc_ImportError, std::string(def_.m_name) +
                                                       " does not support sub-interpreters: it can be imported "
                                                       "only by the interpreter that imported it first"));

    PyResult<PyObject*> module = cell_.get_or_try_init([this]() -> PyResult<Ref> {
        Ref created = Ref::steal(PyModule_Create2(&def_, 1013));
        if (!created) return fail(Error::fetch());
        // On a populate_ failure, created drops the module with any bindings made so far, and the
        // error is returned.
        if (PyStatus populated = populate_(created.get()); !populated) return fail(std::move(populated.error()));
        return created;
    });
    if (!module) return fail(std::move(module.error()));
    // The cell keeps its own reference; each import returns a new one for the caller.
    return Py_NewRef(*module);
}

PyStatus add_class(PyObject* module, HeapClass& cls) {
    PyResult<PyTypeObject*> made = cls.get_or_make();
    if (!made) return fail(std::move(made.error()));
    Ref name = Ref::steal(PyUnicode_FromString(cls.name()));
    // A failure here is reported through api_call_failed as a fault, not returned.
    if (!name) api_call_failed();
    return bind_name(module, name.get(), reinterpret_cast<PyObject*>(*made));
}

PyStatus add_function(PyObject* module, PyMethodDef& def) {
    Ref module_name = Ref::steal(PyModule_GetNameObject(module));
    if (!module_name) return fail(Error::fetch());
    // The function gets the module as its self and the module's name as its __module__.
    Ref function = Ref::steal(PyCMethod_New(&def, module, module_name.get(), nullptr));
    if (!function) return fail(Error::fetch());
    // The bound name is read back from the function, so it is the name that def gives it.
    Ref name = Ref::steal(PyObject_GetAttrString(function.get(), "__name__"));
    if (!name) return fail(Error::fetch());
    return bind_name(module, name.get(), function.get());
}

}  // namespace sealbox::binding
