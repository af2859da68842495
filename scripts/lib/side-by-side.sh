# Runs commands side by side, each with its output in a log file of its own,
# then prints the logs in the order the commands were started, each as soon
# as it and every one before it have ended, so that the output reads as if
# they had run one after another. Sourced by scripts/test.sh and by steps.
#
#   side_by_side_start LOG_DIR NAME [--after OTHER] COMMAND...
#       start COMMAND, its output to LOG_DIR/NAME.log; with --after, once
#       the command OTHER (started the same way, same LOG_DIR) has passed
#   side_by_side_finish PREFIX
#       wait for every command started, print each log after a line
#       "PREFIX NAME" and end it with the command's result, its time and its
#       processes' processor time; a status other than 0 when any failed
#   side_by_side_stop
#       end the commands still running, with their children (for the
#       caller's EXIT trap)

_sbs_lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
_sbs_names=()
_sbs_pids=()
_sbs_logs=()

side_by_side_start() {
  local dir=$1 name=$2
  shift 2
  mkdir -p "$dir"
  local log=$dir/$name.log
  local after=()
  if [ "${1:-}" = --after ]; then
    after=(--after "$dir/$2.log")
    shift 2
  fi
  : >"$log"
  rm -f "$log.status" "$log.seconds" "$log.times"
  # A session of its own, so that side_by_side_stop ends the command's
  # children too.
  setsid --wait bash "$_sbs_lib/run-logged.sh" "$log" "${after[@]}" "$@" </dev/null >/dev/null 2>&1 &
  _sbs_names+=("$name")
  _sbs_pids+=("$!")
  _sbs_logs+=("$log")
}

side_by_side_stop() {
  local pid
  for pid in "${_sbs_pids[@]}"; do
    kill -- "-$pid" 2>/dev/null || true
  done
}

side_by_side_finish() {
  local prefix=$1 i status seconds failed=()
  for i in "${!_sbs_pids[@]}"; do
    status=0
    wait "${_sbs_pids[$i]}" || status=$?
    seconds=$(cat "${_sbs_logs[$i]}.seconds" 2>/dev/null || echo '? s')
    echo "$prefix ${_sbs_names[$i]}"
    cat "${_sbs_logs[$i]}"
    if [ "$status" -eq 0 ]; then
      echo "$prefix ${_sbs_names[$i]}: passed in $seconds"
    else
      echo "$prefix ${_sbs_names[$i]}: FAILED (exit status $status) in $seconds"
      failed+=("${_sbs_names[$i]}")
    fi
  done
  _sbs_names=()
  _sbs_pids=()
  _sbs_logs=()
  if [ ${#failed[@]} -gt 0 ]; then
    echo "$prefix failed: ${failed[*]}"
    return 1
  fi
}
