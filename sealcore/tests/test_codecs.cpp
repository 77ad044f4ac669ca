/*
 * Tests the codecs the pipelines choose by a byte. The plain forms copy their input,
 * Utf16BeEncoder converts between UTF-8 and UTF-16BE and reports the UTF-8 validator's findings,
 * and GzipCompressor writes and reads gzip members, with decompress_or_keep falling back to the
 * input unchanged. The helpers build UTF-16BE units and hand-made gzip members with optional
 * header fields around a deflate stream taken from our own compressor. Tests cover tables of exact
 * outputs and error texts, every scalar value, header and trailer checks, truncations, running out
 * of memory in a child process, and exchange of members with the gzip tool and Python.
 */
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compress/gzip.hpp"
#include "sealcore/codecs.hpp"
#include "test_support.hpp"
#include "utf8_reference.hpp"
#include "whole_buffer.hpp"

using namespace sealcore;
using namespace sealcore::testing;

namespace {

// One unit below 0x10000, otherwise a surrogate pair: U+1F600 minus 0x10000 is 0xF600, which gives
// D800+0x3D = D83D and DC00+0x200 = DE00. Surrogate code points would pass as one unit, so callers
// skip them.
void put_utf16be(Bytes& out, std::uint32_t c) {
    auto unit = [&](std::uint32_t u) {
        out.push_back(static_cast<std::uint8_t>(u >> 8));
        out.push_back(static_cast<std::uint8_t>(u));
    };
    if (c < 0x10000) {
        unit(c);
    } else {
        unit(0xD800 + ((c - 0x10000) >> 10));
        unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
}

// Full error texts and prefixes as the codecs report them; the tests compare against them exactly
// or with starts_with.
const std::string kUtf8Prefix = "Falha ao ler dados como UTF-8: ";
const std::string kLoneSurrogate = "Falha ao ler dados como UTF-16BE: invalid utf-16: lone surrogate found";
const std::string kStartFailed = "Falha ao iniciar o gzip: ";
const std::string kInflateFailed = "Falha na descompactação do gzip: ";

// Build the validator's texts: invalid gives the byte count and the index where the sequence
// starts, incomplete gives the index of a sequence cut by the end of input.
std::string invalid(int n, int i) {
    return "invalid utf-8 sequence of " + std::to_string(n) + " bytes from index " + std::to_string(i);
}
std::string incomplete(int i) { return "incomplete utf-8 byte sequence from index " + std::to_string(i); }

// Reads a 32-bit little-endian value at an offset, the byte order of gzip's MTIME, CRC32 and ISIZE
// fields.
std::uint32_t le32(const Bytes& b, std::size_t at) {
    return b[at] | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 | std::uint32_t{b[at + 3]} << 24;
}

void put_le32(Bytes& b, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

// libdeflate_crc32 with a starting value of 0 gives the plain CRC-32 of the data.
std::uint32_t crc32(ByteView data) { return libdeflate_crc32(0, data.data(), data.size()); }

// The raw DEFLATE stream of a member that we wrote.
Bytes deflate_stream(const Bytes& content) {
    // Strips a 10-byte header and an 8-byte trailer, which holds because our compressor writes no
    // optional header fields (flags 0, as HeaderIsFixedAndStampedWithTheClock checks).
    Bytes member = *GzipCompressor{}.compress(content);
    return Bytes(member.begin() + 10, member.end() - 8);
}

// flags is the gzip FLG byte: 0x02 adds a header CRC, 0x04 the extra field, 0x08 a name and 0x10 a
// comment; the other fields are used only when their bit is set.
struct MemberParts {
    std::uint8_t flags = 0;
    Bytes extra, name, comment;  // name and comment without their zero byte
    bool header_crc_ok = true;
};

// A member with the optional header fields that `parts` asks for.
Bytes member(const Bytes& content, const MemberParts& parts = {}) {
    Bytes m = unhex("1F 8B 08");
    m.push_back(parts.flags);
    // Fixed values for the MTIME, XFL and OS bytes; the decoder must accept whatever they hold.
    m.insert(m.end(), {0x10, 0x20, 0x30, 0x40, 0x02, 0xFF});
    if (parts.flags & 0x04) {
        // XLEN goes out as two little-endian bytes: 300 extra bytes give 2C 01.
        m.push_back(static_cast<std::uint8_t>(parts.extra.size()));
        m.push_back(static_cast<std::uint8_t>(parts.extra.size() >> 8));
        m.insert(m.end(), parts.extra.begin(), parts.extra.end());
    }
    if (parts.flags & 0x08) {
        m.insert(m.end(), parts.name.begin(), parts.name.end());
        m.push_back(0);
    }
    if (parts.flags & 0x10) {
        m.insert(m.end(), parts.comment.begin(), parts.comment.end());
        m.push_back(0);
    }
    if (parts.flags & 0x02) {
        // The header CRC is the low 16 bits of the CRC-32 of every header byte written so far;
        // header_crc_ok false flips its lowest bit to force a mismatch.
        std::uint32_t crc = crc32(m) & 0xFFFF;
        if (!parts.header_crc_ok) crc ^= 1;
        m.push_back(static_cast<std::uint8_t>(crc));
        m.push_back(static_cast<std::uint8_t>(crc >> 8));
    }
    // The deflate stream comes from our own compressor, while the trailer's CRC and ISIZE are
    // computed here from the content.
    const Bytes stream = deflate_stream(content);
    m.insert(m.end(), stream.begin(), stream.end());
    put_le32(m, crc32(content));
    put_le32(m, static_cast<std::uint32_t>(content.size()));
    return m;
}

}  // namespace

TEST(Codecs, ChoiceRules) {
    EXPECT_NE(dynamic_cast<PlainEncoder*>(encoder_for(0).get()), nullptr);
    EXPECT_NE(dynamic_cast<PlainCompressor*>(compressor_for(0).get()), nullptr);
    // Zero chooses the plain forms and any other byte, sampled at 1, 2 and 255, chooses UTF-16BE
    // and gzip.
    for (int v : {1, 2, 255}) {
        EXPECT_NE(dynamic_cast<Utf16BeEncoder*>(encoder_for(static_cast<std::uint8_t>(v)).get()), nullptr) << v;
        EXPECT_NE(dynamic_cast<GzipCompressor*>(compressor_for(static_cast<std::uint8_t>(v)).get()), nullptr) << v;
    }
}

TEST(Codecs, PlainOperationsCopy) {
    const PlainEncoder encoder;
    const PlainCompressor compressor;
    for (const Bytes& input : {Bytes{}, unhex("00 FF 1F 8B D8 00"), pattern(3 << 20)}) {
        EXPECT_EQ(*encoder.encode(input), input);
        EXPECT_EQ(*encoder.decode(input), input);
        EXPECT_EQ(*compressor.compress(input), input);
        EXPECT_EQ(*compressor.decompress(input), input);
    }
}

// UTF-8 to UTF-16BE, and the UTF-8 validator's findings behind the encoder's prefix.
TEST(Utf16Be, EncodeTable) {
    struct Case {
        const char* input;
        const char* output;  // hex, when the input is well-formed
        std::string error;   // the validator's text, when it is not
    };
    // Overlong forms, encoded surrogates, values past U+10FFFF and stray continuation bytes fail
    // at their first byte with a count of 1. A sequence broken by a non-continuation byte reports
    // the bytes valid up to that point, as E2 82 41 gives 2. A sequence cut by the end of input is
    // reported as incomplete at its start.
    const std::vector<Case> cases = {
        {"", "", ""},
        {"41", "0041", ""},
        {"C3 A9", "00E9", ""},
        {"DF BF", "07FF", ""},
        {"E0 A0 80", "0800", ""},
        {"E2 82 AC", "20AC", ""},
        {"ED 9F BF", "D7FF", ""},
        {"EE 80 80", "E000", ""},
        {"EF BF BF", "FFFF", ""},
        {"F0 90 80 80", "D800 DC00", ""},
        {"F0 9F 98 80", "D83D DE00", ""},
        {"F4 8F BF BF", "DBFF DFFF", ""},
        {"EF BB BF 41", "FEFF 0041", ""},
        {"61 62 63 FF", nullptr, invalid(1, 3)},
        {"E2 82 41", nullptr, invalid(2, 0)},
        {"F0 9F 98 41", nullptr, invalid(3, 0)},
        {"F0 9F 41", nullptr, invalid(2, 0)},
        {"E2 82", nullptr, incomplete(0)},
        {"C2", nullptr, incomplete(0)},
        {"F0", nullptr, incomplete(0)},
        {"F0 9F 98", nullptr, incomplete(0)},
        {"ED A0 80", nullptr, invalid(1, 0)},
        {"ED A0", nullptr, invalid(1, 0)},
        {"C0 80", nullptr, invalid(1, 0)},
        {"C1 BF", nullptr, invalid(1, 0)},
        {"E0 80 80", nullptr, invalid(1, 0)},
        {"E0 9F BF", nullptr, invalid(1, 0)},
        {"F0 8F BF BF", nullptr, invalid(1, 0)},
        {"F4 90 80 80", nullptr, invalid(1, 0)},
        {"F4 90", nullptr, invalid(1, 0)},
        {"F5 80 80 80", nullptr, invalid(1, 0)},
        {"80", nullptr, invalid(1, 0)},
        {"BF", nullptr, invalid(1, 0)},
        {"FE", nullptr, invalid(1, 0)},
        {"C2 41", nullptr, invalid(1, 0)},
        {"C3 A9 80", nullptr, invalid(1, 2)},
        {"E2 82 AC C3", nullptr, incomplete(3)},
        {"F0 9F 98 80 F0 9F 98", nullptr, incomplete(4)},
        // Past the validator's eight-byte ASCII steps.
        {"41 42 43 44 45 46 47 48 49 FF", nullptr, invalid(1, 9)},
        {"41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 E2 82", nullptr, incomplete(16)},
        {"41 42 43 44 45 46 47 C3 A9 41 42 43 44 45 46 47 48 ED BF", nullptr, invalid(1, 17)},
    };
    const Utf16BeEncoder encoder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const Bytes input = unhex(c.input);
        // Each case checks the encoder and the validator against each other: success means
        // utf8_error finds nothing, and failure means the encoder's text is the validator's text
        // behind the prefix.
        auto out = encoder.encode(input);
        if (c.output) {
            ASSERT_TRUE(out) << out.error();
            EXPECT_EQ(*out, unhex(c.output));
            EXPECT_EQ(utf8_error(input), std::nullopt);
        } else {
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error(), kUtf8Prefix + c.error);
            EXPECT_EQ(utf8_error(input), c.error);
        }
    }
}

