#!/usr/bin/env bash
# A compiler and linker launcher (CMAKE_<LANG>_COMPILER_LAUNCHER and
# _LINKER_LAUNCHER) for builds that run side by side: each compile or link
# waits for one of ASF_BUILD_SLOTS slots (lock files in ASF_BUILD_SLOT_DIR),
# so that all the builds together run at most that many at once, however
# many jobs each build's Ninja starts. Without the slots, the builds that CI
# runs side by side would each run as many compiles as there are processors,
# and could run the machine out of memory.
#
# A compile (a command with -c) goes through ccache when it is installed and
# CCACHE_DIR is set, so that a build with the same compiler and options as
# an earlier one takes the object files that the earlier one made (the
# reference build takes those of the main build for everything but the
# library).
#
# Without ASF_BUILD_SLOT_DIR (a build directory that CI configured, built
# again by hand) the command runs at once, as without the launcher.
#
#   build-slot.sh COMMAND ARGS...
set -uo pipefail
run=("$@")
if [ -n "${CCACHE_DIR:-}" ] && command -v ccache >/dev/null 2>&1; then
  for arg in "$@"; do
    if [ "$arg" = -c ]; then
      run=(ccache "$@")
      break
    fi
  done
fi
dir=${ASF_BUILD_SLOT_DIR:-}
[ -n "$dir" ] || exec "${run[@]}"
slots=${ASF_BUILD_SLOTS:-1}
mkdir -p "$dir"
# Begin the search at a slot of its own, so that the commands waiting do not
# all try the same lock files in the same order.
first=$((RANDOM % slots))
while :; do
  for ((k = 0; k < slots; k++)); do
    exec 9>"$dir/slot.$(((first + k) % slots))"
    if flock -n 9; then
      # The lock is this process's open file: the command need not hold it.
      "${run[@]}" 9>&-
      exit $?
    fi
    exec 9>&-
  done
  sleep 0.05
done
