// RSASSA-PKCS1-v1_5/SHA-256 signatures and RSAES-PKCS1-v1_5 key transport.
#pragma once

#include <array>
#include <optional>

#include "sealcore/key.hpp"

namespace sealcore {

// k bytes. Fails only when the key cannot sign (k < 62) or the RSA
// implementation itself fails.
Result<Bytes> sign_data(const RsaPrivateKey& key, ByteView data);

// sign_data in two steps, for data that will not stay until the signing:
// the digest (none when it cannot be computed), then the signature over it,
// which fails as sign_data does.
using Sha256Digest = std::array<std::uint8_t, 32>;
std::optional<Sha256Digest> sha256_of(ByteView data);
Result<Bytes> sign_digest(const RsaPrivateKey& key, const std::optional<Sha256Digest>& digest);
Status verify_signature(const RsaPublicKey& key, ByteView data, ByteView signature);
Result<Bytes> encrypt_key_material(const RsaPublicKey& key, ByteView message);

// The one text of every unwrap failure, whatever its cause.
inline constexpr std::string_view kDecryptionError = "decryption error";
Result<SecretBytes> decrypt_key_material(const RsaPrivateKey& key, ByteView block);

}  // namespace sealcore
