#include "sealcore/aes256.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <system_error>

#include "ossl/ossl.hpp"
#include "random.hpp"

namespace sealcore {

namespace {

// EVP counts lengths in int; larger inputs go through in pieces of this size,
// a multiple of the block size so that no piece leaves a partial block behind.
constexpr std::size_t kChunk = std::size_t{1} << 30;

std::unexpected<std::string> cipher_failure() { return fail(std::string(kCipherFailure)); }

Result<Aes256Cipher> keyed(Aes256Cipher cipher) {
    const ossl::ClearErrorOnReturn clear_errors;
    cipher.cipher_state.reset(EVP_CIPHER_CTX_new());
    if (!cipher.cipher_state) throw std::bad_alloc();
    // The key schedule and GHASH key are made once here; each operation then
    // only sets the nonce and its direction.
    if (EVP_CipherInit_ex(cipher.cipher_state.get(), EVP_aes_256_gcm(), nullptr, cipher.key.data(), nullptr, 1) !=
        1)
        return cipher_failure();
    return cipher;
}

bool overlaps(const std::uint8_t* a, std::size_t an, const std::uint8_t* b, std::size_t bn) {
    if (an == 0 || bn == 0) return false;
    const std::less<const std::uint8_t*> before;
    return before(a, b + bn) && before(b, a + an);
}

// Runs the cipher over n bytes in pieces; in may equal out.
bool update(EVP_CIPHER_CTX* ctx, const std::uint8_t* in, std::uint8_t* out, std::size_t n, bool encrypt) {
    for (std::size_t done = 0; done < n;) {
        const int piece = static_cast<int>(std::min(kChunk, n - done));
        int written = 0;
        const int ok = encrypt ? EVP_EncryptUpdate(ctx, out + done, &written, in + done, piece)
                               : EVP_DecryptUpdate(ctx, out + done, &written, in + done, piece);
        if (ok != 1 || written != piece) return false;
        done += static_cast<std::size_t>(piece);
    }
    return true;
}

}  // namespace

Result<Aes256Cipher> aes256_generate() {
    Aes256Cipher cipher;
    // Two separate draws, key first.
    if (!os_random(cipher.key.data(), cipher.key.size()) || !os_random(cipher.nonce.data(), cipher.nonce.size())) {
        const int error = errno;
        return fail("Falha na fonte de números aleatórios: " + std::generic_category().message(error));
    }
    return keyed(std::move(cipher));
}

Result<Aes256Cipher> aes256_from_key_material(ByteView material) {
    if (material.size() < kKeyMaterialSize)
        return fail("Material da chave simétrica com " + std::to_string(material.size()) +
                    " bytes, menos que os 44 necessários");
    Aes256Cipher cipher;
    std::memcpy(cipher.key.data(), material.data(), cipher.key.size());
    std::memcpy(cipher.nonce.data(), material.data() + cipher.key.size(), cipher.nonce.size());
    return keyed(std::move(cipher));
}

SecretBytes key_material(const Aes256Cipher& cipher) {
    SecretBytes material(kKeyMaterialSize);
    std::memcpy(material.data(), cipher.key.data(), cipher.key.size());
    std::memcpy(material.data() + cipher.key.size(), cipher.nonce.data(), cipher.nonce.size());
    return material;
}

Status aes256_encrypt_to(Aes256Cipher& cipher, ByteView plaintext, std::span<std::uint8_t> out) {
    const std::size_t n = plaintext.size();
    if (n > kMaxMessageSize || out.size() != n + kTagSize || !cipher.cipher_state || cipher.spent)
        return cipher_failure();
    if (plaintext.data() != out.data() && overlaps(plaintext.data(), n, out.data(), out.size()))
        return cipher_failure();
    cipher.spent = true;
    const ossl::ClearErrorOnReturn clear_errors;
    EVP_CIPHER_CTX* ctx = cipher.cipher_state.get();
    std::uint8_t* tag = out.data() + n;
    std::array<std::uint8_t, kTagSize> sink;
    int last = 0;
    if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, cipher.nonce.data()) != 1 ||
        !update(ctx, plaintext.data(), out.data(), n, true) || EVP_EncryptFinal_ex(ctx, sink.data(), &last) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) != 1)
        return cipher_failure();
    return {};
}

// The tag is checked only at the end; on a mismatch the plaintext written
// so far is wiped, so that none that was not authenticated is left behind.
Status aes256_decrypt_in_place(Aes256Cipher& cipher, std::span<std::uint8_t> data) {
    if (data.size() < kTagSize) return cipher_failure();
    const std::size_t n = data.size() - kTagSize;
    if (n > kMaxMessageSize || !cipher.cipher_state) return cipher_failure();
    const ossl::ClearErrorOnReturn clear_errors;
    EVP_CIPHER_CTX* ctx = cipher.cipher_state.get();
    std::array<std::uint8_t, kTagSize> tag;
    std::memcpy(tag.data(), data.data() + n, kTagSize);
    if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, cipher.nonce.data()) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1)
        return cipher_failure();
    // GCM writes nothing at the end; the final call only checks the tag.
    std::array<std::uint8_t, kTagSize> sink;
    int last = 0;
    if (!update(ctx, data.data(), data.data(), n, false) || EVP_DecryptFinal_ex(ctx, sink.data(), &last) != 1) {
        if (n > 0) OPENSSL_cleanse(data.data(), n);
        return cipher_failure();
    }
    return {};
}

Status aes256_decrypt_in_place(Aes256Cipher& cipher, Bytes& data) {
    if (auto status = aes256_decrypt_in_place(cipher, std::span(data)); !status) {
        data.clear();
        return status;
    }
    data.resize(data.size() - kTagSize);
    return {};
}

}  // namespace sealcore
