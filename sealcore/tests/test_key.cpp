#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/evp.h>

#include "test_support.hpp"
#include "sealcore/key.hpp"

using namespace sealcore;
using namespace sealcore::testing;

namespace {

const std::string kInvalid = "Chave inválida: ";
const std::string kUnknown = kInvalid + "Formato da chave RSA não reconhecido";
const std::string kPkcs8 = kInvalid + "Falha ao ler chave no formato PKCS#8: ";
const std::string kPkcs1 = kInvalid + "Falha ao ler chave no formato PKCS#1: ";
const std::string kUtf8 = "Chave não está em UTF-8: ";

std::string load_error(const std::string& text) {
    auto key = load_private_key(view(text));
    return key ? std::string("loaded") : key.error();
}

std::string replace_label(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

TEST(PrivateKey, LoadsBothFormatsAndMatchesItsCertificate) {
    auto pkcs8 = load_private_key(view(fixture("sender.key")));
    auto pkcs1 = load_private_key(view(fixture("sender.rsa.key")));
    ASSERT_TRUE(pkcs8.has_value()) << pkcs8.error();
    ASSERT_TRUE(pkcs1.has_value()) << pkcs1.error();
    EXPECT_EQ(pkcs8->k, 256u);
    EXPECT_EQ(pkcs8->n, pkcs1->n);

    auto sender = load_certificate(view(fixture("sender.crt")));
    auto recipient = load_certificate(view(fixture("recipient.crt")));
    ASSERT_TRUE(sender && recipient);
    EXPECT_TRUE(key_matches_certificate(*pkcs8, sender->public_key));
    EXPECT_TRUE(key_matches_certificate(*pkcs1, sender->public_key));
    EXPECT_FALSE(key_matches_certificate(*pkcs8, recipient->public_key));
    // Same modulus, another exponent.
    auto other_e = new_rsa_public_key(sender->public_key.n, std::vector<std::uint8_t>{0x03});
    ASSERT_TRUE(other_e.has_value());
    EXPECT_FALSE(key_matches_certificate(*pkcs8, *other_e));

    auto small = load_private_key(view(fixture("rsa1024.key")));
    ASSERT_TRUE(small.has_value()) << small.error();
    EXPECT_EQ(small->k, 128u);

    // CRLF line ends are PEM too.
    auto crlf = load_private_key(view(replace_label(fixture("recipient.key"), "\n", "\r\n")));
    ASSERT_TRUE(crlf.has_value()) << crlf.error();
    EXPECT_TRUE(key_matches_certificate(*crlf, recipient->public_key));
}

TEST(PrivateKey, FormatChosenByTheFirstBytes) {
    const std::string pkcs8 = fixture("sender.key");
    const std::string pkcs1 = fixture("sender.rsa.key");
    const std::pair<std::string, std::string> cases[] = {
        {" " + pkcs8, kUnknown},
        {"\n" + pkcs8, kUnknown},
        {"\xEF\xBB\xBF" + pkcs8, kUnknown},  // a byte-order mark is not skipped
        {"-----BEGIN PRIVATE KEY", kUnknown},
        {"", kUnknown},
        {fixture("encrypted.key"), kUnknown},
        {"-----BEGIN PUBLIC KEY-----\n", kUnknown},
        {"-----BEGIN PRIVATE KEY----X" + pkcs8.substr(27), kPkcs8 + "PEM: malformed BEGIN line"},
        {"-----BEGIN PRIVATE KEY-----x\n" + pkcs8.substr(28), kPkcs8 + "PEM: malformed BEGIN line"},
        {"-----BEGIN PRIVATE KEY----", kPkcs8 + "PEM: malformed BEGIN line"},
        {"-----BEGIN RSA PRIVATE KEY----", kPkcs1 + "PEM: malformed BEGIN line"},
        {fixture("encrypted.rsa.key"), kPkcs1 + "PEM: encrypted keys and PEM headers are not supported"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.substr(0, 40));
        EXPECT_EQ(load_error(text), expected);
    }
    // The malformed BEGIN line is not skipped for a later, valid block.
    EXPECT_EQ(load_error("-----BEGIN PRIVATE KEY----X\n" + pkcs8), kPkcs8 + "PEM: malformed BEGIN line");
    // Each decoder reads its own structure only.
    EXPECT_EQ(load_error(replace_label(pkcs1, "RSA PRIVATE KEY", "PRIVATE KEY")).rfind(kPkcs8 + "DER", 0), 0u);
    EXPECT_EQ(load_error(replace_label(pkcs8, "PRIVATE KEY", "RSA PRIVATE KEY")).rfind(kPkcs1 + "DER", 0), 0u);
}

TEST(PrivateKey, DecoderFailures) {
    std::string bad_base64 = fixture("sender.key");
    bad_base64[100] = '!';
    std::string truncated = fixture("sender.rsa.key");
    truncated.erase(200, 300);
    const std::pair<const char*, std::string> files[] = {
        {"three-prime.key", kPkcs8 + "multi-prime RSA keys are not supported"},
        {"three-prime.rsa.key", kPkcs1 + "multi-prime RSA keys are not supported"},
        {"rsa-pss.key", kPkcs8 + "RSA-PSS keys are not supported"},
        {"ec-p256.key", kPkcs8 + "not an RSA key"},
        {"broken-n.rsa.key", kPkcs1 + "n does not equal p q"},
        {"broken-d.rsa.key", kPkcs1 + "d e not congruent to 1"},
        {"broken-dp.rsa.key", kPkcs1 + "dmp1 not congruent to d"},
        {"broken-qinv.rsa.key", kPkcs1 + "iqmp not inverse of q"},
    };
    for (const auto& [file, expected] : files) {
        SCOPED_TRACE(file);
        EXPECT_EQ(load_error(fixture(file)), expected);
    }
    EXPECT_EQ(load_error(bad_base64).rfind(kPkcs8 + "PEM: ", 0), 0u) << load_error(bad_base64);
    EXPECT_EQ(load_error(truncated).rfind(kPkcs1, 0), 0u) << load_error(truncated);
}

TEST(PrivateKey, Utf8CheckComesFirst) {
    std::string key = fixture("sender.key");
    const std::pair<std::string, std::string> cases[] = {
        {std::string("-----\xFF", 6), kUtf8 + "invalid utf-8 sequence of 1 bytes from index 5"},
        {std::string("abc\xC3", 4), kUtf8 + "incomplete utf-8 byte sequence from index 3"},
        {key.substr(0, 100) + "\xE1\x80" + "A" + key.substr(100), kUtf8 + "invalid utf-8 sequence of 2 bytes from index 100"},
        {key + "\xED\xA0\x80", kUtf8 + "invalid utf-8 sequence of 1 bytes from index " + std::to_string(key.size())},
        // Valid UTF-8 that is no key text passes on to the format check.
        {"\xC3\xA9" + key, kUnknown},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(load_error(text), expected);
}

TEST(PrivateKey, ParsesTextWithoutTheUtf8Prefix) {
    auto key = parse_private_key_pem(fixture("recipient.rsa.key"));
    ASSERT_TRUE(key.has_value()) << key.error();
    auto bad = parse_private_key_pem("x");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "Formato da chave RSA não reconhecido");
}

namespace {

// A PKCS#1 PEM text of the given integers (version first), DER-encoded here.
std::string pkcs1_pem(const std::vector<const BIGNUM*>& ints) {
    auto length = [](std::size_t n) {
        std::vector<std::uint8_t> out;
        if (n < 0x80) return std::vector<std::uint8_t>{static_cast<std::uint8_t>(n)};
        for (std::size_t v = n; v; v >>= 8) out.insert(out.begin(), static_cast<std::uint8_t>(v));
        out.insert(out.begin(), static_cast<std::uint8_t>(0x80 | out.size()));
        return out;
    };
    std::vector<std::uint8_t> body;
    for (const BIGNUM* b : ints) {
        std::vector<std::uint8_t> v(static_cast<std::size_t>(BN_num_bytes(b)) + 1, 0);
        BN_bn2bin(b, v.data() + 1);
        auto l = length(v.size());
        body.push_back(0x02);
        body.insert(body.end(), l.begin(), l.end());
        body.insert(body.end(), v.begin(), v.end());
    }
    std::vector<std::uint8_t> der{0x30};
    auto l = length(body.size());
    der.insert(der.end(), l.begin(), l.end());
    der.insert(der.end(), body.begin(), body.end());
    std::string b64(4 * ((der.size() + 2) / 3) + 1, '\0');
    b64.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), der.data(),
                                                        static_cast<int>(der.size()))));
    std::string out = "-----BEGIN RSA PRIVATE KEY-----\n";
    for (std::size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
    return out + "-----END RSA PRIVATE KEY-----\n";
}

}  // namespace

