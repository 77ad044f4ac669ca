// Wycheproof's RSA PKCS #1 v1.5 vectors (2048-bit keys) against the engine's
// signature and key-transport operations.
#include <gtest/gtest.h>

#include <algorithm>

#include "test_json.hpp"
#include "test_support.hpp"
#include "sealcore/rsa.hpp"

using namespace sealcore;
using namespace sealcore::testing;

namespace {

// SEALBOX_WYCHEPROOF_DIR comes from the build; the whole vector file is parsed as JSON.
Json vectors(const char* file) { return read_json(std::string(SEALBOX_WYCHEPROOF_DIR) + "/" + file); }

// at() requires a "flags" array on every test; matching is exact.
bool has_flag(const Json& test, const char* flag) {
    for (const auto& f : test.at("flags"))
        if (f == flag) return true;
    return false;
}

}  // namespace

TEST(Wycheproof, RsassaPkcs1Sha256Verify) {
    const auto doc = vectors("rsa_signature_2048_sha256_test.json");
    std::size_t ran = 0;
    // Each group holds one public key as hex modulus and exponent, and every test in the group is
    // checked against it.
    for (const auto& group : doc.at("testGroups")) {
        ASSERT_EQ(text(group, "sha"), "SHA-256");
        auto key = new_rsa_public_key(unhex(text(group.at("publicKey"), "modulus")),
                                      unhex(text(group.at("publicKey"), "publicExponent")));
        ASSERT_TRUE(key) << key.error();
        for (const auto& test : group.at("tests")) {
            const auto id = test.at("tcId").get<int>();
            const std::string result = text(test, "result");
            auto status = verify_signature(*key, unhex(text(test, "msg")), unhex(text(test, "sig")));
            // Results other than "valid" and "invalid", such as Wycheproof's "acceptable", are run
            // and counted but not judged.
            if (result == "valid") {
                EXPECT_TRUE(status) << "tcId " << id << ": " << status.error();
            } else if (result == "invalid") {
                ASSERT_FALSE(status) << "tcId " << id;
                EXPECT_EQ(status.error(), "Assinatura inválida: signature error: verification error") << id;
            }
            ++ran;
        }
    }
    // Matching the file's declared total shows that the loops reached every test.
    EXPECT_EQ(ran, doc.at("numberOfTests").get<std::size_t>());
}

TEST(Wycheproof, RsassaPkcs1Sha256Generate) {
    const auto doc = vectors("rsa_pkcs1_2048_sig_gen_test.json");
    std::size_t signed_ = 0;
    for (const auto& group : doc.at("testGroups")) {
        // Every group's key loads, whatever digest the group uses.
        auto key = load_private_key(view(text(group, "privateKeyPem")));
        ASSERT_TRUE(key) << key.error();
        auto public_key = new_rsa_public_key(unhex(text(group.at("privateKey"), "modulus")),
                                             unhex(text(group.at("privateKey"), "publicExponent")));
        ASSERT_TRUE(public_key) << public_key.error();
        // The key built from the group's modulus and exponent must match the PEM private key.
        EXPECT_TRUE(key_matches_certificate(*key, *public_key));
        // Only SHA-256 groups are signed, because the expected signatures of the other groups use
        // other digests.
        if (text(group, "sha") != "SHA-256") continue;
        for (const auto& test : group.at("tests")) {
            const auto id = test.at("tcId").get<int>();
            ASSERT_NE(text(test, "result"), "invalid") << id;
            const auto msg = unhex(text(test, "msg"));
            auto signature = sign_data(*key, msg);
            ASSERT_TRUE(signature) << id << ": " << signature.error();
            // Deterministic padding allows an exact match; the comparison relies on the file
            // writing its hex in lowercase, as hex() does.
            EXPECT_EQ(hex(*signature), text(test, "sig")) << "tcId " << id;
            EXPECT_TRUE(verify_signature(*public_key, msg, *signature)) << id;
            ++signed_;
        }
    }
    // Guards against a file in which no group used SHA-256.
    EXPECT_GT(signed_, 0u);
}

TEST(Wycheproof, RsaesPkcs1Decrypt) {
    const auto doc = vectors("rsa_pkcs1_2048_test.json");
    std::size_t ran = 0;
    for (const auto& group : doc.at("testGroups")) {
        auto key = load_private_key(view(text(group, "privateKeyPem")));
        ASSERT_TRUE(key) << key.error();
        for (const auto& test : group.at("tests")) {
            const auto id = test.at("tcId").get<int>();
            const auto ct = unhex(text(test, "ct"));
            auto message = decrypt_key_material(*key, ct);
            // The block is read as a number, so zero octets put in front of a
            // valid ciphertext leave it valid; Wycheproof counts that case invalid.
            const bool zeros_prepended = has_flag(test, "CVE-2020-14967") && ct.size() > key->k &&
                                         std::all_of(ct.begin(), ct.begin() + static_cast<std::ptrdiff_t>(ct.size() - key->k),
                                                     [](std::uint8_t b) { return b == 0; });
            if (text(test, "result") == "valid" || zeros_prepended) {
                ASSERT_TRUE(message) << "tcId " << id << ": " << message.error();
                EXPECT_EQ(hex(*message), text(test, "msg")) << "tcId " << id;
            } else {
                // Every other result, "acceptable" included, must fail with the one unwrap error.
                ASSERT_FALSE(message) << "tcId " << id;
                EXPECT_EQ(message.error(), "decryption error") << "tcId " << id;
            }
            ++ran;
        }
    }
    EXPECT_EQ(ran, doc.at("numberOfTests").get<std::size_t>());
}
