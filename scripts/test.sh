#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the unit and end-to-end
# tests of the main build and every step in scripts/steps/ (format,
# sanitizers, reference build, fuzz smoke, packaging, cross builds, benchmark
# smoke), all side by side once the main build is done. Each one's output
# goes to build/ci/NAME.log and is printed in turn when it and those before
# it have ended; the command fails when any of them fails.
#
#   ASF_CI_JOBS=N   compiles at once over all the builds, and each test
#                   runner's parallel tests (default: the processors this
#                   process may run on, `nproc`)
#   ASF_CI_SERIAL=1 one after another instead, as a step runs alone
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
source scripts/lib/side-by-side.sh

bash scripts/deps.sh test

jobs=${ASF_CI_JOBS:-$(nproc)}
logs=$top/build/ci
mkdir -p "$logs"
# Every build of the run compiles and links through the slots
# (scripts/lib/build-slot.sh), and compiles through one object cache, kept
# in the build tree: the reference build takes from it what the main build
# compiled already (everything but the library itself). Depend mode: a file
# not in the cache costs no preprocessor run to look it up.
for lang in C CXX; do
  export CMAKE_${lang}_COMPILER_LAUNCHER=$top/scripts/lib/build-slot.sh
  export CMAKE_${lang}_LINKER_LAUNCHER=$top/scripts/lib/build-slot.sh
done
export ASF_BUILD_SLOTS=$jobs
export ASF_BUILD_SLOT_DIR=$logs/build-slots
export CCACHE_DIR=$top/build/ccache CCACHE_DEPEND=1 CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=20G
export CMAKE_BUILD_PARALLEL_LEVEL=$((jobs + 2))
export ASF_CI_JOBS=$jobs

start=$SECONDS
echo "== main build ($jobs compiles or links at once)"
ASF_DEPS=test bash scripts/build.sh
echo "== main build: done in $((SECONDS - start)) s"

run() {
  if [ "${ASF_CI_SERIAL:-0}" = 1 ]; then
    echo "== $1"
    shift
    "$@"
  else
    side_by_side_start "$logs" "$@"
  fi
}
trap side_by_side_stop EXIT
status=0
run unit-tests ctest --test-dir build --output-on-failure -j"$jobs" || status=1
for step in scripts/steps/*.sh; do
  [ -e "$step" ] || continue
  run "$(basename "$step" .sh)" bash "$step" || status=1
done
side_by_side_finish "==" || status=1
echo "== CI took $((SECONDS - start)) s after the dependencies, $jobs compiles or links at once"
if [ "$status" -ne 0 ]; then
  echo "== some tests FAILED (see above)"
  exit 1
fi
echo "== all tests passed"
