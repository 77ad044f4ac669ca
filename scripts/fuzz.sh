#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang 14, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one for a bounded time, several at
# once, starting from the committed seed corpus in fuzz/corpus.
#
#   scripts/fuzz.sh [SECONDS] [HARNESS...]   each harness SECONDS long (default 15);
#                                            harnesses: header gzip utf cert key decrypt
#   scripts/fuzz.sh seeds                    writes the seed corpus anew with the engine
#
#   FUZZ_JOBS        harnesses run at once (default: the number of cores, at most 6)
#   FUZZ_CORPUS_DIR  keeps the corpus that grows here, one folder a harness
#                    (default: a temporary folder, removed at the end)
# A failing input is kept in $build/fuzz-artifacts; replay it with
#   $build/fuzz/fuzz_HARNESS FILE
set -euo pipefail
cd "$(dirname "$0")/.."

SEALBOX_FUZZ_DEPS=1 scripts/deps.sh
build=${SEALBOX_FUZZ_BUILD_DIR:-build-fuzz}
cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DSEALBOX_FUZZ=ON -DSEALBOX_TESTS=OFF -DSEALBOX_BENCH=OFF -DSEALBOX_WERROR=ON -DSEALBOX_PYTHONS= >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

all=(header gzip utf cert key decrypt)
if [[ "${1:-}" == seeds ]]; then
  rm -rf fuzz/corpus
  "$build/fuzz/fuzz_make_seeds" fuzz/corpus
  echo "seed corpus written to fuzz/corpus"
  exit 0
fi
seconds=${1:-15}
shift || true
harnesses=("$@")
((${#harnesses[@]})) || harnesses=("${all[@]}")

jobs=${FUZZ_JOBS:-$(nproc)}
((jobs > 6)) && jobs=6
logs=$(mktemp -d)
corpus_root=${FUZZ_CORPUS_DIR:-$logs/corpus}
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
trap 'rm -rf "$logs"' EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run() {
  local h=$1 rc=0
  mkdir -p "$corpus_root/$h"
  # New inputs go to the first folder; the committed seeds are only read.
  "$build/fuzz/fuzz_$h" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/$h-" \
    "$corpus_root/$h" "fuzz/corpus/$h" >"$logs/$h.log" 2>&1 || rc=$?
  echo "$rc" >"$logs/$h.rc"
}

for h in "${harnesses[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  run "$h" &
done
wait

failed=0
for h in "${harnesses[@]}"; do
  status=ok
  [[ "$(cat "$logs/$h.rc" 2>/dev/null)" == 0 ]] || { status=FAILED; failed=1; }
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/$h.log" | tail -n1)
  printf 'fuzz_%-8s %10s runs in %ss: %s\n' "$h" "${runs:-?}" "$seconds" "$status"
  if [[ $status != ok ]]; then
    grep -E 'ERROR|check failed|runtime error|unexpected failure|stale|SUMMARY' "$logs/$h.log" | head -n 20 || true
    tail -n 30 "$logs/$h.log"
  fi
done
exit "$failed"
