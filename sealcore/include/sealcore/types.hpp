// Vocabulary shared by every engine unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sealcore {

// Allocator for payload buffers. Two things matter for large payloads:
// - resize() must not zero memory that the next stage overwrites anyway;
// - fresh pages are expensive, so large blocks ask the kernel for huge pages.
template <class T>
struct BufferAllocator {
    using value_type = T;

    BufferAllocator() noexcept = default;
    template <class U>
    BufferAllocator(const BufferAllocator<U>&) noexcept {}

    T* allocate(std::size_t n);
    void deallocate(T* p, std::size_t n) noexcept;

    // Default-initialise instead of value-initialise: no zero fill on resize.
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    friend bool operator==(const BufferAllocator&, const BufferAllocator&) noexcept { return true; }
};

namespace detail {
void* allocate_buffer(std::size_t bytes);
void free_buffer(void* p, std::size_t bytes) noexcept;
// Wipes the block with OPENSSL_cleanse, then frees it.
void free_secret(void* p, std::size_t bytes) noexcept;
}  // namespace detail

template <class T>
T* BufferAllocator<T>::allocate(std::size_t n) {
    return static_cast<T*>(detail::allocate_buffer(n * sizeof(T)));
}

template <class T>
void BufferAllocator<T>::deallocate(T* p, std::size_t n) noexcept {
    detail::free_buffer(p, n * sizeof(T));
}

// An owned byte buffer. Note that resize() leaves new bytes uninitialised.
using Bytes = std::vector<std::uint8_t, BufferAllocator<std::uint8_t>>;

// Allocator for key bytes: every block is wiped before the heap gets it back,
// whether its buffer dies, grows or is assigned over.
template <class T>
struct SecretAllocator {
    using value_type = T;

    SecretAllocator() noexcept = default;
    template <class U>
    SecretAllocator(const SecretAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { detail::free_secret(p, n * sizeof(T)); }

    friend bool operator==(const SecretAllocator&, const SecretAllocator&) noexcept { return true; }
};

// An owned buffer for keys and what carries them. A move hands the block over
// whole, so the moved-from buffer is left empty and no copy stays behind.
using SecretBytes = std::vector<std::uint8_t, SecretAllocator<std::uint8_t>>;

// A borrowed, read-only byte range.
using ByteView = std::span<const std::uint8_t>;

// Failures are values: every engine operation that can fail gives its value
// or the engine's UTF-8 error text. Running out of memory is not one of them:
// it throws std::bad_alloc, from an allocation or where a library the engine
// calls reports it, and the module turns that into MemoryError. Nothing else
// is thrown.
template <class T>
using Result = std::expected<T, std::string>;
using Status = Result<void>;

inline ByteView as_view(const std::string& s) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// Puts a caller's line in front of an inner error text.
inline std::unexpected<std::string> fail(std::string_view line, const std::string& inner) {
    std::string text;
    text.reserve(line.size() + inner.size());
    text.append(line).append(inner);
    return std::unexpected(std::move(text));
}

// Where a pipeline puts its result. The engine's own callers take it as a
// buffer (BytesSink); a caller that hands the result on in an object of its
// own gives that object's storage, so that the result is written there and
// never copied. The engine lets what a sink throws pass, releasing what it
// holds on the way.
class ResultSink {
public:
    // Fresh room of n bytes; what the sink held before is dropped.
    virtual std::span<std::uint8_t> reserve(std::size_t n) = 0;
    // The room becomes n bytes long, keeping the bytes it holds up to n; it
    // may move. The result is the room as the pipeline leaves it.
    virtual std::span<std::uint8_t> resize(std::size_t n) = 0;
    // The result is a finished engine buffer from offset on. This form copies
    // it into reserved room; a sink that keeps buffers takes it whole.
    virtual void take(Bytes buffer, std::size_t offset);

protected:
    ~ResultSink() = default;
};

class BytesSink final : public ResultSink {
public:
    std::span<std::uint8_t> reserve(std::size_t n) override;
    std::span<std::uint8_t> resize(std::size_t n) override;
    void take(Bytes buffer, std::size_t offset) override;

    Bytes result() && noexcept { return std::move(buffer_); }

    // What a call that puts its result into a sink gives, as a buffer.
    template <class Fill>
    static Result<Bytes> collect(Fill&& fill) {
        BytesSink out;
        if (Status done = fill(out); !done) return std::unexpected(std::move(done.error()));
        return std::move(out).result();
    }

private:
    Bytes buffer_;
};

}  // namespace sealcore
