#pragma once

#include <chrono>
#include <cstdint>

namespace sealcore::detail {

// A member's MTIME for the wall-clock time now: whole seconds since the
// epoch, low 32 bits, 0 before 1970.
std::uint32_t gzip_mtime(std::chrono::system_clock::time_point now);

}  // namespace sealcore::detail
