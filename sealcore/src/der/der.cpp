/*
 * Reader walks a byte view one tag-length-value element at a time, moving rest_ past each element
 * it returns. expect, optional and single add tag checks on top of next, and finish rejects
 * anything left unread. check_nesting opens a fresh Reader on each constructed element's content
 * and recurses, so every level is checked. check_integer checks INTEGER content octets, and every
 * failure text is built by error with a "DER: " prefix.
 */
#include "der/der.hpp"

#include "try.hpp"

namespace sealcore::der {

std::string error(const char* what, const char* problem) {
    std::string s = "DER: ";
    s.append(what).append(": ").append(problem);
    return s;
}

// Parsing works on a local copy of rest_, which is assigned only at the end, so a failed read
// leaves the reader where it was.
Result<Tlv> Reader::next() {
    const ByteView in = rest_;
    std::size_t i = 0;
    if (in.empty()) return fail(error("element", "unexpected end of data"));
    std::uint8_t tag = in[i++];
    if ((tag & 0x1F) == 0x1F) {
        // High tag number: base-128 digits, the last without its top bit.
        std::size_t digits = 0;
        do {
            if (i >= in.size()) return fail(error("tag", "unexpected end of data"));
            if (++digits > 4) return fail(error("tag", "tag number too large"));
        } while (in[i++] & 0x80);
        tag = 0xFF;
    }
    if (i >= in.size()) return fail(error("length", "unexpected end of data"));
    std::size_t len = in[i++];
    // A lone 0x80 is the indefinite-length form, which DER forbids.
    if (len == 0x80) return fail(error("length", "indefinite length"));
    if (len & 0x80) {
        std::size_t octets = len & 0x7F;
        // At most four length octets are allowed, so len fits in 32 bits; e.g. 82 01 00 gives
        // octets 2 and len 0x100 = 256.
        if (octets > sizeof(std::uint32_t)) return fail(error("length", "length too large"));
        if (in.size() - i < octets) return fail(error("length", "unexpected end of data"));
        len = 0;
        for (std::size_t k = 0; k < octets; ++k) len = (len << 8) | in[i++];
    }
    // i never exceeds in.size() at this point, so the subtraction cannot wrap.
    if (in.size() - i < len) return fail(error("element", "length beyond the end of its parent"));
    // content holds just the value octets; whole also spans the tag and length octets.
    Tlv t{tag, in.subspan(i, len), in.subspan(0, i + len)};
    rest_ = in.subspan(i + len);
    return t;
}

Result<Tlv> Reader::expect(std::uint8_t tag, const char* what) {
    if (rest_.empty()) return fail(error(what, "missing"));
    if (rest_[0] != tag) return fail(error(what, "unexpected tag"));
    return next();
}

Result<std::optional<Tlv>> Reader::optional(std::uint8_t tag) {
    if (rest_.empty() || rest_[0] != tag) return std::optional<Tlv>{};
    SEALCORE_TRY(t, next());
    return std::optional<Tlv>{t};
}

Status Reader::finish(const char* what) const {
    if (!rest_.empty()) return fail(error(what, "trailing data"));
    return {};
}

Result<Tlv> single(ByteView data, std::uint8_t tag, const char* what) {
    Reader r(data);
    SEALCORE_TRY(t, r.expect(tag, what));
    SEALCORE_CHECK(r.finish(what));
    return t;
}

Status check_nesting(ByteView content, int depth) {
    // Depth beyond 32 fails, which bounds the recursion on hostile input.
    if (depth > 32) return fail(error("element", "nesting too deep"));
    Reader r(content);
    while (!r.empty()) {
        SEALCORE_TRY(t, r.next());
        // Bit 0x20 marks a constructed element; 0xFF, the multi-octet placeholder, also has that
        // bit, so it is excluded explicitly.
        if (t.tag != 0xFF && (t.tag & 0x20)) SEALCORE_CHECK(check_nesting(t.content, depth + 1));
    }
    return {};
}

Status check_integer(ByteView c, const char* what) {
    if (c.empty()) return fail(error(what, "empty integer"));
    // e.g. 00 7F and FF 80 fail because the first octet only repeats the sign bit of the second;
    // 00 80 passes.
    if (c.size() > 1 && ((c[0] == 0x00 && !(c[1] & 0x80)) || (c[0] == 0xFF && (c[1] & 0x80))))
        return fail(error(what, "integer with illegal padding"));
    return {};
}

}  // namespace sealcore::der
