// Properties of the two pipelines over random content and hostile changes to
// protected files. The random source is seeded, so a failure replays; set
// SEALBOX_PROPERTY_SEED to try other contents, and SEALBOX_BITFLIP_ALL=1 to
// flip every bit of every file instead of a sample (slow: run it by hand).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "test_support.hpp"
#include "sealcore/actions.hpp"
#include "sealcore/codecs.hpp"
#include "utf8_reference.hpp"
#include "whole_buffer.hpp"

using namespace sealcore;
using sealcore::testing::put_utf8;
using sealcore::testing::fixture;

namespace {

struct Parties {
    std::string src_cert = fixture("sender.crt"), src_key = fixture("sender.key");
    std::string dst_cert = fixture("recipient.crt"), dst_key = fixture("recipient.key");
};

const Parties& parties() {
    static const Parties p;
    return p;
}

std::uint64_t property_seed() {
    const char* s = std::getenv("SEALBOX_PROPERTY_SEED");
    return s ? std::strtoull(s, nullptr, 0) : 0x5EA1B0C5;
}

Bytes protect(const Bytes& content, const EncryptParams& params) {
    const Parties& p = parties();
    InputCursor cursor{Bytes(content)};
    auto file = encrypt(as_view(p.src_cert), as_view(p.src_key), as_view(p.dst_cert), params, cursor);
    EXPECT_TRUE(file) << file.error();
    return file.value_or(Bytes{});
}

Result<Bytes> open(const Bytes& file, const DecryptParams& params = {}) {
    const Parties& p = parties();
    InputCursor cursor{Bytes(file)};
    return decrypt(as_view(p.src_cert), as_view(p.dst_cert), as_view(p.dst_key), params, cursor);
}

// Text of n characters drawn from every UTF-8 length class, U+0000 and
// U+FEFF included, surrogates never.
Bytes random_text(std::mt19937_64& rng, std::size_t n) {
    Bytes out;
    for (std::size_t i = 0; i < n; ++i) {
        char32_t c;
        switch (rng() % 4) {
            case 0: c = static_cast<char32_t>(rng() % 0x80); break;
            case 1: c = static_cast<char32_t>(0x80 + rng() % (0x800 - 0x80)); break;
            case 2:
                do c = static_cast<char32_t>(0x800 + rng() % (0x10000 - 0x800));
                while (c >= 0xD800 && c <= 0xDFFF);
                break;
            default: c = static_cast<char32_t>(0x10000 + rng() % (0x110000 - 0x10000)); break;
        }
        if (rng() % 50 == 0) c = 0xFEFF;
        put_utf8(out, c);
    }
    return out;
}

Bytes random_bytes(std::mt19937_64& rng, std::size_t n) {
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

bool inflating(std::uint8_t c04) { return c04 == 8 || c04 == 10; }

}  // namespace

// For random content and every encrypt option combination: the payload as
// signed is the encoded and compressed content, and opening gives the content
// back wherever C04 agrees with the compressor (elsewhere it follows C04).
TEST(Properties, RandomContentRoundTripsUnderEveryOption) {
    std::mt19937_64 rng(property_seed());
    SCOPED_TRACE(::testing::Message() << "seed " << property_seed());
    const std::size_t sizes[] = {0, 1, 2, 3, 31, 257, 5000};
    for (std::size_t size : sizes) {
        const Bytes text = random_text(rng, size);
        const Bytes binary = random_bytes(rng, size);
        for (bool crypt : {false, true})
            for (std::uint8_t compressor : {0, 1})
                for (std::uint8_t encoder : {0, 1})
                    for (std::uint8_t code : {0, 1, 2, 3, 4, 5, 6, 7, 9}) {
                        SCOPED_TRACE(::testing::Message() << "size " << size << " crypt " << crypt << " compressor "
                                                          << int(compressor) << " encoder " << int(encoder)
                                                          << " treatment " << int(code));
                        const Bytes& content = encoder ? text : binary;
                        const Bytes file = protect(content, {crypt, compressor, encoder, true, {code, 0}});
                        ASSERT_GE(file.size(), kHeaderSize);

                        DecryptParams dp;
                        dp.decode = encoder != 0;
                        dp.decompress = false;
                        auto payload = open(file, dp);
                        ASSERT_TRUE(payload) << payload.error();
                        const Bytes encoded = encoder ? *Utf16BeEncoder().encode(content) : content;
                        EXPECT_EQ(compressor ? *GzipCompressor().decompress(*payload) : *payload, encoded);

                        // Opening decompresses as C04 says and then decodes.
                        dp.decompress = true;
                        auto opened = open(file, dp);
                        const Bytes stage = inflating(file[4]) ? decompress_or_keep(*payload) : *payload;
                        auto expected = encoder_for(dp.decode)->decode(stage);
                        ASSERT_EQ(opened.has_value(), expected.has_value());
                        if (compressor == 0 || inflating(file[4])) {
                            ASSERT_TRUE(opened) << opened.error();
                            EXPECT_EQ(*opened, content);
                        } else if (opened) {
                            EXPECT_EQ(*opened, *expected);
                        }
                    }
    }
}

namespace {

struct Kind {
    const char* name;
    EncryptParams params;
};

// One file of each kind: encrypted or not, compressed or not.
const Kind kKinds[] = {
    {"clear-plain", {false, 0, 1, true, {9, 0}}},
    {"clear-gzip", {false, 1, 1, true, {9, 0}}},
    {"crypt-plain", {true, 0, 1, true, {9, 0}}},
    {"crypt-gzip", {true, 1, 1, true, {9, 0}}},
};

// The bit positions to flip: one bit of every header byte, rotating through
// the eight, every bit of the first and last payload bytes, and a spread of
// the rest; or every bit of the file.
std::vector<std::size_t> flip_positions(std::size_t file_size) {
    std::vector<std::size_t> bits;
    if (std::getenv("SEALBOX_BITFLIP_ALL")) {
        for (std::size_t b = 0; b < 8 * file_size; ++b) bits.push_back(b);
        return bits;
    }
    for (std::size_t i = 0; i < kHeaderSize; ++i) bits.push_back(8 * i + i % 8);
    for (std::size_t b = 0; b < 8; ++b) {
        bits.push_back(8 * kHeaderSize + b);
        bits.push_back(8 * (file_size - 1) + b);
    }
    for (std::size_t i = kHeaderSize + 1; i + 1 < file_size; i += 7) bits.push_back(8 * i + i % 8);
    return bits;
}

}  // namespace

// With every check on, no single flipped bit outside C04 opens a file to
// other content: the call fails, or gives the same content (the header's
// unsigned codes that nothing acts on may change between valid values).
TEST(Properties, FlippedBitNeverOpensToOtherContent) {
    const Bytes content = random_text(*std::make_unique<std::mt19937_64>(property_seed()), 40);
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const Bytes file = protect(content, kind.params);
        auto original = open(file);
        ASSERT_TRUE(original) << original.error();
        ASSERT_EQ(*original, content);
        std::size_t opened = 0;
        for (std::size_t bit : flip_positions(file.size())) {
            const std::size_t byte = bit / 8;
            if (byte == 4) continue;  // C04: see below
            Bytes changed = file;
            changed[byte] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            auto out = open(changed);
            if (!out) continue;
            ++opened;
            EXPECT_EQ(*out, content) << "bit " << bit << " (byte " << byte << ") opens to other content";
        }
        // Only codes that are read but never acted on may change unnoticed.
        EXPECT_LE(opened, 16u);
    }
}

