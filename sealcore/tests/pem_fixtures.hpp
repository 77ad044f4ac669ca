// Reading the committed test certificates and keys.
#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "sealcore/types.hpp"

namespace sealcore::testing {

// Returns the named file under SEALBOX_FIXTURES_DIR as raw bytes held in a string; a missing file
// throws.
inline std::string fixture(const std::string& name) {
    std::ifstream in(std::string(SEALBOX_FIXTURES_DIR) + "/" + name, std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + name);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline ByteView view(const std::string& s) { return as_view(s); }

// Lowercase hex, two digits per byte, high nibble first: 0xA5 gives "a5".
inline std::string hex(ByteView v) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (auto b : v) {
        s.push_back(d[b >> 4]);
        s.push_back(d[b & 15]);
    }
    return s;
}

// Reads digits in pairs, in either case (c|0x20 lowercases a letter, so 'F' counts as 15); an odd
// trailing digit is dropped.
inline std::vector<std::uint8_t> unhex(std::string_view h) {
    auto nib = [](char c) -> int { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::vector<std::uint8_t> out(h.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(nib(h[2 * i]) << 4 | nib(h[2 * i + 1]));
    return out;
}

}  // namespace sealcore::testing
