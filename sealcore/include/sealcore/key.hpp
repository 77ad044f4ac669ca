// Loading RSA private keys from PEM and matching them with certificates.
#pragma once

#include <string_view>

#include "sealcore/cert.hpp"

namespace sealcore {

// A loaded two-prime RSA private key; n and e are its public part.
struct RsaPrivateKey : RsaKey {};

Result<RsaPrivateKey> load_private_key(ByteView pem);
Result<RsaPrivateKey> parse_private_key_pem(std::string_view text);
bool key_matches_certificate(const RsaPrivateKey& key, const RsaPublicKey& public_key);

}  // namespace sealcore
