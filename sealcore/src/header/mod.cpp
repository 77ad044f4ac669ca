/*
 * Reads, checks and writes the fixed-layout security header. read_header takes fields from an
 * InputCursor in order, validate_header lists every invalid field, and write_header lays the
 * fields back out in the same order and widths. The layout is C01 as two big-endian bytes, nine
 * one-byte codes C02 to C10, 32-byte C11, one-byte C12, 32-byte C13, then 256-byte blocks C14 and
 * C15. C14 is absent when all zero and is written back as zeros. InputCursor holds a buffer and a
 * read position; take_remaining and release hand the buffer out and reset the cursor.
 */
#include <algorithm>
#include <cstring>

#include "sealcore/header.hpp"
#include "try.hpp"

namespace sealcore {

ByteView InputCursor::remaining() const noexcept {
    // The start is clamped to the buffer's size, so subspan never gets a start beyond the end.
    const std::size_t start = position_ < buffer_.size() ? static_cast<std::size_t>(position_) : buffer_.size();
    return ByteView(buffer_).subspan(start);
}

Result<ByteView> InputCursor::read_exactly(std::size_t n) {
    const ByteView rest = remaining();
    if (rest.size() < n) {
        // A short read consumes everything, so any later read of a nonzero size fails too.
        position_ = buffer_.size();
        return fail(std::string(kShortInput));
    }
    position_ += n;
    return rest.first(n);
}

Bytes InputCursor::take_remaining() {
    // start counts consumed bytes; e.g. a 600-byte buffer read up to 588 gives start 588, and the
    // last 12 bytes are returned.
    const std::size_t start = buffer_.size() - remaining().size();
    Bytes out = std::move(buffer_);
    // The moved-from vector is reset explicitly, so the cursor is left empty in a known state.
    buffer_ = Bytes();
    // Dropping the consumed prefix in place costs a memmove, never a fresh buffer.
    if (start > 0) out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(start));
    position_ = 0;
    return out;
}

Bytes InputCursor::release() noexcept {
    Bytes out = std::move(buffer_);
    buffer_ = Bytes();
    position_ = 0;
    return out;
}

Result<SecurityHeader> read_header(InputCursor& cursor) {
    SecurityHeader h;
    // Each call advances the cursor, so fields must be read in layout order; the first short field
    // fails the whole header.
    auto field = [&](std::size_t n) { return cursor.read_exactly(n); };
    auto byte = [&]() -> Result<std::uint8_t> {
        SEALCORE_TRY(b, field(1));
        return b[0];
    };
    auto copy = [](ByteView from, auto& to) { std::copy(from.begin(), from.end(), to.begin()); };

    SEALCORE_TRY(c01, field(2));
    // e.g. the bytes 01 02 give the value 0x0102 = 258.
    h.C01 = C01Code::from_value(static_cast<std::uint16_t>((c01[0] << 8) | c01[1]));

    std::uint8_t codes[9];  // C02 to C10
    for (auto& c : codes) {
        SEALCORE_TRY(b, byte());
        c = b;
    }
    h.C02 = C02Code::from_byte(codes[0]);
    h.C03 = c03_from_byte(codes[1]);
    h.C04 = SpecialTreatment::from_byte(codes[2]);
    h.C05 = C05Code::from_byte(codes[3]);
    h.C06 = KeyType::from_byte(codes[4]);
    h.C07 = KeyType::from_byte(codes[5]);
    h.C08 = KeyType::from_byte(codes[6]);
    h.C09 = C09Code::from_byte(codes[7]);
    h.C10 = CertificateAuthority::from_byte(codes[8]);

    SEALCORE_TRY(c11, field(32));
    copy(c11, h.C11);
    SEALCORE_TRY(c12, byte());
    h.C12 = CertificateAuthority::from_byte(c12);
    SEALCORE_TRY(c13, field(32));
    copy(c13, h.C13);
    SEALCORE_TRY(c14, field(256));
    // An all-zero block becomes an absent C14.
    h.C14 = c14_from_block(c14.first<256>());
    SEALCORE_TRY(c15, field(256));
    copy(c15, h.C15);
    return h;
}

