#include "sealcore/rsa.hpp"

#include <cstring>

#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include "ossl/ossl.hpp"
#include "random.hpp"

namespace sealcore {

namespace {

constexpr std::string_view kVerificationFailure = "Assinatura inválida: signature error: verification error";

// DigestInfo for SHA-256 up to the digest (RFC 8017 section 9.2, note 1).
constexpr std::uint8_t kSha256Info[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                        0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
constexpr std::size_t kDigestSize = 32;
constexpr std::size_t kInfoSize = sizeof(kSha256Info) + kDigestSize;  // T, 51 bytes
constexpr std::size_t kMinSigningOctets = kInfoSize + 11;             // 62

bool sha256(ByteView data, std::uint8_t* digest) {
    const ossl::ClearErrorOnReturn clear_errors;
    return EVP_Digest(data.data(), data.size(), digest, nullptr, EVP_sha256(), nullptr) == 1;
}

// x^e mod n for a k-byte block x < n, written as k bytes.
bool public_operation(const RsaPublicKey& key, ByteView x, std::uint8_t* out) {
    const ossl::ClearErrorOnReturn clear_errors;
    ossl::PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.pkey.get(), nullptr));
    std::size_t out_len = key.k;
    return ctx && EVP_PKEY_encrypt_init(ctx.get()) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) > 0 &&
           EVP_PKEY_encrypt(ctx.get(), out, &out_len, x.data(), x.size()) > 0 && out_len == key.k;
}

// A sound source needs about one redraw for a whole padding string; one
// that keeps giving zeros is broken, and would otherwise hold the call forever.
constexpr int kMaxRedraws = 256;

// Random octets, none of them zero: zeros are drawn again.
bool nonzero_random(std::uint8_t* out, std::size_t n) {
    if (!os_random(out, n)) return false;
    SecretBytes spare(64);
    std::size_t left = 0;
    int redraws = 0;
    for (std::size_t i = 0; i < n; ++i) {
        while (out[i] == 0) {
            if (left == 0) {
                if (++redraws > kMaxRedraws || !os_random(spare.data(), spare.size())) return false;
                left = spare.size();
            }
            out[i] = spare[--left];
        }
    }
    return true;
}

}  // namespace

std::optional<Sha256Digest> sha256_of(ByteView data) {
    Sha256Digest digest;
    if (!sha256(data, digest.data())) return std::nullopt;
    return digest;
}

Result<Bytes> sign_digest(const RsaPrivateKey& key, const std::optional<Sha256Digest>& digest) {
    if (key.k < kMinSigningOctets) return fail("Chave privada pequena demais para assinar: módulo com menos de 62 bytes");
    if (!digest) return fail("Falha no cálculo do SHA-256");
    Bytes signature(key.k);
    std::size_t length = signature.size();
    const ossl::ClearErrorOnReturn clear_errors;
    ossl::PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.pkey.get(), nullptr));
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) <= 0 ||
        EVP_PKEY_sign(ctx.get(), signature.data(), &length, digest->data(), digest->size()) <= 0 || length != key.k)
        return fail("Falha na assinatura RSA");
    return signature;
}

Result<Bytes> sign_data(const RsaPrivateKey& key, ByteView data) {
    if (key.k < kMinSigningOctets) return sign_digest(key, std::nullopt);
    return sign_digest(key, sha256_of(data));
}

Status verify_signature(const RsaPublicKey& key, ByteView data, ByteView signature) {
    // EM = 00 01 FF..FF 00 T, compared whole: no parsing of what the key gives back.
    if (signature.size() != key.k || key.k < kMinSigningOctets || ossl::compare(signature, key.n) >= 0)
        return fail(std::string(kVerificationFailure));
    std::vector<std::uint8_t> expected(key.k), recovered(key.k);
    expected[0] = 0x00;
    expected[1] = 0x01;
    const std::size_t ps = key.k - 3 - kInfoSize;
    std::memset(expected.data() + 2, 0xFF, ps);
    expected[2 + ps] = 0x00;
    std::uint8_t* info = expected.data() + 3 + ps;
    std::memcpy(info, kSha256Info, sizeof kSha256Info);
    std::uint8_t digest[kDigestSize];
    if (!sha256(data, digest)) return fail(std::string(kVerificationFailure));
    std::memcpy(info + sizeof kSha256Info, digest, kDigestSize);
    if (!public_operation(key, signature, recovered.data()) ||
        CRYPTO_memcmp(recovered.data(), expected.data(), key.k) != 0)
        return fail(std::string(kVerificationFailure));
    return {};
}

Result<Bytes> encrypt_key_material(const RsaPublicKey& key, ByteView message) {
    if (key.k < 11 || message.size() > key.k - 11) return fail("message too long");
    // EM = 00 02 PS 00 M, PS of nonzero random octets.
    SecretBytes em(key.k);
    const std::size_t ps = key.k - 3 - message.size();
    em[0] = 0x00;
    em[1] = 0x02;
    if (!nonzero_random(em.data() + 2, ps)) return fail("Falha na fonte de números aleatórios do sistema");
    em[2 + ps] = 0x00;
    if (!message.empty()) std::memcpy(em.data() + 3 + ps, message.data(), message.size());
    Bytes block(key.k);
    if (!public_operation(key, em, block.data())) return fail("encryption error");
    return block;
}

Result<SecretBytes> decrypt_key_material(const RsaPrivateKey& key, ByteView block) {
    // The block is a number whatever its length: leading zero octets go.
    const ByteView c = ossl::strip_zeros(block);
    if (key.k < 11 || c.size() > key.k) return fail(std::string(kDecryptionError));
    std::vector<std::uint8_t> padded(key.k, 0);
    if (!c.empty()) std::memcpy(padded.data() + (key.k - c.size()), c.data(), c.size());
    if (ossl::compare(padded, key.n) >= 0) return fail(std::string(kDecryptionError));

    SecretBytes message(key.k);
    std::size_t length = message.size();
    const ossl::ClearErrorOnReturn clear_errors;
    ossl::PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.pkey.get(), nullptr));
    bool ok = ctx && EVP_PKEY_decrypt_init(ctx.get()) > 0 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) > 0;
#ifdef OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION
    // Where OpenSSL answers bad padding with a synthetic message, ask for the error.
    if (ok) {
        unsigned int implicit = 0;
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_uint(OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION, &implicit),
            OSSL_PARAM_construct_end(),
        };
        ok = EVP_PKEY_CTX_set_params(ctx.get(), params) > 0;
    }
#endif
    ok = ok && EVP_PKEY_decrypt(ctx.get(), message.data(), &length, padded.data(), padded.size()) > 0;
    if (!ok) return fail(std::string(kDecryptionError));
    message.resize(length);
    return message;
}

}  // namespace sealcore
