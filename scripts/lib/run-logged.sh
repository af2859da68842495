#!/usr/bin/env bash
# Runs COMMAND with its output appended to LOG, then writes LOG.status (its
# exit status) and LOG.seconds (its time, and the processor time, user and
# system, of all its processes). With --after OTHER_LOG, first waits until
# OTHER_LOG.status exists, and runs COMMAND only when that status is 0.
# The runner of scripts/lib/side-by-side.sh.
#
#   run-logged.sh LOG [--after OTHER_LOG] COMMAND...
set -uo pipefail
log=$1
shift
rm -f "$log.status" "$log.seconds" "$log.times"
SECONDS=0
status=0
if [ "${1:-}" = --after ]; then
  other=$2
  shift 2
  while [ ! -e "$other.status" ]; do sleep 0.2; done
  if [ "$(cat "$other.status")" != 0 ]; then
    echo "not run: $(basename "$other" .log) failed" >>"$log"
    status=1
  fi
fi
if [ "$status" -eq 0 ]; then
  "$@" >>"$log" 2>&1 </dev/null || status=$?
fi
# The builtin in this shell: in a subshell it would count none of them.
times >"$log.times"
cpu=$(awk 'NR == 2 { split($0, t, /[ms ]+/); print int(t[1] * 60 + t[2] + t[3] * 60 + t[4] + 0.5) }' \
  "$log.times")
echo "$SECONDS s, processor time $cpu s" >"$log.seconds"
echo "$status" >"$log.status"
exit "$status"