TEST(Utf16Be, DecodeTable) {
    struct Case {
        const char* input;
        const char* output;  // hex, or nullptr for the lone-surrogate failure
    };
    // An odd last byte is dropped, so 41 alone gives nothing. A byte-order mark passes through as
    // U+FEFF and is not stripped. Any surrogate without its partner fails, including one unit
    // after 16 ASCII units, past the first block.
    const std::vector<Case> cases = {
        {"", ""},
        {"41", ""},
        {"00 41", "41"},
        {"00 41 00", "41"},
        {"00 E9", "C3 A9"},
        {"07 FF", "DF BF"},
        {"08 00", "E0 A0 80"},
        {"FF FF", "EF BF BF"},
        {"FE FF 00 41", "EF BB BF 41"},
        {"00 41 FE FF", "41 EF BB BF"},
        {"FF FE", "EF BF BE"},
        {"D8 3D DE 00", "F0 9F 98 80"},
        {"D8 00 DC 00", "F0 90 80 80"},
        {"DB FF DF FF", "F4 8F BF BF"},
        {"D8 00", nullptr},
        {"D8 00 00 41", nullptr},
        {"DC 00 00 41", nullptr},
        {"00 41 DC 00", nullptr},
        {"DF FF", nullptr},
        {"D8 00 D8 00 DC 00", nullptr},
        {"D8 3D DE", nullptr},  // the odd byte is no low surrogate
        {"00 41 00 42 00 43 00 44 00 45 00 46 00 47 00 48 00 49 00 4A 00 4B 00 4C 00 4D 00 4E 00 4F 00 50 DC 00",
         nullptr},
    };
    const Utf16BeEncoder encoder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        auto out = encoder.decode(unhex(c.input));
        if (c.output) {
            ASSERT_TRUE(out) << out.error();
            EXPECT_EQ(*out, unhex(c.output));
        } else {
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error(), kLoneSurrogate);
        }
    }
}

