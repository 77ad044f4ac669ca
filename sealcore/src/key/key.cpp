#include "sealcore/key.hpp"

#include <cstring>

#include <openssl/core_names.h>

#include "der/der.hpp"
#include "ossl/ossl.hpp"
#include "ossl/pem.hpp"
#include "try.hpp"
#include "sealcore/codecs.hpp"

namespace sealcore {

namespace {

constexpr std::string_view kPkcs8Line = "-----BEGIN PRIVATE KEY-----";
constexpr std::string_view kPkcs1Line = "-----BEGIN RSA PRIVATE KEY-----";
constexpr std::uint8_t kRsaEncryption[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
constexpr std::uint8_t kRsaPss[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0A};

// Private-key operations are unbounded in cost with the modulus; OpenSSL
// refuses to use moduli above this size anyway.
constexpr std::size_t kMaxModulusBits = 16384;

struct Components {
    ByteView n, e, d, p, q, dp, dq, qinv;
};

// The PEM block of a text that must begin with `begin_line`. OpenSSL's PEM
// reader would skip a malformed BEGIN line and look further; here the first
// line must be the BEGIN line (trailing blanks aside, as that reader allows).
Result<std::unique_ptr<pem::Block>> read_block(std::string_view text, std::string_view begin_line) {
    std::size_t i = begin_line.size() - 1;  // the caller compared all but the last hyphen
    if (text.size() <= i || text[i] != '-') return fail("PEM: malformed BEGIN line");
    for (++i; i < text.size() && text[i] != '\n'; ++i)
        if (static_cast<unsigned char>(text[i]) > ' ') return fail("PEM: malformed BEGIN line");
    SEALCORE_TRY(block, pem::read_first({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
    if (block->has_headers) return fail("PEM: encrypted keys and PEM headers are not supported");
    return block;
}

// RSAPrivateKey (RFC 8017 A.1.2), two primes only. The integers are taken as
// unsigned magnitudes, as OpenSSL reads them.
Result<Components> read_rsa_private_key(ByteView der) {
    SEALCORE_TRY(seq, der::single(der, der::Sequence, "RSAPrivateKey"));
    der::Reader r(seq.content);
    SEALCORE_TRY(version, r.expect(der::Integer, "RSAPrivateKey version"));
    if (version.content.size() == 1 && version.content[0] == 1) return fail("multi-prime RSA keys are not supported");
    if (version.content.size() != 1 || version.content[0] != 0) return fail("unsupported RSAPrivateKey version");
    Components c;
    for (ByteView* part : {&c.n, &c.e, &c.d, &c.p, &c.q, &c.dp, &c.dq, &c.qinv}) {
        SEALCORE_TRY(i, r.expect(der::Integer, "RSAPrivateKey"));
        *part = i.content;
    }
    SEALCORE_CHECK(r.finish("RSAPrivateKey"));
    return c;
}

// PrivateKeyInfo / OneAsymmetricKey (RFC 5958) holding an rsaEncryption key.
Result<Components> read_private_key_info(ByteView der) {
    SEALCORE_TRY(seq, der::single(der, der::Sequence, "PrivateKeyInfo"));
    der::Reader r(seq.content);
    SEALCORE_TRY(version, r.expect(der::Integer, "PrivateKeyInfo version"));
    if (version.content.size() != 1 || version.content[0] > 1) return fail("unsupported PrivateKeyInfo version");
    SEALCORE_TRY(alg, r.expect(der::Sequence, "privateKeyAlgorithm"));
    der::Reader a(alg.content);
    SEALCORE_TRY(oid, a.expect(der::Oid, "privateKeyAlgorithm"));
    if (der::is_oid(oid, kRsaPss)) return fail("RSA-PSS keys are not supported");
    if (!der::is_oid(oid, kRsaEncryption)) return fail("not an RSA key");
    if (!a.empty()) {
        SEALCORE_TRY(params, a.next());
        if (params.tag != der::Null || !params.content.empty())
            return fail("DER: privateKeyAlgorithm: unexpected parameters");
    }
    SEALCORE_CHECK(a.finish("privateKeyAlgorithm"));
    SEALCORE_TRY(key, r.expect(der::OctetString, "privateKey"));
    SEALCORE_TRY(attributes, r.optional(der::context(0, true)));
    (void)attributes;
    SEALCORE_TRY(public_key, r.optional(der::context(1, false)));
    (void)public_key;
    SEALCORE_CHECK(r.finish("PrivateKeyInfo"));
    return read_rsa_private_key(key.content);
}

// The algebra that ties the components together, without primality tests:
// n = pq, de = 1 mod (p-1) and mod (q-1), dP and dQ are d reduced, and
// qInv q = 1 mod p. Texts as OpenSSL's key check words them.
Status check_consistency(const Components& c) {
    if (ossl::bit_length(c.n) > kMaxModulusBits) return fail("modulus too large");
    // Every component of a real key is below n; larger ones would only make
    // the arithmetic below arbitrarily slow.
    const std::size_t k = ossl::strip_zeros(c.n).size();
    for (ByteView part : {c.e, c.d, c.p, c.q, c.dp, c.dq, c.qinv})
        if (ossl::strip_zeros(part).size() > k) return fail("RSA key component larger than the modulus");
    const ossl::ClearErrorOnReturn clear_errors;
    ossl::BnCtx ctx(BN_CTX_new());
    ossl::Bn n = ossl::to_bn(c.n), e = ossl::to_bn(c.e);
    ossl::SecretBn d(ossl::to_bn(c.d).release()), p(ossl::to_bn(c.p).release()), q(ossl::to_bn(c.q).release()),
        dp(ossl::to_bn(c.dp).release()), dq(ossl::to_bn(c.dq).release()), qinv(ossl::to_bn(c.qinv).release());
    ossl::SecretBn t(BN_new()), pm1(BN_new()), qm1(BN_new());
    if (!ctx || !n || !e || !d || !p || !q || !dp || !dq || !qinv || !t || !pm1 || !qm1) throw std::bad_alloc();
    if (!BN_is_odd(e.get()) || BN_is_one(e.get())) return fail("bad e value");
    if (BN_cmp(p.get(), BN_value_one()) <= 0 || BN_cmp(q.get(), BN_value_one()) <= 0) return fail("invalid prime");

    bool ok = BN_mul(t.get(), p.get(), q.get(), ctx.get()) == 1;
    if (ok && BN_cmp(t.get(), n.get()) != 0) return fail("n does not equal p q");
    ok = ok && BN_sub(pm1.get(), p.get(), BN_value_one()) && BN_sub(qm1.get(), q.get(), BN_value_one());
    for (BIGNUM* m : {pm1.get(), qm1.get()}) {
        ok = ok && BN_mod_mul(t.get(), d.get(), e.get(), m, ctx.get());
        if (ok && !BN_is_one(t.get())) return fail("d e not congruent to 1");
    }
    ok = ok && BN_mod(t.get(), d.get(), pm1.get(), ctx.get());
    if (ok && BN_cmp(t.get(), dp.get()) != 0) return fail("dmp1 not congruent to d");
    ok = ok && BN_mod(t.get(), d.get(), qm1.get(), ctx.get());
    if (ok && BN_cmp(t.get(), dq.get()) != 0) return fail("dmq1 not congruent to d");
    ok = ok && BN_mod_mul(t.get(), qinv.get(), q.get(), p.get(), ctx.get());
    if (ok && (!BN_is_one(t.get()) || BN_cmp(qinv.get(), p.get()) >= 0)) return fail("iqmp not inverse of q");
    if (!ok) return fail("RSA key check failed");
    return {};
}

Result<RsaPrivateKey> build_key(const Components& c) {
    SEALCORE_CHECK(check_consistency(c));
    const ossl::Component parts[] = {
        {OSSL_PKEY_PARAM_RSA_N, c.n},          {OSSL_PKEY_PARAM_RSA_E, c.e},
        {OSSL_PKEY_PARAM_RSA_D, c.d},          {OSSL_PKEY_PARAM_RSA_FACTOR1, c.p},
        {OSSL_PKEY_PARAM_RSA_FACTOR2, c.q},    {OSSL_PKEY_PARAM_RSA_EXPONENT1, c.dp},
        {OSSL_PKEY_PARAM_RSA_EXPONENT2, c.dq}, {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, c.qinv},
    };
    auto key = ossl::rsa_key<RsaPrivateKey>(parts, true);
    if (!key) return fail("failed to build the RSA private key");
    return std::move(*key);
}

Result<RsaPrivateKey> decode(std::string_view text, std::string_view begin_line, bool pkcs8) {
    SEALCORE_TRY(block, read_block(text, begin_line));
    SEALCORE_TRY(components, pkcs8 ? read_private_key_info(block->der.view()) : read_rsa_private_key(block->der.view()));
    return build_key(components);
}

bool starts_with_prefix(std::string_view text, std::string_view begin_line) {
    // The boundary prefix is the BEGIN line without its fifth closing hyphen.
    const std::string_view prefix = begin_line.substr(0, begin_line.size() - 1);
    return text.size() >= prefix.size() && std::memcmp(text.data(), prefix.data(), prefix.size()) == 0;
}

}  // namespace

Result<RsaPrivateKey> parse_private_key_pem(std::string_view text) {
    if (starts_with_prefix(text, kPkcs8Line)) {
        auto key = decode(text, kPkcs8Line, true);
        if (!key) return fail("Falha ao ler chave no formato PKCS#8: ", key.error());
        return key;
    }
    if (starts_with_prefix(text, kPkcs1Line)) {
        auto key = decode(text, kPkcs1Line, false);
        if (!key) return fail("Falha ao ler chave no formato PKCS#1: ", key.error());
        return key;
    }
    return fail("Formato da chave RSA não reconhecido");
}

Result<RsaPrivateKey> load_private_key(ByteView pem) {
    if (auto bad = utf8_error(pem)) return fail("Chave não está em UTF-8: ", *bad);
    auto key = parse_private_key_pem({reinterpret_cast<const char*>(pem.data()), pem.size()});
    if (!key) return fail("Chave inválida: ", key.error());
    return key;
}

bool key_matches_certificate(const RsaPrivateKey& key, const RsaPublicKey& public_key) {
    return key.n == public_key.n && key.e == public_key.e;
}

}  // namespace sealcore
