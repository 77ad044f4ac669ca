#!/usr/bin/env bash
# Builds the engine's benchmark and the module with Release flags in their own
# build folder, then runs the engine's benchmark (pipelines against the
# primitive floor) and the Python one (sealbox against the Python peer and
# against the same floor, timed in turns in one process), and prints their
# tables; the last is the README's. Extra arguments go to the engine's
# benchmark.
#   SEALBOX_BENCH_SIZES   content sizes in bytes (default 1 KiB, 64 KiB, 1 MiB, 8 MiB, 64 MiB)
#   SEALBOX_BENCH_PYTHON  the interpreter (default Debian's python3, which has cryptography)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
build=${SEALBOX_BENCH_BUILD_DIR:-build-bench}
py=${SEALBOX_BENCH_PYTHON:-/usr/bin/python3}
sizes=${SEALBOX_BENCH_SIZES:-1024,65536,1048576,8388608,67108864}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSEALBOX_WERROR=ON -DSEALBOX_TESTS=OFF -DSEALBOX_BENCH=ON \
  -DSEALBOX_PYTHONS="$py" >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
module=$(head -n1 "$build/python/pythons.txt" | cut -f2)

# Both benchmarks must time the same content.
cmp <("$build/bench/sealcore_bench" --write-corpus=200000) \
  <("$py" -c 'import sys; sys.path.insert(0, "bench"); import corpus; sys.stdout.buffer.write(corpus.corpus(200000))')

echo "== engine: pipelines and the primitive floor ($(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'))"
"$build/bench/sealcore_bench" --sizes="$sizes" --benchmark_out="$build/engine.json" \
  --benchmark_out_format=json "$@"
echo
echo "== Python: sealbox and the peer"
PYTHONPATH="$module" "$py" bench/bench.py --sizes "$sizes" --floor-lib "$build/bench/libsealbox_floor.so" \
  --engine "$build/engine.json"
