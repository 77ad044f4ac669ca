// Properties of the two pipelines over random content and hostile changes to
// protected files. The cases (options, sizes, kinds of file, treatment codes)
// come from tests/properties.json, which the module's tests read as well.
// The random source is seeded, so a failure replays; set
// SEALBOX_PROPERTY_SEED to try other contents, and SEALBOX_BITFLIP_ALL=1 to
// flip every bit of every file instead of a sample (slow: run it by hand).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_json.hpp"
#include "test_support.hpp"
#include "sealcore/actions.hpp"
#include "sealcore/codecs.hpp"
#include "utf8_reference.hpp"
#include "whole_buffer.hpp"

using namespace sealcore;
using sealcore::testing::fixture;
using sealcore::testing::Json;
using sealcore::testing::put_utf8;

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

// The table of cases that the module's property tests share.
const Json& cases() {
    static const Json table = sealcore::testing::read_json(SEALBOX_PROPERTY_CASES);
    return table;
}

// Whether the table lists c04 among the "known" or the "inflating" codes.
bool listed(const char* list, std::uint8_t c04) {
    const Json& codes = cases().at("c04").at(list);
    return std::find(codes.begin(), codes.end(), c04) != codes.end();
}

bool inflating(std::uint8_t c04) { return listed("inflating", c04); }

// The engine's value of an option entry of the table.
std::uint8_t code(const Json& option) { return option.at("code").get<std::uint8_t>(); }

// For one content and one set of options: the payload as signed is the
// encoded and compressed content, and opening gives the content back wherever
// C04 agrees with the compressor (elsewhere it follows C04).
void check_round_trip(const Bytes& content, const EncryptParams& params) {
    const Bytes file = protect(content, params);
    ASSERT_GE(file.size(), kHeaderSize);

    DecryptParams dp;
    dp.decode = params.encoder != 0;
    dp.decompress = false;
    auto payload = open(file, dp);
    ASSERT_TRUE(payload) << payload.error();
    const Bytes encoded = params.encoder ? *Utf16BeEncoder().encode(content) : content;
    EXPECT_EQ(params.compressor ? *GzipCompressor().decompress(*payload) : *payload, encoded);

    // Opening decompresses as C04 says and then decodes.
    dp.decompress = true;
    auto opened = open(file, dp);
    const Bytes stage = inflating(file[4]) ? decompress_or_keep(*payload) : *payload;
    auto expected = encoder_for(dp.decode)->decode(stage);
    ASSERT_EQ(opened.has_value(), expected.has_value());
    if (params.compressor == 0 || inflating(file[4])) {
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(*opened, content);
    } else if (opened) {
        EXPECT_EQ(*opened, *expected);
    }
}

}  // namespace

// For random content and every encrypt option combination of the table.
TEST(Properties, RandomContentRoundTripsUnderEveryOption) {
    std::mt19937_64 rng(property_seed());
    SCOPED_TRACE(::testing::Message() << "seed " << property_seed());
    const Json& options = cases().at("round_trip");
    for (const Json& size_entry : options.at("sizes")) {
        const auto size = size_entry.get<std::size_t>();
        const Bytes text = random_text(rng, size);
        const Bytes binary = random_bytes(rng, size);
        for (const Json& crypt : options.at("crypt"))
            for (const Json& compressor : options.at("compressor"))
                for (const Json& encoder : options.at("encoder"))
                    for (const Json& treatment : options.at("special_treatment")) {
                        SCOPED_TRACE(::testing::Message() << "size " << size << " crypt " << crypt << " compressor "
                                                          << compressor.at("name") << " encoder " << encoder.at("name")
                                                          << " special_treatment " << treatment.at("name"));
                        const Bytes& content = code(encoder) ? text : binary;
                        check_round_trip(content, {crypt.get<bool>(), code(compressor), code(encoder), true,
                                                   {code(treatment), 0}});
                        if (HasFatalFailure()) return;
                    }
    }
}

namespace {

struct Kind {
    std::string name;
    EncryptParams params;
};

// The code of the option of this name on one axis of the round-trip table.
std::uint8_t option_code(const char* axis, const std::string& name) {
    for (const Json& option : cases().at("round_trip").at(axis))
        if (option.at("name") == name) return code(option);
    throw std::out_of_range(std::string("no ") + axis + " " + name + " in the property table");
}

// The table's kinds of file: crypt and compressor as each says, the other
// options at their defaults.
std::vector<Kind> kinds() {
    std::vector<Kind> out;
    for (const Json& entry : cases().at("kinds")) {
        Kind kind{entry.at("name").get<std::string>(), {}};
        kind.params.crypt = entry.at("crypt").get<bool>();
        kind.params.compressor = option_code("compressor", entry.at("compressor").get<std::string>());
        out.push_back(std::move(kind));
    }
    return out;
}

Bytes tampering_content(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    return random_text(rng, cases().at("tampering").at("characters").get<std::size_t>());
}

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
    const auto spread = cases().at("tampering").at("payload_spread").get<std::size_t>();
    for (std::size_t i = kHeaderSize + 1; i + 1 < file_size; i += spread) bits.push_back(8 * i + i % 8);
    return bits;
}

// With every check on, no single flipped bit outside C04 opens a file of
// this kind to other content: the call fails, or gives the same content (the
// header's unsigned codes that nothing acts on may change between valid values).
void check_flipped_bits(const Bytes& content, const EncryptParams& params) {
    const Bytes file = protect(content, params);
    auto original = open(file);
    ASSERT_TRUE(original) << original.error();
    ASSERT_EQ(*original, content);
    std::size_t opened = 0;
    for (std::size_t bit : flip_positions(file.size())) {
        const std::size_t byte = bit / 8;
        if (byte == 4) continue;  // C04: see check_flipped_treatment_bits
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

// C04 is not signed and decides alone whether opening decompresses: each
// flipped bit of it is refused by the header check when it makes an unknown
// treatment, and otherwise opens exactly as the new treatment says.
void check_flipped_treatment_bits(const Bytes& content, const EncryptParams& params) {
    const Bytes file = protect(content, params);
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
        if (!listed("known", c04)) {
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error(), "Cabeçalho de segurança inválido\nC04 inválido");
            continue;
        }
        const Bytes stage = inflating(c04) ? decompress_or_keep(*payload) : *payload;
        auto expected = Utf16BeEncoder().decode(stage);
        ASSERT_EQ(out.has_value(), expected.has_value());
        if (!out) continue;
        EXPECT_EQ(*out, *expected);
        if (params.compressor == 0 || inflating(c04)) {
            EXPECT_EQ(*out, content);
        }
    }
}

}  // namespace

TEST(Properties, FlippedBitNeverOpensToOtherContent) {
    const Bytes content = tampering_content(property_seed());
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        check_flipped_bits(content, kind.params);
    }
}

TEST(Properties, FlippedTreatmentBitFollowsTheTreatmentRule) {
    const Bytes content = tampering_content(property_seed() + 1);
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        check_flipped_treatment_bits(content, kind.params);
    }
}
