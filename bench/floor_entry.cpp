// The floor's entry for the Python benchmark, which loads this library with
// ctypes and times the floor at each size in turns with the calls it is the
// floor of. Each gives 0, or -1 after a failure, which it prints.
#include <cstdio>
#include <exception>

#include "floor.hpp"

extern "C" {

__attribute__((visibility("default"))) int sealbox_floor_prepare(std::size_t n) noexcept {
    try {
        bench::sample(n);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "floor: %s\n", e.what());
        return -1;
    }
}

__attribute__((visibility("default"))) int sealbox_floor_run(int open, std::size_t n) noexcept {
    try {
        bench::Sample& s = bench::sample(n);
        if (open) {
            bench::floor_open(s);
        } else {
            bench::floor_protect(s);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "floor: %s\n", e.what());
        return -1;
    }
}

}