std::optional<std::string> validate_header(const SecurityHeader& h) {
    // C15 counts as set when any byte is nonzero; an all-zero C15 is reported as invalid.
    const bool c15_set = std::any_of(h.C15.begin(), h.C15.end(), [](std::uint8_t b) { return b != 0; });
    const std::pair<bool, const char*> checks[] = {
        {h.C01.valid(), "C01 inválido"},
        {h.C02.valid(), "C02 inválido"},
        {h.C03.valid(), "C03 inválido"},
        {h.C04.valid(), "C04 inválido"},
        {h.C05.valid(), "C05 inválido"},
        {h.C06.valid(), "C06 inválido"},
        {h.C07.valid(), "C07 inválido"},
        {h.C08.valid(), "C08 inválido"},
        {h.C09.valid(), "C09 inválido"},
        {h.C10.valid(), "C10 inválido"},
        {serial_field_digits(h.C11).has_value(), "C11 inválido"},
        {h.C12.valid(), "C12 inválido"},
        {serial_field_digits(h.C13).has_value(), "C13 inválido"},
        {c15_set, "C15 inválido"},
    };
    std::string text;
    // Failures are joined in field order, e.g. "C02 inválido, C15 inválido"; when none fail,
    // nullopt is returned.
    for (const auto& [ok, failure] : checks) {
        if (ok) continue;
        if (!text.empty()) text += ", ";
        text += failure;
    }
    if (text.empty()) return std::nullopt;
    return text;
}

void write_header(const SecurityHeader& h, std::span<std::uint8_t, kHeaderSize> out) noexcept {
    std::uint8_t* p = out.data();
    const std::uint16_t c01 = h.C01.value();
    *p++ = static_cast<std::uint8_t>(c01 >> 8);
    *p++ = static_cast<std::uint8_t>(c01 & 0xFF);
    for (std::uint8_t b : {h.C02.to_byte(), h.C03.to_byte(), h.C04.to_byte(), h.C05.to_byte(), h.C06.to_byte(),
                           h.C07.to_byte(), h.C08.to_byte(), h.C09.to_byte(), h.C10.to_byte()})
        *p++ = b;
    p = std::copy(h.C11.begin(), h.C11.end(), p);
    *p++ = h.C12.to_byte();
    p = std::copy(h.C13.begin(), h.C13.end(), p);
    // An absent C14 is written as 256 zero bytes, which c14_from_block reads back as absent.
    if (h.C14)
        p = std::copy(h.C14->begin(), h.C14->end(), p);
    else
        p = std::fill_n(p, 256, std::uint8_t{0});
    std::copy(h.C15.begin(), h.C15.end(), p);
}

Bytes header_to_bytes(const SecurityHeader& h) {
    // The buffer is sized to kHeaderSize up front, and write_header fills it in place.
    Bytes out(kHeaderSize);
    write_header(h, std::span<std::uint8_t, kHeaderSize>(out.data(), kHeaderSize));
    return out;
}

std::optional<Block256> c14_from_block(std::span<const std::uint8_t, 256> block) noexcept {
    if (std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0; })) return std::nullopt;
    Block256 copy;
    std::copy(block.begin(), block.end(), copy.begin());
    return copy;
}

std::optional<std::optional<Block256>> c14_from_vec(ByteView bytes) noexcept {
    // The outer nullopt means a wrong length; the inner one means an all-zero block, as in
    // c14_from_block.
    if (bytes.size() != 256) return std::nullopt;
    return c14_from_block(bytes.first<256>());
}

std::optional<std::string_view> serial_field_digits(const SerialField& field) noexcept {
    auto is_hex = [](std::uint8_t b) {
        return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'F') || (b >= 'a' && b <= 'f');
    };
    // Leading '0' characters and zero bytes are skipped; e.g. 29 '0's followed by "1aF" give
    // "1aF". A field made only of such bytes gives nullopt, as does any later byte that is not a
    // hex digit.
    const auto first = std::find_if(field.begin(), field.end(), [](std::uint8_t b) { return b != '0' && b != 0; });
    if (first == field.end() || !std::all_of(first, field.end(), is_hex)) return std::nullopt;
    // The view points into field, so it is valid only as long as field is.
    return std::string_view(reinterpret_cast<const char*>(&*first), static_cast<std::size_t>(field.end() - first));
}

}  // namespace sealcore
