#include <cstring>
#include <new>

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define SEALCORE_SSSE3 1
#endif

#include "sealcore/codecs.hpp"
#include "try.hpp"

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

Result<std::size_t> utf16be_encode_to(ByteView input, std::uint8_t* out) {
    // One pass that converts and checks together; the failure's exact text
    // comes from the validator, on the failing path only.
    auto invalid = [&] { return fail(kNotUtf8, utf8_error(input).value_or("invalid utf-8")); };
    auto cont = [](std::uint32_t c) { return (c & 0xC0) == 0x80; };
    const std::uint8_t* s = input.data();
    const std::size_t n = input.size();
    std::uint8_t* w = out;
    std::size_t i = 0;
    while (i < n) {
        const std::size_t run = widen_ascii(s + i, n - i, w);
        i += run;
        w += 2 * run;
        if (i >= n) break;
        const std::uint32_t b = s[i];
        if (b < 0x80) {
            w = put_unit(w, b);
            i += 1;
        } else if (b < 0xE0) {
            if (b < 0xC2 || n - i < 2 || !cont(s[i + 1])) return invalid();
            w = put_unit(w, (b & 0x1F) << 6 | (s[i + 1] & 0x3Fu));
            i += 2;
        } else if (b < 0xF0) {
            if (n - i < 3) return invalid();
            const std::uint32_t c1 = s[i + 1];
            // No overlong forms (E0 A0..BF) and no encoded surrogates (ED 80..9F).
            const std::uint32_t low = b == 0xE0 ? 0xA0 : 0x80, high = b == 0xED ? 0x9F : 0xBF;
            if (c1 < low || c1 > high || !cont(s[i + 2])) return invalid();
            w = put_unit(w, (b & 0x0F) << 12 | (c1 & 0x3Fu) << 6 | (s[i + 2] & 0x3Fu));
            i += 3;
        } else {
            if (b > 0xF4 || n - i < 4) return invalid();
            const std::uint32_t c1 = s[i + 1];
            // No overlong forms (F0 90..BF) and nothing above U+10FFFF (F4 80..8F).
            const std::uint32_t low = b == 0xF0 ? 0x90 : 0x80, high = b == 0xF4 ? 0x8F : 0xBF;
            if (c1 < low || c1 > high || !cont(s[i + 2]) || !cont(s[i + 3])) return invalid();
            const std::uint32_t c =
                ((b & 0x07) << 18 | (c1 & 0x3Fu) << 12 | (s[i + 2] & 0x3Fu) << 6 | (s[i + 3] & 0x3Fu)) - 0x10000;
            w = put_unit(w, 0xD800 + (c >> 10));
            w = put_unit(w, 0xDC00 + (c & 0x3FF));
            i += 4;
        }
    }
    return static_cast<std::size_t>(w - out);
}

namespace {

#if defined(SEALCORE_SSSE3)
// Eight units with no surrogate among them, turned to UTF-8 four at a time:
// each unit's one to three bytes are built in a 32-bit lane, and a byte
// shuffle chosen by the lanes' lengths packs them together. The table is
// indexed by the lanes that take one byte (low four bits) and those that
// take at most two (high four bits).
struct Pack {
    std::array<std::uint8_t, 16> shuffle;
    std::uint8_t length;
};

constexpr std::array<Pack, 256> make_packs() {
    std::array<Pack, 256> packs{};
    for (unsigned index = 0; index < 256; ++index) {
        Pack p{};
        std::size_t n = 0;
        for (unsigned lane = 0; lane < 4; ++lane) {
            const bool one = index >> lane & 1, two = index >> (lane + 4) & 1;
            const unsigned bytes = one ? 1 : two ? 2 : 3;
            for (unsigned b = 0; b < bytes; ++b) p.shuffle[n++] = static_cast<std::uint8_t>(4 * lane + b);
        }
        for (std::size_t k = n; k < 16; ++k) p.shuffle[k] = 0x80;
        p.length = static_cast<std::uint8_t>(n);
        packs[index] = p;
    }
    return packs;
}

constexpr std::array<Pack, 256> kPacks = make_packs();

__attribute__((target("ssse3"))) inline std::uint8_t* pack_four(__m128i x, std::uint8_t* w) {
    const __m128i one = _mm_cmplt_epi32(x, _mm_set1_epi32(0x80));
    const __m128i two = _mm_cmplt_epi32(x, _mm_set1_epi32(0x800));
    const __m128i low6 = _mm_and_si128(x, _mm_set1_epi32(0x3F));
    const __m128i mid6 = _mm_and_si128(_mm_srli_epi32(x, 6), _mm_set1_epi32(0x3F));
    const __m128i lead2 = _mm_or_si128(_mm_srli_epi32(x, 6), _mm_set1_epi32(0xC0));
    const __m128i lead3 = _mm_or_si128(_mm_srli_epi32(x, 12), _mm_set1_epi32(0xE0));
    const __m128i cont_low = _mm_or_si128(low6, _mm_set1_epi32(0x80));
    const __m128i cont_mid = _mm_or_si128(mid6, _mm_set1_epi32(0x80));
    const __m128i as2 = _mm_or_si128(lead2, _mm_slli_epi32(cont_low, 8));
    const __m128i as3 = _mm_or_si128(_mm_or_si128(lead3, _mm_slli_epi32(cont_mid, 8)), _mm_slli_epi32(cont_low, 16));
    const __m128i bytes = _mm_or_si128(_mm_or_si128(_mm_and_si128(one, x), _mm_andnot_si128(one, _mm_and_si128(two, as2))),
                                       _mm_andnot_si128(two, as3));
    const unsigned index = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(one))) |
                           static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(two))) << 4;
    const Pack& p = kPacks[index];
    const __m128i shuffle = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.shuffle.data()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm_shuffle_epi8(bytes, shuffle));
    return w + p.length;
}

