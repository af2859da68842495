#!/usr/bin/env bash
# A short run of every fuzz binary that build-fuzz/fuzz/ci_targets.txt lists
# (the targets of fuzz/CMakeLists.txt and the tool's fuzzer), all side by
# side, ASF_FUZZ_SECONDS each (20 s by default), on the seed corpus that
# make_seeds writes and on the regression inputs in tests/data/fuzz, with
# the address and undefined-behaviour sanitizers, in build-fuzz/. Any crash,
# broken invariant or hang fails the step; the input that showed it is kept
# in build-fuzz/artifacts/ (the run's other files are removed) and the step
# prints the command that replays it. Without clang's libFuzzer the list
# names the library targets' replay binaries, which run the same inputs
# once. Only those binaries and make_seeds are built.
set -euo pipefail
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
cd "$(dirname "$0")/../.."
source scripts/lib/side-by-side.sh
seconds=${ASF_FUZZ_SECONDS:-20}
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# One binary on its inputs (directories), its libFuzzer corpus in WORK.
#   20-fuzz-smoke.sh --target NAME WORK INPUT_DIR...
run_target() {
  local t=$1 work=$2
  shift 2
  if [ "$t" != "${t%_replay}" ]; then
    "build-fuzz/bin/$t" "$@"
    echo "$t: replayed the seeds and regression inputs (no libFuzzer), no failure"
    return 0
  fi
  local corpus=$work/corpus-$t log=$work/$t.log artifacts=$PWD/build-fuzz/artifacts
  mkdir -p "$corpus" "$artifacts"
  if ! "build-fuzz/bin/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=16384 -dict=fuzz/asf.dict -artifact_prefix="$artifacts/$t-" -print_final_stats=1 \
    "$corpus" "$@" >"$log" 2>&1; then
    tail -n 60 "$log"
    for a in "$artifacts/$t"-*; do
      [ -e "$a" ] || continue
      echo "failing input: $a ($(wc -c <"$a") bytes); replay: build-fuzz/bin/$t $a"
    done
    echo "$t: FAILED" >&2
    return 1
  fi
  local runs last
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 | sed -E 's/^(#[0-9]+)[^c]*(cov: [0-9]+ ft: [0-9]+).*/\1 \2/')
  echo "$t: ${runs} runs in ${seconds} s, no failure (${last})"
}
if [ "${1:-}" = --target ]; then
  shift
  run_target "$@"
  exit $?
fi

# The tool's fuzzer is built with clang's libFuzzer only.
compilers=()
tools=OFF
if command -v clang >/dev/null 2>&1 && command -v clang++ >/dev/null 2>&1; then
  compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
  tools=ON
fi
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DASF_DEMUX_FUZZ=ON \
  -DASF_DEMUX_SANITIZE=ON -DASF_DEMUX_BUILD_TESTS=OFF -DASF_DEMUX_BUILD_BENCH=OFF \
  -DASF_DEMUX_BUILD_EXAMPLES=OFF -DASF_DEMUX_BUILD_TOOLS=$tools "${compilers[@]}" >/dev/null
mapfile -t binaries < <(awk 'NF { print $1 }' build-fuzz/fuzz/ci_targets.txt)
cmake --build build-fuzz --target make_seeds "${binaries[@]}"

work=$(mktemp -d)
trap 'side_by_side_stop; rm -rf "$work"' EXIT
rm -rf build-fuzz/artifacts
build-fuzz/bin/make_seeds tests/data "$work/seeds"
inputs=("$work/seeds")
[ -d tests/data/fuzz ] && inputs+=(tests/data/fuzz)

# Each line: a target, then the byte strings its inputs begin with, if any.
while read -r t prefixes; do
  [ -n "$t" ] || continue
  target_inputs=("${inputs[@]}")
  if [ -n "$prefixes" ]; then
    target_inputs=()
    for p in $prefixes; do
      dir=$work/inputs-$t-$p
      mkdir -p "$dir"
      for f in "$work"/seeds/* tests/data/fuzz/*; do
        [ -f "$f" ] || continue
        { printf '%b' "$(sed 's/../\\x&/g' <<<"$p")"; cat "$f"; } >"$dir/$(basename "$f")"
      done
      target_inputs+=("$dir")
    done
  fi
  side_by_side_start "$work/logs" "$t" bash "$self" --target "$t" "$work" "${target_inputs[@]}"
done <build-fuzz/fuzz/ci_targets.txt
side_by_side_finish "--"
