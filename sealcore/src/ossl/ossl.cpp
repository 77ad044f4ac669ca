#include "ossl/ossl.hpp"

#include <bit>

#include <openssl/core_names.h>
#include <openssl/params.h>

namespace sealcore {

void free_pkey(EVP_PKEY* key) noexcept { EVP_PKEY_free(key); }

void free_cipher_ctx(EVP_CIPHER_CTX* ctx) noexcept { EVP_CIPHER_CTX_free(ctx); }

namespace ossl {

PkeyPtr rsa_from_components(std::span<const Component> parts, bool private_key) {
    const ClearErrorOnReturn clear_errors;
    // OSSL_PARAM numbers are native-endian; one scratch area, wiped when it
    // goes, holds them all, which spares the BIGNUM round trip of a param builder.
    std::size_t total = 0;
    for (const Component& c : parts) total += strip_zeros(c.value).size() + 1;
    SecretBytes scratch(total);
    std::vector<OSSL_PARAM> params;
    params.reserve(parts.size() + 1);
    unsigned char* out = scratch.data();
    for (const Component& c : parts) {
        ByteView v = strip_zeros(c.value);
        std::size_t n = v.empty() ? 1 : v.size();
        if (v.empty()) {
            out[0] = 0;
        } else if constexpr (std::endian::native == std::endian::little) {
            for (std::size_t i = 0; i < n; ++i) out[i] = v[n - 1 - i];
        } else {
            std::memcpy(out, v.data(), n);
        }
        params.push_back(OSSL_PARAM_construct_BN(c.name, out, n));
        out += n;
    }
    params.push_back(OSSL_PARAM_construct_end());

    EVP_PKEY* made = nullptr;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    const int selection = private_key ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
    const bool ok = ctx && EVP_PKEY_fromdata_init(ctx.get()) > 0 &&
                    EVP_PKEY_fromdata(ctx.get(), &made, selection, params.data()) > 0;
    PkeyPtr pkey(made);
    if (!ok) pkey.reset();
    return pkey;
}

}  // namespace ossl
}  // namespace sealcore
