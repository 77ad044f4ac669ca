#include "sealcore/types.hpp"

#include <openssl/crypto.h>
#include <sys/mman.h>

#include <cstdint>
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

void release_tail(Bytes& buffer) noexcept {
    using namespace detail;
    if (buffer.capacity() < kLargeBlock) return;
    const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t keep = round_up(start + buffer.size(), kHugePage);
    const std::uintptr_t end = start + round_up(buffer.capacity(), kHugePage);
    if (end > keep) madvise(reinterpret_cast<void*>(keep), end - keep, MADV_DONTNEED);
}

}  // namespace sealcore