// Converts eight units at s; gives the end of the output, or null when a
// surrogate is among them. Writes up to 28 bytes at w, of which the output
// is at most 24: the rest is scratch that later output overwrites.
__attribute__((target("ssse3"))) inline std::uint8_t* narrow_eight(const std::uint8_t* s, std::uint8_t* w) {
    const __m128i be = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i u = _mm_or_si128(_mm_slli_epi16(be, 8), _mm_srli_epi16(be, 8));
    const __m128i surrogate = _mm_cmpeq_epi16(_mm_and_si128(u, _mm_set1_epi16(static_cast<short>(0xF800))),
                                              _mm_set1_epi16(static_cast<short>(0xD800)));
    if (_mm_movemask_epi8(surrogate) != 0) return nullptr;
    const __m128i zero = _mm_setzero_si128();
    w = pack_four(_mm_unpacklo_epi16(u, zero), w);
    return pack_four(_mm_unpackhi_epi16(u, zero), w);
}

// Blocks of eight units while they hold no surrogate, from s with `units`
// units ahead; gives the units taken and moves w. Each block writes 28 bytes
// at most, and 3 bytes a unit are left for what follows: 16 units ahead keep
// the writes inside a buffer of 3 bytes a unit. In place, the writes must
// also stay behind the next block's units: 12 bytes between the two.
template <bool InPlace>
__attribute__((target("ssse3"))) std::size_t narrow_blocks(const std::uint8_t* s, std::size_t units,
                                                           std::uint8_t*& w) {
    std::size_t i = 0;
    std::uint8_t* out = w;
    while (i + 16 <= units) {
        if constexpr (InPlace) {
            if (s + 2 * i < out + 12) break;
        }
        if (std::uint8_t* end = narrow_eight(s + 2 * i, out)) {
            out = end;
            i += 8;
            continue;
        }
        // A block with a surrogate goes unit by unit, pairs whole; at most
        // 24 bytes for 16, so in place the 12 bytes between suffice.
        const std::size_t stop = i + 8;
        while (i < stop) {
            const std::uint32_t u = std::uint32_t{s[2 * i]} << 8 | s[2 * i + 1];
            if ((u & 0xF800) != 0xD800) {
                if (u < 0x80) {
                    *out++ = static_cast<std::uint8_t>(u);
                } else if (u < 0x800) {
                    *out++ = static_cast<std::uint8_t>(0xC0 | u >> 6);
                    *out++ = static_cast<std::uint8_t>(0x80 | (u & 0x3F));
                } else {
                    *out++ = static_cast<std::uint8_t>(0xE0 | u >> 12);
                    *out++ = static_cast<std::uint8_t>(0x80 | (u >> 6 & 0x3F));
                    *out++ = static_cast<std::uint8_t>(0x80 | (u & 0x3F));
                }
                i += 1;
                continue;
            }
            // Lone surrogates are left to the caller, which reports them.
            const std::uint32_t next = std::uint32_t{s[2 * i + 2]} << 8 | s[2 * i + 3];
            if (u > 0xDBFF || (next & 0xFC00) != 0xDC00) {
                w = out;
                return i;
            }
            const std::uint32_t c = 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00);
            *out++ = static_cast<std::uint8_t>(0xF0 | c >> 18);
            *out++ = static_cast<std::uint8_t>(0x80 | (c >> 12 & 0x3F));
            *out++ = static_cast<std::uint8_t>(0x80 | (c >> 6 & 0x3F));
            *out++ = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
            i += 2;
        }
    }
    w = out;
    return i;
}

// Set while the library loads; the detection may not have run yet then.
const bool kHaveSsse3 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
}();
#endif

// How far one run of the decoder got: units read, the end of what it wrote,
// and whether it stopped at a lone surrogate.
struct DecodeRun {
    std::size_t units;
    std::uint8_t* end;
    bool failed;
};

