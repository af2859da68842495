#!/usr/bin/env bash
# The unit and end-to-end tests again on the reference build: the library
# with its fast paths compiled out (-DASF_DEMUX_FAST_PATHS=OFF), in
# build-reference/. Its data phase reads every packet field by field.
#
# Run by scripts/test.sh, the build takes from the object cache that the
# main build filled (scripts/lib/build-slot.sh) every object file that it
# compiles as the main build does: all but the library's (the library
# itself and its instrumented copy for the robustness tests) and the
# element's tests (whose options name the build directory).
# CI: after the main build
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build-reference -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DASF_DEMUX_FAST_PATHS=OFF -DASF_DEMUX_BUILD_BENCH=OFF >/dev/null
if [ -n "${CCACHE_DIR:-}" ] && command -v ccache >/dev/null 2>&1; then
  # This build's own look-ups, apart from those of the builds beside it.
  export CCACHE_STATSLOG=$PWD/build-reference/ccache-stats.log
  rm -f "$CCACHE_STATSLOG"
  cmake --build build-reference
  ccache --show-log-stats -v | grep -m 2 -E '^ *(Hits|Misses):' | sed 's/^ */object cache, /'
else
  cmake --build build-reference
fi
ctest --test-dir build-reference --output-on-failure -j"${ASF_CI_JOBS:-$(nproc)}"
