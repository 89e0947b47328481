# The bounded poll of the window runs; sourced by app-support.sh and sync-support.sh.
# Polls `condition` (a shell command) every 0.1 s for up to `seconds`.
wait_for() {
  local seconds=$1; shift
  local tries=$((seconds * 10))
  while ((tries-- > 0)); do
    if eval "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}
