// The enumerations SpecialTreatment, Encoders and Compressors: classes that
// cannot be called, whose members are instances holding one value byte.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "binding/borrow.hpp"
#include "binding/error.hpp"
#include "binding/heap_class.hpp"

namespace sealbox {

struct MemberObject {
    PyObject ob_base;
    std::uint8_t value;
    binding::BorrowFlag borrow;
};

struct MemberDef {
    const char* name;
    std::string_view text;  // repr and str
};

struct EnumDef {
    const char* qualified_name;  // "sealbox.Encoders"
    const char* name;            // "Encoders"
    std::span<const MemberDef> members;  // a member's value is its index
    binding::HeapClass& (*cls)();        // its class, made on first request
};

extern const EnumDef kSpecialTreatment;
extern const EnumDef kCompressors;
extern const EnumDef kEncoders;

// A new member of the class holding value.
binding::PyResult<binding::Ref> new_member(PyTypeObject* cls, std::uint8_t value);

// The value of a member of def's class, read under a momentary shared
// borrow; the cast error (target: the class name) for anything else.
binding::PyResult<std::uint8_t> member_value(const EnumDef& def, PyObject* obj);

}  // namespace sealbox
