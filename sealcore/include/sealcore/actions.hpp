// The two pipelines: open a protected file, protect a content.
#pragma once

#include <cstdint>

#include "sealcore/codecs.hpp"
#include "sealcore/header.hpp"
#include "sealcore/types.hpp"

namespace sealcore {

struct DecryptParams {
    bool decompress = true;
    bool decode = true;
    bool verify_header = true;
    bool verify_certs = true;
    bool verify_sign = true;
};

// What C04 receives: a TreatmentMember number 0..7, kOther (writing kept), or
// kFromCompressor for none, which derives C04 from the compressor.
struct TreatmentCode {
    static constexpr std::uint8_t kOther = static_cast<std::uint8_t>(TreatmentMember::Other);
    static constexpr std::uint8_t kFromCompressor = kOther + 1;

    std::uint8_t code = kFromCompressor;
    std::uint8_t kept = 0;
};

struct EncryptParams {
    bool crypt = true;
    std::uint8_t compressor = compressors::kPlain;
    std::uint8_t encoder = encoders::kUtf16Be;
    bool verify_certs = true;
    TreatmentCode special_treatment;
};

// Each puts its result into out, or gives the error text; after a failure,
// what out was given is no result, and the caller drops it.
Status decrypt(ByteView src_cert, ByteView dst_cert, ByteView dst_key, const DecryptParams& params,
               InputCursor& file, ResultSink& out);
Status encrypt(ByteView src_cert, ByteView src_key, ByteView dst_cert, const EncryptParams& params,
               InputCursor& file, ResultSink& out);

// The same, with the result in an engine buffer.
Result<Bytes> decrypt(ByteView src_cert, ByteView dst_cert, ByteView dst_key, const DecryptParams& params,
                      InputCursor& file);
Result<Bytes> encrypt(ByteView src_cert, ByteView src_key, ByteView dst_cert, const EncryptParams& params,
                      InputCursor& file);

}  // namespace sealcore
