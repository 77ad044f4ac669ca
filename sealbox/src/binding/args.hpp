// Matching of call arguments to parameters, with the interpreter's usual
// English texts.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "binding/error.hpp"

namespace sealbox::binding {

// A callable whose parameters are all positional-or-keyword and required.
struct FunctionDescription {
    std::string_view cls_name;  // empty for a module-level function
    std::string_view func_name;
    std::span<const std::string_view> parameters;

    // "decrypt()" or "DecryptParams.__new__()".
    std::string full_name() const;
};

// A vectorcall: nargs positional values, then one value for each name in
// kwnames (a tuple, or NULL). out receives one borrowed value per parameter.
PyStatus match_fastcall(const FunctionDescription& desc, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames, std::span<PyObject*> out);

// A classic call: a tuple of positional values and a dict of keyword values
// (or NULL).
PyStatus match_tuple_dict(const FunctionDescription& desc, PyObject* args, PyObject* kwargs,
                          std::span<PyObject*> out);

}  // namespace sealbox::binding
