# Shared by common.bash and probe.bash: the processes an end-to-end script starts beside the
# program under test (a recorder, a monitor, a MIDI dump, the probe, a private server). The
# script ends each one when it is done with it, and the exit clean-up ends whatever still
# runs. Each is waited for: one left behind would still hold its port, its stream or its
# bus name when the next test starts, or write into a work folder being removed.

bg_pids=()

# Counts the processes PID... among those the exit clean-up ends.
bg_started() { bg_pids+=("$@"); }

# Takes PID... off that list: once waited for, its id may be given to another process.
bg_forget() {
  local p i
  for p in "$@"; do
    for i in "${!bg_pids[@]}"; do
      if [ "${bg_pids[i]}" = "$p" ]; then unset 'bg_pids[i]'; fi
    done
  done
}

# Ends the processes PID... and waits for each. They must still run: one that has ended
# early fails the script (set -e), as it would have missed what the test listens for.
bg_stop() {
  local p
  for p in "$@"; do kill "$p"; done
  for p in "$@"; do wait "$p" 2>/dev/null || true; done
  bg_forget "$@"
}

# Waits for the process PID to end by itself; returns its exit status.
bg_wait() {
  local status=0
  wait "$1" || status=$?
  bg_forget "$1"
  return "$status"
}

# On exit: ends whatever is still on the list, quietly, and waits for it; only those, as the
# services may be children of this shell too and stay up until they are stopped.
bg_stop_all() {
  local p
  for p in "${bg_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${bg_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  bg_pids=()
}
