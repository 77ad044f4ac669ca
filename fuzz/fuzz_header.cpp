// read_header, validate_header and header_to_bytes on any bytes. Oracles: a
// short input fails with the end-of-input text and leaves the position at the
// end; a header written back gives the bytes it was read from; the check
// names exactly the fields that a plain reading of the byte tables rejects.
#include <algorithm>
#include <cstring>
#include <string>

#include "common.hpp"
#include "sealcore/header.hpp"

using namespace sealcore;

namespace {

bool serial_ok(const std::uint8_t* f) {
    int i = 0;
    while (i < 32 && (f[i] == '0' || f[i] == 0)) ++i;
    if (i == 32) return false;
    for (; i < 32; ++i) {
        const std::uint8_t b = f[i];
        if (!((b >= '0' && b <= '9') || (b >= 'A' && b <= 'F') || (b >= 'a' && b <= 'f'))) return false;
    }
    return true;
}

std::string reference_check(const std::uint8_t* h) {
    auto in = [](std::uint8_t b, std::initializer_list<int> ok) {
        return std::find(ok.begin(), ok.end(), b) != ok.end();
    };
    const bool checks[] = {
        h[0] == 0x02 && h[1] == 0x4C,
        in(h[2], {0, 2, 3}),
        h[3] <= 20,
        in(h[4], {0, 1, 2, 3, 4, 6, 8, 10}),
        h[5] == 0,
        in(h[6], {1, 2}),
        in(h[7], {1, 2}),
        in(h[8], {1, 2}),
        in(h[9], {2, 3}),
        h[10] >= 1 && h[10] <= 7,
        serial_ok(h + 11),
        h[43] >= 1 && h[43] <= 7,
        serial_ok(h + 44),
        std::any_of(h + 332, h + 588, [](std::uint8_t b) { return b != 0; }),
    };
    static const char* const kNames[] = {"C01", "C02", "C03", "C04", "C05", "C06", "C07",
                                         "C08", "C09", "C10", "C11", "C12", "C13", "C15"};
    std::string text;
    for (std::size_t i = 0; i < std::size(checks); ++i) {
        if (checks[i]) continue;
        if (!text.empty()) text += ", ";
        text += std::string(kNames[i]) + " inválido";
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputCursor cursor(fuzz::to_bytes({data, size}));
    auto header = read_header(cursor);
    if (size < kHeaderSize) {
        FUZZ_CHECK(!header);
        FUZZ_CHECK(header.error() == kShortInput);
        FUZZ_CHECK(cursor.position() == size);
        FUZZ_CHECK(cursor.remaining().empty());
        return 0;
    }
    FUZZ_CHECK(header.has_value());
    FUZZ_CHECK(cursor.position() == kHeaderSize);
    FUZZ_CHECK(cursor.remaining().size() == size - kHeaderSize);

    const Bytes written = header_to_bytes(*header);
    FUZZ_CHECK(written.size() == kHeaderSize);
    FUZZ_CHECK(std::memcmp(written.data(), data, kHeaderSize) == 0);

    const bool c14_zero = std::all_of(data + 76, data + 332, [](std::uint8_t b) { return b == 0; });
    FUZZ_CHECK(header->C14.has_value() == !c14_zero);

    const auto invalid = validate_header(*header);
    const std::string expected = reference_check(data);
    FUZZ_CHECK(invalid.has_value() == !expected.empty());
    if (invalid) FUZZ_CHECK(*invalid == expected);

    // The payload handed on is every byte after the header.
    const Bytes payload = cursor.take_remaining();
    FUZZ_CHECK(payload.size() == size - kHeaderSize);
    FUZZ_CHECK(payload.empty() || std::memcmp(payload.data(), data + kHeaderSize, payload.size()) == 0);
    return 0;
}
