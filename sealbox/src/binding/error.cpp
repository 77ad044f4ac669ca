/*
 * Implements Error, which holds a failure in one of three forms and makes a Python exception from
 * it only when needed. Lazy and Cast errors keep a type plus text or a target. restore() builds
 * the message and sets it pending, into_value() restores and then takes it back as an object, and
 * describe() reprs that object. take_raised and set_raised cover both the single-object exception
 * API of 3.12 and the older type, value and traceback triple. argument_error rewords only exact
 * TypeErrors, into a new exception that keeps the cause.
 */
#include "binding/error.hpp"

#include "binding/detached.hpp"

namespace sealbox::binding {

namespace {

constexpr std::string_view kFailedTypeName = "<failed to extract type name>";

// Takes and clears the pending exception as one normalized object, or null when nothing is
// pending.
Ref take_raised() {
#if PY_VERSION_HEX >= 0x030C0000
    return Ref::steal(PyErr_GetRaisedException());
#else
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (type == nullptr) return {};
    // Normalizing makes value an instance even when the error was set as a bare type or a plain
    // value, so the traceback can go onto it and the type reference can be dropped.
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return Ref::steal(value);
#endif
}

void set_raised(Ref value) {
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(value.release());
#else
    PyObject* v = value.release();
    // The old API wants the triple back: the type gets a new reference and GetTraceback returns a
    // new one, and PyErr_Restore steals both along with v.
    PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(v))), v, PyException_GetTraceback(v));
#endif
}

// A str just made, as UTF-8; fallback when it could not be made or read, the
// failure dropped.
std::string utf8_or(Ref text, std::string_view fallback) {
    if (text) {
        Py_ssize_t size = 0;
        if (const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size))
            return std::string(utf8, static_cast<std::size_t>(size));
    }
    // Clears whatever failure left text null or unreadable; with nothing pending it does nothing.
    PyErr_Clear();
    return std::string(fallback);
}

// The qualified name of a type as UTF-8, or the fallback text.
std::string qualified_name(PyObject* type) {
    return utf8_or(Ref::steal(PyType_GetQualName(reinterpret_cast<PyTypeObject*>(type))), kFailedTypeName);
}

// str(value) as UTF-8.
std::string str_of(PyObject* value) { return utf8_or(Ref::steal(PyObject_Str(value)), "<exception str() failed>"); }

}  // namespace

Ref str_from_utf8(std::string_view text) {
    return Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

Error Error::fetch() {
    if (Ref value = take_raised()) return Error(Kind::Normalized, std::move(value));
    // The fallback for a caller that reached fetch after an API call failed without setting an
    // error.
    return lazy(PyExc_SystemError, "attempted to fetch exception but none was set");
}

Error Error::lazy(PyObject* type, std::string text) {
    Error e(Kind::Lazy, Ref::borrow(type));
    e.text_ = std::move(text);
    return e;
}

Error Error::lazy(PyObject* type, Ref message) {
    Error e(Kind::Lazy, Ref::borrow(type));
    e.message_ = std::move(message);
    return e;
}

Error Error::cast(PyObject* obj, std::string_view target) {
    // Only the type is kept, with its own reference, so the refused object need not stay alive;
    // its name is read at restore.
    Error e(Kind::Cast, Ref::borrow(reinterpret_cast<PyObject*>(Py_TYPE(obj))));
    e.target_ = target;
    return e;
}

Error Error::chained(PyObject* type, std::string text, Error cause) {
    Ref message = str_from_utf8(text);
    // If the message or the exception cannot be made, the new pending error takes the place of the
    // whole chained error and cause is dropped.
    if (!message) return fetch();
    Ref value = Ref::steal(PyObject_CallOneArg(type, message.get()));
    if (!value) return fetch();
    // into_value turns a lazy cause into an object; SetCause steals that reference.
    PyException_SetCause(value.get(), std::move(cause).into_value().release());
    return Error(Kind::Normalized, std::move(value));
}

void Error::restore() && {
    switch (kind_) {
        case Kind::Lazy: {
            // A ready-made message comes before text_; if str_from_utf8 fails, its own error is
            // pending, so restore still leaves an exception set.
            Ref message = message_ ? std::move(message_) : str_from_utf8(text_);
            if (message) PyErr_SetObject(object_.get(), message.get());
            return;
        }
        case Kind::Cast: {
            std::string text = "'";
            // Example: a float refused as 'bytes' gives "'float' object cannot be cast as
            // 'bytes'".
            text.append(qualified_name(object_.get())).append("' object cannot be cast as '").append(target_).append("'");
            if (Ref message = str_from_utf8(text)) PyErr_SetObject(PyExc_TypeError, message.get());
            return;
        }
        case Kind::Normalized:
            set_raised(std::move(object_));
            return;
    }
}

Ref Error::into_value() && {
    // A normalized error already holds the object, so it need not go through the pending state.
    if (kind_ == Kind::Normalized) return std::move(object_);
    std::move(*this).restore();
    Ref value = take_raised();
    if (!value) {
        // restore() always sets an error; keep the promise of an object anyway.
        value = Ref::steal(PyObject_CallNoArgs(PyExc_SystemError));
        if (!value) value = take_raised();
    }
    return value;
}

std::string Error::describe() && {
    Ref value = std::move(*this).into_value();
    // Null only when the SystemError fallback in into_value failed as well.
    if (!value) return "<unknown error>";
    return utf8_or(Ref::steal(PyObject_Repr(value.get())), "<unprintable error>");
}

Error argument_error(std::string_view name, Error error) {
    // Completing a lazy error lets other threads run for a moment.
    if (error.kind_ != Error::Kind::Normalized) detached([] {});
    Ref value = std::move(error).into_value();
    // Only an exact TypeError is reworded; a subclass, any other type, or a null value passes on
    // unchanged.
    if (!value || reinterpret_cast<PyObject*>(Py_TYPE(value.get())) != PyExc_TypeError)
        return Error(Error::Kind::Normalized, std::move(value));

    std::string text = "argument '";
    // Example: name "key" with a cast error gives "argument 'key': 'int' object cannot be cast as
    // 'bytes'".
    text.append(name).append("': ").append(str_of(value.get()));
    Ref message = str_from_utf8(text);
    if (!message) return Error::fetch();
    Ref reworded = Ref::steal(PyObject_CallOneArg(PyExc_TypeError, message.get()));
    if (!reworded) return Error::fetch();
    // GetCause returns a new reference and SetCause steals it; the context and traceback of value
    // are not carried over.
    if (PyObject* cause = PyException_GetCause(value.get())) PyException_SetCause(reworded.get(), cause);
    return Error(Error::Kind::Normalized, std::move(reworded));
}

[[noreturn]] void api_call_failed() {
    if (Ref value = take_raised()) {
#if PY_VERSION_HEX >= 0x030C0000
        PyErr_DisplayException(value.get());
#else
        Ref traceback = Ref::steal(PyException_GetTraceback(value.get()));
        PyErr_Display(reinterpret_cast<PyObject*>(Py_TYPE(value.get())), value.get(), traceback.get());
#endif
        // Clears anything that displaying the exception left pending before the fault is thrown.
        PyErr_Clear();
    }
    // The entry guard turns this Fault into FaultException.
    throw Fault{"Python API call failed"};
}

}  // namespace sealbox::binding
