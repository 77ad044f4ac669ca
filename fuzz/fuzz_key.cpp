// The private-key loader on any bytes. The first byte picks the form: 0, the
// rest is the key text itself; 1 and 2, the rest is DER that the harness
// frames under the PKCS#8 or the PKCS#1 label, so that mutations reach the
// DER walker and the component checks. Oracles: the documented failure
// texts, a key that signs and unwraps without fault, and an OpenSSL error
// queue left empty.
#include <string>

#include "common.hpp"
#include "sealcore/codecs.hpp"
#include "sealcore/key.hpp"
#include "sealcore/rsa.hpp"

using namespace sealcore;

namespace {

const Certificate& sender_certificate() {
    static const Certificate cert = [] {
        const auto pem = fuzz::fixture("sender.crt");
        auto c = load_certificate(pem);
        FUZZ_CHECK(c.has_value());
        return std::move(*c);
    }();
    return cert;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ByteView rest(data + 1, size - 1);
    std::string framed;
    ByteView pem = rest;
    switch (data[0] % 3) {
        case 1:
            framed = fuzz::pem_wrap("PRIVATE KEY", rest);
            pem = fuzz::view(framed);
            break;
        case 2:
            framed = fuzz::pem_wrap("RSA PRIVATE KEY", rest);
            pem = fuzz::view(framed);
            break;
        default:
            break;
    }

    auto key = load_private_key(pem);
    fuzz::check_error_queue_empty();
    if (!key) {
        const std::string& e = key.error();
        if (utf8_error(pem)) {
            FUZZ_CHECK(e.starts_with("Chave não está em UTF-8: "));
        } else {
            FUZZ_CHECK(e == "Chave inválida: Formato da chave RSA não reconhecido" ||
                       e.starts_with("Chave inválida: Falha ao ler chave no formato PKCS#8: ") ||
                       e.starts_with("Chave inválida: Falha ao ler chave no formato PKCS#1: "));
        }
        return 0;
    }

    FUZZ_CHECK(key->k == key->n.size() && key->k > 0 && key->n[0] != 0);
    const Certificate& sender = sender_certificate();
    const bool same = key->n == sender.public_key.n && key->e == sender.public_key.e;
    FUZZ_CHECK(key_matches_certificate(*key, sender.public_key) == same);

    // Private-key work grows fast with the modulus; larger keys only load.
    if (key->k <= 512) {
        const std::uint8_t text[] = "conteúdo";
        auto signature = sign_data(*key, text);
        if (signature) FUZZ_CHECK(signature->size() == key->k);
        fuzz::check_error_queue_empty();
        auto material = decrypt_key_material(*key, Bytes(std::min<std::size_t>(key->k, 256), 0x42));
        if (material) FUZZ_CHECK(material->size() + 11 <= key->k);
        fuzz::check_error_queue_empty();
    }
    return 0;
}
