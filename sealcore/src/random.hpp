// The operating system's cryptographically secure random source.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sealcore {

// Fills all n bytes, or gives false with errno set.
bool os_random(std::uint8_t* out, std::size_t n) noexcept;

}  // namespace sealcore
