/*
 * Protects a content. It loads the source certificate and key and the destination certificate,
 * turns the cursor's remaining UTF-8 into UTF-16BE unless the encoder is plain, and gzips it into
 * one buffer that keeps the header's 588 bytes free in front. It takes the SHA-256 digest of that
 * content, then encrypts it in place with a fresh AES-256-GCM key whose material is wrapped for
 * the destination's RSA key. It signs the digest, writes the header into the front space, and
 * hands the buffer to the sink from offset 0.
 */
#include <algorithm>
#include <cstring>

#include "sealcore/actions.hpp"
#include "sealcore/aes256.hpp"
#include "sealcore/cert.hpp"
#include "sealcore/codecs.hpp"
#include "sealcore/key.hpp"
#include "sealcore/rsa.hpp"

namespace sealcore {

namespace {

constexpr std::string_view kSrcCert = "Falha no certificado da origem\n";
constexpr std::string_view kDstCert = "Falha no certificado do destino\n";

// Codes 0..7 name a member, kOther keeps t.kept, and any higher code derives the treatment from
// the compressor. For example, code 9 with compressor 1 gives Compress, and with compressor 0
// gives NotCompress.
SpecialTreatment treatment_for(const EncryptParams& params) {
    const TreatmentCode t = params.special_treatment;
    if (t.code < TreatmentCode::kOther) return SpecialTreatment(static_cast<TreatmentMember>(t.code));
    if (t.code == TreatmentCode::kOther) return SpecialTreatment::other(t.kept);
    // No treatment given: the compressor decides.
    return SpecialTreatment(params.compressor == compressors::kPlain ? TreatmentMember::NotCompress
                                                                     : TreatmentMember::Compress);
}

}  // namespace

Status encrypt(ByteView src_cert, ByteView src_key, ByteView dst_cert, const EncryptParams& params,
               InputCursor& file, ResultSink& result) {
    auto src = load_certificate(src_cert);
    if (!src) return fail(kSrcCert, src.error());
    auto key = load_private_key(src_key);
    if (!key) return fail("Falha na chave privada da origem\n", key.error());
    // Only the source key is checked against its certificate, since no destination key is given.
    if (params.verify_certs && !key_matches_certificate(*key, src->public_key))
        return fail("Chave privada da origem não coresponde ao seu certificado");
    auto dst = load_certificate(dst_cert);
    if (!dst) return fail(kDstCert, dst.error());

    // Each stage's output replaces its input; the plain stages would only copy.
    Bytes data = file.take_remaining();
    // Any encoder value but kPlain chooses UTF-16BE, as the codec constants say.
    if (params.encoder != encoders::kPlain) {
        auto encoded = Utf16BeEncoder().encode(data);
        if (!encoded) return fail("Falha no encode dos dados UTF-8\n", encoded.error());
        data = std::move(*encoded);
    }

    // The protected file is assembled in one buffer: header space, then the
    // payload. gzip writes its member straight into it, and the cipher then
    // works on the member in place.
    Bytes out;
    std::size_t body = data.size();
    const bool gzip = params.compressor != compressors::kPlain;
    if (gzip) {
        const std::size_t room = gzip_compress_bound(data.size());
        // header + room + tag must fit in size_t; a size that cannot is treated as running out of
        // memory.
        if (room > SIZE_MAX - kHeaderSize - kTagSize) throw std::bad_alloc();
        // Tag room is reserved even without encryption; the resize further down trims it.
        out.resize(kHeaderSize + room + kTagSize);
        auto compressed = gzip_compress_to(data, std::span(out).subspan(kHeaderSize, room));
        if (!compressed) return fail("Falha na compactação do arquivo\n", compressed.error());
        body = *compressed;
        // The encoded input is no longer needed once gzip's member lies in out.
        data = Bytes();
    } else {
        if (data.size() > SIZE_MAX - kHeaderSize - kTagSize) throw std::bad_alloc();
        out.resize(kHeaderSize + data.size() + (params.crypt ? kTagSize : 0));
    }
    // Every later resize of out keeps or shrinks its size, so a view into out stays valid.
    const ByteView compressed = gzip ? ByteView(out).subspan(kHeaderSize, body) : ByteView(data);

    // The signature covers the encoded and compressed content, never the
    // ciphertext: its digest is taken before the cipher overwrites it.
    const auto digest = sha256_of(compressed);

    Bytes wrapped;
    if (params.crypt) {
        constexpr std::string_view kCrypt = "Falha na criptografia do arquivo\n";
        auto cipher = aes256_generate();
        if (!cipher) return fail(kCrypt, cipher.error());
        out.resize(kHeaderSize + body + kTagSize);
        // With gzip the plaintext starts where the output span starts, which the cipher allows;
        // plain data lies in its own buffer.
        if (auto sealed = aes256_encrypt_to(*cipher, compressed, std::span(out).subspan(kHeaderSize)); !sealed)
            return fail(kCrypt, sealed.error());
        auto wrap = encrypt_key_material(dst->public_key, key_material(*cipher));
        if (!wrap) return fail("Falha na criptografia da chave simétrica\n", wrap.error());
        wrapped = std::move(*wrap);
    } else {
        out.resize(kHeaderSize + body);
        // The size check keeps memcpy away from data.data(), which may be null when data is empty.
        if (!gzip && body > 0) std::memcpy(out.data() + kHeaderSize, data.data(), body);
        // Without encryption the block still has 256 bytes, the only length c14_from_vec accepts.
        wrapped.assign(256, 0);
    }

    // The signature uses the digest taken before encryption overwrote the content.
    auto signature = sign_digest(*key, digest);
    if (!signature) return fail("Falha na assinatura dos dados\n", signature.error());

    SecurityHeader h;
    h.C04 = treatment_for(params);
    h.C06 = dst->key_type;
    h.C07 = KeyType(KeyTypeMember::Rsa2048);
    h.C08 = src->key_type;
    h.C10 = certificate_authority(*dst->x509);
    auto dst_serial = certificate_serial(*dst->x509);
    if (!dst_serial) return fail(kDstCert, dst_serial.error());
    h.C11 = *dst_serial;
    h.C12 = certificate_authority(*src->x509);
    auto src_serial = certificate_serial(*src->x509);
    if (!src_serial) return fail(kSrcCert, src_serial.error());
    h.C13 = *src_serial;

    auto c14 = c14_from_vec(wrapped);
    // The wrapped block has the destination key's modulus length k, so only a 2048-bit key gives
    // 256 bytes.
    if (!c14) return fail("Tamanho da chave simétrica incorreto");
    h.C14 = *c14;
    if (signature->size() != h.C15.size()) return fail("Tamanho da assinatura incorreto");
    std::copy(signature->begin(), signature->end(), h.C15.begin());

    write_header(h, std::span<std::uint8_t, kHeaderSize>(out.data(), kHeaderSize));
    result.take(std::move(out), 0);
    return {};
}

Result<Bytes> encrypt(ByteView src_cert, ByteView src_key, ByteView dst_cert, const EncryptParams& params,
                      InputCursor& file) {
    return BytesSink::collect([&](ResultSink& out) { return encrypt(src_cert, src_key, dst_cert, params, file, out); });
}

}  // namespace sealcore
