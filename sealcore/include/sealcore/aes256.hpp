// AES-256-GCM for the payload: one object, one message.
#pragma once

#include "sealcore/handles.hpp"
#include "sealcore/types.hpp"

namespace sealcore {

inline constexpr std::size_t kKeyMaterialSize = 44;
inline constexpr std::size_t kTagSize = 16;
// GCM's 32-bit block counter caps one message at 2^32 - 2 blocks.
inline constexpr std::uint64_t kMaxMessageSize = (std::uint64_t{1} << 36) - 32;

// The one text of every encryption and decryption failure; it tells nothing
// of the cause on purpose.
inline constexpr std::string_view kCipherFailure = "falha na cifra autenticada";

class Aes256Cipher {
public:
    SecretBytes key = SecretBytes(32);
    CipherCtxPtr cipher_state;
    SecretBytes nonce = SecretBytes(12);
    // Set by the first encryption: a key and nonce pair never encrypts twice.
    bool spent = false;
};

Result<Aes256Cipher> aes256_generate();
// Fails for fewer than 44 bytes; bytes past the 44th are ignored.
Result<Aes256Cipher> aes256_from_key_material(ByteView material);
SecretBytes key_material(const Aes256Cipher& cipher);

// The cipher works on the caller's buffers, as the pipelines hold them.
// encrypt_to writes ciphertext then tag into out (plaintext.size() + 16 bytes);
// plaintext may start where out starts, or lie apart from it, but not overlap
// it otherwise. decrypt_in_place checks the tag and shrinks data to the
// plaintext; when it fails, data is left empty.
Status aes256_encrypt_to(Aes256Cipher& cipher, ByteView plaintext, std::span<std::uint8_t> out);
Status aes256_decrypt_in_place(Aes256Cipher& cipher, Bytes& data);
// The same over a span: the plaintext takes the first data.size() - 16 bytes;
// when it fails, those bytes are wiped.
Status aes256_decrypt_in_place(Aes256Cipher& cipher, std::span<std::uint8_t> data);

}  // namespace sealcore
