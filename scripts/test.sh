#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test: the engine's
# GoogleTest suite through ctest, then the module's pytest suite once for each
# Python the module was built for; then both again under the sanitizers, and
# a short run of every fuzzing harness.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
build=${SEALBOX_BUILD_DIR:-build}
pythons=$(scripts/pythons.sh | paste -sd';')

cmake -S . -B "$build" -DSEALBOX_WERROR=ON -DSEALBOX_TESTS=ON -DSEALBOX_PYTHONS="$pythons" >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" -j"$(nproc)" --output-on-failure --no-tests=error

# One line per built module: interpreter, then the folder that holds it.
list="$build/python/pythons.txt"
if [[ -f "$list" ]]; then
  while IFS=$'\t' read -r -u 3 py dir; do
    # The module ships hardened: bound at load (BIND_NOW) and built with stack canaries.
    so=$(echo "$dir"/sealbox*.so)
    if [[ $(readelf -d "$so") != *BIND_NOW* || $(nm -D --undefined-only "$so") != *__stack_chk_fail* ]]; then
      echo "$so lacks BIND_NOW or stack canaries" >&2
      exit 1
    fi
    echo "== pytest with $py"
    extra=""
    # pytest comes from Debian's python3-pytest; other interpreters borrow it.
    [[ "$py" == /usr/bin/python3* ]] || extra=/usr/lib/python3/dist-packages
    PYTHONPATH="$dir${extra:+:$extra}" "$py" -m pytest -q -p no:cacheprovider sealbox/tests
  done 3<"$list"
fi

# Sanitizers: the engine's tests, then the module's, under ASan and UBSan.
scripts/sanitize.sh
# Fuzzing: every harness briefly from the committed seeds, so that regressions show.
scripts/fuzz.sh 15
