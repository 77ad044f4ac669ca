// RSASSA-PKCS1-v1_5/SHA-256 signatures and RSAES-PKCS1-v1_5 key transport.
#pragma once

#include "sealcore/key.hpp"

namespace sealcore {

// k bytes. Fails only when the key cannot sign (k < 62) or the RSA
// implementation itself fails.
Result<Bytes> sign_data(const RsaPrivateKey& key, ByteView data);
Status verify_signature(const RsaPublicKey& key, ByteView data, ByteView signature);
Result<Bytes> encrypt_key_material(const RsaPublicKey& key, ByteView message);
Result<Bytes> decrypt_key_material(const RsaPrivateKey& key, ByteView block);

}  // namespace sealcore
