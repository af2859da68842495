#!/usr/bin/env bash
# The unit and end-to-end tests again on the reference build: the library
# with its fast paths compiled out (-DASF_DEMUX_FAST_PATHS=OFF), in
# build-reference/. Its data phase reads every packet field by field.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build-reference -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DASF_DEMUX_FAST_PATHS=OFF -DASF_DEMUX_BUILD_BENCH=OFF >/dev/null
cmake --build build-reference
ctest --test-dir build-reference --output-on-failure -j"$(nproc)"
