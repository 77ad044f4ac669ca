#pragma once

#include <cstring>

#include "sealcore/types.hpp"

namespace sealcore::detail {

// A payload-sized copy without the element-by-element construction that the
// vector's range constructor does with a custom allocator.
inline Bytes copy_bytes(ByteView input) {
    Bytes out;
    out.resize(input.size());
    if (!input.empty()) std::memcpy(out.data(), input.data(), input.size());
    return out;
}

}  // namespace sealcore::detail
