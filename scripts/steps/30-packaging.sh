#!/usr/bin/env bash
# Installs the library into a temporary prefix and builds and runs a C
# program against it with CMake's find_package and with pkg-config.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash tests/packaging/run.sh build/packaging
