/*
 * Makes the FaultException type on first use through a once-cell and raises it with the fault's
 * text, so that raise_fault throws nothing but a forced unwind.
 */
#include "binding/guard.hpp"

#include "binding/once.hpp"

namespace sealbox::binding {

namespace {

PyResult<PyObject*> fault_exception_type() {
    static OnceCell cell;
    return cell.get_or_try_init([]() -> PyResult<Ref> {
        PyObject* type = PyErr_NewExceptionWithDoc(
            "sealbox_runtime.FaultException",
            "An internal fault of the sealbox module.\n\n"
            "Derived from BaseException so that code catching Exception does not catch it.",
            PyExc_BaseException, nullptr);
        if (type == nullptr) return fail(Error::fetch());
        return Ref::steal(type);
    });
}

}  // namespace

void raise_fault(std::string_view text) {
    try {
        PyResult<PyObject*> type = fault_exception_type();
        if (!type) {
            // When the type cannot be made, its own error is raised in place of the fault.
            std::move(type.error()).restore();
            return;
        }
        Ref message = str_from_utf8(text);
        if (message) PyErr_SetObject(*type, message.get());
    } catch (const abi::__forced_unwind&) {
        throw;  // ended while waiting for the type's maker; see detached
    } catch (...) {
        // Any other C++ exception, from making the type or the message, becomes MemoryError so
        // that nothing but a forced unwind leaves this function.
        PyErr_NoMemory();
    }
}

}  // namespace sealbox::binding
