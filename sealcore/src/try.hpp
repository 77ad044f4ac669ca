// Early returns for Result chains: the engine's one way of passing a failure
// on unchanged. Where the caller puts its own line in front, it writes
// `if (!r) return fail(line, r.error());` instead.
#pragma once

#include <expected>
#include <utility>

// Binds the value of a Result to `var`, or returns its error.
#define SEALCORE_TRY(var, expr)                                       \
    auto var##_r = (expr);                                            \
    if (!var##_r) return std::unexpected(std::move(var##_r.error())); \
    auto var = std::move(*var##_r)

// Returns the error of a Status or Result, if any; a value is dropped.
#define SEALCORE_CHECK(expr)                                                      \
    do {                                                                          \
        if (auto s_ = (expr); !s_) return std::unexpected(std::move(s_.error())); \
    } while (0)
