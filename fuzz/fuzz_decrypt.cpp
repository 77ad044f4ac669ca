// The whole decrypt pipeline with the fixture parties (sender signs, the
// recipient's key opens), the fuzzer mutating the protected file. The first
// byte's low five bits are the options (decompress, decode, verify_header,
// verify_certs, verify_sign from bit 0 up); the rest is the file. Oracles:
// every failure carries one of the pipeline's own lines; a decoded result is
// UTF-8; what opens with checks on opens to the same bytes with them off;
// OpenSSL's error queue is left empty.
#include <string>
#include <string_view>

#include "common.hpp"
#include "sealcore/actions.hpp"
#include "sealcore/codecs.hpp"

using namespace sealcore;

namespace {

struct Parties {
    std::vector<std::uint8_t> src_cert = fuzz::fixture("sender.crt");
    std::vector<std::uint8_t> dst_cert = fuzz::fixture("recipient.crt");
    std::vector<std::uint8_t> dst_key = fuzz::fixture("recipient.key");
};

const Parties& parties() {
    static const Parties p;
    return p;
}

constexpr std::string_view kLines[] = {
    "Falha na leitura do cabelho de segurança\n",
    "Cabeçalho de segurança inválido\n",
    "Certificado da origem não coincide",
    "Emissor do certificado da origem não coincide",
    "Tipo da chave do certificado da origem não coincide",
    "Certificado do destino não coincide",
    "Emissor do certificado do destino não coincide",
    "Tipo da chave do certificado do destino não coincide",
    "Falha ao descriptografar chave simétrica\n",
    "Falha ao descriptografar os dados\n",
    "Assinatura dos dados inválida\n",
    "Falha no decode dos dados\n",
};

Result<Bytes> open(ByteView file, const DecryptParams& params) {
    const Parties& p = parties();
    InputCursor cursor(fuzz::to_bytes(file));
    auto out = decrypt(p.src_cert, p.dst_cert, p.dst_key, params, cursor);
    fuzz::check_error_queue_empty();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t flags = data[0];
    DecryptParams params;
    params.decompress = flags & 1;
    params.decode = flags & 2;
    params.verify_header = flags & 4;
    params.verify_certs = flags & 8;
    params.verify_sign = flags & 16;
    const ByteView file(data + 1, size - 1);

    auto out = open(file, params);
    if (!out) {
        bool known = false;
        for (std::string_view line : kLines) known = known || out.error().starts_with(line);
        if (!known) {
            std::fprintf(stderr, "unexpected failure text: %s\n", out.error().c_str());
            std::abort();
        }
        return 0;
    }
    if (params.decompress && params.decode) FUZZ_CHECK(!utf8_error(*out));

    if (params.verify_header || params.verify_certs || params.verify_sign) {
        DecryptParams unchecked = params;
        unchecked.verify_header = unchecked.verify_certs = unchecked.verify_sign = false;
        auto plain = open(file, unchecked);
        FUZZ_CHECK(plain && *plain == *out);
    }
    return 0;
}
