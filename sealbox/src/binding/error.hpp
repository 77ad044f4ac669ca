// Python errors as C++ values. An error is described when it is made and
// only becomes a Python exception object when it is raised, reworded or
// chained, so the common path of a refused argument allocates little.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "binding/python.hpp"

namespace sealbox::binding {

class Error {
public:
    // Takes the pending exception; SystemError "attempted to fetch exception
    // but none was set" when there is none.
    static Error fetch();

    // type(text), the text being UTF-8.
    static Error lazy(PyObject* type, std::string text);

    // type(message) with a ready-made str message.
    static Error lazy(PyObject* type, Ref message);

    // TypeError "'<type>' object cannot be cast as '<target>'", where <type>
    // is the qualified name of obj's type, read when the error is raised.
    static Error cast(PyObject* obj, std::string_view target);

    // type(text) with cause as its __cause__, made at once.
    static Error chained(PyObject* type, std::string text, Error cause);

    // Sets it as the pending exception.
    void restore() &&;

    // The exception object.
    Ref into_value() &&;

    // Short text for a fault report: repr() of the exception object.
    std::string describe() &&;

private:
    enum class Kind : unsigned char {
        Lazy,        // type(text), or type(message) when message is set
        Cast,        // the cast error for an object of the held type
        Normalized,  // the held exception object
    };

    Error(Kind kind, Ref object) noexcept : kind_(kind), object_(std::move(object)) {}
    friend Error argument_error(std::string_view name, Error error);

    Kind kind_;
    Ref object_;        // Lazy: the type; Cast: the refused object's type; Normalized: the exception
    std::string text_;  // Lazy
    Ref message_;       // Lazy
    std::string_view target_;  // Cast
};

template <class T>
using PyResult = std::expected<T, Error>;
using PyStatus = PyResult<void>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// A str of UTF-8 text, undecodable bytes replaced; null with the error
// pending when the interpreter cannot make it.
Ref str_from_utf8(std::string_view text) noexcept;

// A fault of the binding layer itself, thrown and turned into FaultException
// by the entry guard (guard.hpp).
struct Fault {
    std::string text;
};

// Prints the pending error to standard error and throws the fault
// "Python API call failed". For calls that succeed unless the interpreter is
// out of memory.
[[noreturn]] void api_call_failed();

// Rewords a failed conversion of the parameter or attribute `name`: an error
// whose type is exactly TypeError becomes TypeError "argument '<name>': " +
// str(error), keeping the error's cause; any other error passes unchanged.
// Lets go of the interpreter lock for a moment while it completes a lazily
// described error, so callers must own no Python reference across the call:
// the thread may end there (see detached).
Error argument_error(std::string_view name, Error error);

}  // namespace sealbox::binding
