#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "sealcore/header.hpp"

using namespace sealcore;

namespace {

Bytes zeros(std::size_t n) { return Bytes(n, 0); }

// A header that passes every check: what the encrypt side writes for two
// recognised issuers.
Bytes good_header() {
    Bytes b = zeros(kHeaderSize);
    b[0] = 0x02, b[1] = 0x4C;
    b[2] = 3, b[3] = 0, b[4] = 8, b[5] = 0, b[6] = 2, b[7] = 2, b[8] = 2, b[9] = 3, b[10] = 1;
    std::memset(&b[11], '0', 32);
    b[42] = '7';
    b[43] = 2;
    std::memset(&b[44], '0', 32);
    b[75] = 'A';
    b[587] = 1;  // C15
    return b;
}

SecurityHeader read_ok(const Bytes& bytes) {
    InputCursor cursor(bytes);
    auto h = read_header(cursor);
    EXPECT_TRUE(h.has_value());
    return *h;
}

std::optional<std::string> validate_bytes(const Bytes& bytes) { return validate_header(read_ok(bytes)); }

}  // namespace

TEST(InputCursor, ShortFilesFailAndLeavePositionAtEnd) {
    for (std::size_t n : {0u, 1u, 587u}) {
        InputCursor cursor(zeros(n));
        auto h = read_header(cursor);
        ASSERT_FALSE(h.has_value()) << n;
        EXPECT_EQ(h.error(), "failed to fill whole buffer");
        EXPECT_EQ(cursor.position(), n);
        EXPECT_TRUE(cursor.remaining().empty());
    }
}

TEST(InputCursor, ExactHeaderLeavesNoPayload) {
    InputCursor cursor(good_header());
    ASSERT_TRUE(read_header(cursor).has_value());
    EXPECT_EQ(cursor.position(), 588u);
    EXPECT_TRUE(cursor.remaining().empty());
    EXPECT_TRUE(cursor.take_remaining().empty());
}

TEST(InputCursor, TakeRemainingHandsOverThePayloadOnly) {
    Bytes file = good_header();
    for (int i = 0; i < 5; ++i) file.push_back(static_cast<std::uint8_t>(i + 10));
    InputCursor cursor(file);
    ASSERT_TRUE(read_header(cursor).has_value());
    Bytes payload = cursor.take_remaining();
    EXPECT_EQ(payload, (Bytes{10, 11, 12, 13, 14}));
    EXPECT_TRUE(cursor.remaining().empty());
}

TEST(InputCursor, FailedReadReturnsNothingAndMovesToEnd) {
    InputCursor cursor(Bytes{1, 2, 3});
    ASSERT_EQ(cursor.read_exactly(2).value().size(), 2u);
    EXPECT_FALSE(cursor.read_exactly(2).has_value());
    EXPECT_EQ(cursor.position(), 3u);
    EXPECT_FALSE(cursor.read_exactly(1).has_value());
}

TEST(Header, AllZeroBlockReadsAsDocumented) {
    const SecurityHeader h = read_ok(zeros(kHeaderSize));
    EXPECT_EQ(h.C01, C01Code::from_value(0));
    EXPECT_FALSE(h.C01.valid());
    EXPECT_EQ(h.C02, C02Code(C02Member::Code0));
    EXPECT_EQ(h.C03, c03_from_byte(0));
    EXPECT_TRUE(h.C03.valid());
    EXPECT_EQ(h.C04, SpecialTreatment(TreatmentMember::Normal));
    EXPECT_EQ(h.C05, C05Code(C05Member::Zero));
    for (const KeyType& k : {h.C06, h.C07, h.C08}) EXPECT_EQ(k, KeyType::other(0));
    EXPECT_EQ(h.C09, C09Code::other(0));
    EXPECT_EQ(h.C10, CertificateAuthority::other(0));
    EXPECT_EQ(h.C12, CertificateAuthority::other(0));
    EXPECT_FALSE(h.C14.has_value());
    EXPECT_EQ(validate_header(h),
              "C01 inválido, C06 inválido, C07 inválido, C08 inválido, C09 inválido, C10 inválido, "
              "C11 inválido, C12 inválido, C13 inválido, C15 inválido");
}

