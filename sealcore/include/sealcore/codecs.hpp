// The payload's text encoding and compression.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sealcore/types.hpp"

namespace sealcore {

// The values that choose the encoder and the compressor, as the module's
// Encoders and Compressors number their members. PLAIN leaves the data as it
// is; every other value, named here or not, chooses the real codec.
namespace encoders {
inline constexpr std::uint8_t kPlain = 0;
inline constexpr std::uint8_t kUtf16Be = 1;
}  // namespace encoders
namespace compressors {
inline constexpr std::uint8_t kPlain = 0;
inline constexpr std::uint8_t kGzip = 1;
}  // namespace compressors

// The encoders and compressors, one for each of those members, each way a
// new buffer. Of these the pipelines run UTF-16BE's encode; their other
// stages work on the buffers they hold or write into the result's room,
// through the forms further down.
class Encoder {
public:
    virtual ~Encoder() = default;
    virtual Result<Bytes> encode(ByteView input) const = 0;
    virtual Result<Bytes> decode(ByteView input) const = 0;
};

class Compressor {
public:
    virtual ~Compressor() = default;
    virtual Result<Bytes> compress(ByteView input) const = 0;
    virtual Result<Bytes> decompress(ByteView input) const = 0;
};

class PlainEncoder final : public Encoder {
public:
    Result<Bytes> encode(ByteView input) const override;
    Result<Bytes> decode(ByteView input) const override;
};

class Utf16BeEncoder final : public Encoder {
public:
    Result<Bytes> encode(ByteView input) const override;
    Result<Bytes> decode(ByteView input) const override;
};

class PlainCompressor final : public Compressor {
public:
    Result<Bytes> compress(ByteView input) const override;
    Result<Bytes> decompress(ByteView input) const override;
};

class GzipCompressor final : public Compressor {
public:
    Result<Bytes> compress(ByteView input) const override;
    Result<Bytes> decompress(ByteView input) const override;
};

// The UTF-16BE conversions into a caller's buffer, which must have room for
// 2 * input.size() bytes (encode) or 3 * (input.size() / 2) bytes (decode);
// they give the number of bytes written, or the encoder's failure text.
Result<std::size_t> utf16be_encode_to(ByteView utf8, std::uint8_t* out);
Result<std::size_t> utf16be_decode_to(ByteView utf16, std::uint8_t* out);

// UTF-16BE to UTF-8 within a sink's room, whose first `size` bytes are the
// units: the text takes their place from the front. Where it would outgrow
// the room it frees, the units left move to a buffer of their own and the
// room grows. Gives the text's length; on failure the room's content is
// unspecified.
Result<std::size_t> utf16be_decode_in_place(ResultSink& sink, std::size_t size);

// gzip's compress into a caller's buffer of at least gzip_compress_bound
// bytes for the input; gives the member's length.
std::size_t gzip_compress_bound(std::size_t input_size);
Result<std::size_t> gzip_compress_to(ByteView input, std::span<std::uint8_t> out);

// The decompression of opening: the payload's gzip content, inflated into
// out's room, and its length. None when the payload does not gunzip: it then
// goes on as it is, and out holds nothing of use. No input makes it fail;
// running out of memory throws, as everywhere in the engine.
std::optional<std::size_t> decompress_or_keep(ByteView payload, ResultSink& out);

// The first ill-formed place of a UTF-8 text, as the decoder words it:
// "invalid utf-8 sequence of {n} bytes from index {i}" or
// "incomplete utf-8 byte sequence from index {i}". None for valid UTF-8.
std::optional<std::string> utf8_error(ByteView text);

}  // namespace sealcore