// Every scalar value, once, both ways.
TEST(Utf16Be, EveryScalarValueRoundTrips) {
    Bytes utf8, utf16;
    for (std::uint32_t c = 0; c <= 0x10FFFF; ++c) {
        // Surrogate code points are no scalar values and could not be written as UTF-8, so the
        // loop skips them.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        put_utf8(utf8, c);
        put_utf16be(utf16, c);
    }
    const Utf16BeEncoder encoder;
    auto encoded = encoder.encode(utf8);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(*encoded, utf16);
    auto decoded = encoder.decode(utf16);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, utf8);
}

// The ASCII runs convert in blocks; one other character at every place in
// and around a block shows a block that takes too much or too little. The
// characters probe both bytes of a unit: 00 80, 01 41, 41 00, and a pair.
TEST(Utf16Be, OneCharacterInAnAsciiRun) {
    const Utf16BeEncoder encoder;
    for (std::uint32_t odd : {0x80u, 0x141u, 0x4100u, 0x1F600u}) {
        for (std::size_t length : {7u, 8u, 15u, 16u, 31u, 32u, 33u, 70u}) {
            for (std::size_t at = 0; at <= length; ++at) {
                SCOPED_TRACE(::testing::Message() << std::hex << odd << std::dec << " in " << length << " at " << at);
                Bytes utf8, utf16;
                for (std::size_t k = 0; k <= length; ++k) {
                    // Filler characters cycle through 0x20 to 0x7E (k % 95), and the loop writes
                    // length+1 characters with the odd one at index at.
                    const std::uint32_t c = k == at ? odd : 0x20 + static_cast<std::uint32_t>(k % 95);
                    put_utf8(utf8, c);
                    put_utf16be(utf16, c);
                }
                auto encoded = encoder.encode(utf8);
                ASSERT_TRUE(encoded);
                ASSERT_EQ(*encoded, utf16);
                auto decoded = encoder.decode(utf16);
                ASSERT_TRUE(decoded);
                ASSERT_EQ(*decoded, utf8);
                // The same place as a lone surrogate fails however long the run.
                Bytes broken = utf16;
                // Every character before index at is one ASCII unit, so unit at is the odd one;
                // setting its high byte to DC turns it into a low surrogate with no high one
                // before it.
                broken[2 * at] = 0xDC;
                auto refused = encoder.decode(broken);
                ASSERT_FALSE(refused);
                ASSERT_EQ(refused.error(), kLoneSurrogate);
            }
        }
    }
}

