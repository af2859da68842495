#!/usr/bin/env bash
# Builds the benchmarks, makes the benchmark file when it is missing and runs
# every case with repetitions. Console: mean, median, stddev and cv of each
# case, then the summary of ratios; JSON of the same run in
# build/bench/asf_bench.json.
#   ASF_BENCH_REPETITIONS  repetitions per case (default 5)
#   ASF_BENCH_MIN_TIME     minimum seconds per repetition (default 1)
#   ASF_BENCH_FILE         input file (default bench/data/bench.wmv)
# Extra arguments go to asf_bench (e.g. --benchmark_filter=data/).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh bench
bash scripts/build.sh
if [ ! -x build/bin/asf_bench ]; then
  echo "build/bin/asf_bench was not built (Google Benchmark not found)" >&2
  exit 1
fi
if [ -z "${ASF_BENCH_FILE:-}" ]; then
  bash scripts/make-bench-file.sh
fi

mkdir -p build/bench
build/bin/asf_bench \
  --benchmark_repetitions="${ASF_BENCH_REPETITIONS:-5}" \
  --benchmark_min_time="${ASF_BENCH_MIN_TIME:-1}" \
  --benchmark_report_aggregates_only=true \
  --benchmark_out=build/bench/asf_bench.json --benchmark_out_format=json \
  "$@"
