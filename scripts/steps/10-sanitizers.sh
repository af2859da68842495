#!/usr/bin/env bash
# The whole test suite again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer (-fno-sanitize-recover=all: the first report
# ends the test with a failure), in build-asan/. clang when installed, else
# the default compiler.
set -euo pipefail
cd "$(dirname "$0")/../.."
compilers=()
if command -v clang >/dev/null 2>&1 && command -v clang++ >/dev/null 2>&1; then
  compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
fi
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DASF_DEMUX_SANITIZE=ON \
  -DASF_DEMUX_BUILD_BENCH=OFF "${compilers[@]}" >/dev/null
cmake --build build-asan
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-asan --output-on-failure -j"${ASF_CI_JOBS:-$(nproc)}"
