#!/usr/bin/env bash
# Checks that every C and C++ file git tracks is formatted as .clang-format
# says (clang-format from Debian's package); lists the files that are not
# and fails. With --fix, formats them in place instead.
#   scripts/check-format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --packages clang-format
mode=(--dry-run -Werror)
if [ "${1:-}" = "--fix" ]; then
  mode=(-i)
fi
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' '*.hpp')
[ ${#files[@]} -gt 0 ] || exit 0
unformatted=()
for f in "${files[@]}"; do
  if ! clang-format "${mode[@]}" "$f" >/dev/null 2>&1; then
    unformatted+=("$f")
  fi
done
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "not formatted as .clang-format says ($(clang-format --version)):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  echo "run: bash scripts/check-format.sh --fix" >&2
  exit 1
fi
echo "${#files[@]} files formatted as .clang-format says"
