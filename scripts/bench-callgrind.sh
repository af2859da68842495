#!/usr/bin/env bash
# Counts the instructions of one pass of each data-phase case, of the
# same-interface floor at each buffer size, of the packet-heads loop and of
# libavformat with valgrind's callgrind (repeatable where timings on a
# shared machine are not), and prints them per pass and per packet, then the
# ratios demuxer / floor at each size and libavformat / demuxer.
#   ASF_BENCH_FILE  input file (default bench/data/bench.wmv)
#   ASF_BENCH_CASES cases to count (default: the five data cases, both
#                   floors at each size, the packet heads and libavformat)
#   ASF_BENCH_JOBS  valgrind runs at a time (default 6)
#   ASF_BENCH_BUILD the build directory whose asf_bench is counted (default
#                   build, which scripts/build.sh makes; e.g. a directory
#                   configured with -DASF_DEMUX_FAST_PATHS=OFF)
# Profiles stay in BUILD/bench/callgrind.<case>.out for callgrind_annotate.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
build=${ASF_BENCH_BUILD:-build}
if [ ! -x "$build/bin/asf_bench" ]; then
  [ "$build" = build ] || { echo "$build/bin/asf_bench is not built" >&2; exit 1; }
  bash scripts/build.sh
fi
[ -n "${ASF_BENCH_FILE:-}" ] || bash scripts/make-bench-file.sh >/dev/null
sizes="one_buffer buffers_of_65536 buffers_of_4096 buffers_of_1316 buffers_of_188"
default_cases=""
for s in $sizes; do default_cases+="data/$s floor/$s floor_chained/$s "; done
default_cases+="floor/packet_heads libavformat/avio_65536"
cases=${ASF_BENCH_CASES:-$default_cases}
jobs=${ASF_BENCH_JOBS:-6}
mkdir -p "$build/bench"

# The benchmark function of each case's family; callgrind counts only
# inside it (the floor's two functions both start with BM_floor).
declare -A function_of=([data]=BM_data [floor]=BM_floor [floor_chained]=BM_floor [libavformat]=BM_libavformat
  [header]=BM_header [index]=BM_index)
running=0
for c in $cases; do
  name=${c//\//_}
  fn=${function_of[${c%%/*}]}
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  valgrind --tool=callgrind --dump-instr=yes --toggle-collect="*${fn}*" \
    --callgrind-out-file="$build/bench/callgrind.$name.out" \
    "$build/bin/asf_bench" --benchmark_filter="^$c\$" --benchmark_min_time=0.000001 \
    >"$build/bench/callgrind.$name.log" 2>&1 &
  running=$((running + 1))
done
wait

first=$(set -- $cases; echo "${1//\//_}")
packets=$(grep -h -m1 -o '[0-9]* packets of' "$build/bench/callgrind.$first.log" | cut -d' ' -f1)
printf "%-28s %16s %12s %14s\n" case "instructions" iterations "per packet"
declare -A per_pass=()
for c in $cases; do
  name=${c//\//_}
  log=$build/bench/callgrind.$name.log
  ir=$(grep -o 'Collected : [0-9]*' "$log" | grep -o '[0-9]*$') || {
    echo "no count for $c (see $log)" >&2
    exit 1
  }
  # The console line: name, time, unit, CPU time, unit, iterations, ...
  iters=$(grep -E "^$c " "$log" | awk '{ print $6; exit }')
  per_pass[$c]=$(echo "$ir / $iters" | bc -l)
  case $c in
    data/* | floor/* | floor_chained/* | libavformat/*)
      per=$(printf '%.1f' "$(echo "$ir / $iters / $packets" | bc -l)") ;;
    *) per="-" ;;
  esac
  printf "%-28s %16s %12s %14s\n" "$c" "$ir" "$iters" "$per"
done

ratio() {
  if [ -n "${per_pass[$2]:-}" ] && [ -n "${per_pass[$3]:-}" ]; then
    printf "  %-44s %8.2f\n" "$1" "$(echo "${per_pass[$2]} / ${per_pass[$3]}" | bc -l)"
  fi
}
echo "Instruction ratios (per pass):"
for floor in floor_demux floor_chained; do
  family=${floor%_demux}
  for s in $sizes; do
    case $s in
      one_buffer) label="one buffer" ;;
      *) label="${s#buffers_of_}-byte buffers" ;;
    esac
    ratio "asf_demux / $floor, $label" "data/$s" "$family/$s"
  done
done
ratio "libavformat / asf_demux 65536-byte buffers" libavformat/avio_65536 data/buffers_of_65536
ratio "asf_demux 65536-byte buffers / packet heads" data/buffers_of_65536 floor/packet_heads