TEST(Gzip, HeaderIsFixedAndStampedWithTheClock) {
    using namespace std::chrono;
    // Seconds are read before and after compressing, so the member's MTIME must fall between the
    // two.
    const auto before = static_cast<std::uint32_t>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
    const Bytes m = *GzipCompressor{}.compress(bytes("hello"));
    const auto after = static_cast<std::uint32_t>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
    ASSERT_GE(m.size(), 18u);
    EXPECT_EQ(Bytes(m.begin(), m.begin() + 4), unhex("1F 8B 08 00"));
    EXPECT_EQ(m[8], 0);
    // XFL must be 0 and OS 3.
    EXPECT_EQ(m[9], 3);
    EXPECT_GE(le32(m, 4), before);
    EXPECT_LE(le32(m, 4), after);
    EXPECT_EQ(le32(m, m.size() - 8), 0x3610A686u);  // CRC-32 of "hello"
    EXPECT_EQ(le32(m, m.size() - 4), 5u);
}

TEST(Gzip, MtimeFromTheClock) {
    using namespace std::chrono;
    const system_clock::time_point epoch{};
    // Times before the epoch clamp to 0, part seconds are cut off (1999 ms gives 1), and seconds
    // wrap modulo 2^32, so 2^32 + 5 gives 5.
    EXPECT_EQ(detail::gzip_mtime(epoch - milliseconds(1)), 0u);
    EXPECT_EQ(detail::gzip_mtime(epoch - hours(24 * 365)), 0u);
    EXPECT_EQ(detail::gzip_mtime(epoch), 0u);
    EXPECT_EQ(detail::gzip_mtime(epoch + milliseconds(1999)), 1u);
    EXPECT_EQ(detail::gzip_mtime(epoch + seconds((std::int64_t{1} << 32) + 5)), 5u);
}

