// Loading X.509 certificates from PEM and the values the header records for
// each party: key type, issuer authority and serial field.
#pragma once

#include <memory>
#include <vector>

#include "sealcore/handles.hpp"
#include "sealcore/header.hpp"
#include "sealcore/types.hpp"

namespace sealcore {

// What every loaded RSA key holds. k is the modulus length in whole bytes.
struct RsaKey {
    PkeyPtr pkey;
    std::size_t k = 0;
    // n and e, big-endian without leading zero octets.
    std::vector<std::uint8_t> n, e;
};

// An RSA public key (modulus at most 4096 bits).
struct RsaPublicKey : RsaKey {};

// A parsed X.509 certificate as the certificate reader holds it. Defined by
// the certificate unit (src/cert).
struct ParsedCertificate;
void free_parsed_certificate(ParsedCertificate* p) noexcept;
using ParsedCertificatePtr = std::unique_ptr<ParsedCertificate, Free<free_parsed_certificate>>;

struct Certificate {
    ParsedCertificatePtr x509;
    KeyType key_type{KeyTypeMember::Other};
    RsaPublicKey public_key;
};

Result<Certificate> load_certificate(ByteView pem);

Result<ParsedCertificatePtr> parse_certificate(ByteView pem);
Result<RsaPublicKey> certificate_public_key(const ParsedCertificate& x509);
// n and e as big-endian unsigned byte strings.
Result<RsaPublicKey> new_rsa_public_key(ByteView n, ByteView e);
CertificateAuthority certificate_authority(const ParsedCertificate& x509);
// Fails only for a serial number of more than 32 content octets.
Result<SerialField> certificate_serial(const ParsedCertificate& x509);

}  // namespace sealcore
