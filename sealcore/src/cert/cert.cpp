/*
 * Parses an X.509 certificate from the first PEM block of its input, walking the DER field by
 * field, rejecting anything out of place or malformed, and keeping views of the serial, issuer
 * name and public key into the DER the block owns. The other functions read only those views. The
 * key algorithm decides whether an RSA public key is built and which size class it gets, the
 * issuer's first commonName is case-folded and matched against a fixed list of name fragments, and
 * the serial becomes a fixed-width hex field.
 */
#include "sealcore/cert.hpp"

#include <array>
#include <string_view>

#include <openssl/core_names.h>

#include "der/der.hpp"
#include "ossl/ossl.hpp"
#include "ossl/pem.hpp"
#include "try.hpp"
#include "sealcore/codecs.hpp"

namespace sealcore {

// The certificate's DER and the parts of it the engine reads, as views into
// that DER.
struct ParsedCertificate {
    // Owns the decoded DER that every ByteView and Tlv below points into, so it must outlive them.
    // It is moved in only after parsing succeeds, and moving the unique_ptr leaves the Block
    // itself, and so the views, where they are.
    std::unique_ptr<pem::Block> block;
    ByteView serial;       // INTEGER content octets
    ByteView issuer;       // the issuer Name's content (its RDNs)
    der::Tlv key_alg;      // SubjectPublicKeyInfo algorithm OID
    std::optional<der::Tlv> key_params;
    ByteView key_bits;     // subjectPublicKey BIT STRING content
};

void free_parsed_certificate(ParsedCertificate* p) noexcept { delete p; }

namespace {

constexpr std::uint8_t kRsaEncryption[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
constexpr std::uint8_t kEcPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
constexpr std::uint8_t kP256[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
constexpr std::uint8_t kP384[] = {0x2B, 0x81, 0x04, 0x00, 0x22};
constexpr std::uint8_t kEd25519[] = {0x2B, 0x65, 0x70};
constexpr std::uint8_t kX25519[] = {0x2B, 0x65, 0x6E};
constexpr std::uint8_t kCommonName[] = {0x55, 0x04, 0x03};

// Checks only how the subidentifiers are encoded. The content must be non-empty, and its last
// octet must end a subidentifier, with the high bit clear. No subidentifier may open with the
// padding octet 0x80. For content {0x2A, 0x80, 0x01}, index 1 holds 0x80 after an octet with the
// high bit clear, so the check fails.
Status check_oid(const der::Tlv& t, const char* what) {
    const ByteView c = t.content;
    if (c.empty() || (c.back() & 0x80)) return fail(der::error(what, "malformed object identifier"));
    for (std::size_t i = 0; i < c.size(); ++i)
        if (c[i] == 0x80 && (i == 0 || !(c[i - 1] & 0x80)))
            return fail(der::error(what, "malformed object identifier"));
    return {};
}

// The first content octet counts the unused bits of the last octet, so it must be 0 to 7. With no
// further octets there are no bits to leave unused, so it must then be 0.
Status check_bit_string(const der::Tlv& t, const char* what) {
    if (t.content.empty() || t.content[0] > 7 || (t.content.size() == 1 && t.content[0] != 0))
        return fail(der::error(what, "malformed bit string"));
    return {};
}

// AlgorithmIdentifier ::= SEQUENCE { algorithm OID, parameters ANY OPTIONAL }
Result<std::pair<der::Tlv, std::optional<der::Tlv>>> read_algorithm(der::Reader& r, const char* what) {
    // Consumes one SEQUENCE from r. The OID comes first, then at most one TLV of any tag is taken
    // as the parameters, and finish rejects anything after it.
    SEALCORE_TRY(seq, r.expect(der::Sequence, what));
    der::Reader in(seq.content);
    SEALCORE_TRY(oid, in.expect(der::Oid, what));
    SEALCORE_CHECK(check_oid(oid, what));
    std::optional<der::Tlv> params;
    if (!in.empty()) {
        SEALCORE_TRY(p, in.next());
        params = p;
    }
    SEALCORE_CHECK(in.finish(what));
    return std::pair{oid, params};
}

// Name ::= SEQUENCE OF SET OF SEQUENCE { type OID, value ANY }
Result<ByteView> read_name(der::Reader& r, const char* what) {
    // Checks only the shape: each RDN is a SET of SEQUENCEs, each holding an OID and one value of
    // any tag. An empty Name and an empty RDN both pass. The returned content is walked again by
    // folded_common_name without further checks.
    SEALCORE_TRY(name, r.expect(der::Sequence, what));
    der::Reader rdns(name.content);
    while (!rdns.empty()) {
        SEALCORE_TRY(rdn, rdns.expect(der::Set, what));
        der::Reader atvs(rdn.content);
        while (!atvs.empty()) {
            SEALCORE_TRY(atv, atvs.expect(der::Sequence, what));
            der::Reader parts(atv.content);
            SEALCORE_TRY(type, parts.expect(der::Oid, what));
            SEALCORE_CHECK(check_oid(type, what));
            SEALCORE_TRY(value, parts.next());
            (void)value;
            SEALCORE_CHECK(parts.finish(what));
        }
    }
    return name.content;
}

Status read_time(der::Reader& r) {
    const std::uint8_t tag = r.peek();
    if (tag != der::UtcTime && tag != der::GeneralizedTime) return fail(der::error("validity", "unexpected tag"));
    SEALCORE_CHECK(r.next());
    return {};
}

Result<ParsedCertificatePtr> parse_der(std::unique_ptr<pem::Block> block) {
    ParsedCertificatePtr cert(new ParsedCertificate{});
    SEALCORE_TRY(certificate, der::single(block->der.view(), der::Sequence, "certificate"));
    SEALCORE_CHECK(der::check_nesting(certificate.content));

    der::Reader c(certificate.content);
    SEALCORE_TRY(tbs, c.expect(der::Sequence, "tbsCertificate"));
    SEALCORE_TRY(sig_alg, read_algorithm(c, "signatureAlgorithm"));
    (void)sig_alg;
    SEALCORE_TRY(sig, c.expect(der::BitString, "signature"));
    SEALCORE_CHECK(check_bit_string(sig, "signature"));
    SEALCORE_CHECK(c.finish("certificate"));

    der::Reader t(tbs.content);
    SEALCORE_TRY(version, t.optional(der::context(0, true)));
    if (version) {
        der::Reader v(version->content);
        SEALCORE_TRY(number, v.expect(der::Integer, "version"));
        SEALCORE_CHECK(der::check_integer(number.content, "version"));
        SEALCORE_CHECK(v.finish("version"));
        // Accepts one content octet of 0, 1 or 2. Content {0x02} passes, while {0x03} or any
        // two-octet value fails.
        if (number.content.size() != 1 || number.content[0] > 2) return fail(der::error("version", "unsupported version"));
    }
    SEALCORE_TRY(serial, t.expect(der::Integer, "serialNumber"));
    SEALCORE_CHECK(der::check_integer(serial.content, "serialNumber"));
    cert->serial = serial.content;
    SEALCORE_TRY(tbs_sig, read_algorithm(t, "signature"));
    (void)tbs_sig;
    SEALCORE_TRY(issuer, read_name(t, "issuer"));
    cert->issuer = issuer;
    SEALCORE_TRY(validity, t.expect(der::Sequence, "validity"));
    der::Reader v(validity.content);
    SEALCORE_CHECK(read_time(v));
    SEALCORE_CHECK(read_time(v));
    SEALCORE_CHECK(v.finish("validity"));
    SEALCORE_TRY(subject, read_name(t, "subject"));
    (void)subject;
    SEALCORE_TRY(spki, t.expect(der::Sequence, "subjectPublicKeyInfo"));
    der::Reader k(spki.content);
    SEALCORE_TRY(key_alg, read_algorithm(k, "subjectPublicKeyInfo"));
    SEALCORE_TRY(key_bits, k.expect(der::BitString, "subjectPublicKey"));
    SEALCORE_CHECK(check_bit_string(key_bits, "subjectPublicKey"));
    SEALCORE_CHECK(k.finish("subjectPublicKeyInfo"));
    cert->key_alg = key_alg.first;
    cert->key_params = key_alg.second;
    cert->key_bits = key_bits.content;
    for (unsigned n : {1u, 2u}) {
        // Unique identifiers: BIT STRINGs under implicit tags.
        SEALCORE_TRY(uid, t.optional(der::context(n, false)));
        if (uid) SEALCORE_CHECK(check_bit_string(*uid, "uniqueIdentifier"));
    }
    // extensions is [3] EXPLICIT around exactly one SEQUENCE. Each entry must hold an OID, an
    // optional BOOLEAN of one content octet and an OCTET STRING, whose value is never read.
    SEALCORE_TRY(extensions, t.optional(der::context(3, true)));
    if (extensions) {
        SEALCORE_TRY(list, der::single(extensions->content, der::Sequence, "extensions"));
        der::Reader items(list.content);
        while (!items.empty()) {
            SEALCORE_TRY(ext, items.expect(der::Sequence, "extension"));
            der::Reader x(ext.content);
            SEALCORE_TRY(id, x.expect(der::Oid, "extension"));
            SEALCORE_CHECK(check_oid(id, "extension"));
            SEALCORE_TRY(critical, x.optional(der::Boolean));
            if (critical && critical->content.size() != 1) return fail(der::error("extension", "malformed boolean"));
            SEALCORE_TRY(value, x.expect(der::OctetString, "extension"));
            (void)value;
            SEALCORE_CHECK(x.finish("extension"));
        }
    }
    SEALCORE_CHECK(t.finish("tbsCertificate"));
    cert->block = std::move(block);
    return cert;
}

// Appends the code points of a string value, or fails when it is not text.
// The character sets are those OpenSSL reads as text: one octet a character
// for the ASCII-like and Teletex strings, UTF-8, UCS-2 and UCS-4.
template <class Out>
bool decode_text(const der::Tlv& v, Out&& out) {
    const ByteView c = v.content;
    switch (v.tag) {
        case der::NumericString:
        case der::PrintableString:
        case der::T61String:
        case der::Ia5String:
        case der::UtcTime:
        case der::GeneralizedTime:
        case der::VisibleString:
            for (std::uint8_t b : c) out(b);
            return true;
        // The loop relies on utf8_error having vetted the whole string, which keeps i + k in
        // range. For the bytes 0xC3 0xA9, n is 2 and cp starts as 0x03, then becomes (0x03 << 6) |
        // 0x29 = 0xE9.
        case der::Utf8String: {
            if (utf8_error(c)) return false;
            for (std::size_t i = 0; i < c.size();) {
                const std::uint8_t b = c[i];
                const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
                char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
                for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (c[i + k] & 0x3F);
                out(cp);
                i += n;
            }
            return true;
        }
        // Big-endian 16-bit units, so an odd length fails. Surrogate pairs are passed on as two
        // separate units.
        case der::BmpString:
            if (c.size() % 2) return false;
            for (std::size_t i = 0; i < c.size(); i += 2) out(static_cast<char32_t>((c[i] << 8) | c[i + 1]));
            return true;
        // Big-endian 32-bit units. The string fails if its length is not a multiple of four or if
        // any unit is above 0x10FFFF.
        case der::UniversalString:
            if (c.size() % 4) return false;
            for (std::size_t i = 0; i < c.size(); i += 4) {
                const char32_t cp = (char32_t{c[i]} << 24) | (char32_t{c[i + 1]} << 16) | (char32_t{c[i + 2]} << 8) | c[i + 3];
                if (cp > 0x10FFFF) return false;
                out(cp);
            }
            return true;
        default:
            return false;
    }
}

// The issuer's first commonName, lower-cased by Unicode's full default
// mapping as far as it can matter to ASCII names: the only code points that
// lower-case into ASCII letters are A-Z, U+0130 (to i and U+0307) and U+212A
// (to k). Every other non-ASCII character stands as 0x80, which no name holds.
std::optional<std::string> folded_common_name(ByteView issuer) {
    der::Reader rdns(issuer);
    while (!rdns.empty()) {
        der::Tlv rdn = *rdns.next();  // the structure was checked when parsing
        der::Reader atvs(rdn.content);
        while (!atvs.empty()) {
            der::Tlv atv = *atvs.next();
            der::Reader parts(atv.content);
            der::Tlv type = *parts.next();
            // Attributes of other types are skipped. The first commonName found ends the search,
            // whether or not it decodes, and a Name with none gives nullopt.
            if (!der::is_oid(type, kCommonName)) continue;
            std::string folded;
            folded.reserve(atv.content.size());
            // Example: a BMPString holding 'A', U+0130 and U+212A folds to 'a', 'i', 0x80, 'k'.
            // A-Z shift by 32, U+0130 becomes 'i' plus 0x80 for its U+0307, and U+212A becomes
            // 'k'.
            const bool ok = decode_text(*parts.next(), [&](char32_t cp) {
                if (cp >= 'A' && cp <= 'Z')
                    folded.push_back(static_cast<char>(cp + ('a' - 'A')));
                else if (cp < 0x80)
                    folded.push_back(static_cast<char>(cp));
                else if (cp == 0x130)
                    folded.append("i\x80");
                else if (cp == 0x212A)
                    folded.push_back('k');
                else
                    folded.push_back('\x80');
            });
            if (!ok) return std::nullopt;
            return folded;
        }
    }
    return std::nullopt;
}

enum class Algorithm { None, Rsa, Ecdsa, Ed25519 };

Algorithm key_algorithm(const ParsedCertificate& c) {
    const auto& params = c.key_params;
    const bool absent_or_null = !params || (params->tag == der::Null && params->content.empty());
    if (der::is_oid(c.key_alg, kRsaEncryption)) return absent_or_null ? Algorithm::Rsa : Algorithm::None;
    if (der::is_oid(c.key_alg, kEcPublicKey)) {
        // EC keys need P-256, P-384 or no parameters at all. Any other parameter TLV gives None.
        if (!params || der::is_oid(*params, kP256) || der::is_oid(*params, kP384)) return Algorithm::Ecdsa;
        return Algorithm::None;
    }
    if (der::is_oid(c.key_alg, kEd25519) || der::is_oid(c.key_alg, kX25519))
        return absent_or_null ? Algorithm::Ed25519 : Algorithm::None;
    return Algorithm::None;
}

// RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }, read
// from the subject public key. The integers are taken as unsigned magnitudes.
Result<std::pair<ByteView, ByteView>> rsa_numbers(const ParsedCertificate& c) {
    // key_bits[0] is the unused-bits octet, and the key must use whole octets. The rest of the bit
    // string must be exactly one SEQUENCE of two INTEGERs.
    if (c.key_bits.empty() || c.key_bits[0] != 0) return fail("RSA public key: bit string with unused bits");
    SEALCORE_TRY(seq, der::single(c.key_bits.subspan(1), der::Sequence, "RSA public key"));
    der::Reader in(seq.content);
    SEALCORE_TRY(n, in.expect(der::Integer, "RSA modulus"));
    SEALCORE_TRY(e, in.expect(der::Integer, "RSA public exponent"));
    SEALCORE_CHECK(in.finish("RSA public key"));
    return std::pair{n.content, e.content};
}

// The key class of a modulus counted in whole octets.
Result<KeyType> key_class(std::size_t k) {
    // Example: a 256-octet modulus gives 2048 bits and Rsa2048. 257 octets give 2056 bits and fail
    // with the 3072-bit message, and 64 octets give 512 bits and fail.
    const std::size_t bits = 8 * k;
    if (bits <= 512) return fail("Chave RSA com 512 bits não suportada");
    if (bits <= 1024) return KeyType{KeyTypeMember::Rsa1024};
    if (bits <= 2048) return KeyType{KeyTypeMember::Rsa2048};
    if (bits <= 3072) return fail("Chave RSA com 3072 bits não suportada");
    return fail("Chave RSA com 4096 bits não suportada");
}

// Key type and public key together: both come from the same checks.
Result<KeyType> key_type_of(const ParsedCertificate& x509, RsaPublicKey& key_out) {
    switch (key_algorithm(x509)) {
        case Algorithm::None:
            return fail("Não foi encontrada chave pública no certificado");
        case Algorithm::Ecdsa:
            return fail("Algoritmo ECDSA não suportado");
        case Algorithm::Ed25519:
            return fail("Algoritmo ED25519 não suportado");
        case Algorithm::Rsa:
            break;
    }
    SEALCORE_TRY(key, certificate_public_key(x509));
    auto type = key_class(key.k);
    // key_out is written only when the size class is accepted. On any failure the caller's key is
    // left as it was.
    if (type) key_out = std::move(key);
    return type;
}

}  // namespace

Result<ParsedCertificatePtr> parse_certificate(ByteView pem) {
    SEALCORE_TRY(block, pem::read_first(pem));
    return parse_der(std::move(block));
}

Result<RsaPublicKey> certificate_public_key(const ParsedCertificate& x509) {
    SEALCORE_TRY(numbers, rsa_numbers(x509));
    return new_rsa_public_key(numbers.first, numbers.second);
}

Result<RsaPublicKey> new_rsa_public_key(ByteView n, ByteView e) {
    // Leading zero octets go first, so that sizes, parity and comparisons see magnitudes only. n
    // must be odd and larger than e. e must be odd, at least 2 and at most 33 bits long. So 65537
    // (0x01 0x00 0x01, 17 bits) passes, 1 fails as too small and an even exponent fails as
    // invalid.
    n = ossl::strip_zeros(n);
    e = ossl::strip_zeros(e);
    if (ossl::bit_length(n) > 4096) return fail("modulus too large");
    if (e.size() > 8) return fail("public exponent too large");
    if (ossl::compare(e, n) >= 0 || n.empty() || !(n.back() & 1)) return fail("invalid modulus");
    if (e.empty() || !(e.back() & 1)) return fail("invalid exponent");
    if (ossl::compare(e, std::array<std::uint8_t, 1>{2}) < 0) return fail("public exponent too small");
    if (ossl::bit_length(e) > 33) return fail("public exponent too large");

    const ossl::Component parts[] = {{OSSL_PKEY_PARAM_RSA_N, n}, {OSSL_PKEY_PARAM_RSA_E, e}};
    auto key = ossl::rsa_key<RsaPublicKey>(parts, false);
    if (!key) return fail("failed to build the RSA public key");
    return std::move(*key);
}

CertificateAuthority certificate_authority(const ParsedCertificate& x509) {
    static constexpr std::pair<std::string_view, AuthorityMember> kNames[] = {
        {"serpro", AuthorityMember::Serpro}, {"certisign", AuthorityMember::Certisign},
        {"serasa", AuthorityMember::Serasa}, {"caixa", AuthorityMember::Caixa},
        {"valid", AuthorityMember::Valid},   {"soluti", AuthorityMember::Soluti},
    };
    // A missing or undecodable commonName falls to other(0). Otherwise the fragments, all lower
    // case, are searched for in table order, and the first one found anywhere in the folded name
    // wins. A name holding two fragments therefore maps to the earlier entry.
    const auto cn = folded_common_name(x509.issuer);
    if (cn) {
        for (const auto& [name, member] : kNames)
            if (cn->find(name) != std::string::npos) return CertificateAuthority{member};
    }
    return CertificateAuthority::other(0);
}

Result<SerialField> certificate_serial(const ParsedCertificate& x509) {
    const ByteView serial = x509.serial;
    // Up to 32 octets are right-aligned into a zeroed array, and only its last 16 octets are
    // written out as upper-case hex. Example: serial {0x01, 0xAB} lands in octets[30] and
    // octets[31], giving 28 '0' characters followed by 01AB.
    if (serial.size() > 32) return fail("Número de série do certificado com mais de 32 bytes");
    std::array<std::uint8_t, 32> octets{};
    std::copy(serial.begin(), serial.end(), octets.end() - static_cast<std::ptrdiff_t>(serial.size()));
    static constexpr char kHex[] = "0123456789ABCDEF";
    SerialField field;
    for (std::size_t i = 0; i < 16; ++i) {
        field[2 * i] = static_cast<std::uint8_t>(kHex[octets[16 + i] >> 4]);
        field[2 * i + 1] = static_cast<std::uint8_t>(kHex[octets[16 + i] & 0x0F]);
    }
    return field;
}

Result<Certificate> load_certificate(ByteView pem) {
    auto x509 = parse_certificate(pem);
    if (!x509) return fail("Certificado inválido: ", x509.error());
    Certificate cert;
    // key_type_of reads the certificate through the pointer before that pointer is moved into
    // cert. The move leaves the ParsedCertificate in place, so its views stay valid.
    auto type = key_type_of(**x509, cert.public_key);
    if (!type) return fail("Falha no tipo da chave do certificado: ", type.error());
    cert.x509 = std::move(*x509);
    cert.key_type = *type;
    return cert;
}

}  // namespace sealcore
