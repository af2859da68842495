#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the unit and end-to-end
# tests, then every step in scripts/steps/ in order (sanitizers, fuzz smoke,
# packaging, cross builds, benchmark smoke).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
ASF_DEPS=test bash scripts/build.sh
echo "== unit and end-to-end tests"
ctest --test-dir build --output-on-failure -j"$(nproc)"
for step in scripts/steps/*.sh; do
  [ -e "$step" ] || continue
  echo "== $(basename "$step" .sh)"
  bash "$step"
done
echo "== all tests passed"
