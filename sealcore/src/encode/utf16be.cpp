#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sealcore/codecs.hpp"

namespace sealcore {

namespace {

constexpr std::string_view kNotUtf8 = "Falha ao ler dados como UTF-8: ";
constexpr std::string_view kNotUtf16 = "Falha ao ler dados como UTF-16BE: ";
constexpr std::string_view kLoneSurrogate = "invalid utf-16: lone surrogate found";

// Converts the leading ASCII run of s, in whole blocks, to UTF-16BE at out,
// and gives the number of bytes of s it took. The caller handles what is left.
std::size_t widen_ascii(const std::uint8_t* s, std::size_t n, std::uint8_t* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        if (_mm_movemask_epi8(v) != 0) break;
        // Interleaving zero bytes before each byte gives big-endian units.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(zero, v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(zero, v));
        i += 16;
    }
#endif
    while (i + 8 <= n) {
        std::uint64_t word;
        std::memcpy(&word, s + i, 8);
        if (word & 0x8080808080808080ULL) break;
        for (std::size_t k = 0; k < 8; ++k) {
            out[2 * (i + k)] = 0;
            out[2 * (i + k) + 1] = s[i + k];
        }
        i += 8;
    }
    return i;
}

// The reverse: takes whole blocks of units below U+0080 and gives the number
// of units taken.
std::size_t narrow_ascii(const std::uint8_t* s, std::size_t units, std::uint8_t* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // As little-endian lanes, a unit's high byte is the lane's low byte.
    const __m128i not_ascii = _mm_set1_epi16(static_cast<short>(0x80FF));
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 <= units) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i + 16));
        const __m128i bad = _mm_or_si128(_mm_and_si128(a, not_ascii), _mm_and_si128(b, not_ascii));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, zero)) != 0xFFFF) break;
        const __m128i low = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), low);
        i += 16;
    }
#endif
    while (i + 4 <= units) {
        const std::uint8_t* p = s + 2 * i;
        const unsigned high = p[0] | p[2] | p[4] | p[6];
        const unsigned low = p[1] | p[3] | p[5] | p[7];
        if ((high | (low & 0x80)) != 0) break;
        out[i] = p[1];
        out[i + 1] = p[3];
        out[i + 2] = p[5];
        out[i + 3] = p[7];
        i += 4;
    }
    return i;
}

std::uint8_t* put_unit(std::uint8_t* out, std::uint32_t unit) {
    out[0] = static_cast<std::uint8_t>(unit >> 8);
    out[1] = static_cast<std::uint8_t>(unit);
    return out + 2;
}

}  // namespace

Result<Bytes> Utf16BeEncoder::encode(ByteView input) const {
    if (auto error = utf8_error(input)) return fail(kNotUtf8, *error);

    const std::uint8_t* s = input.data();
    const std::size_t n = input.size();
    if (n > SIZE_MAX / 2) throw std::bad_alloc();
    // No UTF-8 sequence gives more than two output bytes per input byte; the
    // unused tail of a large buffer is never touched, so it costs no memory.
    Bytes out;
    out.resize(2 * n);
    std::uint8_t* w = out.data();
    std::size_t i = 0;
    while (i < n) {
        const std::size_t run = widen_ascii(s + i, n - i, w);
        i += run;
        w += 2 * run;
        if (i >= n) break;
        // The input is well-formed: every sequence is complete and valid.
        const std::uint32_t b = s[i];
        if (b < 0x80) {
            w = put_unit(w, b);
            i += 1;
        } else if (b < 0xE0) {
            w = put_unit(w, (b & 0x1F) << 6 | (s[i + 1] & 0x3Fu));
            i += 2;
        } else if (b < 0xF0) {
            w = put_unit(w, (b & 0x0F) << 12 | (s[i + 1] & 0x3Fu) << 6 | (s[i + 2] & 0x3Fu));
            i += 3;
        } else {
            const std::uint32_t c =
                ((b & 0x07) << 18 | (s[i + 1] & 0x3Fu) << 12 | (s[i + 2] & 0x3Fu) << 6 | (s[i + 3] & 0x3Fu)) -
                0x10000;
            w = put_unit(w, 0xD800 + (c >> 10));
            w = put_unit(w, 0xDC00 + (c & 0x3FF));
            i += 4;
        }
    }
    out.resize(static_cast<std::size_t>(w - out.data()));
    return out;
}

Result<Bytes> Utf16BeEncoder::decode(ByteView input) const {
    const std::uint8_t* s = input.data();
    // An odd last byte is no unit and is left out.
    const std::size_t units = input.size() / 2;
    if (units > SIZE_MAX / 3) throw std::bad_alloc();
    // At most three bytes per unit; as in encode, the unused tail costs nothing.
    Bytes out;
    out.resize(3 * units);
    std::uint8_t* w = out.data();
    std::size_t i = 0;
    while (i < units) {
        const std::size_t run = narrow_ascii(s + 2 * i, units - i, w);
        i += run;
        w += run;
        if (i >= units) break;
        const std::uint32_t u = std::uint32_t{s[2 * i]} << 8 | s[2 * i + 1];
        if (u < 0x80) {
            *w++ = static_cast<std::uint8_t>(u);
            i += 1;
        } else if (u < 0x800) {
            *w++ = static_cast<std::uint8_t>(0xC0 | u >> 6);
            *w++ = static_cast<std::uint8_t>(0x80 | (u & 0x3F));
            i += 1;
        } else if ((u & 0xF800) != 0xD800) {
            *w++ = static_cast<std::uint8_t>(0xE0 | u >> 12);
            *w++ = static_cast<std::uint8_t>(0x80 | (u >> 6 & 0x3F));
            *w++ = static_cast<std::uint8_t>(0x80 | (u & 0x3F));
            i += 1;
        } else {
            // A surrogate: only a high one directly followed by a low one is a character.
            if (u > 0xDBFF || i + 1 >= units) return fail(kNotUtf16, std::string(kLoneSurrogate));
            const std::uint32_t next = std::uint32_t{s[2 * i + 2]} << 8 | s[2 * i + 3];
            if ((next & 0xFC00) != 0xDC00) return fail(kNotUtf16, std::string(kLoneSurrogate));
            const std::uint32_t c = 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00);
            *w++ = static_cast<std::uint8_t>(0xF0 | c >> 18);
            *w++ = static_cast<std::uint8_t>(0x80 | (c >> 12 & 0x3F));
            *w++ = static_cast<std::uint8_t>(0x80 | (c >> 6 & 0x3F));
            *w++ = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
            i += 2;
        }
    }
    out.resize(static_cast<std::size_t>(w - out.data()));
    return out;
}

}  // namespace sealcore
