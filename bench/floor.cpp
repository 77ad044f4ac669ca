// The floor of the two pipelines, on warm buffers: see floor.hpp.

#include "floor.hpp"

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <sys/random.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "corpus.hpp"
#include "sealcore/actions.hpp"
#include "sealcore/aes256.hpp"
#include "sealcore/codecs.hpp"
#include "sealcore/header.hpp"

namespace bench {

using namespace sealcore;

// Reads the whole fixture file from SEALBOX_FIXTURES_DIR as bytes; a missing file throws.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(SEALBOX_FIXTURES_DIR) + "/" + name, std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + name);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

const Keys& keys() {
    // Built on the first call, which reads the four PEM fixtures through Keys' member
    // initializers; a missing one throws from here.
    static const Keys k;
    return k;
}

// Throws rather than exits, so the exported functions in floor_entry can catch the error and
// return -1.
void die(const std::string& what) { throw std::runtime_error(what); }

Bytes to_bytes(std::string_view s) {
    Bytes b;
    b.resize(s.size());
    // The guard skips memcpy when there is nothing to copy; for an empty view data() may be null.
    if (!s.empty()) std::memcpy(b.data(), s.data(), s.size());
    return b;
}

namespace {

void warm(Bytes& b, std::size_t n) {
    b.resize(n);
    std::memset(b.data(), 1, n);
}

}  // namespace

Sample::Sample(std::size_t n) {
    // Each stage is built from the one before: the text, its UTF-16 form, the gzip of that, and a
    // whole protected file from the engine. Any failure throws from the constructor.
    text = bench::corpus(n);
    auto encoded = Utf16BeEncoder().encode(as_view(text));
    if (!encoded) die(encoded.error());
    utf16 = std::move(*encoded);
    auto compressed = GzipCompressor().compress(utf16);
    if (!compressed) die(compressed.error());
    gz = std::move(*compressed);
    EncryptParams params;
    params.compressor = compressors::kGzip;
    InputCursor cursor(to_bytes(text));
    const Keys& k = keys();
    auto file = encrypt(as_view(k.sender_crt), as_view(k.sender_key), as_view(k.recipient_crt), params, cursor);
    if (!file) die(file.error());
    sealed = std::move(*file);
    // From the engine's allocator, so large ones sit on huge pages as the
    // engine's do, and touched once here, so the floor never pays for a
    // fresh page.
    warm(w_utf16, 2 * n + 64);
    // Sizes with 64 bytes of slack: n UTF-8 bytes give at most 2n bytes of UTF-16, so w_utf16 and
    // w_inflated take 2n. w_gz takes libdeflate's bound for 2n input, and w_ct that plus the tag,
    // which floor_protect writes after the ciphertext. 2n UTF-16 bytes are n units of up to 3
    // UTF-8 bytes each, so w_utf8 takes 3n.
    warm(w_gz, libdeflate_gzip_compress_bound(nullptr, 2 * n) + 64);
    warm(w_ct, w_gz.size() + kTagSize);
    warm(w_inflated, 2 * n + 64);
    warm(w_utf8, 3 * n + 64);
}

Sample& sample(std::size_t n) {
    // One Sample per size, built on the first request and kept for the whole process; unique_ptr
    // keeps each Sample at a fixed address, so returned references stay valid as the map grows.
    static std::map<std::size_t, std::unique_ptr<Sample>> samples;
    auto& s = samples[n];
    if (!s) s = std::make_unique<Sample>(n);
    return *s;
}

// ---------------------------------------------------------------- the floor

namespace {

struct PemDer {
    // Owns the DER buffer that PEM_read_bio allocates; the destructor wipes and frees it, also
    // when a later step throws.
    unsigned char* data = nullptr;
    long size = 0;
    ~PemDer() { OPENSSL_clear_free(data, static_cast<std::size_t>(size)); }
};

// PEM decode with OpenSSL's reader.
void pem_decode(const std::string& text, PemDer& der) {
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    char* name = nullptr;
    char* header = nullptr;
    // Decodes the first PEM block, whatever its label; the label and header strings are not used
    // and are freed at once.
    if (!bio || PEM_read_bio(bio, &name, &header, &der.data, &der.size) != 1) die("pem");
    OPENSSL_free(name);
    OPENSSL_free(header);
    BIO_free(bio);
}

// One DER element: its content and what follows it.
bool der_next(const unsigned char*& p, const unsigned char* end, unsigned char& tag, const unsigned char*& content,
              std::size_t& length) {
    // Needs at least a tag byte and a length byte.
    if (end - p < 2) return false;
    tag = p[0];
    std::size_t len = p[1];
    p += 2;
    // Long form: the low seven bits count the big-endian length bytes that follow, so 0x82 0x01
    // 0x0A gives 266. A count of zero, more than four length bytes, or a length that runs past end
    // is refused.
    if (len & 0x80) {
        const std::size_t octets = len & 0x7F;
        if (octets == 0 || octets > 4 || static_cast<std::size_t>(end - p) < octets) return false;
        len = 0;
        for (std::size_t i = 0; i < octets; ++i) len = len << 8 | *p++;
    }
    if (static_cast<std::size_t>(end - p) < len) return false;
    content = p;
    length = len;
    p += len;
    return true;
}

}  // namespace

// A certificate's RSA key: PEM decode, a walk over the DER to the
// SubjectPublicKeyInfo, and the key from its BIT STRING.
RsaPtr floor_certificate(const std::string& pem) {
    PemDer der;
    pem_decode(pem, der);
    const unsigned char* p = der.data;
    const unsigned char* end = p + der.size;
    unsigned char tag;
    const unsigned char* c;
    std::size_t n;
    if (!der_next(p, end, tag, c, n)) die("certificate");
    // Each descent narrows p and end to the content of the element just read.
    p = c, end = c + n;  // Certificate
    if (!der_next(p, end, tag, c, n)) die("tbs");
    p = c, end = c + n;  // TBSCertificate
    if (!der_next(p, end, tag, c, n)) die("tbs");
    // The first TBS element is either the explicit [0] version (tag 0xA0) or already the serial
    // number; in the first case the serial is read next, so either way the loop below starts at
    // the signature algorithm.
    if (tag == 0xA0 && !der_next(p, end, tag, c, n)) die("serial");
    for (int skip = 0; skip < 4; ++skip)  // signature, issuer, validity, subject
        if (!der_next(p, end, tag, c, n)) die("tbs");
    if (!der_next(p, end, tag, c, n)) die("spki");
    p = c, end = c + n;
    // Inside SubjectPublicKeyInfo: the algorithm identifier, then the BIT STRING, whose first
    // content byte is the unused-bits count and is skipped; the rest is the DER RSAPublicKey.
    if (!der_next(p, end, tag, c, n) || !der_next(p, end, tag, c, n) || n < 1) die("spki");
    const unsigned char* bits = c + 1;
    RsaPtr rsa(d2i_RSAPublicKey(nullptr, &bits, static_cast<long>(n - 1)));
    if (!rsa) die("public key");
    return rsa;
}

// A PKCS#8 private key: PEM decode, PrivateKeyInfo, RSAPrivateKey. No checks.
RsaPtr floor_private_key(const std::string& pem) {
    PemDer der;
    pem_decode(pem, der);
    const unsigned char* p = der.data;
    // PKCS8_pkey_get0 gives a pointer into info, so the inner RSAPrivateKey is parsed before info
    // is freed.
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, der.size);
    const unsigned char* inner = nullptr;
    int inner_size = 0;
    if (!info || PKCS8_pkey_get0(nullptr, &inner, &inner_size, nullptr, info) != 1) die("pkcs8");
    RsaPtr rsa(d2i_RSAPrivateKey(nullptr, &inner, inner_size));
    PKCS8_PRIV_KEY_INFO_free(info);
    if (!rsa) die("private key");
    return rsa;
}

