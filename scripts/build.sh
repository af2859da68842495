#!/usr/bin/env bash
# Configures and builds the library, the tool, the tests and the benchmarks
# into build/. Extra arguments go to the CMake configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh "${ASF_DEPS:-build}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build build
