/*
 * Both directions return an unchanged copy of the input, made through copy_bytes.
 */
#include "copy.hpp"
#include "sealcore/codecs.hpp"

namespace sealcore {

Result<Bytes> PlainCompressor::compress(ByteView input) const { return detail::copy_bytes(input); }

Result<Bytes> PlainCompressor::decompress(ByteView input) const { return detail::copy_bytes(input); }

}  // namespace sealcore
