// Helpers shared by the engine's tests: the committed fixtures and data files, and byte spelling.
#pragma once

#include <fstream>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sealcore/types.hpp"

namespace sealcore::testing {

// Binary mode passes bytes through untouched; failure to open throws with the path.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Returns the fixture's contents, not its path; SEALBOX_FIXTURES_DIR comes from the build.
inline std::string fixture(const std::string& name) { return read_file(std::string(SEALBOX_FIXTURES_DIR) + "/" + name); }

inline ByteView view(const std::string& s) { return as_view(s); }

inline Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Lowercase, two digits per byte, high nibble first: {0x0A, 0xFF} gives "0aff".
inline std::string hex(ByteView v) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (auto b : v) {
        s.push_back(d[b >> 4]);
        s.push_back(d[b & 15]);
    }
    return s;
}

// Hexadecimal digits to bytes; blanks between them are skipped.
inline Bytes unhex(std::string_view h) {
    // c | 0x20 folds 'A'-'F' to 'a'-'f'. Example: "0A ff" gives {0x0a, 0xff}.
    auto nib = [](char c) -> int { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    Bytes out;
    int high = -1;
    for (char c : h) {
        if (c == ' ') continue;
        if (high < 0) {
            high = nib(c);
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | nib(c)));
            high = -1;
        }
    }
    return out;
}

// Deterministic bytes that do not compress.
inline Bytes pattern(std::size_t n, std::uint8_t seed = 1) {
    Bytes out(n);
    std::uint32_t x = seed;
    for (auto& b : out) {
        // A 32-bit linear congruential step that wraps mod 2^32; bits 16-23 are taken because the
        // low bits of such a generator cycle with short periods.
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return out;
}

inline Bytes concat(std::initializer_list<ByteView> parts) {
    Bytes out;
    for (ByteView p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace sealcore::testing
