#!/usr/bin/env bash
# A short run of each fuzz target (ASF_FUZZ_SECONDS, 20 s by default) on the
# seed corpus that make_seeds writes and on the regression inputs in
# tests/data/fuzz, with the address and undefined-behaviour sanitizers, in
# build-fuzz/. Any crash, broken invariant or hang fails the step. Without
# clang's libFuzzer the same inputs are replayed through the replay binaries.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${ASF_FUZZ_SECONDS:-20}
targets=(fuzz_demux fuzz_demux_null fuzz_split_invariance fuzz_differential)

compilers=()
if command -v clang >/dev/null 2>&1 && command -v clang++ >/dev/null 2>&1; then
  compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
fi
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DASF_DEMUX_FUZZ=ON \
  -DASF_DEMUX_SANITIZE=ON -DASF_DEMUX_BUILD_TESTS=OFF -DASF_DEMUX_BUILD_BENCH=OFF \
  -DASF_DEMUX_BUILD_EXAMPLES=OFF -DASF_DEMUX_BUILD_TOOLS=OFF "${compilers[@]}" >/dev/null
cmake --build build-fuzz

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build-fuzz/bin/make_seeds tests/data "$work/seeds"
inputs=("$work/seeds")
[ -d tests/data/fuzz ] && inputs+=(tests/data/fuzz)

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for t in "${targets[@]}"; do
  if [ -x "build-fuzz/bin/$t" ]; then
    corpus="$work/corpus-$t"
    mkdir -p "$corpus"
    log="$work/$t.log"
    if ! "build-fuzz/bin/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=16384 -dict=fuzz/asf.dict -artifact_prefix="$work/$t-" -print_final_stats=1 \
        "$corpus" "${inputs[@]}" >"$log" 2>&1; then
      tail -n 60 "$log"
      for a in "$work/$t"-*; do
        [ -e "$a" ] && echo "failing input: $(basename "$a") ($(wc -c <"$a") bytes)"
      done
      echo "$t: FAILED" >&2
      exit 1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 | sed -E 's/^(#[0-9]+)[^c]*(cov: [0-9]+ ft: [0-9]+).*/\1 \2/')
    echo "$t: ${runs} runs in ${seconds} s, no failure (${last})"
  else
    "build-fuzz/bin/${t}_replay" "${inputs[@]}"
    echo "$t: replayed the seeds and regression inputs (no libFuzzer), no failure"
  fi
done
