#include <new>
#include <span>

#include "sealcore/actions.hpp"
#include "sealcore/aes256.hpp"
#include "sealcore/cert.hpp"
#include "sealcore/codecs.hpp"
#include "sealcore/key.hpp"
#include "sealcore/rsa.hpp"
#include "try.hpp"

namespace sealcore {

namespace {

constexpr std::string_view kSrcCert = "Falha no certificado da origem\n";
constexpr std::string_view kDstCert = "Falha no certificado do destino\n";

// The six comparisons of the certificates with the header; the first
// mismatch wins.
Status check_certificates(const Certificate& src, const Certificate& dst, const SecurityHeader& h) {
    auto src_serial = certificate_serial(*src.x509);
    if (!src_serial) return fail(kSrcCert, src_serial.error());
    if (*src_serial != h.C13) return fail("Certificado da origem não coincide");
    if (certificate_authority(*src.x509) != h.C12) return fail("Emissor do certificado da origem não coincide");
    if (src.key_type != h.C08) return fail("Tipo da chave do certificado da origem não coincide");

    auto dst_serial = certificate_serial(*dst.x509);
    if (!dst_serial) return fail(kDstCert, dst_serial.error());
    if (*dst_serial != h.C11) return fail("Certificado do destino não coincide");
    if (certificate_authority(*dst.x509) != h.C10) return fail("Emissor do certificado do destino não coincide");
    if (dst.key_type != h.C06) return fail("Tipo da chave do certificado do destino não coincide");
    return {};
}

}  // namespace

Status decrypt(ByteView src_cert, ByteView dst_cert, ByteView dst_key, const DecryptParams& params,
               InputCursor& file, ResultSink& out) {
    auto src = load_certificate(src_cert);
    if (!src) return fail(kSrcCert, src.error());
    auto dst = load_certificate(dst_cert);
    if (!dst) return fail(kDstCert, dst.error());
    auto key = load_private_key(dst_key);
    if (!key) return fail("Falha na chave privada do destino\n", key.error());
    if (params.verify_certs && !key_matches_certificate(*key, dst->public_key))
        return fail("Chave privada do destino não coresponde ao seu certificado");

    auto header = read_header(file);
    if (!header) return fail("Falha na leitura do cabelho de segurança\n", header.error());
    if (params.verify_header) {
        if (auto invalid = validate_header(*header)) return fail("Cabeçalho de segurança inválido\n", *invalid);
    }
    if (params.verify_certs) SEALCORE_CHECK(check_certificates(*src, *dst, *header));

    // The payload stays where it lies in the cursor's buffer, from `start` to
    // `end`: decryption works in place, and the later stages read it there.
    std::size_t start = file.size() - file.remaining().size();
    Bytes buffer = file.release();
    std::size_t end = buffer.size();
    auto payload = [&] { return ByteView(buffer).subspan(start, end - start); };

    if (header->C14) {
        constexpr std::string_view kUnwrap = "Falha ao descriptografar chave simétrica\n";
        auto material = decrypt_key_material(*key, *header->C14);
        if (!material) return fail(kUnwrap, material.error());
        // Too little key material reads as bad padding: a text of its own
        // would tell the sender where the padding of a sound block ended.
        if (material->size() < kKeyMaterialSize) return fail(kUnwrap, std::string(kDecryptionError));
        auto cipher = aes256_from_key_material(*material);
        if (!cipher) return fail(kUnwrap, cipher.error());
        if (auto opened = aes256_decrypt_in_place(*cipher, std::span(buffer).subspan(start)); !opened)
            return fail("Falha ao descriptografar os dados\n", opened.error());
        end -= kTagSize;
    }

    if (params.verify_sign) {
        if (auto verified = verify_signature(src->public_key, payload(), header->C15); !verified)
            return fail("Assinatura dos dados inválida\n", verified.error());
    }

    buffer.resize(end);
    if (!params.decompress) {
        out.take(std::move(buffer), start);
        return {};
    }

    // The last stage writes into the result's room. A payload that gunzips
    // inflates there, and its text then takes the units' place in that room;
    // any other payload is read where it lies.
    constexpr std::string_view kDecode = "Falha no decode dos dados\n";
    const TreatmentMember treatment = header->C04.member();
    const bool inflating = treatment == TreatmentMember::Compress || treatment == TreatmentMember::CompressWithoutCrypt;
    if (const auto inflated = inflating ? decompress_or_keep(payload(), out) : std::nullopt) {
        buffer = Bytes();
        std::size_t size = *inflated;
        if (params.decode) {
            auto decoded = utf16be_decode_in_place(out, size);
            if (!decoded) return fail(kDecode, decoded.error());
            size = *decoded;
        }
        out.resize(size);
        return {};
    }
    if (params.decode) {
        // Room for the most that the units can give; the result then shrinks
        // to the text.
        const std::size_t units = (end - start) / 2;
        if (units > SIZE_MAX / 3) throw std::bad_alloc();
        auto decoded = utf16be_decode_to(payload(), out.reserve(3 * units).data());
        if (!decoded) return fail(kDecode, decoded.error());
        out.resize(*decoded);
        return {};
    }
    out.take(std::move(buffer), start);
    return {};
}

Result<Bytes> decrypt(ByteView src_cert, ByteView dst_cert, ByteView dst_key, const DecryptParams& params,
                      InputCursor& file) {
    return BytesSink::collect([&](ResultSink& out) { return decrypt(src_cert, dst_cert, dst_key, params, file, out); });
}

}  // namespace sealcore
