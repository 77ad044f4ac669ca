#include "sealcore/types.hpp"

#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <new>

// Linux 6.1 and later; older kernels refuse it, and the pages are then
// faulted in one by one as before.
#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25
#endif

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

}  // namespace sealcore::detail

namespace sealcore {

namespace {

// Whether any page of the huge page at p is resident.
bool any_resident(std::uintptr_t p) noexcept {
    std::array<unsigned char, detail::kHugePage / 4096> resident;
    if (mincore(reinterpret_cast<void*>(p), detail::kHugePage, resident.data()) != 0) return true;
    for (unsigned char r : resident)
        if (r & 1) return true;
    return false;
}

}  // namespace

void resize_for_filling(Bytes& buffer, std::size_t n) {
    using namespace detail;
    constexpr std::size_t kWorthAHugePage = std::size_t{1} << 20;
    if (n >= kWorthAHugePage && n < SIZE_MAX - kHugePage && buffer.capacity() < n)
        buffer.reserve(round_up(n, kHugePage));
    buffer.resize(n);
}

std::uint8_t* prepare_fresh_pages(std::uint8_t* begin, std::uint8_t* end) noexcept {
    using namespace detail;
    const auto first = round_up(reinterpret_cast<std::uintptr_t>(begin), kHugePage);
    const auto last = reinterpret_cast<std::uintptr_t>(end) / kHugePage * kHugePage;
    if (last <= first) return begin;
    // Each run of fresh huge pages goes to the kernel in one call: every
    // call first drains the page lists of all CPUs, which takes a while on
    // a busy machine. The kernel may be unable to (too old, no free huge
    // page): the pages are then faulted in one by one, as without this.
    std::uintptr_t run = 0;
    auto collapse = [&run](std::uintptr_t to) {
        const bool done = run == 0 || madvise(reinterpret_cast<void*>(run), to - run, MADV_COLLAPSE) == 0;
        run = 0;
        return done;
    };
    for (std::uintptr_t p = first; p < last; p += kHugePage) {
        // Memory that is partly in use already costs no fault where it is.
        if (any_resident(p)) {
            if (!collapse(p)) return reinterpret_cast<std::uint8_t*>(last);
            continue;
        }
        // MADV_COLLAPSE leaves the range's advice as it was, unlike
        // MADV_HUGEPAGE, but needs one page present to start from.
        *reinterpret_cast<volatile std::uint8_t*>(p) = 0;
        if (run == 0) run = p;
    }
    collapse(last);
    return reinterpret_cast<std::uint8_t*>(last);
}

void ResultSink::take(Bytes buffer, std::size_t offset) {
    const std::size_t n = buffer.size() - offset;
    const std::span<std::uint8_t> room = reserve(n);
    prepare_fresh_pages(room.data(), room.data() + n);
    if (n > 0) std::memcpy(room.data(), buffer.data() + offset, n);
}

std::span<std::uint8_t> BytesSink::reserve(std::size_t n) {
    buffer_ = Bytes();
    resize_for_filling(buffer_, n);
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
