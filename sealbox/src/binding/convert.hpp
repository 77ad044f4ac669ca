// Conversions of Python values to C++ values, with the cast error on a value
// of the wrong type. Callers reword failures with argument_error.
#pragma once

#include <cstdint>
#include <span>

#include "binding/error.hpp"

namespace sealbox::binding {

// bytes or an instance of a subclass of it, read in place: the view lives as
// long as the caller keeps obj.
PyResult<std::span<const std::uint8_t>> bytes_view(PyObject* obj);

// The strict bool rule: exactly bool, or numpy's bool type; nothing else is
// truth-tested.
PyResult<bool> strict_bool(PyObject* obj);

}  // namespace sealbox::binding