TEST(Gzip, EmptyInput) {
    const GzipCompressor gzip;
    const Bytes m = *gzip.compress({});
    EXPECT_EQ(le32(m, m.size() - 8), 0u);
    EXPECT_EQ(le32(m, m.size() - 4), 0u);
    auto content = gzip.decompress(m);
    ASSERT_TRUE(content);
    EXPECT_TRUE(content->empty());

    // No bytes at all fail as a cut header, while decompress_or_keep passes the empty input on as
    // it came.
    auto nothing = gzip.decompress({});
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error(), kStartFailed + "unexpected end of header");
    EXPECT_TRUE(decompress_or_keep({}).empty());
}

TEST(Gzip, RoundTrips) {
    Bytes text;
    for (int k = 0; k < 200000; ++k) put_utf8(text, 0x20 + static_cast<std::uint32_t>(k % 50));
    // The sizes range from nothing to 5 MiB, from text that compresses well to a long run of
    // zeros.
    for (const Bytes& input : {Bytes{}, bytes("a"), pattern(1000), text, pattern(3 << 20), Bytes(5 << 20, 0)}) {
        SCOPED_TRACE(input.size());
        auto m = GzipCompressor{}.compress(input);
        ASSERT_TRUE(m);
        auto back = GzipCompressor{}.decompress(*m);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, input);
    }
}

TEST(Gzip, OptionalHeaderFields) {
    const Bytes content = bytes("conteúdo com campos opcionais");
    // Accepted combinations of the optional fields; 0x1F also sets the FTEXT bit, which the
    // decoder must ignore.
    const std::vector<MemberParts> accepted = {
        {0x01, {}, {}, {}, true},  // FTEXT is ignored
        {0x04, pattern(300), {}, {}, true},
        {0x04, {}, {}, {}, true},
        {0x08, {}, bytes("arquivo.txt"), {}, true},
        {0x10, {}, {}, bytes("um comentário"), true},
        {0x02, {}, {}, {}, true},
        {0x1F, unhex("41 42 02 00 01 02"), bytes("nome"), bytes("nota"), true},
    };
    for (const MemberParts& parts : accepted) {
        SCOPED_TRACE(static_cast<int>(parts.flags));
        auto out = GzipCompressor{}.decompress(member(content, parts));
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(*out, content);
    }

    // With a bad header CRC, decompress fails with the header's text and decompress_or_keep
    // returns the bytes unchanged.
    const Bytes bad_crc = member(content, {0x1E, unhex("01 02"), bytes("n"), bytes("c"), false});
    auto refused = GzipCompressor{}.decompress(bad_crc);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kStartFailed + "header checksum mismatch");
    EXPECT_EQ(decompress_or_keep(bad_crc), bad_crc);
}

