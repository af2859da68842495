#!/usr/bin/env bash
# Counts the instructions of one pass of each data-phase case, of the floor
# loop and of libavformat with valgrind's callgrind (repeatable where timings
# on a shared machine are not), and prints them per pass and per packet.
#   ASF_BENCH_FILE  input file (default bench/data/bench.wmv)
#   ASF_BENCH_CASES cases to count (default: the four data cases, the floor
#                   and libavformat)
# Profiles stay in build/bench/callgrind.<case>.out for callgrind_annotate.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
[ -x build/bin/asf_bench ] || bash scripts/build.sh
[ -n "${ASF_BENCH_FILE:-}" ] || bash scripts/make-bench-file.sh >/dev/null
cases=${ASF_BENCH_CASES:-"data/one_buffer data/buffers_of_65536 data/buffers_of_4096 data/buffers_of_188 floor/packet_heads libavformat/avio_65536"}
mkdir -p build/bench

declare -A function_of=([data]=BM_data [floor]=BM_floor [libavformat]=BM_libavformat
  [header]=BM_header [index]=BM_index)
pids=()
for c in $cases; do
  name=${c//\//_}
  fn=${function_of[${c%%/*}]}
  valgrind --tool=callgrind --dump-instr=yes --toggle-collect="*${fn}*" \
    --callgrind-out-file="build/bench/callgrind.$name.out" \
    build/bin/asf_bench --benchmark_filter="^$c\$" --benchmark_min_time=0.000001 \
    >"build/bench/callgrind.$name.log" 2>&1 &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done

first=$(set -- $cases; echo "${1//\//_}")
packets=$(grep -h -m1 -o '[0-9]* packets of' "build/bench/callgrind.$first.log" | cut -d' ' -f1)
printf "%-28s %16s %12s %14s\n" case "instructions" iterations "per packet"
declare -A per_pass=()
for c in $cases; do
  name=${c//\//_}
  log=build/bench/callgrind.$name.log
  ir=$(grep -o 'Collected : [0-9]*' "$log" | grep -o '[0-9]*$')
  # The console line: name, time, unit, CPU time, unit, iterations, ...
  iters=$(grep -E "^$c " "$log" | awk '{ print $6; exit }')
  per_pass[$c]=$(echo "$ir / $iters" | bc -l)
  case $c in
    data/* | floor/* | libavformat/*) per=$(echo "$ir / $iters / $packets" | bc -l) ;;
    *) per="-" ;;
  esac
  printf "%-28s %16s %12s %14s\n" "$c" "$ir" "$iters" "$(printf '%.1f' "$per" 2>/dev/null || echo -)"
done

ratio() {
  if [ -n "${per_pass[$2]:-}" ] && [ -n "${per_pass[$3]:-}" ]; then
    printf "  %-44s %8.2f\n" "$1" "$(echo "${per_pass[$2]} / ${per_pass[$3]}" | bc -l)"
  fi
}
echo "Instruction ratios (per pass):"
ratio "libavformat / asf_demux 65536-byte buffers" libavformat/avio_65536 data/buffers_of_65536
ratio "asf_demux 65536-byte buffers / floor" data/buffers_of_65536 floor/packet_heads
ratio "asf_demux 4096-byte buffers / one buffer" data/buffers_of_4096 data/one_buffer
ratio "asf_demux 188-byte buffers / one buffer" data/buffers_of_188 data/one_buffer