// C04 is not signed and decides alone whether opening decompresses: each
// flipped bit of it is refused by the header check when it makes an unknown
// treatment, and otherwise opens exactly as the new treatment says.
TEST(Properties, FlippedTreatmentBitFollowsTheTreatmentRule) {
    const Bytes content = random_text(*std::make_unique<std::mt19937_64>(property_seed() + 1), 40);
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const Bytes file = protect(content, kind.params);
        DecryptParams raw_params;
        raw_params.decompress = false;
        auto payload = open(file, raw_params);
        ASSERT_TRUE(payload) << payload.error();
        for (int bit = 0; bit < 8; ++bit) {
            Bytes changed = file;
            changed[4] ^= static_cast<std::uint8_t>(1u << bit);
            const std::uint8_t c04 = changed[4];
            SCOPED_TRACE(::testing::Message() << "C04 " << int(c04));
            auto out = open(changed);
            const bool known = c04 <= 4 || c04 == 6 || c04 == 8 || c04 == 10;
            if (!known) {
                ASSERT_FALSE(out);
                EXPECT_EQ(out.error(), "Cabeçalho de segurança inválido\nC04 inválido");
                continue;
            }
            const Bytes stage = inflating(c04) ? decompress_or_keep(*payload) : *payload;
            auto expected = Utf16BeEncoder().decode(stage);
            ASSERT_EQ(out.has_value(), expected.has_value());
            if (!out) continue;
            EXPECT_EQ(*out, *expected);
            if (kind.params.compressor == 0 || inflating(c04)) {
                EXPECT_EQ(*out, content);
            }
        }
    }
}
