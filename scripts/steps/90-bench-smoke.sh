#!/usr/bin/env bash
# Builds the benchmarks and runs every case once, briefly, on a small input
# (tests/data/av_wmv2.wmv unless ASF_BENCH_FILE names another), so that they
# keep building and keep passing their own checks. Skipped when Google
# Benchmark is not installed. In build/, which the main build made.
# CI: after the main build
set -euo pipefail
cd "$(dirname "$0")/../.."

if ! dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null | grep -q "install ok installed"; then
  echo "Google Benchmark (libbenchmark-dev) not installed: benchmark smoke skipped"
  exit 0
fi
cmake --build build --target asf_bench
input="${ASF_BENCH_FILE:-tests/data/av_wmv2.wmv}"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
ASF_BENCH_FILE="$input" NO_COLOR=1 build/bin/asf_bench --benchmark_min_time=0.001 >"$out" 2>&1 || {
  cat "$out"
  echo "asf_bench failed" >&2
  exit 1
}
cat "$out"
for size in one_buffer buffers_of_65536 buffers_of_4096 buffers_of_1316 buffers_of_188; do
  for case in data/$size floor/$size floor_chained/$size; do
    grep -q "^$case " "$out" || { echo "benchmark case $case did not run" >&2; exit 1; }
  done
done
for case in floor/packet_heads header/64_streams index/1M_entries_one_buffer \
  index/1M_entries_buffers_of_4096; do
  grep -q "^$case " "$out" || { echo "benchmark case $case did not run" >&2; exit 1; }
done
if pkg-config --exists libavformat libavcodec libavutil; then
  grep -q "^libavformat/avio_65536 " "$out" || { echo "libavformat case did not run" >&2; exit 1; }
fi
grep -q "^Summary" "$out" || { echo "no summary printed" >&2; exit 1; }
grep -q "asf_demux / floor_demux, 188-byte buffers" "$out" || {
  echo "no demuxer / floor ratio printed" >&2
  exit 1
}
# The table of calls by kind, one pass each.
ASF_BENCH_FILE="$input" build/bin/asf_bench --call-kinds=4096 --call-kind-passes=1 >"$out" 2>&1 || {
  cat "$out"
  echo "asf_bench --call-kinds failed" >&2
  exit 1
}
cat "$out"
grep -q "^per pass: asf_demux" "$out" || { echo "no calls-by-kind table printed" >&2; exit 1; }
echo "benchmark smoke passed"
