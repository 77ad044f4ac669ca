#include "copy.hpp"
#include "sealcore/codecs.hpp"

namespace sealcore {

Result<Bytes> PlainEncoder::encode(ByteView input) const { return detail::copy_bytes(input); }

Result<Bytes> PlainEncoder::decode(ByteView input) const { return detail::copy_bytes(input); }

std::unique_ptr<Encoder> encoder_for(std::uint8_t value) {
    if (value == 0) return std::make_unique<PlainEncoder>();
    return std::make_unique<Utf16BeEncoder>();
}

}  // namespace sealcore
