/*
 * Writes and reads single-member gzip around libdeflate's raw DEFLATE. Compression fills a fixed
 * 10-byte header, deflates into the room left before the 8-byte trailer, then appends the CRC-32
 * and the length. Decompression skips the header and its optional fields, then inflates into room
 * a ResultSink hands out, starting over in larger room while libdeflate reports too little space.
 * It then checks the trailer's CRC-32 against the output.
 */
#include "compress/gzip.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "sealcore/codecs.hpp"
#include "sealcore/handles.hpp"
#include "try.hpp"

namespace sealcore {

namespace detail {

// Seconds since the epoch for the header's MTIME. Times before the epoch give 0, and later times
// keep only their low 32 bits, so the count wraps rather than failing.
std::uint32_t gzip_mtime(std::chrono::system_clock::time_point now) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
    if (seconds < 0) return 0;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds));
}

}  // namespace detail

namespace {

constexpr std::string_view kStartFailed = "Falha ao iniciar o gzip: ";
constexpr std::string_view kDeflateFailed = "Falha na compactação do gzip: ";
constexpr std::string_view kInflateFailed = "Falha na descompactação do gzip: ";

constexpr std::size_t kHeaderSize = 10;
constexpr std::size_t kTrailerSize = 8;
// libdeflate's level 6 is zlib's default trade of speed for size.
constexpr int kLevel = 6;
// Two bits of DEFLATE can stand for at most 258 bytes of output.
constexpr std::size_t kMaxRatio = 1032;

constexpr std::uint8_t kFhcrc = 0x02, kFextra = 0x04, kFname = 0x08, kFcomment = 0x10;

using Deflater = std::unique_ptr<libdeflate_compressor, Free<libdeflate_free_compressor>>;
using Inflater = std::unique_ptr<libdeflate_decompressor, Free<libdeflate_free_decompressor>>;

void put_le32(std::uint8_t* p, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(v >> (8 * k));
}

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    return static_cast<std::uint32_t>(libdeflate_crc32(0, p, n));
}

// The length of the member header at the start of the input, optional
// fields included, or the reason it is not one.
Result<std::size_t> header_length(ByteView in) {
    // The optional fields are read in gzip's order: FEXTRA's 2-byte little-endian length and data,
    // then the zero-terminated name and comment, then FHCRC. FHCRC holds the low 16 bits of the
    // CRC-32 of every header byte before it. pos never passes n, so n - pos cannot wrap.
    const std::size_t n = in.size();
    if (n < kHeaderSize) return fail("unexpected end of header");
    if (in[0] != 0x1F || in[1] != 0x8B) return fail("invalid gzip magic");
    if (in[2] != 8) return fail("unsupported compression method");
    const std::uint8_t flags = in[3];
    std::size_t pos = kHeaderSize;
    if (flags & kFextra) {
        if (n - pos < 2) return fail("unexpected end of header");
        const std::size_t extra = in[pos] | std::size_t{in[pos + 1]} << 8;
        pos += 2;
        if (n - pos < extra) return fail("unexpected end of header");
        pos += extra;
    }
    for (const std::uint8_t field : {kFname, kFcomment}) {
        if (!(flags & field)) continue;
        const auto end = std::find(in.begin() + static_cast<std::ptrdiff_t>(pos), in.end(), std::uint8_t{0});
        if (end == in.end()) return fail("unexpected end of header");
        pos = static_cast<std::size_t>(end - in.begin()) + 1;
    }
    if (flags & kFhcrc) {
        if (n - pos < 2) return fail("unexpected end of header");
        const std::uint32_t expected = in[pos] | std::uint32_t{in[pos + 1]} << 8;
        if ((crc32(in.data(), pos) & 0xFFFF) != expected) return fail("header checksum mismatch");
        pos += 2;
    }
    return pos;
}

// The first output size to try. The last four bytes are ISIZE when the input
// is one member and nothing else, so they serve as a guess when DEFLATE could
// have produced that much from what follows the header.
std::size_t first_capacity(ByteView in, std::size_t stream_size) {
    // Example: with 100 stream bytes the limit is 103200, so an ISIZE of 50000 is used as given,
    // while 200000 is rejected and 400 is tried instead. header_length already required ten bytes,
    // so the four bytes read here exist.
    const std::size_t isize = le32(in.data() + in.size() - 4);
    const bool plausible = stream_size > SIZE_MAX / kMaxRatio || isize <= stream_size * kMaxRatio;
    const std::size_t guess = plausible ? isize : std::min(stream_size, SIZE_MAX / 4) * 4;
    return std::max<std::size_t>(guess, 64);
}

}  // namespace

