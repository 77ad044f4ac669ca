/*
 * Encoding and decoding each return an unchanged copy of the input bytes.
 */
#include "copy.hpp"
#include "sealcore/codecs.hpp"

namespace sealcore {

Result<Bytes> PlainEncoder::encode(ByteView input) const { return detail::copy_bytes(input); }

Result<Bytes> PlainEncoder::decode(ByteView input) const { return detail::copy_bytes(input); }

}  // namespace sealcore
