/*
 * Tests the RSA layer's signing, verification, key wrapping and unwrapping with fixture keys, and
 * cross-checks a signature and a wrapped block with OpenSSL's EVP calls directly. Each test builds
 * its keys through party() or key_file(), which throw when a fixture does not load, so a broken
 * fixture stops the test instead of passing quietly. The tests expect signatures to be
 * deterministic and as long as the modulus, and wrapped blocks to be randomised yet reversible.
 * They also expect every rejected signature to give the one text kBadSignature, and every rejected
 * unwrap to give "decryption error".
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "test_support.hpp"
#include "sealcore/rsa.hpp"

using namespace sealcore;
using namespace sealcore::testing;

namespace {

// Every rejected signature in these tests must give this text, whatever the cause: changed data,
// wrong key, wrong length, out-of-range or zero block.
const std::string kBadSignature = "Assinatura inválida: signature error: verification error";

struct Party {
    Certificate cert;
    RsaPrivateKey key;
};

// Loads name.crt and name.key from the fixtures and moves both out; throwing with the name tells
// which fixture failed.
Party party(const std::string& name) {
    auto cert = load_certificate(view(fixture(name + ".crt")));
    auto key = load_private_key(view(fixture(name + ".key")));
    if (!cert || !key) throw std::runtime_error("fixture " + name + " does not load");
    return {std::move(*cert), std::move(*key)};
}

// For a bare key file with no certificate; the loader's own error text is kept in the exception.
RsaPrivateKey key_file(const std::string& file) {
    auto key = load_private_key(view(fixture(file)));
    if (!key) throw std::runtime_error(file + ": " + key.error());
    return std::move(*key);
}


// Folds the result into one string, "valid" or the error text, so that a single EXPECT_EQ compares
// the outcome and, on failure, shows the reason.
std::string verify_text(const RsaPublicKey& key, ByteView data, ByteView signature) {
    auto r = verify_signature(key, data, signature);
    return r ? std::string("valid") : r.error();
}

}  // namespace

TEST(Signature, DeterministicAndCheckedByOpenSsl) {
    Party sender = party("sender");
    const auto data = bytes("conteúdo a assinar");
    auto first = sign_data(sender.key, data);
    auto second = sign_data(sender.key, data);
    ASSERT_TRUE(first && second);
    // An RSA signature is as long as the modulus in bytes, so this pins the sender key at 256
    // bytes; the equality shows that PKCS#1 v1.5 signing has no random part.
    EXPECT_EQ(first->size(), 256u);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(verify_text(sender.cert.public_key, data, *first), "valid");

    // OpenSSL's own RSASSA-PKCS1-v1_5/SHA-256 verification agrees.
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // The engine's key object is handed straight to OpenSSL, so the check does not pass through
    // the engine's own verify code.
    ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, sender.cert.public_key.pkey.get()), 1);
    EXPECT_EQ(EVP_DigestVerify(md, first->data(), first->size(), data.data(), data.size()), 1);
    EVP_MD_CTX_free(md);
}

TEST(Signature, InvalidSignaturesShareOneText) {
    Party sender = party("sender");
    Party recipient = party("recipient");
    auto data = bytes("payload");
    auto signature = sign_data(sender.key, data);
    ASSERT_TRUE(signature);

    auto changed_data = data;
    changed_data[3] ^= 1;
    auto changed_signature = *signature;
    changed_signature[100] ^= 1;
    // Variants: data bit flipped at byte 3, signature bit flipped at byte 100, 255 bytes (first
    // dropped), 257 bytes (zero in front), the modulus itself (a number not below n), all zeros.
    Bytes short_signature(signature->begin() + 1, signature->end());
    Bytes long_signature(1, 0);
    long_signature.insert(long_signature.end(), signature->begin(), signature->end());
    const auto& n = sender.cert.public_key.n;
    const Bytes modulus(n.begin(), n.end());
    const Bytes zeros(256, 0);

    EXPECT_EQ(verify_text(sender.cert.public_key, changed_data, *signature), kBadSignature);
    EXPECT_EQ(verify_text(sender.cert.public_key, data, changed_signature), kBadSignature);
    // Right data and signature, but checked under the recipient's public key.
    EXPECT_EQ(verify_text(recipient.cert.public_key, data, *signature), kBadSignature);
    EXPECT_EQ(verify_text(sender.cert.public_key, data, short_signature), kBadSignature);
    EXPECT_EQ(verify_text(sender.cert.public_key, data, long_signature), kBadSignature);
    EXPECT_EQ(verify_text(sender.cert.public_key, data, modulus), kBadSignature);
    EXPECT_EQ(verify_text(sender.cert.public_key, data, zeros), kBadSignature);
    EXPECT_EQ(verify_text(sender.cert.public_key, data, Bytes{}), kBadSignature);
}

TEST(Signature, EmptyDataAndKeySizes) {
    Party sender = party("sender");
    auto empty = sign_data(sender.key, {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(verify_text(sender.cert.public_key, {}, *empty), "valid");

    // A 1024-bit fixture, so its modulus and signatures are 128 bytes.
    Party small = party("rsa1024");
    auto short_sig = sign_data(small.key, bytes("x"));
    ASSERT_TRUE(short_sig);
    EXPECT_EQ(short_sig->size(), 128u);
    EXPECT_EQ(verify_text(small.cert.public_key, bytes("x"), *short_sig), "valid");
    // A 256-byte C15 against a 128-byte key never verifies.
    Bytes c15(128, 0);
    // The zeros in front leave the number unchanged but make the length 256, not the key's 128,
    // and verification refuses it; unwrapping in LeadingZerosDoNotChangeTheNumber accepts the same
    // kind of prefix.
    c15.insert(c15.end(), short_sig->begin(), short_sig->end());
    EXPECT_EQ(verify_text(small.cert.public_key, bytes("x"), c15), kBadSignature);
}

TEST(Signature, KeyTooShortToSignIsAnError) {
    RsaPrivateKey key = key_file("small-480.rsa.key");
    // 60 bytes is a 480-bit modulus. A SHA-256 DigestInfo takes 19 + 32 = 51 bytes and PKCS#1 v1.5
    // needs at least 11 more for padding, so 62 is the floor quoted in the error.
    EXPECT_EQ(key.k, 60u);
    auto signature = sign_data(key, bytes("data"));
    ASSERT_FALSE(signature);
    EXPECT_EQ(signature.error(), "Chave privada pequena demais para assinar: módulo com menos de 62 bytes");
}

TEST(KeyTransport, WrapIsRandomisedAndUnwraps) {
    Party recipient = party("recipient");
    std::vector<std::uint8_t> material(44);
    // A 44-byte pattern 1, 8, 15, ... that makes misordered or dropped bytes show.
    for (std::size_t i = 0; i < material.size(); ++i) material[i] = static_cast<std::uint8_t>(i * 7 + 1);
    auto a = encrypt_key_material(recipient.cert.public_key, material);
    auto b = encrypt_key_material(recipient.cert.public_key, material);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 256u);
    // PKCS#1 v1.5 encryption pads with random nonzero bytes, so two wraps of the same material
    // differ, yet both must unwrap to it.
    EXPECT_NE(*a, *b);
    for (const Bytes& block : {*a, *b}) {
        auto back = decrypt_key_material(recipient.key, block);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(std::vector<std::uint8_t>(back->begin(), back->end()), material);
    }

    // OpenSSL's own PKCS#1 v1.5 decryption reads the block too.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, recipient.key.pkey.get(), nullptr);
    ASSERT_EQ(EVP_PKEY_decrypt_init(ctx), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
    std::vector<std::uint8_t> out(256);
    std::size_t out_len = out.size();
    ASSERT_EQ(EVP_PKEY_decrypt(ctx, out.data(), &out_len, a->data(), a->size()), 1);
    out.resize(out_len);
    EXPECT_EQ(out, material);
    EVP_PKEY_CTX_free(ctx);
}

TEST(KeyTransport, MessageLengths) {
    Party recipient = party("recipient");
    // 245 = 256 − 11 is the most a 256-byte modulus carries under PKCS#1 v1.5 padding; one byte
    // more must fail with "message too long", and an empty message must still round-trip.
    for (std::size_t length : {0u, 10u, 245u}) {
        std::vector<std::uint8_t> message(length, 0xAB);
        auto block = encrypt_key_material(recipient.cert.public_key, message);
        ASSERT_TRUE(block) << length;
        auto back = decrypt_key_material(recipient.key, *block);
        ASSERT_TRUE(back) << length;
        EXPECT_EQ(std::vector<std::uint8_t>(back->begin(), back->end()), message);
    }
    auto too_long = encrypt_key_material(recipient.cert.public_key, std::vector<std::uint8_t>(246, 1));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), "message too long");
}

TEST(KeyTransport, UnwrapFailuresAreDecryptionError) {
    Party sender = party("sender");
    Party recipient = party("recipient");
    auto block = encrypt_key_material(recipient.cert.public_key, std::vector<std::uint8_t>(44, 5));
    ASSERT_TRUE(block);
    auto damaged = *block;
    damaged[0] ^= 0x01;
    const auto& n = recipient.cert.public_key.n;
    Bytes modulus(n.begin(), n.end());
    Bytes above(1, 0x01);
    above.insert(above.end(), block->begin(), block->end());
    // Paired by index with keys[]: a good block under the sender's key, its first byte flipped,
    // the modulus, 257 bytes that start with 0x01 (a number above the modulus), empty, and all
    // zeros.
    const Bytes cases[] = {*block /* for another recipient */, damaged, modulus, above, Bytes{}, Bytes(256, 0)};
    const RsaPrivateKey* keys[] = {&sender.key, &recipient.key, &recipient.key, &recipient.key, &recipient.key,
                                   &recipient.key};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto out = decrypt_key_material(*keys[i], cases[i]);
        ASSERT_FALSE(out) << i;
        EXPECT_EQ(out.error(), "decryption error") << i;
    }
    RsaPrivateKey tiny = key_file("tiny-80.rsa.key");
    // 80 bits gives a 10-byte modulus, smaller than the 11 bytes of padding, so no block can
    // unwrap.
    EXPECT_EQ(tiny.k, 10u);
    auto out = decrypt_key_material(tiny, Bytes{0x01});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "decryption error");
}

TEST(KeyTransport, LeadingZerosDoNotChangeTheNumber) {
    Party small = party("rsa1024");
    const std::vector<std::uint8_t> material(44, 0x3C);
    auto block = encrypt_key_material(small.cert.public_key, material);
    ASSERT_TRUE(block);
    ASSERT_EQ(block->size(), 128u);
    // 128 zero bytes in front make a 256-byte input whose number is unchanged, and unwrapping
    // reads it as that number.
    Bytes c14(128, 0);
    c14.insert(c14.end(), block->begin(), block->end());
    auto back = decrypt_key_material(small.key, c14);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(std::vector<std::uint8_t>(back->begin(), back->end()), material);
}
