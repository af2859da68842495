#!/usr/bin/env bash
# A compiler and linker launcher (CMAKE_<LANG>_COMPILER_LAUNCHER and
# _LINKER_LAUNCHER) for builds that run side by side: each compile or link
# first takes a token from the pipe ASF_BUILD_TOKENS, which scripts/test.sh
# made and filled with one byte per slot, and puts it back when done, so that
# all the builds together run at most that many at once, however many jobs
# each build's Ninja starts. Without the tokens, the builds that CI runs side
# by side would each run as many compiles as there are processors, and
# could run the machine out of memory. A read of an empty pipe sleeps until
# a byte comes: no waiting compile polls.
#
# A compile (a command with -c) goes through ccache when it is installed and
# CCACHE_DIR is set, so that a build with the same compiler and options as
# an earlier one takes the object files that the earlier one made (the
# reference build takes those of the main build for everything but the
# library).
#
# Without ASF_BUILD_TOKENS (a build directory that CI configured, built again
# by hand) the command runs at once, as without the launcher.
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
tokens=${ASF_BUILD_TOKENS:-}
[ -n "$tokens" ] && [ -p "$tokens" ] || exec "${run[@]}"
# Read and write: opening a pipe for reading alone would wait for a writer.
exec 9<>"$tokens"
IFS= read -r -n 1 -u 9 _
# The token goes back however this ends.
trap 'printf x >&9' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
"${run[@]}" 9>&-
