// Small RAII and number helpers around OpenSSL, private to the engine.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "sealcore/handles.hpp"
#include "sealcore/types.hpp"

namespace sealcore::ossl {

using Bio = std::unique_ptr<BIO, Free<BIO_free>>;
using Bn = std::unique_ptr<BIGNUM, Free<BN_free>>;
using SecretBn = std::unique_ptr<BIGNUM, Free<BN_clear_free>>;
using BnCtx = std::unique_ptr<BN_CTX, Free<BN_CTX_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Free<EVP_PKEY_CTX_free>>;

// Bytes that OpenSSL allocated, wiped when released.
struct OsslBytes {
    unsigned char* data = nullptr;
    long size = 0;
    OsslBytes() = default;
    OsslBytes(const OsslBytes&) = delete;
    OsslBytes& operator=(const OsslBytes&) = delete;
    ~OsslBytes() {
        if (data) OPENSSL_clear_free(data, static_cast<std::size_t>(size));
    }
    ByteView view() const noexcept { return {data, static_cast<std::size_t>(size)}; }
};

// OpenSSL queues its errors per thread and leaves them to the caller: a
// queue left behind would be read as the cause of a later failure, here or
// in the host process. Each function that calls into OpenSSL holds one of
// these, declared before the handles it frees, so that the queue is empty
// when the function returns or throws, whatever the path.
class ClearErrorOnReturn {
public:
    ClearErrorOnReturn() = default;
    ClearErrorOnReturn(const ClearErrorOnReturn&) = delete;
    ClearErrorOnReturn& operator=(const ClearErrorOnReturn&) = delete;
    ~ClearErrorOnReturn() { ERR_clear_error(); }
};

// A big-endian unsigned number without its leading zero octets.
inline ByteView strip_zeros(ByteView v) noexcept {
    std::size_t i = 0;
    while (i < v.size() && v[i] == 0) ++i;
    return v.subspan(i);
}

// Bit length of a big-endian unsigned number.
inline std::size_t bit_length(ByteView v) noexcept {
    v = strip_zeros(v);
    if (v.empty()) return 0;
    return (v.size() - 1) * 8 + static_cast<std::size_t>(std::bit_width(static_cast<unsigned>(v[0])));
}

// Compares two big-endian unsigned numbers: <0, 0 or >0.
inline int compare(ByteView a, ByteView b) noexcept {
    a = strip_zeros(a);
    b = strip_zeros(b);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    if (a.empty()) return 0;
    return std::memcmp(a.data(), b.data(), a.size());
}

inline Bn to_bn(ByteView v) { return Bn(BN_bin2bn(v.data(), static_cast<int>(v.size()), nullptr)); }

// Builds an RSA EVP_PKEY from big-endian components, given as OSSL_PKEY_PARAM
// names and values (n and e for a public key; all eight for a private key);
// null when OpenSSL refuses them.
struct Component {
    const char* name;
    ByteView value;
};
PkeyPtr rsa_from_components(std::span<const Component> parts, bool private_key);

// A key record (RsaPublicKey or RsaPrivateKey) from components whose first
// two are n and e; none when OpenSSL refuses them.
template <class Key>
std::optional<Key> rsa_key(std::span<const Component> parts, bool private_key) {
    Key key;
    key.pkey = rsa_from_components(parts, private_key);
    if (!key.pkey) return std::nullopt;
    const ByteView n = strip_zeros(parts[0].value), e = strip_zeros(parts[1].value);
    key.k = n.size();
    key.n.assign(n.begin(), n.end());
    key.e.assign(e.begin(), e.end());
    return key;
}

}  // namespace sealcore::ossl
