#include "random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace sealcore {

bool os_random(std::uint8_t* out, std::size_t n) noexcept {
    while (n > 0) {
        const ssize_t got = getrandom(out, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace sealcore
