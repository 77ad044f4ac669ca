// UTF-8 to UTF-16BE encode, UTF-16BE to UTF-8 decode and utf8_error on any
// bytes, each against a plain reference written from the definitions rather
// than from the engine's tables; and decode(encode(x)) == x for valid x.
#include <optional>
#include <string>
#include <vector>

#include "common.hpp"
#include "sealcore/codecs.hpp"
#include "../sealcore/tests/utf8_reference.hpp"

using namespace sealcore;
using sealcore::testing::put_utf8;

namespace {

// Does s[0..m) begin some well-formed sequence? Completes it with the
// smallest and largest continuation bytes and asks whether any scalar value
// that the lead's length may encode lies between the two.
bool is_prefix(const std::uint8_t* s, std::size_t m, std::size_t& length) {
    // Sets length from the lead byte (1 to 4) and answers for the first m bytes; a continuation
    // byte or 0xF8 and up leads nothing, so it fails with length left as it was.
    const std::uint8_t b = s[0];
    // ASCII is a whole one-byte sequence; the comma operator sets length before m == 1 is
    // returned.
    if (b < 0x80) return length = 1, m == 1;
    if ((b & 0xE0) == 0xC0) length = 2;
    else if ((b & 0xF0) == 0xE0) length = 3;
    else if ((b & 0xF8) == 0xF0) length = 4;
    else return false;
    if (m > length) return false;
    // Keeps only the lead's payload bits: 0x7F >> length is 0x1F, 0x0F or 0x07 for lengths 2, 3
    // and 4.
    char32_t lo = b & (0x7F >> length), hi = lo;
    for (std::size_t k = 1; k < length; ++k) {
        if (k < m) {
            if ((s[k] & 0xC0) != 0x80) return false;
            lo = lo << 6 | (s[k] & 0x3F);
            hi = hi << 6 | (s[k] & 0x3F);
        } else {
            // Missing continuations stretch the range, zero bits at the low end and one bits at
            // the high end. E0 alone spans 0x0 to 0xFFF, which reaches 0x800 and stays a prefix;
            // E0 80 spans 0x0 to 0x3F, an overlong that fails below.
            lo = lo << 6;
            hi = hi << 6 | 0x3F;
        }
    }
    const char32_t min = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    const char32_t max = length == 2 ? 0x7FF : length == 3 ? 0xFFFF : 0x10FFFF;
    // Fails when no value of this length can fit; F5 alone starts at 0x140000, above 0x10FFFF.
    if (hi < min || lo > max) return false;
    // Only a range that lies wholly among the surrogates is lost to them.
    if (lo >= 0xD800 && hi <= 0xDFFF) return false;
    return true;
}

struct Utf8Reading {
    std::optional<std::string> error;
    std::vector<char32_t> chars;
};

Utf8Reading reference_utf8(const std::uint8_t* s, std::size_t n) {
    Utf8Reading r;
    // Each round reads one sequence from i and stops at the first error, so chars holds only the
    // values before it.
    for (std::size_t i = 0; i < n;) {
        std::size_t length = 0;
        std::size_t m = 0;
        while (i + m < n && m < 4 && is_prefix(s + i, m + 1, length)) ++m;
        // m is the longest prefix found; it completes a sequence only when it reaches the lead's
        // length.
        if (m > 0 && m == length) {
            char32_t c = length == 1 ? s[i] : s[i] & (0x7F >> length);
            for (std::size_t k = 1; k < length; ++k) c = c << 6 | (s[i + k] & 0x3F);
            r.chars.push_back(c);
            i += length;
            continue;
        }
        // A valid prefix cut off by the end of input is incomplete; any other failure is invalid,
        // counting its m prefix bytes, or 1 when the first byte leads nothing. C3 then 0x41 gives
        // a 1-byte invalid sequence, a lone C3 at the end an incomplete one.
        if (m > 0 && i + m == n)
            r.error = "incomplete utf-8 byte sequence from index " + std::to_string(i);
        else
            r.error = "invalid utf-8 sequence of " + std::to_string(m == 0 ? 1 : m) + " bytes from index " +
                      std::to_string(i);
        return r;
    }
    return r;
}

// UTF-16BE to UTF-8, or none at a lone surrogate.
std::optional<Bytes> reference_utf16(const std::uint8_t* s, std::size_t n) {
    Bytes out;
    // An odd last byte is ignored.
    const std::size_t units = n / 2;
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t u = char32_t{s[2 * i]} << 8 | s[2 * i + 1];
        if (u < 0xD800 || u > 0xDFFF) {
            put_utf8(out, u);
            continue;
        }
        // A low surrogate first, or a high one in the last unit, has no partner.
        if (u > 0xDBFF || i + 1 == units) return std::nullopt;
        const char32_t v = char32_t{s[2 * i + 2]} << 8 | s[2 * i + 3];
        if (v < 0xDC00 || v > 0xDFFF) return std::nullopt;
        // DBFF DFFF combines to 0x10000 + 0xFFC00 + 0x3FF = 0x10FFFF.
        put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++i;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);
    const Utf16BeEncoder utf16;

    const Utf8Reading reading = reference_utf8(data, size);
    const auto error = utf8_error(input);
    // Both whether there is an error and its exact text must match the reference.
    FUZZ_CHECK(error == reading.error);

    auto encoded = utf16.encode(input);
    if (reading.error) {
        FUZZ_CHECK(!encoded);
        FUZZ_CHECK(encoded.error() == "Falha ao ler dados como UTF-8: " + *reading.error);
    } else {
        FUZZ_CHECK(encoded.has_value());
        Bytes units;
        for (char32_t c : reading.chars) {
            auto unit = [&](char32_t u) {
                units.push_back(static_cast<std::uint8_t>(u >> 8));
                units.push_back(static_cast<std::uint8_t>(u & 0xFF));
            };
            // Scalars above 0xFFFF split into a surrogate pair: 0x10000 becomes D800 DC00.
            if (c < 0x10000) {
                unit(c);
            } else {
                unit(0xD800 + ((c - 0x10000) >> 10));
                unit(0xDC00 + ((c - 0x10000) & 0x3FF));
            }
        }
        FUZZ_CHECK(*encoded == units);
        auto back = utf16.decode(*encoded);
        // Valid UTF-8 must come back byte for byte after encode and decode.
        FUZZ_CHECK(back && *back == fuzz::to_bytes(input));
    }

    auto decoded = utf16.decode(input);
    const auto reference = reference_utf16(data, size);
    FUZZ_CHECK(decoded.has_value() == reference.has_value());
    if (decoded) {
        FUZZ_CHECK(*decoded == *reference);
        FUZZ_CHECK(!utf8_error(*decoded));
        auto again = utf16.encode(*decoded);
        // Re-encoding must give back the input minus any odd last byte: 5 input bytes compare
        // against their first 4.
        FUZZ_CHECK(again && again->size() == size / 2 * 2 &&
                   std::equal(again->begin(), again->end(), data));
    } else {
        FUZZ_CHECK(decoded.error() == "Falha ao ler dados como UTF-16BE: invalid utf-16: lone surrogate found");
    }
    return 0;
}
