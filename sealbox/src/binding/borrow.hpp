// Shared and exclusive borrowing of the module's instances. Every instance is
// a record T of the object header, a `value` and a `borrow` flag that follows
// it: 0 free, n > 0 while n shared borrows are held, -1 while the one
// exclusive borrow is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <string_view>
#include <utility>

#include "binding/error.hpp"

namespace sealbox::binding {

class BorrowFlag {
public:
    BorrowFlag() noexcept = default;

    bool try_shared() noexcept {
        std::int64_t current = flag_.load(std::memory_order_relaxed);
        do {
            if (current == kExclusive) return false;
        } while (!flag_.compare_exchange_weak(current, current + 1, std::memory_order_acquire,
                                              std::memory_order_relaxed));
        return true;
    }
    void release_shared() noexcept { flag_.fetch_sub(1, std::memory_order_release); }

    bool try_exclusive() noexcept {
        std::int64_t expected = 0;
        return flag_.compare_exchange_strong(expected, kExclusive, std::memory_order_acquire,
                                             std::memory_order_relaxed);
    }
    void release_exclusive() noexcept { flag_.store(0, std::memory_order_release); }

    std::int64_t load() const noexcept { return flag_.load(std::memory_order_relaxed); }

private:
    static constexpr std::int64_t kExclusive = -1;
    std::atomic<std::int64_t> flag_{0};
};

static_assert(sizeof(BorrowFlag) == 8);

// A held shared borrow of an instance of T (a struct with a `borrow` flag),
// given back when this goes. Holds the object borrowed: the caller keeps it
// alive.
template <class T>
class Shared {
public:
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    Shared(Shared&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
    Shared& operator=(Shared&&) = delete;
    ~Shared() {
        if (obj_ != nullptr) obj_->borrow.release_shared();
    }

    static PyResult<Shared> take(T* obj) {
        if (!obj->borrow.try_shared()) return fail(Error::lazy(PyExc_RuntimeError, "Already mutably borrowed"));
        return Shared(obj);
    }

    const T& operator*() const noexcept { return *obj_; }
    const T* operator->() const noexcept { return obj_; }

private:
    explicit Shared(T* obj) noexcept : obj_(obj) {}
    T* obj_;
};

// A held exclusive borrow of an instance of T.
template <class T>
class Exclusive {
public:
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;
    Exclusive(Exclusive&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
    Exclusive& operator=(Exclusive&&) = delete;
    ~Exclusive() {
        if (obj_ != nullptr) obj_->borrow.release_exclusive();
    }

    static PyResult<Exclusive> take(T* obj) {
        if (!obj->borrow.try_exclusive()) return fail(Error::lazy(PyExc_RuntimeError, "Already borrowed"));
        return Exclusive(obj);
    }

    T& operator*() const noexcept { return *obj_; }
    T* operator->() const noexcept { return obj_; }

private:
    explicit Exclusive(T* obj) noexcept : obj_(obj) {}
    T* obj_;
};

// A new instance of cls holding value, its flag free.
template <class T, class Value>
PyResult<Ref> new_instance(PyTypeObject* cls, const Value& value) {
    PyObject* obj = cls->tp_alloc(cls, 0);
    if (obj == nullptr) return fail(Error::fetch());
    auto* instance = reinterpret_cast<T*>(obj);
    ::new (&instance->value) Value(value);
    ::new (&instance->borrow) BorrowFlag();
    return Ref::steal(obj);
}

// obj under a shared borrow when its type is cls or a subtype of it, else the
// cast error naming target. A class not made yet (null) has no instances.
template <class T>
PyResult<Shared<T>> borrow_instance(PyObject* obj, PyTypeObject* cls, std::string_view target) {
    if (cls == nullptr || !PyObject_TypeCheck(obj, cls)) return fail(Error::cast(obj, target));
    return Shared<T>::take(reinterpret_cast<T*>(obj));
}

}  // namespace sealbox::binding
