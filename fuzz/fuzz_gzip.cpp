// gzip decompress on any bytes, and compress on any content. Oracles:
// decompress(compress(x)) == x; what decompress accepts zlib accepts with the
// same content (and the other way round), the header's reserved flag bits
// and ISIZE aside, which only zlib looks at; decompress_or_keep, over the
// input where it lies behind other bytes as the payload does behind the
// header, inflates it into a sink exactly when decompress does, to the same
// content.
#include <zlib.h>

#include <cstring>
#include <optional>

#include "common.hpp"
#include "sealcore/codecs.hpp"

using namespace sealcore;

namespace {

// The first member's content as zlib inflates it, or none when zlib refuses it.
std::optional<Bytes> zlib_gunzip(ByteView in) {
    z_stream s{};
    if (inflateInit2(&s, 16 + MAX_WBITS) != Z_OK) std::abort();
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    Bytes out;
    std::uint8_t chunk[16384];
    int ret;
    do {
        s.next_out = chunk;
        s.avail_out = sizeof chunk;
        ret = inflate(&s, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - s.avail_out));
    } while (ret == Z_OK);
    // The length check comes after the CRC check, so the content is whole.
    const bool only_isize = ret == Z_DATA_ERROR && s.msg && std::strcmp(s.msg, "incorrect length check") == 0;
    inflateEnd(&s);
    if (ret == Z_STREAM_END || only_isize) return out;
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);
    const GzipCompressor gzip;

    auto inflated = gzip.decompress(input);
    if (inflated) {
        auto again = gzip.decompress(*gzip.compress(*inflated));
        FUZZ_CHECK(again && *again == *inflated);
    } else {
        FUZZ_CHECK(inflated.error().starts_with("Falha ao iniciar o gzip: ") ||
                   inflated.error().starts_with("Falha na descompactação do gzip: "));
    }

    const bool reserved_flags = size > 3 && (data[3] & 0xE0) != 0;
    if (!reserved_flags) {
        const auto reference = zlib_gunzip(input);
        FUZZ_CHECK(reference.has_value() == inflated.has_value());
        if (reference) FUZZ_CHECK(*reference == *inflated);
    }

    constexpr std::size_t kBefore = 3;
    Bytes buffer(kBefore, 0xA5);
    buffer.insert(buffer.end(), data, data + size);
    BytesSink sink;
    const auto kept = decompress_or_keep(ByteView(buffer).subspan(kBefore), sink);
    FUZZ_CHECK(kept.has_value() == inflated.has_value());
    if (kept) {
        sink.resize(*kept);
        FUZZ_CHECK(std::move(sink).result() == *inflated);
    }

    auto packed = gzip.compress(input);
    FUZZ_CHECK(packed.has_value());
    FUZZ_CHECK(packed->size() >= 18 && (*packed)[0] == 0x1F && (*packed)[1] == 0x8B && (*packed)[9] == 3);
    auto unpacked = gzip.decompress(*packed);
    FUZZ_CHECK(unpacked && unpacked->size() == size && (size == 0 || std::memcmp(unpacked->data(), data, size) == 0));
    return 0;
}