TEST(Gzip, BadHeaders) {
    const Bytes good = member(bytes("x"), {0x1E, unhex("01 02 03"), bytes("name"), bytes("comment"), true});
    struct Case {
        Bytes input;
        std::string error;
    };
    // In order: a header one byte short of ten, wrong magic in either byte, method 7, an XLEN cut
    // after one byte, XLEN 5 with four bytes, a name or comment with no terminating zero, and a
    // header CRC with one byte.
    const std::vector<Case> cases = {
        {unhex("1F 8B 08 00 00 00 00 00 00"), "unexpected end of header"},
        {unhex("1F 8C 08 00 00 00 00 00 00 03 03 00"), "invalid gzip magic"},
        {unhex("8B 1F 08 00 00 00 00 00 00 03 03 00"), "invalid gzip magic"},
        {unhex("1F 8B 07 00 00 00 00 00 00 03 03 00"), "unsupported compression method"},
        {unhex("1F 8B 08 04 00 00 00 00 00 03 05"), "unexpected end of header"},
        {unhex("1F 8B 08 04 00 00 00 00 00 03 05 00 01 02 03 04"), "unexpected end of header"},
        {unhex("1F 8B 08 08 00 00 00 00 00 03 41 42"), "unexpected end of header"},
        {unhex("1F 8B 08 10 00 00 00 00 00 03 41 42"), "unexpected end of header"},
        {unhex("1F 8B 08 02 00 00 00 00 00 03 00"), "unexpected end of header"},
    };
    for (const Case& c : cases) {
        auto out = GzipCompressor{}.decompress(c.input);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), kStartFailed + c.error);
        EXPECT_EQ(decompress_or_keep(c.input), c.input);
    }
    // Every cut inside the header is a header failure; later cuts fail in the data.
    const std::size_t header_size = good.size() - deflate_stream(bytes("x")).size() - 8;
    for (std::size_t n = 0; n < good.size(); ++n) {
        auto out = GzipCompressor{}.decompress(ByteView(good.data(), n));
        ASSERT_FALSE(out) << n;
        EXPECT_TRUE(out.error().starts_with(n < header_size ? kStartFailed : kInflateFailed)) << n << out.error();
    }
}

// Only the first member counts; nothing after its trailer is read.
TEST(Gzip, FirstMemberOnly) {
    const Bytes first = pattern(1000, 3);
    const Bytes second = bytes("segundo");
    const Bytes m1 = *GzipCompressor{}.compress(first);
    const Bytes m2 = *GzipCompressor{}.compress(second);

    EXPECT_EQ(decompress_or_keep(concat({m1, m2})), first);
    EXPECT_EQ(decompress_or_keep(concat({m1, bytes("lixo no fim")})), first);
    EXPECT_EQ(decompress_or_keep(concat({m1, unhex("1F 8B")})), first);

    // The last four bytes are no ISIZE of the first member here, and the
    // first guess of the output size is far too small.
    const Bytes zeros(10 << 20, 0);
    auto big = GzipCompressor{}.decompress(concat({*GzipCompressor{}.compress(zeros), m2}));
    ASSERT_TRUE(big);
    EXPECT_EQ(*big, zeros);
}

