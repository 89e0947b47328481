#!/usr/bin/env bash
# What an idle pane costs: starts the application on an X server of its own with one pane whose
# shell waits at its prompt with a blinking caret, and measures over a span (30 s unless
# IDLE_SECONDS says otherwise) the CPU time of the whole process (utime + stime of /proc/PID/stat,
# and the exact run time the scheduler keeps in /proc/PID/task/*/schedstat) and its wake-ups (voluntary and involuntary context switches of all its threads, from
# /proc/PID/task/*/status), with the pane focused, then with the keyboard taken away from the
# window, then with the window unmapped.
#
#   bench/idle_pane_cost.sh path/to/orvane-velm
#
# With IDLE_INSTRUCTIONS=1 the application runs under callgrind and each span also reports the
# instructions the process executed per second: a figure that other load on the machine does not
# blur, where the CPU share does. Callgrind makes the process many times slower, so its CPU share
# and wake-ups in that mode are not the application's own; take them from a plain run. The
# callgrind dumps of the spans are kept in IDLE_INSTRUCTIONS_DIR when that is set.
set -euo pipefail
app=${1:?usage: $0 path/to/orvane-velm}
app=$(realpath "$app")
seconds=${IDLE_SECONDS:-30}
settle=${IDLE_SETTLE_SECONDS:-3}
if [[ -z "${IDLE_BENCH_UNDER_X:-}" ]]; then
  IDLE_BENCH_UNDER_X=1 exec "$(dirname "$0")/../tests/window/run-under-xvfb" "$0" "$@"
fi
source "$(dirname "$0")/../tests/window/app-support.sh"

counting=${IDLE_INSTRUCTIONS:-}
if [[ -n "$counting" ]]; then
  command -v valgrind >/dev/null && command -v callgrind_control >/dev/null ||
    fail "IDLE_INSTRUCTIONS needs valgrind (callgrind and callgrind_control)"
  dumps=${IDLE_INSTRUCTIONS_DIR:-$scratch/callgrind}
  mkdir -p "$dumps"
  dumps=$(realpath "$dumps")
  # Valgrind runs in the application's process, so the process id start_app sees stays the one
  # measured. Startup runs slower under it: the waits below allow for that.
  cat >"$scratch/under-callgrind" <<EOS
#!/usr/bin/env bash
exec valgrind --tool=callgrind --callgrind-out-file="$dumps/callgrind.out.%p" "$app" "\$@"
EOS
  chmod +x "$scratch/under-callgrind"
  app=$scratch/under-callgrind
  settle=${IDLE_SETTLE_SECONDS:-10}
fi
# Instructions executed since the counters were last zeroed, from a fresh dump of all threads.
instructions() {
  local label=$1 before
  before=$(ls "$dumps")
  date +%s.%N >"$scratch/dumped"
  callgrind_control -d "$label" "$pid" >/dev/null 2>&1
  local file
  for _ in $(seq 100); do
    file=$(comm -13 <(echo "$before") <(ls "$dumps") | head -1)
    [[ -n "$file" ]] && break
    sleep 0.1
  done
  [[ -n "$file" ]] || fail "callgrind wrote no dump"
  sleep 1
  awk '/^totals:/ {n += $2} END {print n + 0}' "$dumps"/$(comm -13 <(echo "$before") <(ls "$dumps") | tr '\n' ' ')
}

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
# "tid:nanoseconds,...": each thread's time on a CPU as the scheduler clocks it
# (/proc/PID/task/TID/schedstat). The kernel fills utime and stime by sampling at its timer tick,
# which overcharges a process that wakes briefly and often; the scheduler's figure is exact.
run_times() {
  local task out=
  for task in /proc/"$pid"/task/*; do
    out+="${task##*/}:$(awk '{print $1}' "$task/schedstat" 2>/dev/null),"
  done
  echo "$out"
}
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
  local c0 s0 r0 c1 s1 r1 ir= counted=
  if [[ -n "$counting" ]]; then
    # Zeroing and dumping each take a while under callgrind, and the process stands still while
    # it writes a dump: the rate is over the span from the zeroing's end to the dump's request.
    callgrind_control -z "$pid" >/dev/null 2>&1
    counted=$(date +%s.%N)
  fi
  c0=$(cpu_ticks); s0=$(switches); r0=$(run_times)
  sleep "$seconds"
  c1=$(cpu_ticks); s1=$(switches); r1=$(run_times)
  if [[ -n "$counting" ]]; then
    ir=$(instructions "$label")
    counted=$(awk -v from="$counted" '{print $1 - from}' "$scratch/dumped")
  fi
  python3 - "$label" "$c0" "$c1" "$s0" "$s1" "$ticks" "$seconds" "$ir" "$counted" "$r0" "$r1" <<'PY'
import os, sys
label, c0, c1 = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
def parse(text):
    return {t: int(n) for t, n in (e.split(":") for e in text.split(",") if e and e.split(":")[1])}
s0, s1 = parse(sys.argv[4]), parse(sys.argv[5])
ticks, seconds = float(sys.argv[6]), float(sys.argv[7])
cpu = (c1 - c0) / ticks / seconds * 100
wakeups = sum(n - s0[t] for t, n in s1.items() if t in s0) / seconds
r0, r1 = parse(sys.argv[10]), parse(sys.argv[11])
scheduled = sum(n - r0[t] for t, n in r1.items() if t in r0) / 1e9 / seconds * 100
if os.environ.get("IDLE_BENCH_THREADS"):
    for t, n in sorted(s1.items()):
        if t in s0 and n != s0[t]:
            print(f"  thread {t:<24} {(n - s0[t]) / seconds:7.1f} /s")
line = f"{label:<12} cpu {cpu:6.2f} % of a core (scheduler clock {scheduled:5.2f} %)   wake-ups {wakeups:7.1f} /s"
if sys.argv[8]:
    line += f"   instructions {float(sys.argv[8]) / float(sys.argv[9]) / 1e6:8.3f} M/s over {float(sys.argv[9]):.1f} s"
print(line)
PY
}

start_app
wait_for 60 'screen_has_row "\$"' || fail "no prompt"
measure focused
# The keyboard goes to the root window: the application is no longer the active one.
xdotool windowfocus --sync "$(xwininfo -root | awk '/Window id:/ {print $4}')" 2>/dev/null ||
  xdotool windowfocus "$(xwininfo -root | awk '/Window id:/ {print $4}')"
measure unfocused
xdotool windowunmap --sync "$window"
measure hidden