TEST(Header, EveryFailingFieldIsNamedInOrder) {
    Bytes b = zeros(kHeaderSize);
    b[0] = 0x4C, b[1] = 0x02;
    b[2] = 1, b[3] = 21, b[4] = 5, b[5] = 1, b[6] = 3, b[7] = 0, b[8] = 255, b[9] = 4, b[10] = 8;
    b[11] = 'G';
    b[43] = 0;
    b[44] = 0x80;
    b[100] = 9;  // C14 present, never fails
    EXPECT_EQ(validate_bytes(b),
              "C01 inválido, C02 inválido, C03 inválido, C04 inválido, C05 inválido, C06 inválido, "
              "C07 inválido, C08 inválido, C09 inválido, C10 inválido, C11 inválido, C12 inválido, "
              "C13 inválido, C15 inválido");
}

// One byte changed in an otherwise valid header, and what the check says.
struct FieldCase {
    std::size_t offset;
    std::uint8_t byte;
    const char* failure;  // nullptr: still valid
};

void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << "offset " << c.offset << " byte " << int(c.byte);
}

class HeaderField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(HeaderField, Validates) {
    const FieldCase c = GetParam();
    Bytes b = good_header();
    b[c.offset] = c.byte;
    auto result = validate_bytes(b);
    if (c.failure == nullptr)
        EXPECT_FALSE(result.has_value()) << *result;
    else
        EXPECT_EQ(result, std::string(c.failure));
}

INSTANTIATE_TEST_SUITE_P(
    Table, HeaderField,
    ::testing::Values(FieldCase{0, 0x4C, "C01 inválido"}, FieldCase{2, 0, nullptr}, FieldCase{2, 1, "C02 inválido"},
                      FieldCase{2, 2, nullptr}, FieldCase{3, 20, nullptr}, FieldCase{3, 21, "C03 inválido"},
                      FieldCase{4, 6, nullptr}, FieldCase{4, 10, nullptr}, FieldCase{4, 5, "C04 inválido"},
                      FieldCase{4, 7, "C04 inválido"}, FieldCase{4, 9, "C04 inválido"},
                      FieldCase{4, 11, "C04 inválido"}, FieldCase{5, 1, "C05 inválido"}, FieldCase{6, 1, nullptr},
                      FieldCase{6, 3, "C06 inválido"}, FieldCase{7, 0, "C07 inválido"},
                      FieldCase{8, 255, "C08 inválido"}, FieldCase{9, 2, nullptr}, FieldCase{9, 1, "C09 inválido"},
                      FieldCase{9, 4, "C09 inválido"}, FieldCase{10, 3, nullptr}, FieldCase{10, 7, nullptr},
                      FieldCase{10, 0, "C10 inválido"}, FieldCase{10, 8, "C10 inválido"},
                      FieldCase{43, 3, nullptr}, FieldCase{43, 0, "C12 inválido"},
                      FieldCase{43, 8, "C12 inválido"}, FieldCase{587, 0, "C15 inválido"}));

TEST(Header, C04BytesMapToTreatments) {
    const std::pair<std::uint8_t, TreatmentMember> table[] = {
        {0, TreatmentMember::Normal},       {1, TreatmentMember::UsingNotEnabledCert},
        {2, TreatmentMember::NotCryptBroadcast}, {3, TreatmentMember::NotCrypt},
        {4, TreatmentMember::NotCompress},  {6, TreatmentMember::NotCompressAndNotCrypt},
        {8, TreatmentMember::Compress},     {10, TreatmentMember::CompressWithoutCrypt},
    };
    for (auto [byte, member] : table) {
        EXPECT_EQ(SpecialTreatment::from_byte(byte).member(), member);
        EXPECT_EQ(SpecialTreatment(member).to_byte(), byte);
    }
    for (std::uint8_t byte : {5, 7, 9, 11, 255}) EXPECT_EQ(SpecialTreatment::from_byte(byte), SpecialTreatment::other(byte));
}