TEST(PrivateKey, ComponentsAreBoundedByTheModulus) {
    auto key = load_private_key(view(fixture("sender.rsa.key")));
    ASSERT_TRUE(key.has_value());
    const char* names[] = {"n", "e", "d", "rsa-factor1", "rsa-factor2", "rsa-exponent1", "rsa-exponent2",
                           "rsa-coefficient1"};
    std::vector<BIGNUM*> parts{BN_new()};  // version 0
    for (const char* name : names) {
        BIGNUM* b = nullptr;
        ASSERT_EQ(EVP_PKEY_get_bn_param(key->pkey.get(), name, &b), 1) << name;
        parts.push_back(b);
    }
    BN_zero(parts[0]);
    const std::vector<const BIGNUM*> as_const(parts.begin(), parts.end());
    auto same = load_private_key(view(pkcs1_pem(as_const)));
    ASSERT_TRUE(same.has_value()) << same.error();
    EXPECT_EQ(same->n, key->n);

    // d + (p-1)(q-1) 2^4096 is still a consistent exponent, but far above n.
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM *pm1 = BN_dup(parts[4]), *qm1 = BN_dup(parts[5]);
    BN_sub_word(pm1, 1);
    BN_sub_word(qm1, 1);
    BN_mul(pm1, pm1, qm1, ctx);
    BN_lshift(pm1, pm1, 4096);
    BN_add(parts[3], parts[3], pm1);
    auto big = load_private_key(view(pkcs1_pem(std::vector<const BIGNUM*>(parts.begin(), parts.end()))));
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error(), kPkcs1 + "RSA key component larger than the modulus");
    BN_free(pm1);
    BN_free(qm1);
    BN_CTX_free(ctx);
    for (BIGNUM* b : parts) BN_free(b);
}
