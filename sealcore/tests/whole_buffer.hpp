// Whole-buffer forms of operations that the engine runs in place or on the
// buffers its pipelines hold: each call takes a view and gives a new vector.
// Tests, benchmarks and fuzzers use them; the engine does not.
#pragma once

#include <memory>

#include "copy.hpp"
#include "sealcore/aes256.hpp"
#include "sealcore/codecs.hpp"

namespace sealcore {

// The choice rules of the Encoders and Compressors values.
inline std::unique_ptr<Encoder> encoder_for(std::uint8_t value) {
    if (value == encoders::kPlain) return std::make_unique<PlainEncoder>();
    return std::make_unique<Utf16BeEncoder>();
}

inline std::unique_ptr<Compressor> compressor_for(std::uint8_t value) {
    if (value == compressors::kPlain) return std::make_unique<PlainCompressor>();
    return std::make_unique<GzipCompressor>();
}

// The gunzipped input, or a copy of it when it does not gunzip.
inline Bytes decompress_or_keep(ByteView input) {
    BytesSink out;
    const auto inflated = decompress_or_keep(input, out);
    if (!inflated) return detail::copy_bytes(input);
    out.resize(*inflated);
    return std::move(out).result();
}

// Ciphertext and tag. An input beyond GCM's limit is refused before any of
// it is read or a buffer is made for it.
inline Result<Bytes> aes256_encrypt(Aes256Cipher& cipher, ByteView plaintext) {
    if (plaintext.size() > kMaxMessageSize) return fail(std::string(kCipherFailure));
    Bytes out;
    out.resize(plaintext.size() + kTagSize);
    if (auto sealed = aes256_encrypt_to(cipher, plaintext, out); !sealed) return std::unexpected(sealed.error());
    return out;
}

inline Result<Bytes> aes256_decrypt(Aes256Cipher& cipher, ByteView input) {
    if (input.size() < kTagSize || input.size() - kTagSize > kMaxMessageSize) return fail(std::string(kCipherFailure));
    Bytes data = detail::copy_bytes(input);
    if (auto opened = aes256_decrypt_in_place(cipher, data); !opened) return std::unexpected(opened.error());
    return data;
}

}  // namespace sealcore