TEST(Header, OtherEqualsOnlyTheSameKeptByte) {
    EXPECT_EQ(CertificateAuthority::other(0), CertificateAuthority::from_byte(0));
    EXPECT_NE(CertificateAuthority::other(0), CertificateAuthority::from_byte(9));
    EXPECT_NE(KeyType::other(2), KeyType(KeyTypeMember::Rsa2048));
    EXPECT_EQ(KeyType::from_byte(2), KeyType(KeyTypeMember::Rsa2048));
}

TEST(SerialField, Digits) {
    auto field = [](std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes, std::uint8_t fill) {
        SerialField f;
        f.fill(fill);
        for (auto [i, b] : bytes) f[i] = b;
        return f;
    };
    struct Case {
        SerialField field;
        std::optional<std::string_view> digits;
    };
    SerialField half_zero{};
    std::memcpy(half_zero.data() + 16, "0123456789ABCDEF", 16);
    const Case cases[] = {
        {field({{31, '1'}}, '0'), "1"},
        {field({}, '0'), std::nullopt},
        {field({}, 0), std::nullopt},
        {half_zero, "123456789ABCDEF"},
        {field({{0, 0}, {1, '0'}, {2, 0}, {3, 'a'}, {4, 'f'}}, '0'), "af000000000000000000000000000"},
        {field({{30, '5'}, {31, 0}}, '0'), std::nullopt},
        {field({{31, 'G'}}, '0'), std::nullopt},
        {field({{31, 0x80}}, '0'), std::nullopt},
        {field({{0, 0xB0}}, '1'), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(serial_field_digits(c.field), c.digits);
}

TEST(C14, PresenceAndRefusal) {
    Bytes block = zeros(256);
    auto absent = c14_from_vec(block);
    ASSERT_TRUE(absent.has_value());
    EXPECT_FALSE(absent->has_value());
    block[255] = 1;
    auto present = c14_from_vec(block);
    ASSERT_TRUE(present && *present);
    EXPECT_EQ((**present)[255], 1);
    for (std::size_t n : {0u, 255u, 257u}) EXPECT_FALSE(c14_from_vec(zeros(n)).has_value()) << n;
}

TEST(Header, WriteOfReadIsIdentityForRandomBlocks) {
    std::mt19937_64 rng(588);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 2000; ++round) {
        Bytes b(kHeaderSize);
        for (auto& x : b) x = static_cast<std::uint8_t>(byte(rng));
        // Make the optional and the all-zero cases common too.
        if (round % 3 == 0) std::fill_n(b.begin() + 76, 256, 0);
        if (round % 5 == 0) std::fill_n(b.begin() + 2, 9, static_cast<std::uint8_t>(round % 12));
        EXPECT_EQ(header_to_bytes(read_ok(b)), b) << "round " << round;
    }
}

TEST(Header, SpecialValuesRoundTrip) {
    Bytes b = good_header();
    b[0] = 0x4C, b[1] = 0x02;
    const SecurityHeader h = read_ok(b);
    EXPECT_EQ(h.C01.value(), 19458);
    EXPECT_EQ(header_to_bytes(h), b);

    SecurityHeader fresh;  // C14 absent is written as zeros
    const Bytes written = header_to_bytes(fresh);
    ASSERT_EQ(written.size(), kHeaderSize);
    EXPECT_TRUE(std::all_of(written.begin() + 76, written.begin() + 332, [](std::uint8_t x) { return x == 0; }));
    EXPECT_EQ(written[0], 0x02);
    EXPECT_EQ(written[1], 0x4C);
}
