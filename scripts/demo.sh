#!/usr/bin/env bash
# Builds the module for Debian's python3 and protects and opens a text with
# the fixture certificates.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
build=${SEALBOX_DEMO_BUILD_DIR:-build-demo}
cmake -S . -B "$build" -DSEALBOX_PYTHONS=/usr/bin/python3 -DSEALBOX_TESTS=OFF -DSEALBOX_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
dir=$(cut -f2 "$build/python/pythons.txt" | head -n1)
PYTHONPATH="$dir" /usr/bin/python3 examples/demo.py