namespace {

void floor_random(unsigned char* p, std::size_t n) {
    // All n bytes must come from this one call; a short or failed read dies.
    if (getrandom(p, n, 0) != static_cast<ssize_t>(n)) die("random");
}

// AES-256-GCM over n bytes, key schedule included.
void floor_gcm(bool encrypt, const unsigned char* key, const unsigned char* nonce, const std::uint8_t* in, std::size_t n,
               std::uint8_t* out, std::uint8_t* tag) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    // One setup serves both directions; the nonce pointer is read at GCM's default IV length of 12
    // bytes.
    bool ok = ctx && EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce, encrypt ? 1 : 0) == 1;
    // When decrypting, the expected tag is set before the final step, which then fails if the tag
    // does not match.
    if (!encrypt) ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag) == 1;
    ok = ok && EVP_CipherUpdate(ctx, out, &len, in, static_cast<int>(n)) == 1;
    ok = ok && EVP_CipherFinal_ex(ctx, out + len, &len) == 1;
    if (encrypt) ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // Leaves OpenSSL's error queue empty whether or not a step failed, so no later call sees a
    // stale error.
    ERR_clear_error();
    if (!ok) die("gcm");
}

}  // namespace

// The floor of protect: what the pipeline cannot avoid.
void floor_protect(Sample& s) {
    const Keys& k = keys();
    // All three keys are parsed from PEM on every call, so parsing is part of the floor.
    RsaPtr src = floor_certificate(k.sender_crt);
    RsaPtr key = floor_private_key(k.sender_key);
    RsaPtr dst = floor_certificate(k.recipient_crt);

    auto utf16 = utf16be_encode_to(as_view(s.text), s.w_utf16.data());
    if (!utf16) die("utf-16");
    libdeflate_compressor* deflater = libdeflate_alloc_compressor(6);
    // Compresses the UTF-16 bytes at level 6 into warm w_gz; libdeflate returns 0 when the output
    // does not fit.
    const std::size_t gz = libdeflate_gzip_compress(deflater, s.w_utf16.data(), *utf16, s.w_gz.data(), s.w_gz.size());
    libdeflate_free_compressor(deflater);
    if (gz == 0) die("deflate");

    unsigned char material[44];
    // 44 random bytes: the first 32 are the AES-256 key and the last 12 the GCM nonce. The
    // ciphertext lands in w_ct with the 16-byte tag straight after it.
    floor_random(material, sizeof material);
    floor_gcm(true, material, material + 32, s.w_gz.data(), gz, s.w_ct.data(), s.w_ct.data() + gz);
    unsigned char wrapped[256];
    // All 44 bytes are wrapped for the recipient with PKCS#1 v1.5 padding; an output of 256 bytes
    // means a 2048-bit key.
    if (RSA_public_encrypt(44, material, wrapped, dst.get(), RSA_PKCS1_PADDING) != 256) die("wrap");

    unsigned char digest[32];
    // The signature covers the SHA-256 of the compressed bytes, not of the ciphertext.
    SHA256(s.w_gz.data(), gz, digest);
    unsigned char signature[256];
    unsigned int signature_size = 0;
    if (RSA_sign(NID_sha256, digest, 32, signature, &signature_size, key.get()) != 1) die("sign");
    benchmark::DoNotOptimize(signature);
    benchmark::DoNotOptimize(wrapped);
}

