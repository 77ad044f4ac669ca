// Python errors as C++ values. An error is described when it is made and
// only becomes a Python exception object when it is raised, reworded or
// chained, so the common path of a refused argument allocates little.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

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

// An error on its way out of a step, made by fail().
struct Failure {
    Error error;
};

inline Failure fail(Error e) { return Failure{std::move(e)}; }

// What a step gives: its value, or the Error it failed with. Not
// std::expected, whose destructor is noexcept whatever its members': dropping
// an Error or a Ref may end the thread by unwinding (see Ref).
template <class T>
class PyResult {
    struct Nothing {};
    using Value = std::conditional_t<std::is_void_v<T>, Nothing, T>;

public:
    // Values and failures convert implicitly, as into std::expected.
    PyResult()
        requires std::is_void_v<T>
        : PyResult(Value{}) {}
    template <class U = Value>
        requires std::is_convertible_v<U, Value>
    PyResult(U&& value) : ok_(true) {
        std::construct_at(&value_, std::forward<U>(value));
    }
    PyResult(Failure&& failed) : ok_(false) {
        std::construct_at(&error_, std::move(failed.error));
    }
    PyResult(PyResult&& other) : ok_(other.ok_) {
        if (ok_) std::construct_at(&value_, std::move(other.value_));
        else std::construct_at(&error_, std::move(other.error_));
    }
    PyResult& operator=(PyResult&&) = delete;
    ~PyResult() noexcept(false) {
        if (ok_) std::destroy_at(&value_);
        else std::destroy_at(&error_);
    }

    explicit operator bool() const noexcept { return ok_; }
    Value& operator*() noexcept { return value_; }
    const Value& operator*() const noexcept { return value_; }
    Value* operator->() noexcept { return &value_; }
    Error& error() noexcept { return error_; }

private:
    bool ok_;
    union {
        Value value_;
        Error error_;
    };
};

using PyStatus = PyResult<void>;

// A str of UTF-8 text, undecodable bytes replaced; null with the error
// pending when the interpreter cannot make it.
Ref str_from_utf8(std::string_view text);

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
// described error.
Error argument_error(std::string_view name, Error error);

}  // namespace sealbox::binding
