#!/usr/bin/env bash
# Every tracked C and C++ file is formatted as .clang-format says.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/check-format.sh