// The floor of open, over the sample's protected file.
void floor_open(Sample& s) {
    const Keys& k = keys();
    RsaPtr src = floor_certificate(k.sender_crt);
    RsaPtr dst = floor_certificate(k.recipient_crt);
    RsaPtr key = floor_private_key(k.recipient_key);

    const std::uint8_t* file = s.sealed.data();
    unsigned char material[256];
    // Both RSA blocks end the header: the wrapped key is the 256 bytes at kHeaderSize-512 and the
    // signature the 256 bytes at kHeaderSize-256. Unwrapping must give exactly the 44 material
    // bytes.
    if (RSA_private_decrypt(256, file + kHeaderSize - 512, material, key.get(), RSA_PKCS1_PADDING) != 44)
        die("unwrap");
    // The body is the ciphertext followed by the tag: a sealed size of kHeaderSize + 1000 +
    // kTagSize gives n = 1000.
    const std::size_t n = s.sealed.size() - kHeaderSize - kTagSize;
    unsigned char tag[16];
    // Copied into a local buffer because floor_gcm takes a writable tag pointer.
    std::memcpy(tag, file + kHeaderSize + n, 16);
    floor_gcm(false, material, material + 32, file + kHeaderSize, n, s.w_ct.data(), tag);

    unsigned char digest[32];
    // Hashes the decrypted compressed bytes, the data the signature covers.
    SHA256(s.w_ct.data(), n, digest);
    unsigned char em[256];
    // The raw RSA public operation recovers the padded block from the signature, which is the
    // public-key cost of a verify.
    if (RSA_public_decrypt(256, file + kHeaderSize - 256, em, src.get(), RSA_NO_PADDING) != 256) die("verify");
    benchmark::DoNotOptimize(em);

    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    std::size_t inflated = 0;
    // Inflates into warm w_inflated, then decodes that UTF-16 into warm w_utf8.
    const auto result =
        libdeflate_gzip_decompress(inflater, s.w_ct.data(), n, s.w_inflated.data(), s.w_inflated.size(), &inflated);
    libdeflate_free_decompressor(inflater);
    if (result != LIBDEFLATE_SUCCESS) die("inflate");
    auto utf8 = utf16be_decode_to(ByteView(s.w_inflated.data(), inflated), s.w_utf8.data());
    if (!utf8) die("utf-8");
    benchmark::DoNotOptimize(*utf8);
}

}  // namespace bench
