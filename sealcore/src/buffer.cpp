#include "sealcore/types.hpp"

#include <openssl/crypto.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace sealcore::detail {

namespace {

// Below this, the ordinary heap is cheaper than a mapping of our own.
constexpr std::size_t kLargeBlock = std::size_t{2} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

constexpr std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

void* allocate_buffer(std::size_t bytes) {
    if (bytes < kLargeBlock) return ::operator new(bytes);
    if (bytes > SIZE_MAX - 2 * kHugePage) throw std::bad_alloc();
    // Map one huge page more than needed and trim, so the block starts on a
    // huge-page boundary and the kernel can back it with huge pages.
    const std::size_t length = round_up(bytes, kHugePage);
    const std::size_t mapped = length + kHugePage;
    void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = round_up(start, kHugePage);
    if (aligned > start) munmap(raw, aligned - start);
    const std::uintptr_t end = aligned + length;
    const std::uintptr_t mapped_end = start + mapped;
    if (mapped_end > end) munmap(reinterpret_cast<void*>(end), mapped_end - end);
    madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void free_buffer(void* p, std::size_t bytes) noexcept {
    if (p == nullptr) return;
    if (bytes < kLargeBlock) {
        ::operator delete(p);
        return;
    }
    munmap(p, round_up(bytes, kHugePage));
}

void free_secret(void* p, std::size_t bytes) noexcept {
    if (p == nullptr) return;
    OPENSSL_cleanse(p, bytes);
    ::operator delete(p);
}

}  // namespace sealcore::detail

namespace sealcore {

void ResultSink::take(Bytes buffer, std::size_t offset) {
    const std::size_t n = buffer.size() - offset;
    const std::span<std::uint8_t> room = reserve(n);
    if (n > 0) std::memcpy(room.data(), buffer.data() + offset, n);
}

std::span<std::uint8_t> BytesSink::reserve(std::size_t n) {
    buffer_ = Bytes();
    buffer_.resize(n);
    return buffer_;
}

std::span<std::uint8_t> BytesSink::resize(std::size_t n) {
    buffer_.resize(n);
    return buffer_;
}

void BytesSink::take(Bytes buffer, std::size_t offset) {
    // Dropping a prefix in place costs a memmove, never a fresh buffer.
    if (offset > 0) buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
    buffer_ = std::move(buffer);
}

}  // namespace sealcore
