// A strict reader of DER: definite lengths only, every element inside its
// parent, nothing left over. Private to the certificate and key units.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "sealcore/types.hpp"

namespace sealcore::der {

enum Tag : std::uint8_t {
    Boolean = 0x01,
    Integer = 0x02,
    BitString = 0x03,
    OctetString = 0x04,
    Null = 0x05,
    Oid = 0x06,
    Utf8String = 0x0C,
    NumericString = 0x12,
    PrintableString = 0x13,
    T61String = 0x14,
    Ia5String = 0x16,
    UtcTime = 0x17,
    GeneralizedTime = 0x18,
    VisibleString = 0x1A,
    UniversalString = 0x1C,
    BmpString = 0x1E,
    Sequence = 0x30,
    Set = 0x31,
};

constexpr std::uint8_t context(unsigned n, bool constructed) {
    return static_cast<std::uint8_t>(0x80 | (constructed ? 0x20 : 0) | n);
}

// One element. `tag` is the identifier octet; tags of more than one octet
// read as 0xFF here, which matches no tag the engine asks for.
struct Tlv {
    std::uint8_t tag = 0;
    ByteView content;
    ByteView whole;
};

class Reader {
public:
    explicit Reader(ByteView data) noexcept : rest_(data) {}

    bool empty() const noexcept { return rest_.empty(); }
    // The next element's identifier octet, or 0 at the end.
    std::uint8_t peek() const noexcept { return rest_.empty() ? 0 : rest_[0]; }

    Result<Tlv> next();
    // The next element, which must carry `tag`.
    Result<Tlv> expect(std::uint8_t tag, const char* what);
    // The next element if it carries `tag`; nothing otherwise.
    Result<std::optional<Tlv>> optional(std::uint8_t tag);
    // Fails unless everything was read.
    Status finish(const char* what) const;

private:
    ByteView rest_;
};

// The one element, carrying `tag`, that data must consist of.
Result<Tlv> single(ByteView data, std::uint8_t tag, const char* what);

// Checks that every constructed element below `content` nests exactly.
Status check_nesting(ByteView content, int depth = 0);

// INTEGER content octets: present and minimally encoded.
Status check_integer(ByteView content, const char* what);

// An OBJECT IDENTIFIER given by its content octets.
template <std::size_t N>
bool is_oid(const Tlv& t, const std::uint8_t (&oid)[N]) noexcept {
    return t.tag == Oid && t.content.size() == N && std::equal(oid, oid + N, t.content.begin());
}

std::string error(const char* what, const char* problem);

}  // namespace sealcore::der
