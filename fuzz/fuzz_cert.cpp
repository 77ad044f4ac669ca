// The certificate loader on any bytes. The first byte picks the form: even,
// the rest is the PEM text itself; odd, the rest is DER that the harness
// frames as PEM, so that mutations reach the DER walker instead of dying in
// base64. Oracles: the documented failure prefixes, the loaded key's class
// and size limits, a well-formed serial field, a public key that works, and
// an OpenSSL error queue left empty.
#include <algorithm>
#include <string>

#include "common.hpp"
#include "sealcore/cert.hpp"
#include "sealcore/rsa.hpp"

using namespace sealcore;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ByteView rest(data + 1, size - 1);
    std::string framed;
    ByteView pem = rest;
    if (data[0] & 1) {
        framed = fuzz::pem_wrap("CERTIFICATE", rest);
        pem = fuzz::view(framed);
    }

    auto parsed = parse_certificate(pem);
    fuzz::check_error_queue_empty();
    auto cert = load_certificate(pem);
    fuzz::check_error_queue_empty();
    if (!parsed) FUZZ_CHECK(!cert);
    if (!cert) {
        FUZZ_CHECK(cert.error().starts_with("Certificado inválido: ") ||
                   cert.error().starts_with("Falha no tipo da chave do certificado: "));
        if (parsed) {
            // What parsed must fail only at the key.
            FUZZ_CHECK(cert.error().starts_with("Falha no tipo da chave do certificado: "));
            (void)certificate_authority(**parsed);
            (void)certificate_serial(**parsed);
        }
        return 0;
    }

    const KeyType type = cert->key_type;
    const std::size_t k = cert->public_key.k;
    FUZZ_CHECK(type.valid());
    FUZZ_CHECK(k > 64 && k <= 256);
    FUZZ_CHECK((type.member() == KeyTypeMember::Rsa1024) == (k <= 128));

    const CertificateAuthority authority = certificate_authority(*cert->x509);
    FUZZ_CHECK(authority.valid() ? authority.member() != AuthorityMember::Authority3 : authority.kept() == 0);

    auto serial = certificate_serial(*cert->x509);
    if (serial) {
        FUZZ_CHECK(std::all_of(serial->begin(), serial->end(),
                               [](std::uint8_t b) { return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'F'); }));
    } else {
        FUZZ_CHECK(!serial.error().empty());
    }

    // The key wraps 44 bytes into k bytes, and no k-byte block of ones is a
    // valid signature under it.
    const Bytes material(44, 0x5A);
    auto wrapped = encrypt_key_material(cert->public_key, material);
    FUZZ_CHECK(wrapped && wrapped->size() == k);
    FUZZ_CHECK(!verify_signature(cert->public_key, material, Bytes(k, 0x01)));
    fuzz::check_error_queue_empty();
    return 0;
}
