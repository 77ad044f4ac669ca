// Process-wide objects made once.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "binding/detached.hpp"
#include "binding/error.hpp"
#include "binding/python.hpp"

namespace sealbox::binding {

// An object made by one thread at a time and kept, with one reference, until
// the process ends. Threads that find another one making it wait without the
// interpreter lock, which the maker may need. A failed making leaves the cell
// empty, and the next thread makes it again.
class OnceCell {
public:
    PyObject* get() const noexcept { return value_.load(std::memory_order_acquire); }

    // make: () -> PyResult<Ref>, run with the interpreter lock held.
    template <class Make>
    PyResult<PyObject*> get_or_try_init(Make&& make) {
        if (PyObject* v = get()) return v;
        const std::thread::id self = std::this_thread::get_id();
        if (maker_.load(std::memory_order_relaxed) == self)
            return fail(Error::lazy(PyExc_RuntimeError, "re-entrant initialisation"));

        // The mutex is taken only with the interpreter lock held: a waiter
        // waits for the maker to let it go, then asks for the interpreter lock
        // holding nothing, since that request may never come back.
        std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
        while (!lock.owns_lock()) {
            detached([&] { std::lock_guard<std::mutex> wait(mutex_); });
            if (PyObject* v = get()) return v;
            lock.try_lock();
        }
        if (PyObject* v = get()) return v;

        maker_.store(self, std::memory_order_relaxed);
        struct Done {
            std::atomic<std::thread::id>& maker;
            ~Done() { maker.store(std::thread::id(), std::memory_order_relaxed); }
        } done{maker_};

        PyResult<Ref> made = make();
        if (!made) return fail(std::move(made.error()));
        PyObject* v = made->release();
        value_.store(v, std::memory_order_release);
        return v;
    }

private:
    std::atomic<PyObject*> value_{nullptr};
    std::atomic<std::thread::id> maker_{};
    std::mutex mutex_;
};

}  // namespace sealbox::binding