std::size_t gzip_compress_bound(std::size_t input_size) {
    const std::size_t bound = libdeflate_deflate_compress_bound(nullptr, input_size);
    // Throws bad_alloc rather than wrapping when the header and trailer no longer fit in size_t.
    if (bound > SIZE_MAX - kHeaderSize - kTrailerSize) throw std::bad_alloc();
    return kHeaderSize + bound + kTrailerSize;
}

Result<std::size_t> gzip_compress_to(ByteView input, std::span<std::uint8_t> out) {
    const Deflater deflater(libdeflate_alloc_compressor(kLevel));
    if (!deflater) throw std::bad_alloc();
    if (out.size() < kHeaderSize + kTrailerSize) return fail(kDeflateFailed, "compressed data exceeds its bound");
    std::uint8_t* p = out.data();
    // Fixed header: the magic bytes, method 8 (DEFLATE), no flags, MTIME, extra flags 0 and OS
    // byte 3.
    p[0] = 0x1F;
    p[1] = 0x8B;
    p[2] = 8;
    p[3] = 0;
    put_le32(p + 4, detail::gzip_mtime(std::chrono::system_clock::now()));
    p[8] = 0;
    p[9] = 3;

    const std::size_t room = out.size() - kHeaderSize - kTrailerSize;
    const std::size_t deflated =
        libdeflate_deflate_compress(deflater.get(), input.data(), input.size(), p + kHeaderSize, room);
    // libdeflate returns 0 when the stream does not fit in room, which room sized by
    // gzip_compress_bound avoids.
    if (deflated == 0) return fail(kDeflateFailed, "compressed data exceeds its bound");

    std::uint8_t* trailer = p + kHeaderSize + deflated;
    put_le32(trailer, crc32(input.data(), input.size()));
    // ISIZE is the input length modulo 2^32, as the cast gives.
    put_le32(trailer + 4, static_cast<std::uint32_t>(input.size()));
    return kHeaderSize + deflated + kTrailerSize;
}

Result<Bytes> GzipCompressor::compress(ByteView input) const {
    Bytes out;
    out.resize(gzip_compress_bound(input.size()));
    SEALCORE_TRY(written, gzip_compress_to(input, out));
    out.resize(written);
    return out;
}

namespace {

// gzip's decompress into room that it reserves in out; gives the content's
// length.
Result<std::size_t> gzip_decompress_to(ByteView input, ResultSink& out) {
    const auto header = header_length(input);
    if (!header) return fail(kStartFailed, header.error());
    const std::uint8_t* stream = input.data() + *header;
    const std::size_t stream_size = input.size() - *header;

    const Inflater inflater(libdeflate_alloc_decompressor());
    if (!inflater) throw std::bad_alloc();

    // libdeflate inflates into room of fixed size; when that is too small
    // it starts again in larger room.
    std::size_t capacity = first_capacity(input, stream_size);
    std::uint8_t* room = nullptr;
    std::size_t consumed = 0;
    std::size_t produced = 0;
    for (;;) {
        // Each pass asks out for fresh room of the new capacity and inflates from the start of the
        // stream again. Nothing from a failed pass is reused.
        room = out.reserve(capacity).data();
        const libdeflate_result result = libdeflate_deflate_decompress_ex(
            inflater.get(), stream, stream_size, room, capacity, &consumed, &produced);
        if (result == LIBDEFLATE_SUCCESS) break;
        if (result != LIBDEFLATE_INSUFFICIENT_SPACE) return fail(kInflateFailed, "corrupt deflate stream");
        if (capacity > SIZE_MAX / 2) throw std::bad_alloc();
        // Capacity at least doubles, and jumps straight to four times the stream size when that is
        // larger, so after 400 the next try is 800. Past SIZE_MAX / 2 it throws instead of
        // wrapping.
        capacity = std::max(capacity * 2, std::min(stream_size, SIZE_MAX / 4) * 4);
    }

    // consumed marks where DEFLATE ended, and the 8-byte trailer must follow it. The trailer's
    // first four bytes are compared with the CRC-32 of the output.
    if (stream_size - consumed < kTrailerSize) return fail(kInflateFailed, "unexpected end of file");
    if (le32(stream + consumed) != crc32(room, produced)) return fail(kInflateFailed, "crc32 mismatch");
    return produced;
}

}  // namespace

Result<Bytes> GzipCompressor::decompress(ByteView input) const {
    BytesSink out;
    SEALCORE_TRY(produced, gzip_decompress_to(input, out));
    // reserve handed out capacity bytes, so the sink is cut down to those actually produced.
    out.resize(produced);
    return std::move(out).result();
}

std::optional<std::size_t> decompress_or_keep(ByteView payload, ResultSink& out) {
    // Any format or checksum failure becomes nullopt and its message is dropped. bad_alloc still
    // propagates as an exception.
    auto produced = gzip_decompress_to(payload, out);
    if (!produced) return std::nullopt;
    return *produced;
}

}  // namespace sealcore
