#!/usr/bin/env bash
# What an idle pane costs: starts the application on an X server of its own with one pane whose
# shell waits at its prompt with a blinking caret, and measures over a span (30 s unless
# IDLE_SECONDS says otherwise) the CPU time of the whole process (utime + stime of /proc/PID/stat)
# and its wake-ups (voluntary and involuntary context switches of all its threads, from
# /proc/PID/task/*/status), with the pane focused, then with the keyboard taken away from the
# window, then with the window unmapped.
#
#   bench/idle_pane_cost.sh path/to/orvane-velm
set -euo pipefail
app=${1:?usage: $0 path/to/orvane-velm}
app=$(realpath "$app")
seconds=${IDLE_SECONDS:-30}
settle=${IDLE_SETTLE_SECONDS:-3}
if [[ -z "${IDLE_BENCH_UNDER_X:-}" ]]; then
  IDLE_BENCH_UNDER_X=1 exec "$(dirname "$0")/../tests/window/run-under-xvfb" "$0" "$@"
fi
source "$(dirname "$0")/../tests/window/app-support.sh"

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
# "tid:switches,tid:switches,...": threads that end or start within the span are counted only for
# the part of it they lived through on both ends, so the sum never goes back.
switches() {
  local task out=
  for task in /proc/"$pid"/task/*; do
    out+="${task##*/}/$(tr -d ' :,' < "$task/comm" 2>/dev/null):$(awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ {n += $2} END {print n}' "$task/status" 2>/dev/null),"
  done
  echo "$out"
}
measure() {
  local label=$1
  sleep "$settle"
  local c0 s0 c1 s1
  c0=$(cpu_ticks); s0=$(switches)
  sleep "$seconds"
  c1=$(cpu_ticks); s1=$(switches)
  python3 - "$label" "$c0" "$c1" "$s0" "$s1" "$ticks" "$seconds" <<'PY'
import os, sys
label, c0, c1 = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
def parse(text):
    return {t: int(n) for t, n in (e.split(":") for e in text.split(",") if e and e.split(":")[1])}
s0, s1 = parse(sys.argv[4]), parse(sys.argv[5])
ticks, seconds = float(sys.argv[6]), float(sys.argv[7])
cpu = (c1 - c0) / ticks / seconds * 100
wakeups = sum(n - s0[t] for t, n in s1.items() if t in s0) / seconds
if os.environ.get("IDLE_BENCH_THREADS"):
    for t, n in sorted(s1.items()):
        if t in s0 and n != s0[t]:
            print(f"  thread {t:<24} {(n - s0[t]) / seconds:7.1f} /s")
print(f"{label:<12} cpu {cpu:6.2f} % of a core   wake-ups {wakeups:7.1f} /s")
PY
}

start_app
wait_for 20 'screen_has_row "\$"' || fail "no prompt"
measure focused
# The keyboard goes to the root window: the application is no longer the active one.
xdotool windowfocus --sync "$(xwininfo -root | awk '/Window id:/ {print $4}')" 2>/dev/null ||
  xdotool windowfocus "$(xwininfo -root | awk '/Window id:/ {print $4}')"
measure unfocused
xdotool windowunmap --sync "$window"
measure hidden
