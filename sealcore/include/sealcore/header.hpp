// The 588-byte security header that begins every protected file, and the
// cursor over the file content from which it is read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sealcore/types.hpp"

namespace sealcore {

inline constexpr std::size_t kHeaderSize = 588;

// A one-byte code field: one of the named members, whose header bytes are
// Codes... in member order, or Other keeping whatever byte was read. Member
// must be an enumeration whose last member is Other, numbered sizeof...(Codes).
// Reading and writing are exact inverses for all 256 bytes.
template <class M, std::uint8_t... Codes>
class Code {
public:
    using Member = M;
    static constexpr std::array<std::uint8_t, sizeof...(Codes)> kBytes{Codes...};
    static_assert(static_cast<std::size_t>(M::Other) == sizeof...(Codes));

    constexpr Code(M member) noexcept : member_(member) {}  // NOLINT: members convert implicitly

    static constexpr Code other(std::uint8_t kept) noexcept {
        Code c(M::Other);
        c.kept_ = kept;
        return c;
    }

    static constexpr Code from_byte(std::uint8_t byte) noexcept {
        for (std::size_t i = 0; i < kBytes.size(); ++i)
            if (kBytes[i] == byte) return Code(static_cast<M>(i));
        return other(byte);
    }

    constexpr std::uint8_t to_byte() const noexcept {
        return member_ == M::Other ? kept_ : kBytes[static_cast<std::size_t>(member_)];
    }

    constexpr M member() const noexcept { return member_; }
    constexpr std::uint8_t kept() const noexcept { return kept_; }
    constexpr bool valid() const noexcept { return member_ != M::Other; }

    // Same member, and for Other the same kept byte (kept_ is 0 otherwise).
    friend constexpr bool operator==(const Code&, const Code&) noexcept = default;

private:
    M member_;
    std::uint8_t kept_ = 0;
};

enum class C02Member : std::uint8_t { Code0, Code2, Code3, Other };
using C02Code = Code<C02Member, 0, 2, 3>;

enum class C05Member : std::uint8_t { Zero, Other };
using C05Code = Code<C05Member, 0>;

enum class KeyTypeMember : std::uint8_t { Rsa1024, Rsa2048, Other };
using KeyType = Code<KeyTypeMember, 1, 2>;

enum class C09Member : std::uint8_t { Code2, Code3, Other };
using C09Code = Code<C09Member, 2, 3>;

enum class AuthorityMember : std::uint8_t { Serpro, Certisign, Authority3, Serasa, Caixa, Valid, Soluti, Other };
using CertificateAuthority = Code<AuthorityMember, 1, 2, 3, 4, 5, 6, 7>;

// The engine's treatment codes are the member numbers 0..7; Other is code 8.
enum class TreatmentMember : std::uint8_t {
    Normal,
    UsingNotEnabledCert,
    NotCryptBroadcast,
    NotCrypt,
    NotCompress,
    NotCompressAndNotCrypt,
    Compress,
    CompressWithoutCrypt,
    Other
};
using SpecialTreatment = Code<TreatmentMember, 0, 1, 2, 3, 4, 6, 8, 10>;

// C01: Standard is the big-endian 588; any other pair is kept as its value.
struct C01Code {
    bool standard = true;
    std::uint16_t kept = 0;

    static constexpr C01Code from_value(std::uint16_t v) noexcept {
        return v == kHeaderSize ? C01Code{} : C01Code{false, v};
    }
    constexpr std::uint16_t value() const noexcept { return standard ? std::uint16_t{kHeaderSize} : kept; }
    constexpr bool valid() const noexcept { return standard; }
    friend constexpr bool operator==(const C01Code&, const C01Code&) noexcept = default;
};

// C03: Value carries the numbers 0..20; other bytes are kept.
struct C03Code {
    bool is_value = true;
    std::uint8_t number = 0;  // Value's number, or Other's kept byte

    constexpr std::uint8_t to_byte() const noexcept { return number; }
    constexpr bool valid() const noexcept { return is_value; }
    friend constexpr bool operator==(const C03Code&, const C03Code&) noexcept = default;
};

constexpr C03Code c03_from_byte(std::uint8_t byte) noexcept { return C03Code{byte <= 20, byte}; }

using SerialField = std::array<std::uint8_t, 32>;
using Block256 = std::array<std::uint8_t, 256>;

struct SecurityHeader {
    C01Code C01;
    C02Code C02{C02Member::Code3};
    C03Code C03;
    SpecialTreatment C04{TreatmentMember::Normal};
    C05Code C05{C05Member::Zero};
    KeyType C06{KeyTypeMember::Rsa2048};
    KeyType C07{KeyTypeMember::Rsa2048};
    KeyType C08{KeyTypeMember::Rsa2048};
    C09Code C09{C09Member::Code3};
    CertificateAuthority C10{AuthorityMember::Other};
    SerialField C11{};
    CertificateAuthority C12{AuthorityMember::Other};
    SerialField C13{};
    std::optional<Block256> C14;  // absent stands for 256 zero bytes
    Block256 C15{};
};

// The file content and a read position. Reads past the end fail and leave
// the position at the end.
class InputCursor {
public:
    InputCursor() = default;
    explicit InputCursor(Bytes buffer) noexcept : buffer_(std::move(buffer)) {}

    // n bytes from the position, valid while the cursor is neither changed
    // nor destroyed; or "failed to fill whole buffer".
    Result<ByteView> read_exactly(std::size_t n);

    std::uint64_t position() const noexcept { return position_; }
    std::size_t size() const noexcept { return buffer_.size(); }
    ByteView remaining() const noexcept;

    // Hands over the remaining bytes without copying the buffer and moves
    // the position to the end.
    Bytes take_remaining();

    // Hands over the whole buffer, the bytes already read included, and
    // moves the position to the end: for a reader that works on the rest
    // where it lies.
    Bytes release() noexcept;

private:
    Bytes buffer_;
    std::uint64_t position_ = 0;
};

inline constexpr std::string_view kShortInput = "failed to fill whole buffer";

Result<SecurityHeader> read_header(InputCursor& cursor);

// None when every field is valid, else the failing fields' texts joined by ", ".
std::optional<std::string> validate_header(const SecurityHeader& header);

Bytes header_to_bytes(const SecurityHeader& header);
void write_header(const SecurityHeader& header, std::span<std::uint8_t, kHeaderSize> out) noexcept;

std::optional<Block256> c14_from_block(std::span<const std::uint8_t, 256> block) noexcept;

// Refuses any length but 256 (the caller words the refusal).
std::optional<std::optional<Block256>> c14_from_vec(ByteView bytes) noexcept;

// The significant hexadecimal digits of a serial field, or none.
std::optional<std::string_view> serial_field_digits(const SerialField& field) noexcept;

}  // namespace sealcore
