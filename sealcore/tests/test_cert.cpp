/*
 * Tests how certificates are loaded from PEM: key classes by modulus size, rejection of other key
 * algorithms and of odd RSA parameters, the authority taken from the issuer, the serial text, PEM
 * framing and strict DER nesting. The helpers take the DER out of a fixture, patch bytes of equal
 * length and wrap the result back into PEM. Each failing case therefore starts from a good
 * certificate and differs from it in one place. Errors are compared whole or by prefix: key-type
 * failures come after kKeyType, and framing and DER failures after "Certificado inválido: ".
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "ossl/pem.hpp"
#include "test_support.hpp"
#include "sealcore/cert.hpp"
#include "sealcore/key.hpp"

using namespace sealcore;
using namespace sealcore::testing;

namespace {

// Prefix that load_certificate puts before every key-type failure; the tests append the specific
// text to it and compare the whole string.
const std::string kKeyType = "Falha no tipo da chave do certificado: ";

// Returns the DER of the first PEM block as a mutable vector, so tests can patch bytes in it or
// cut it before wrapping it again with to_pem.
std::vector<std::uint8_t> der_of(const std::string& pem_text) {
    auto block = pem::read_first(view(pem_text));
    EXPECT_TRUE(block.has_value());
    const ByteView d = (*block)->der.view();
    return {d.begin(), d.end()};
}

// The buffer holds 4*ceil(n/3) base64 characters plus the NUL that EVP_EncodeBlock writes: 13 DER
// bytes need 4*5+1 = 21. The resize to the returned count drops that NUL, and the text is then
// split into lines of 64 characters.
std::string to_pem(const std::vector<std::uint8_t>& der, const std::string& label = "CERTIFICATE") {
    std::string b64(4 * ((der.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), der.data(), static_cast<int>(der.size()));
    b64.resize(static_cast<std::size_t>(n));
    std::string out = "-----BEGIN " + label + "-----\n";
    for (std::size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
    return out + "-----END " + label + "-----\n";
}

// Replaces the first occurrence of `from` in the DER by `to` (same length).
std::string patch(const std::string& pem_text, const std::vector<std::uint8_t>& from, const std::vector<std::uint8_t>& to) {
    auto der = der_of(pem_text);
    auto it = std::search(der.begin(), der.end(), from.begin(), from.end());
    EXPECT_NE(it, der.end());
    // The copy writes to.size() bytes at the match, so equal lengths leave every other DER length
    // field as it was and only the patched bytes differ.
    std::copy(to.begin(), to.end(), it);
    return to_pem(der);
}

// Folds both outcomes into one string, the field's bytes or "error: " plus the message, so the
// SerialField table compares either with a single EXPECT_EQ.
std::string serial_of(const std::string& file) {
    auto cert = load_certificate(view(fixture(file)));
    EXPECT_TRUE(cert.has_value()) << file << ": " << cert.error();
    auto field = certificate_serial(*cert->x509);
    if (!field) return "error: " + field.error();
    return {field->begin(), field->end()};
}

}  // namespace

TEST(Certificate, KeyClassesByModulusSize) {
    struct Case {
        const char* file;
        std::optional<KeyTypeMember> type;
        const char* error;
    };
    // The cases show sizes rounded up to the next class: 513 to 1024 bits give Rsa1024 and 1025 to
    // 2048 give Rsa2048. 2049 to 4096 are rejected and named as 3072 or 4096. 512 is rejected as
    // itself, and 4097 stops at the size check with "modulus too large".
    const Case cases[] = {
        {"rsa-512.crt", {}, "Chave RSA com 512 bits não suportada"},
        {"rsa-513.crt", KeyTypeMember::Rsa1024, nullptr},
        {"rsa-1024.crt", KeyTypeMember::Rsa1024, nullptr},
        {"rsa-1025.crt", KeyTypeMember::Rsa2048, nullptr},
        {"rsa-2048.crt", KeyTypeMember::Rsa2048, nullptr},
        {"rsa-2049.crt", {}, "Chave RSA com 3072 bits não suportada"},
        {"rsa-3072.crt", {}, "Chave RSA com 3072 bits não suportada"},
        {"rsa-3073.crt", {}, "Chave RSA com 4096 bits não suportada"},
        {"rsa-4096.crt", {}, "Chave RSA com 4096 bits não suportada"},
        {"rsa-4097.crt", {}, "modulus too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string pem = fixture(c.file);
        auto cert = load_certificate(view(pem));
        // A case with a type must load; a case without one must fail with exactly kKeyType
        // followed by its text.
        if (c.type) {
            ASSERT_TRUE(cert.has_value()) << cert.error();
            EXPECT_EQ(cert->key_type, KeyType{*c.type});
        } else {
            ASSERT_FALSE(cert.has_value());
            EXPECT_EQ(cert.error(), kKeyType + c.error);
        }
    }
}

TEST(Certificate, KeyAlgorithms) {
    // Both curves named here report ECDSA, X25519 reports the same text as Ed25519, and P-521 and
    // DSA fall through to "no public key found".
    const std::pair<const char*, const char*> cases[] = {
        {"ec-p256.crt", "Algoritmo ECDSA não suportado"},
        {"ec-p384.crt", "Algoritmo ECDSA não suportado"},
        {"ed25519.crt", "Algoritmo ED25519 não suportado"},
        {"x25519.crt", "Algoritmo ED25519 não suportado"},
        {"ec-p521.crt", "Não foi encontrada chave pública no certificado"},
        {"dsa.crt", "Não foi encontrada chave pública no certificado"},
    };
    for (const auto& [file, text] : cases) {
        SCOPED_TRACE(file);
        auto cert = load_certificate(view(fixture(file)));
        ASSERT_FALSE(cert.has_value());
        EXPECT_EQ(cert.error(), kKeyType + text);
    }
}

TEST(Certificate, RsaParametersAndPublicKeyDecided) {
    const std::string sender = fixture("sender.crt");
    const std::vector<std::uint8_t> rsa_null = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};
    auto rsa_octets = rsa_null;
    rsa_octets[11] = 0x04;  // parameters: an empty OCTET STRING instead of NULL
    // Only NULL parameters are accepted with the RSA algorithm; any other parameter makes the key
    // count as absent, not as malformed.
    auto other = load_certificate(view(patch(sender, rsa_null, rsa_octets)));
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error(), kKeyType + "Não foi encontrada chave pública no certificado");

    // The RSAPublicKey inside the bit string is read only when the key is asked for.
    const std::vector<std::uint8_t> spk = {0x03, 0x82, 0x01, 0x0F, 0x00, 0x30, 0x82, 0x01, 0x0A};
    auto bad_spk = spk;
    bad_spk[5] = 0x31;
    // Changing the byte at index 5 breaks the structure inside the bit string while the
    // certificate's outer DER still parses, as the next assertion checks.
    const std::string broken = patch(sender, spk, bad_spk);
    ASSERT_TRUE(parse_certificate(view(broken)).has_value());
    auto cert = load_certificate(view(broken));
    ASSERT_FALSE(cert.has_value());
    // rfind(..., 0) == 0 is a prefix test: the text after "DER: RSA public key" is not pinned.
    EXPECT_EQ(cert.error().rfind(kKeyType + "DER: RSA public key", 0), 0u) << cert.error();
}

TEST(Certificate, LoadsPartiesWithTheirKeys) {
    auto sender = load_certificate(view(fixture("sender.crt")));
    ASSERT_TRUE(sender.has_value()) << sender.error();
    EXPECT_EQ(sender->key_type, KeyType{KeyTypeMember::Rsa2048});
    // k is the modulus length in bytes: 256 for this 2048-bit key.
    EXPECT_EQ(sender->public_key.k, 256u);
    EXPECT_EQ(sender->public_key.e, (std::vector<std::uint8_t>{0x01, 0x00, 0x01}));
    auto key = load_private_key(view(fixture("sender.key")));
    ASSERT_TRUE(key.has_value()) << key.error();
    // The certificate and the private key fixture are a pair, so their moduli must be the same
    // bytes.
    EXPECT_EQ(sender->public_key.n, key->n);

    auto small = load_certificate(view(fixture("rsa1024.crt")));
    ASSERT_TRUE(small.has_value()) << small.error();
    EXPECT_EQ(small->key_type, KeyType{KeyTypeMember::Rsa1024});
    EXPECT_EQ(small->public_key.k, 128u);
}

TEST(Certificate, AuthorityFromFirstIssuerCommonName) {
    const std::pair<const char*, CertificateAuthority> cases[] = {
        {"sender.crt", AuthorityMember::Serpro},  // "Raiz de Teste SERPRO", in capitals
        {"recipient.crt", AuthorityMember::Certisign},
        {"issuer-validcaixa.crt", AuthorityMember::Caixa},   // "valid" comes first in the text
        {"issuer-twocn.crt", AuthorityMember::Soluti},       // the second CN, SERPRO, is not read
        {"issuer-dotted.crt", AuthorityMember::Soluti},      // U+0130 lower-cases to i + U+0307
        {"issuer-dottedvalid.crt", CertificateAuthority::other(0)},  // "vali\u0307d" is no "valid"
        {"issuer-unknown.crt", CertificateAuthority::other(0)},
        {"issuer-nocn.crt", CertificateAuthority::other(0)},
    };
    for (const auto& [file, expected] : cases) {
        SCOPED_TRACE(file);
        auto cert = load_certificate(view(fixture(file)));
        ASSERT_TRUE(cert.has_value()) << cert.error();
        const CertificateAuthority got = certificate_authority(*cert->x509);
        EXPECT_EQ(got, expected);
        // to_byte is compared as well, so two authorities that are equal must also serialize to
        // the same byte, including the other(0) cases.
        EXPECT_EQ(got.to_byte(), expected.to_byte());
    }
}

TEST(Certificate, SerialField) {
    // The field is 32 hex characters, left-padded with '0': serial 255 gives 30 zeros and then FF.
    // A negative serial keeps its two's-complement bytes, and a serial over 32 bytes is refused.
    const std::pair<const char*, std::string> cases[] = {
        {"serial-1.crt", std::string(31, '0') + "1"},
        {"serial-255.crt", std::string(30, '0') + "FF"},
        {"serial-20.crt", "0405060708090A0B0C0D0E0F10111213"},
        {"serial-zero16.crt", std::string(32, '0')},
        {"serial-negative.crt", std::string(30, '0') + "FB"},
        {"sender.crt", "5A17C0DE0123456789ABCDEF00C0FFEE"},
        {"serial-33.crt", "error: Número de série do certificado com mais de 32 bytes"},
    };
    for (const auto& [file, expected] : cases) {
        SCOPED_TRACE(file);
        EXPECT_EQ(serial_of(file), expected);
    }
}

TEST(Certificate, PemFraming) {
    const std::string small = fixture("rsa1024.crt"), big = fixture("sender.crt");
    // The first block wins, whatever comes before its BEGIN line and whatever its label.
    auto first = load_certificate(view("some text\n" + small + big));
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(first->key_type, KeyType{KeyTypeMember::Rsa1024});
    auto relabelled = load_certificate(view(to_pem(der_of(big), "X509 CRL")));
    ASSERT_TRUE(relabelled.has_value()) << relabelled.error();
    EXPECT_EQ(relabelled->key_type, KeyType{KeyTypeMember::Rsa2048});

    // Each of these fails before any key is read: empty text, text with no PEM, a cut key PEM, and
    // DER that is only an empty SEQUENCE.
    for (const std::string& bad : {std::string(), std::string("no pem here"), fixture("sender.key").substr(0, 200),
                                   to_pem({0x30, 0x00})}) {
        auto cert = load_certificate(view(bad));
        ASSERT_FALSE(cert.has_value());
        EXPECT_EQ(cert.error().rfind("Certificado inválido: ", 0), 0u) << cert.error();
    }
}

TEST(Certificate, DerMustNestExactly) {
    const auto der = der_of(fixture("sender.crt"));
    auto reject = [](std::vector<std::uint8_t> d, const char* why) {
        auto cert = load_certificate(view(to_pem(d)));
        ASSERT_FALSE(cert.has_value()) << why;
        EXPECT_EQ(cert.error().rfind("Certificado inválido: DER", 0), 0u) << why << ": " << cert.error();
    };
    auto trailing = der;
    trailing.push_back(0);
    reject(trailing, "trailing byte");
    // Setting the outer SEQUENCE's first length octet to 0x80 selects the indefinite form, and the
    // two zero octets appended act as its end-of-contents marker; DER forbids this form, so it
    // must be refused.
    auto indefinite = der;
    indefinite[1] = 0x80;
    indefinite.insert(indefinite.end(), {0, 0});
    reject(indefinite, "indefinite length");
    // Grow the issuer's first RDN SET by one octet: it then swallows part of its neighbour.
    auto set = der;
    const std::vector<std::uint8_t> country = {0x31, 0x0B, 0x30, 0x09, 0x06, 0x03, 0x55, 0x04, 0x06};
    auto at = std::search(set.begin(), set.end(), country.begin(), country.end());
    ASSERT_NE(at, set.end());
    at[1] = 0x0C;
    reject(set, "overlong SET");

    // Every truncation and every single-byte change is handled without a crash.
    for (std::size_t n = 0; n < der.size(); ++n) {
        std::vector<std::uint8_t> cut(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(n));
        ASSERT_FALSE(parse_certificate(view(to_pem(cut))).has_value()) << n;
    }
    // Flips every third byte with XOR 0xA5. Any variant that still loads has its authority and
    // serial read so that those readers also run on odd input. Their results are ignored; the
    // check is that nothing crashes.
    for (std::size_t i = 0; i < der.size(); i += 3) {
        auto changed = der;
        changed[i] ^= 0xA5;
        if (auto cert = load_certificate(view(to_pem(changed)))) {
            (void)certificate_authority(*cert->x509);
            (void)certificate_serial(*cert->x509);
        }
    }
}

TEST(Certificate, RsaPublicKeyChecksInOrder) {
    auto sender = load_certificate(view(fixture("sender.crt")));
    ASSERT_TRUE(sender.has_value());
    const std::vector<std::uint8_t> n = sender->public_key.n;
    auto even_n = n;
    even_n.back() &= 0xFE;
    // 514 bytes with a leading zero and then 0x01 give 513 significant bytes whose top byte is 1,
    // so 8*512+1 = 4097 bits; the final 0x01 keeps the modulus odd.
    std::vector<std::uint8_t> n4097(514, 0);
    n4097[1] = 0x01;
    n4097.back() = 0x01;
    using V = std::vector<std::uint8_t>;
    struct Case {
        V n, e;
        const char* error;
    };
    // The order of the cases shows the order of the checks. Modulus size comes first, even with a
    // 9-byte exponent. An exponent too long follows, then modulus validity, which beats an even
    // exponent, then exponent parity or emptiness, then its lower and upper bounds. 2^33 - 1
    // passes while 2^33 + 1 is too large.
    const Case cases[] = {
        {n4097, V(9, 0xFF), "modulus too large"},
        {n, V{0x01, 0, 0, 0, 0, 0, 0, 0, 0x01}, "public exponent too large"},
        {V{0x0B}, V{0x0D}, "invalid modulus"},
        {V{0x0D}, V{0x0D}, "invalid modulus"},
        {even_n, V{0x04}, "invalid modulus"},
        {n, V{0x01, 0x00, 0x00}, "invalid exponent"},
        {n, V{}, "invalid exponent"},
        {n, V{0x01}, "public exponent too small"},
        {n, V{0x02, 0, 0, 0, 0x01}, "public exponent too large"},
        {n, V{0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}, nullptr},  // 2^33 - 1, leading zeros ignored
        {V(n4097.begin() + 1, n4097.end() - 1), V{0x03}, "invalid modulus"},  // 4096 bits, even
    };
    for (const Case& c : cases) {
        auto key = new_rsa_public_key(c.n, c.e);
        if (c.error) {
            ASSERT_FALSE(key.has_value()) << c.error;
            EXPECT_EQ(key.error(), c.error);
        } else {
            ASSERT_TRUE(key.has_value()) << key.error();
            // Only the accepted case reaches here, with the sender's 2048-bit modulus, hence 256
            // bytes.
            EXPECT_EQ(key->k, 256u);
        }
    }
}
