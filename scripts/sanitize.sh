#!/usr/bin/env bash
# Builds the engine, its tests and the module with AddressSanitizer and
# UndefinedBehaviorSanitizer (g++; every finding ends the process that meets
# it) in a build folder of their own, runs the engine's tests through ctest,
# then the module's tests under Debian's python3 with the ASan runtime
# preloaded (leak detection off: the interpreter keeps memory until exit).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
build=${SEALBOX_SANITIZE_BUILD_DIR:-build-sanitize}
python=$(scripts/pythons.sh | sed -n 1p)
cmake -S . -B "$build" -DSEALBOX_SANITIZE=ON -DSEALBOX_WERROR=ON -DSEALBOX_TESTS=ON -DSEALBOX_BENCH=OFF \
  -DSEALBOX_PYTHONS="$python" >/dev/null
cmake --build "$build" -j"$(nproc)"

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1} \
  ctest --test-dir "$build" -j"$(nproc)" --output-on-failure --no-tests=error

list="$build/python/pythons.txt"
if [[ -s "$list" ]]; then
  IFS=$'\t' read -r py dir <"$list"
  extra=""
  [[ "$py" == /usr/bin/python3* ]] || extra=/usr/lib/python3/dist-packages
  echo "== pytest under ASan with $py"
  # PYTHONMALLOC=malloc lets ASan see the interpreter's own buffers too.
  LD_PRELOAD="$(g++ -print-file-name=libasan.so)" ASAN_OPTIONS=detect_leaks=0 PYTHONMALLOC=malloc \
    PYTHONPATH="$dir${extra:+:$extra}" "$py" -m pytest -q -p no:cacheprovider sealbox/tests
fi
