/*
 * Matches the arguments of a Python call to a function's named parameters, filling out with one
 * slot per parameter: positionals first, then each keyword by name, then a check that no slot is
 * left empty. match_fastcall reads the vectorcall layout, where keyword values follow the
 * positionals in args and kwnames holds their names; match_tuple_dict reads a tuple and a dict. A
 * null slot means not given yet, so out must hold one null slot per parameter on entry, and slots
 * receive the pointers as passed with no reference taken. Each failure becomes a TypeError naming
 * the function as full_name() renders it.
 */
#include "binding/args.hpp"

#include <cstddef>
#include <vector>

namespace sealbox::binding {

namespace {

std::string plural(std::size_t n, std::string_view word) {
    std::string text(word);
    if (n != 1) text += 's';
    return text;
}

Error too_many_positional(const FunctionDescription& desc, Py_ssize_t given) {
    std::string text = desc.full_name();
    text += " takes " + std::to_string(desc.parameters.size()) + " positional arguments but " +
            std::to_string(given) + (given == 1 ? " was given" : " were given");
    return Error::lazy(PyExc_TypeError, std::move(text));
}

Error unexpected_keyword(const FunctionDescription& desc, PyObject* name) {
    Ref message = Ref::steal(
        PyUnicode_FromFormat("%s got an unexpected keyword argument '%S'", desc.full_name().c_str(), name));
    // When PyUnicode_FromFormat fails, its own pending exception is returned in place of the
    // TypeError.
    if (!message) return Error::fetch();
    return Error::lazy(PyExc_TypeError, std::move(message));
}

Error multiple_values(const FunctionDescription& desc, std::string_view name) {
    std::string text = desc.full_name() + " got multiple values for argument '";
    text.append(name).append("'");
    return Error::lazy(PyExc_TypeError, std::move(text));
}

// Lists every empty slot by parameter name and joins them as 'a' and 'b', or as 'a', 'b', and 'c'
// once there are three or more.
Error missing_required(const FunctionDescription& desc, std::span<PyObject* const> out) {
    std::vector<std::string_view> missing;
    for (std::size_t i = 0; i < out.size(); ++i)
        if (out[i] == nullptr) missing.push_back(desc.parameters[i]);

    std::string text = desc.full_name() + " missing " + std::to_string(missing.size()) + " required positional " +
                       plural(missing.size(), "argument") + ": ";
    for (std::size_t i = 0; i < missing.size(); ++i) {
        if (i > 0) {
            if (missing.size() > 2) text += ',';
            text += i == missing.size() - 1 ? " and " : " ";
        }
        text.append("'").append(missing[i]).append("'");
    }
    return Error::lazy(PyExc_TypeError, std::move(text));
}

// Places one keyword value; a name that is not valid UTF-8 matches nothing.
PyStatus place_keyword(const FunctionDescription& desc, PyObject* name, PyObject* value, std::span<PyObject*> out) {
    Py_ssize_t size = 0;
    // A name that is not a str, or that cannot be converted, clears any pending exception and is
    // reported as an unexpected keyword.
    const char* utf8 = PyUnicode_Check(name) ? PyUnicode_AsUTF8AndSize(name, &size) : nullptr;
    if (utf8 == nullptr) {
        PyErr_Clear();
        return fail(unexpected_keyword(desc, name));
    }
    const std::string_view key(utf8, static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < desc.parameters.size(); ++i) {
        if (desc.parameters[i] != key) continue;
        // A slot already set, by a positional or an earlier keyword, makes this a duplicate.
        if (out[i] != nullptr) return fail(multiple_values(desc, key));
        out[i] = value;
        return {};
    }
    return fail(unexpected_keyword(desc, name));
}

PyStatus check_missing(const FunctionDescription& desc, std::span<PyObject*> out) {
    for (PyObject* value : out)
        if (value == nullptr) return fail(missing_required(desc, out));
    return {};
}

}  // namespace

std::string FunctionDescription::full_name() const {
    std::string name;
    if (!cls_name.empty()) name.append(cls_name).append(".");
    name.append(func_name).append("()");
    return name;
}

PyStatus match_fastcall(const FunctionDescription& desc, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames, std::span<PyObject*> out) {
    const auto count = static_cast<Py_ssize_t>(desc.parameters.size());
    // Too many positionals fail before any slot is written.
    if (nargs > count) return fail(too_many_positional(desc, nargs));
    for (Py_ssize_t i = 0; i < nargs; ++i) out[static_cast<std::size_t>(i)] = args[i];
    if (kwnames != nullptr) {
        const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t i = 0; i < nkw; ++i) {
            PyStatus placed = place_keyword(desc, PyTuple_GET_ITEM(kwnames, i), args[nargs + i], out);
            if (!placed) return placed;
        }
    }
    return check_missing(desc, out);
}

PyStatus match_tuple_dict(const FunctionDescription& desc, PyObject* args, PyObject* kwargs,
                          std::span<PyObject*> out) {
    const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    const auto count = static_cast<Py_ssize_t>(desc.parameters.size());
    if (nargs > count) return fail(too_many_positional(desc, nargs));
    for (Py_ssize_t i = 0; i < nargs; ++i) out[static_cast<std::size_t>(i)] = PyTuple_GET_ITEM(args, i);
    if (kwargs != nullptr) {
        Py_ssize_t pos = 0;
        PyObject* name = nullptr;
        PyObject* value = nullptr;
        // The dict is walked in its insertion order, and the first bad keyword ends the match.
        while (PyDict_Next(kwargs, &pos, &name, &value)) {
            PyStatus placed = place_keyword(desc, name, value, out);
            if (!placed) return placed;
        }
    }
    return check_missing(desc, out);
}

}  // namespace sealbox::binding