TEST(Gzip, TrailerChecks) {
    const Bytes content = pattern(5000, 9);
    const Bytes m = *GzipCompressor{}.compress(content);
    const std::size_t crc_at = m.size() - 8, isize_at = m.size() - 4;

    // A change to any of the four CRC bytes must fail with crc32 mismatch, and decompress_or_keep
    // then keeps the whole input.
    for (std::size_t at = crc_at; at < isize_at; ++at) {
        Bytes bad = m;
        bad[at] ^= 0x40;
        auto out = GzipCompressor{}.decompress(bad);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), kInflateFailed + "crc32 mismatch");
        EXPECT_EQ(decompress_or_keep(bad), bad);
    }
    // ISIZE is a hint at most: too small, too large, or beyond what the data could hold.
    for (std::uint32_t isize : {0u, 1u, 4999u, 5001u, 1u << 30, 0xFFFFFFFFu}) {
        // Only the ISIZE bytes are replaced; each value must still decode to the same content, so
        // ISIZE is never checked.
        Bytes wrong(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(isize_at));
        put_le32(wrong, isize);
        auto out = GzipCompressor{}.decompress(wrong);
        ASSERT_TRUE(out) << isize;
        EXPECT_EQ(*out, content);
    }
}

TEST(Gzip, CorruptStream) {
    // A final block of the reserved type 3.
    const Bytes reserved = concat({unhex("1F 8B 08 00 00 00 00 00 00 03 07"), Bytes(8, 0)});
    auto out = GzipCompressor{}.decompress(reserved);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), kInflateFailed + "corrupt deflate stream");

    // A stored block whose length and its complement disagree.
    const Bytes stored = concat({unhex("1F 8B 08 00 00 00 00 00 00 03 01 05 00 FF FF 41 41 41 41 41"), Bytes(8, 0)});
    EXPECT_FALSE(GzipCompressor{}.decompress(stored));
    EXPECT_EQ(decompress_or_keep(stored), stored);
}

TEST(Gzip, EveryTruncationFails) {
    for (const Bytes& content : {bytes("abcabcabcabc, uma mensagem curta"), pattern(200, 5)}) {
        const Bytes m = *GzipCompressor{}.compress(content);
        // Every proper prefix, the empty one included, must fail, and decompress_or_keep must
        // return the prefix as it came.
        for (std::size_t n = 0; n < m.size(); ++n) {
            const ByteView cut(m.data(), n);
            ASSERT_FALSE(GzipCompressor{}.decompress(cut)) << n;
            ASSERT_EQ(decompress_or_keep(cut), Bytes(cut.begin(), cut.end())) << n;
        }
    }
}

// Inflates m with 32 MiB of address space left above what the process has
// now; exits 0 when that ends in std::bad_alloc.
[[noreturn]] void inflate_with_little_memory(const Bytes& m) {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    // The first field of /proc/self/statm is the process size in pages; the limit is that size in
    // bytes plus 32 MiB of room.
    const rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (32u << 20);
    const rlimit cap{limit, limit};
    setrlimit(RLIMIT_AS, &cap);
    // _Exit ends the child at once with the given code: 0 only when the allocation failure
    // surfaced as std::bad_alloc, 1 when inflating finished.
    try {
        (void)decompress_or_keep(m);
    } catch (const std::bad_alloc&) {
        std::_Exit(0);
    }
    std::_Exit(1);
}

// No size limit is set, so a member may inflate past the memory there is:
// that ends the call with std::bad_alloc, never the process.
TEST(GzipDeathTest, RunningOutOfMemoryThrows) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer reserves far more address space than the limit leaves, so the child could not
    // even start inflating.
    GTEST_SKIP() << "the address sanitizer needs more address space than the test leaves";
#else
    // 128 MiB of zeros compress to a small member but inflate far past the 32 MiB the child is
    // given.
    const Bytes m = *GzipCompressor{}.compress(Bytes(128 << 20, 0));
    EXPECT_EXIT(inflate_with_little_memory(m), ::testing::ExitedWithCode(0), "");
#endif
}

