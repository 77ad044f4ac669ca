#include "copy.hpp"
#include "sealcore/codecs.hpp"

namespace sealcore {

Result<Bytes> PlainCompressor::compress(ByteView input) const { return detail::copy_bytes(input); }

Result<Bytes> PlainCompressor::decompress(ByteView input) const { return detail::copy_bytes(input); }

std::unique_ptr<Compressor> compressor_for(std::uint8_t value) {
    if (value == 0) return std::make_unique<PlainCompressor>();
    return std::make_unique<GzipCompressor>();
}

}  // namespace sealcore
