// The payload's text encoding and compression.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "sealcore/types.hpp"

namespace sealcore {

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

std::unique_ptr<Encoder> encoder_for(std::uint8_t value);
std::unique_ptr<Compressor> compressor_for(std::uint8_t value);

// The UTF-16BE conversions into a caller's buffer, which must have room for
// 2 * input.size() bytes (encode) or 3 * (input.size() / 2) bytes (decode);
// they give the number of bytes written, or the encoder's failure text.
Result<std::size_t> utf16be_encode_to(ByteView utf8, std::uint8_t* out);
Result<std::size_t> utf16be_decode_to(ByteView utf16, std::uint8_t* out);

// As utf16be_decode_to, into fresh memory that nothing has written yet (a
// caller's new object, say): its whole huge pages are asked for as the text
// is about to reach them (prepare_fresh_pages), so that each costs one fault
// instead of 512.
Result<std::size_t> utf16be_decode_to_fresh(ByteView utf16, std::uint8_t* out);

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

// gzip's decompress into a sink's room, fresh, of at least the content's
// length; gives that length.
Result<std::size_t> gzip_decompress_to(ByteView input, ResultSink& out);

// gzip's decompress, or a copy of the input when that fails. Never fails.
Bytes decompress_or_keep(ByteView input);

// The first ill-formed place of a UTF-8 text, as the decoder words it:
// "invalid utf-8 sequence of {n} bytes from index {i}" or
// "incomplete utf-8 byte sequence from index {i}". None for valid UTF-8.
std::optional<std::string> utf8_error(ByteView text);

}  // namespace sealcore