TEST(Gzip, DecompressOrKeepPassesOtherDataOn) {
    // Text, a header cut after three bytes, and UTF-16 units are all passed on unchanged.
    for (const Bytes& input : {bytes("texto simples, não gzip"), unhex("1F 8B 08"), unhex("00 41 00 42")}) {
        EXPECT_EQ(decompress_or_keep(input), input);
    }
}

// Opening's form reads the payload where it lies, between the header and the
// tag, and inflates a member there into the result's room; anything else, a
// member whose trailer lies past the range included, is kept.
TEST(Gzip, DecompressOrKeepIntoASink) {
    const Bytes content = bytes("conteúdo do arquivo");
    const Bytes member = *GzipCompressor{}.compress(content);
    const Bytes before(5, 0xEE), after(kTagSize, 0x77);
    struct Case {
        const char* name;
        Bytes buffer;
        std::size_t end;
        bool inflates;
    };
    // end is where the given range stops. In the second case it cuts the member's 8-byte trailer
    // off, so the member is kept even though the bytes lie in the buffer.
    const Case cases[] = {
        {"member", concat({before, member, after}), before.size() + member.size(), true},
        {"trailer past the range", concat({before, member, after}), before.size() + member.size() - 8, false},
        {"not gzip", concat({before, content, after}), before.size() + content.size(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BytesSink out;
        const auto inflated = decompress_or_keep(ByteView(c.buffer).subspan(before.size(), c.end - before.size()), out);
        ASSERT_EQ(inflated.has_value(), c.inflates);
        if (inflated) {
            // The sink's room can be larger than the inflated size, so it is cut to the returned
            // count before the result is taken.
            out.resize(*inflated);
            EXPECT_EQ(std::move(out).result(), content);
        }
    }
}

namespace {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string name = (std::filesystem::temp_directory_path() / "sealcore-gzip-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, which is why it writes through name.data(); the
        // directory and everything in it go when the TempDir is destroyed.
        if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path = name;
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

void write_file(const std::filesystem::path& p, ByteView data) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

Bytes read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// std::system returns the shell's status; the tests take 0 as success.
int run(const std::string& command) { return std::system(command.c_str()); }

}  // namespace

// Our members are read by the standard tools, and theirs by us.
TEST(Gzip, InteropWithGzipAndPython) {
    const TempDir dir;
    // 100000 pattern bytes followed by 50000 letters cycling through seven, so the data mixes two
    // kinds of content.
    Bytes content = pattern(100000, 11);
    for (int k = 0; k < 50000; ++k) content.push_back(static_cast<std::uint8_t>('a' + k % 7));

    const auto ours = dir.path / "ours.gz";
    write_file(ours, *GzipCompressor{}.compress(content));
    // Paths are put in single quotes for the shell; a path with a quote in it would break the
    // command.
    ASSERT_EQ(run("gzip -dc '" + ours.string() + "' > '" + (dir.path / "by-gzip").string() + "'"), 0);
    EXPECT_EQ(read_file(dir.path / "by-gzip"), content);
    ASSERT_EQ(run("python3 -c 'import gzip, sys; sys.stdout.buffer.write(gzip.open(sys.argv[1]).read())' '" +
                  ours.string() + "' > '" + (dir.path / "by-python").string() + "'"),
              0);
    EXPECT_EQ(read_file(dir.path / "by-python"), content);

    const auto plain = dir.path / "nome-do-arquivo.txt";
    write_file(plain, content);
    // gzip -9 -k keeps the source file and writes a .gz beside it whose header carries the file
    // name. That name field, checked through the FNAME bit of the flag byte, is what our decoder
    // must skip.
    ASSERT_EQ(run("gzip -9 -k '" + plain.string() + "'"), 0);
    const Bytes theirs = read_file(dir.path / "nome-do-arquivo.txt.gz");
    ASSERT_GT(theirs.size(), 10u);
    ASSERT_TRUE(theirs[3] & 0x08) << "gzip wrote no file name";
    auto out = GzipCompressor{}.decompress(theirs);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, content);
}
