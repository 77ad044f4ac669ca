#include <cstring>

#include "sealcore/codecs.hpp"

namespace sealcore {

namespace {

bool continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// Bytes of a well-formed sequence led by `lead` (0 when it leads none), and
// the range its second byte must fall in; the third and fourth bytes are
// plain continuation bytes.
struct Lead {
    std::size_t length;
    std::uint8_t low, high;
};

constexpr Lead lead_of(std::uint8_t b) {
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};  // no encoded surrogates
    if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
    return {0, 0, 0};
}

std::string invalid(std::size_t n, std::size_t i) {
    return "invalid utf-8 sequence of " + std::to_string(n) + " bytes from index " + std::to_string(i);
}

std::string incomplete(std::size_t i) { return "incomplete utf-8 byte sequence from index " + std::to_string(i); }

}  // namespace

std::optional<std::string> utf8_error(ByteView text) {
    const std::uint8_t* s = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // Skip ASCII eight bytes at a time; most texts are mostly ASCII.
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, s + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        const Lead lead = lead_of(s[i]);
        if (lead.length == 0) return invalid(1, i);
        // The maximal subpart: how far the bytes still form a prefix of a
        // well-formed sequence decides the reported length.
        if (i + 1 >= n) return incomplete(i);
        if (s[i + 1] < lead.low || s[i + 1] > lead.high) return invalid(1, i);
        for (std::size_t k = 2; k < lead.length; ++k) {
            if (i + k >= n) return incomplete(i);
            if (!continuation(s[i + k])) return invalid(k, i);
        }
        i += lead.length;
    }
    return std::nullopt;
}

}  // namespace sealcore