// Decodes units from s to w. With InPlace, w lies in the same buffer as s at
// or before the unit being read, and the run stops before a character whose
// UTF-8 would overwrite units not yet read. Only three-byte characters grow
// (two input bytes, three output bytes); the others keep w at or before it.
template <bool InPlace>
DecodeRun decode_units(const std::uint8_t* s, std::size_t units, std::uint8_t* w) {
    std::size_t i = 0;
    while (i < units) {
        const std::size_t run = narrow_ascii(s + 2 * i, units - i, w);
        i += run;
        w += run;
        if (i >= units) break;
#if defined(SEALCORE_SSSE3)
        if (kHaveSsse3) {
            const std::size_t taken = narrow_blocks<InPlace>(s + 2 * i, units - i, w);
            i += taken;
            if (taken > 0) continue;
        }
#endif
        const std::uint32_t u = std::uint32_t{s[2 * i]} << 8 | s[2 * i + 1];
        if (u < 0x80) {
            *w++ = static_cast<std::uint8_t>(u);
            i += 1;
        } else if (u < 0x800) {
            *w++ = static_cast<std::uint8_t>(0xC0 | u >> 6);
            *w++ = static_cast<std::uint8_t>(0x80 | (u & 0x3F));
            i += 1;
        } else if ((u & 0xF800) != 0xD800) {
            if constexpr (InPlace) {
                if (w + 3 > s + 2 * i + 2) return {i, w, false};
            }
            *w++ = static_cast<std::uint8_t>(0xE0 | u >> 12);
            *w++ = static_cast<std::uint8_t>(0x80 | (u >> 6 & 0x3F));
            *w++ = static_cast<std::uint8_t>(0x80 | (u & 0x3F));
            i += 1;
        } else {
            // A surrogate: only a high one directly followed by a low one is a character.
            if (u > 0xDBFF || i + 1 >= units) return {i, w, true};
            const std::uint32_t next = std::uint32_t{s[2 * i + 2]} << 8 | s[2 * i + 3];
            if ((next & 0xFC00) != 0xDC00) return {i, w, true};
            const std::uint32_t c = 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00);
            *w++ = static_cast<std::uint8_t>(0xF0 | c >> 18);
            *w++ = static_cast<std::uint8_t>(0x80 | (c >> 12 & 0x3F));
            *w++ = static_cast<std::uint8_t>(0x80 | (c >> 6 & 0x3F));
            *w++ = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
            i += 2;
        }
    }
    return {i, w, false};
}

std::unexpected<std::string> lone_surrogate() { return fail(kNotUtf16, std::string(kLoneSurrogate)); }

}  // namespace

Result<std::size_t> utf16be_decode_to(ByteView input, std::uint8_t* out) {
    // An odd last byte is no unit and is left out.
    const DecodeRun run = decode_units<false>(input.data(), input.size() / 2, out);
    if (run.failed) return lone_surrogate();
    return static_cast<std::size_t>(run.end - out);
}

Result<std::size_t> utf16be_decode_in_place(ResultSink& sink, std::size_t size) {
    std::uint8_t* base = sink.resize(size).data();
    const std::size_t units = size / 2;
    const DecodeRun run = decode_units<true>(base, units, base);
    if (run.failed) return lone_surrogate();
    const std::size_t done = static_cast<std::size_t>(run.end - base);
    if (run.units == units) return done;
    // The text grows past the room it has freed: the units left move out,
    // and the text goes on behind what is done, in a room grown for them.
    const std::size_t left = units - run.units;
    if (left > (SIZE_MAX - done) / 3) throw std::bad_alloc();
    Bytes rest;
    rest.resize(2 * left);
    std::memcpy(rest.data(), base + 2 * run.units, 2 * left);
    std::uint8_t* room = sink.resize(done + 3 * left).data();
    const DecodeRun tail = decode_units<false>(rest.data(), left, room + done);
    if (tail.failed) return lone_surrogate();
    return static_cast<std::size_t>(tail.end - room);
}

Result<Bytes> Utf16BeEncoder::encode(ByteView input) const {
    if (input.size() > SIZE_MAX / 2) throw std::bad_alloc();
    // No UTF-8 sequence gives more than two output bytes per input byte; the
    // unused tail of a large buffer is never touched, so it costs no memory.
    Bytes out;
    out.resize(2 * input.size());
    SEALCORE_TRY(written, utf16be_encode_to(input, out.data()));
    out.resize(written);
    return out;
}

Result<Bytes> Utf16BeEncoder::decode(ByteView input) const {
    const std::size_t units = input.size() / 2;
    if (units > SIZE_MAX / 3) throw std::bad_alloc();
    // At most three bytes per unit; as in encode, the unused tail costs nothing.
    Bytes out;
    out.resize(3 * units);
    SEALCORE_TRY(written, utf16be_decode_to(input, out.data()));
    out.resize(written);
    return out;
}

}  // namespace sealcore
