#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the main build, its unit
# and end-to-end tests, and every step in scripts/steps/ (format,
# sanitizers, reference build, fuzz smoke, packaging, cross builds,
# benchmark smoke), all side by side; the tests, and each step whose file
# has the line "# CI: after the main build", start once the main build has
# passed. Each one's output goes to build/ci/NAME.log and is printed in turn
# when it and those before it have ended; the command fails when any of
# them fails.
#
#   ASF_CI_JOBS=N    compiles and links at once over all the builds, and each
#                    test runner's parallel tests (default: the processors
#                    this process may run on, `nproc`)
#   ASF_CI_SERIAL=1  one after another instead
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
source scripts/lib/side-by-side.sh

bash scripts/deps.sh test

jobs=${ASF_CI_JOBS:-$(nproc)}
logs=$top/build/ci
mkdir -p "$logs"
# Every build of the run compiles and links through the tokens of one pipe,
# one a job (scripts/lib/build-slot.sh), and compiles through one object
# cache, kept in the build tree: the reference build takes from it what the
# main build compiled already. Depend mode: a file not in the cache costs no
# preprocessor run to look it up. This shell holds the pipe open to the end,
# so that its bytes stay.
for lang in C CXX; do
  export CMAKE_${lang}_COMPILER_LAUNCHER=$top/scripts/lib/build-slot.sh
  export CMAKE_${lang}_LINKER_LAUNCHER=$top/scripts/lib/build-slot.sh
done
export ASF_BUILD_TOKENS=$logs/build-tokens
rm -f "$ASF_BUILD_TOKENS"
mkfifo "$ASF_BUILD_TOKENS"
exec 8<>"$ASF_BUILD_TOKENS"
printf "%${jobs}s" '' | tr ' ' x >&8
export CCACHE_DIR=$top/build/ccache CCACHE_DEPEND=1 CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=4G
export CMAKE_BUILD_PARALLEL_LEVEL=$((jobs + 2))
export ASF_CI_JOBS=$jobs
echo "== CI: $jobs compiles or links at once, every test runner $jobs tests at once"

start=$SECONDS
status=0
declare -A passed=()
run() { # NAME [--after OTHER] COMMAND...
  if [ "${ASF_CI_SERIAL:-0}" != 1 ]; then
    side_by_side_start "$logs" "$@"
    return
  fi
  local name=$1
  shift
  echo "== $name"
  if [ "$1" = --after ]; then
    if [ -z "${passed[$2]:-}" ]; then
      echo "== $name: not run: $2 failed"
      status=1
      return
    fi
    shift 2
  fi
  if "$@"; then
    passed[$name]=1
  else
    echo "== $name: FAILED"
    status=1
  fi
}
trap side_by_side_stop EXIT
run main-build env ASF_DEPS=test bash scripts/build.sh
run unit-tests --after main-build ctest --test-dir build --output-on-failure -j"$jobs"
for step in scripts/steps/*.sh; do
  [ -e "$step" ] || continue
  after=()
  if grep -qx '# CI: after the main build' "$step"; then
    after=(--after main-build)
  fi
  run "$(basename "$step" .sh)" "${after[@]}" bash "$step"
done
side_by_side_finish "==" || status=1
echo "== CI took $((SECONDS - start)) s after the dependencies"
if [ "$status" -ne 0 ]; then
  echo "== some tests FAILED (see above)"
  exit 1
fi
echo "== all tests passed"
