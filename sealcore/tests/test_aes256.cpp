/*
 * Tests the AES-256-GCM helpers: key generation, the 44-byte key material made of a 32-byte key
 * followed by a 12-byte nonce, and the copying and in-place forms of encryption and decryption. A
 * sealed message is the ciphertext followed by a kTagSize tag. Every failure, whether tampering, a
 * second encryption, a bad buffer or an overlong input, reports the one text kCipherFailure. Tests
 * usually build a fresh cipher from the same key material for each operation, because a cipher
 * encrypts only once. The last test checks both directions against Wycheproof vectors.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "test_json.hpp"
#include "test_support.hpp"
#include "sealcore/aes256.hpp"
#include "whole_buffer.hpp"

using namespace sealcore;
using namespace sealcore::testing;

namespace {

// Builds a cipher from key material, recording a test failure if the material is refused.
Aes256Cipher from_material(ByteView material) {
    auto cipher = aes256_from_key_material(material);
    EXPECT_TRUE(cipher.has_value());
    return std::move(*cipher);
}

const std::string kFailure(kCipherFailure);

}  // namespace

// Each size crosses a block or buffer boundary of the implementation.
TEST(Aes256, RoundTripsEveryFormThroughKeyMaterial) {
    // 15, 16 and 17 straddle one 16-byte block; the largest size is 3 MiB plus 5 bytes.
    for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 4096u, (3u << 20) + 5}) {
        SCOPED_TRACE(size);
        const Bytes plaintext = pattern(size);
        auto sender = aes256_generate();
        ASSERT_TRUE(sender);
        const SecretBytes material = key_material(*sender);

        auto sealed = aes256_encrypt(*sender, plaintext);
        ASSERT_TRUE(sealed);
        ASSERT_EQ(sealed->size(), size + kTagSize);

        // The in-place form with the same key and nonce writes the same bytes.
        Aes256Cipher twin = from_material(material);
        // The plaintext fills the first size bytes and the tag goes after them; input and output
        // start at the same address, which encrypt_to accepts, unlike the shifted overlap tested
        // further down.
        Bytes in_place = plaintext;
        in_place.resize(size + kTagSize);
        ASSERT_TRUE(aes256_encrypt_to(twin, ByteView(in_place.data(), size), in_place));
        EXPECT_EQ(in_place, *sealed);

        Aes256Cipher receiver = from_material(material);
        auto opened = aes256_decrypt(receiver, *sealed);
        ASSERT_TRUE(opened);
        EXPECT_EQ(*opened, plaintext);

        Aes256Cipher receiver2 = from_material(material);
        // Decrypting in place leaves exactly the plaintext, with the tag trimmed off.
        ASSERT_TRUE(aes256_decrypt_in_place(receiver2, in_place));
        EXPECT_EQ(in_place, plaintext);
    }
}

TEST(Aes256, EmptyPlaintextIsTheTagAlone) {
    auto cipher = aes256_generate();
    ASSERT_TRUE(cipher);
    auto sealed = aes256_encrypt(*cipher, {});
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), kTagSize);
    Aes256Cipher receiver = from_material(key_material(*cipher));
    auto opened = aes256_decrypt(receiver, *sealed);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->empty());
}

// Every alteration gives the one fixed text, and the in-place form leaves no
// unauthenticated plaintext behind.
TEST(Aes256, AlteredInputFailsWithTheFixedText) {
    auto cipher = aes256_generate();
    ASSERT_TRUE(cipher);
    const SecretBytes material = key_material(*cipher);
    const Bytes plaintext = pattern(40);
    const Bytes sealed = *aes256_encrypt(*cipher, plaintext);

    // The alterations are every one-bit flip, one byte short, one zero byte too many, the first
    // byte dropped, and every prefix shorter than the tag, including the empty one.
    std::vector<Bytes> altered;
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        Bytes copy = sealed;
        copy[i] ^= 0x01;
        altered.push_back(copy);
    }
    altered.emplace_back(sealed.begin(), sealed.end() - 1);
    altered.push_back(concat({sealed, Bytes{0}}));
    altered.emplace_back(sealed.begin() + 1, sealed.end());
    for (std::size_t n = 0; n < kTagSize; ++n) altered.emplace_back(sealed.begin(), sealed.begin() + n);

    for (std::size_t k = 0; k < altered.size(); ++k) {
        SCOPED_TRACE(k);
        Aes256Cipher receiver = from_material(material);
        auto opened = aes256_decrypt(receiver, altered[k]);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), kFailure);

        Aes256Cipher receiver2 = from_material(material);
        Bytes data = altered[k];
        auto status = aes256_decrypt_in_place(receiver2, data);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error(), kFailure);
        // A failed in-place decryption empties the buffer.
        EXPECT_TRUE(data.empty());
    }
}

TEST(Aes256, OtherKeyOrNonceFails) {
    auto cipher = aes256_generate();
    ASSERT_TRUE(cipher);
    const SecretBytes material = key_material(*cipher);
    const Bytes sealed = *aes256_encrypt(*cipher, pattern(100));
    // The first and last byte of the key (0 and 31) and of the nonce (32 and 43).
    for (std::size_t at : {0u, 31u, 32u, 43u}) {
        SecretBytes other = material;
        other[at] ^= 0x80;
        Aes256Cipher receiver = from_material(other);
        auto opened = aes256_decrypt(receiver, sealed);
        ASSERT_FALSE(opened) << at;
        EXPECT_EQ(opened.error(), kFailure);
    }
}

TEST(Aes256, KeyMaterialLayoutAndLength) {
    const Bytes fifty = pattern(50, 7);
    const SecretBytes first44(fifty.begin(), fifty.begin() + 44);

    Aes256Cipher a = from_material(fifty);
    Aes256Cipher b = from_material(first44);
    EXPECT_EQ(key_material(a), first44);
    // Material bytes 0 to 31 form the key and 32 to 43 the nonce; bytes past the 44th are ignored,
    // so a and b seal alike.
    EXPECT_TRUE(std::equal(a.key.begin(), a.key.end(), fifty.begin()));
    EXPECT_TRUE(std::equal(a.nonce.begin(), a.nonce.end(), fifty.begin() + 32));
    EXPECT_EQ(*aes256_encrypt(a, pattern(33)), *aes256_encrypt(b, pattern(33)));

    // Any length below 44 is refused with a non-empty error text.
    for (std::size_t n : {0u, 1u, 43u}) {
        auto none = aes256_from_key_material(ByteView(fifty.data(), n));
        ASSERT_FALSE(none) << n;
        EXPECT_FALSE(none.error().empty());
    }
}

TEST(Aes256, GeneratedKeysAndNoncesDiffer) {
    auto a = aes256_generate();
    auto b = aes256_generate();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->key, b->key);
    EXPECT_NE(a->nonce, b->nonce);
    const SecretBytes material = key_material(*a);
    EXPECT_TRUE(std::equal(a->key.begin(), a->key.end(), material.begin()));
    EXPECT_TRUE(std::equal(a->nonce.begin(), a->nonce.end(), material.begin() + 32));
}

// Moving a cipher, as every Result that carries one does, hands its key and
// nonce over: the object moved from keeps no copy of either.
TEST(Aes256, MovingLeavesNoKeyBehind) {
    auto generated = aes256_generate();
    ASSERT_TRUE(generated);
    const SecretBytes material = key_material(*generated);
    auto holds_nothing = [](const Aes256Cipher& c) {
        auto zero = [](std::uint8_t b) { return b == 0; };
        return std::ranges::all_of(c.key, zero) && std::ranges::all_of(c.nonce, zero);
    };

    Aes256Cipher a = std::move(*generated);
    // Checks the cipher left in the moved-from Result, and then the object moved from by
    // assignment.
    EXPECT_TRUE(holds_nothing(*generated));
    Aes256Cipher b = from_material(pattern(44, 3));
    b = std::move(a);
    EXPECT_TRUE(holds_nothing(a));
    EXPECT_EQ(key_material(b), material);
}

// A second encryption would reuse the key and nonce pair.
TEST(Aes256, EncryptsOnlyOnce) {
    auto cipher = aes256_generate();
    ASSERT_TRUE(cipher);
    ASSERT_TRUE(aes256_encrypt(*cipher, pattern(10)));
    auto again = aes256_encrypt(*cipher, pattern(10));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), kFailure);
}

TEST(Aes256, EncryptToRefusesAWrongOutputSizeOrOverlap) {
    auto cipher = aes256_generate();
    ASSERT_TRUE(cipher);
    Bytes buffer(64 + kTagSize);
    // The output is one byte short of the input plus the tag.
    EXPECT_FALSE(aes256_encrypt_to(*cipher, ByteView(buffer.data(), 64), std::span(buffer.data(), 64 + kTagSize - 1)));
    // An input starting one byte into the output buffer overlaps it.
    EXPECT_FALSE(aes256_encrypt_to(*cipher, ByteView(buffer.data() + 1, 63), std::span(buffer.data(), 63 + kTagSize)));
    // Neither refusal spent the nonce.
    EXPECT_TRUE(aes256_encrypt_to(*cipher, ByteView(buffer.data(), 64), buffer));
}

// Beyond GCM's limit the cipher refuses before it reads a byte: the input
// lies in memory that may not be touched.
TEST(Aes256, RefusesMessagesBeyondTheGcmLimit) {
    const std::size_t too_long = kMaxMessageSize + 1;
    const std::size_t length = too_long + kTagSize;
    // Reserves address space with no access rights and no backing memory; reading any byte would
    // raise a memory access error, so a plain refusal shows that no byte was read.
    void* region = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED) GTEST_SKIP() << "no address space for the test";
    auto* p = static_cast<std::uint8_t*>(region);

    auto cipher = aes256_generate();
    ASSERT_TRUE(cipher);
    auto sealed = aes256_encrypt(*cipher, ByteView(p, too_long));
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error(), kFailure);
    auto status = aes256_encrypt_to(*cipher, ByteView(p, too_long), std::span(p, length));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), kFailure);
    // The same region is refused as ciphertext too, being longer than the limit plus the tag
    // allows.
    auto opened = aes256_decrypt(*cipher, ByteView(p, length));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), kFailure);
    // Unmapped only on the paths that reach this line.
    munmap(region, length);
}

// The vectors that fit this cipher: 256-bit key, 96-bit nonce, 128-bit tag,
// no associated data.
TEST(Aes256, WycheproofVectors) {
    const Json root = read_json(std::string(SEALBOX_WYCHEPROOF_DIR) + "/aes_gcm_test.json");
    int used = 0;
    for (const auto& group : root.at("testGroups")) {
        // Only groups whose key, IV and tag sizes match this cipher.
        if (group.at("keySize") != 256 || group.at("ivSize") != 96 || group.at("tagSize") != 128) continue;
        for (const auto& test : group.at("tests")) {
            // Tests that carry associated data cannot be run, since the cipher takes none.
            if (!text(test, "aad").empty()) continue;
            const int id = test.at("tcId").get<int>();
            SCOPED_TRACE(id);
            // Key followed by IV is exactly this cipher's key-material layout.
            const Bytes material = concat({unhex(text(test, "key")), unhex(text(test, "iv"))});
            const Bytes msg = unhex(text(test, "msg"));
            const Bytes sealed = concat({unhex(text(test, "ct")), unhex(text(test, "tag"))});
            const std::string& result = text(test, "result");
            ++used;

            Aes256Cipher receiver = from_material(material);
            auto opened = aes256_decrypt(receiver, sealed);
            // Other results, such as "acceptable", are decrypted and counted but not checked.
            if (result == "valid") {
                ASSERT_TRUE(opened) << opened.error();
                EXPECT_EQ(*opened, msg);
                Aes256Cipher sender = from_material(material);
                auto out = aes256_encrypt(sender, msg);
                ASSERT_TRUE(out);
                EXPECT_EQ(*out, sealed);
            } else if (result == "invalid") {
                ASSERT_FALSE(opened);
                EXPECT_EQ(opened.error(), kFailure);
            }
        }
    }
    // Fails if the filters above left no vector to run.
    EXPECT_GT(used, 0);
}
