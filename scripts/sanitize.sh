#!/usr/bin/env bash
# Builds the engine and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer (g++, every finding stops the test that meets
# it) in a build folder of their own, and runs them through ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
build=${SEALBOX_SANITIZE_BUILD_DIR:-build-sanitize}
cmake -S . -B "$build" -DSEALBOX_SANITIZE=ON -DSEALBOX_WERROR=ON -DSEALBOX_TESTS=ON -DSEALBOX_BENCH=OFF \
  -DSEALBOX_PYTHONS= >/dev/null
cmake --build "$build" -j"$(nproc)" --target sealcore_tests

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" -j"$(nproc)" --output-on-failure --no-tests=error
