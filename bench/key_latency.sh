#!/usr/bin/env bash
# Key-to-screen latency: starts the application on an X server of its own with a 1200 x 800 window,
# types a letter into the pane at its prompt through the XTest extension and times how long the
# window's pixels take to show the echo, then erases it and types again. Twice: with the pane alone
# ("idle"), and with a second pane beside it printing screens of densely styled cells in a loop
# ("dense"). Prints the median, p90 and p99 of each run in milliseconds.
#
#   bench/key_latency.sh path/to/orvane-velm [path/to/another-build ...]
#
# With more than one program the runs alternate between them (idle and dense for each, round after
# round), so that other load on the machine falls on all of them alike. KEY_LATENCY_SAMPLES sets
# the keystrokes per run (200 unless set), KEY_LATENCY_ROUNDS the rounds (2 unless set),
# KEY_LATENCY_MODES the runs of a round ("idle dense" unless set) and KEY_LATENCY_BAND the part of
# the window watched for the echo (see key_latency_probe.py).
#
# The echo is seen by reading the top of the pane's window back from the X server after every
# keystroke: before typing, the script learns what the prompt's row looks like while the caret
# blinks; the first picture that is none of those is the echo.
set -euo pipefail
[[ $# -ge 1 ]] || { echo "usage: $0 path/to/orvane-velm [another ...]" >&2; exit 2; }
if [[ -z "${KEY_LATENCY_UNDER_X:-}" ]]; then
  programs=()
  for p in "$@"; do programs+=("$(realpath "$p")"); done
  KEY_LATENCY_UNDER_X=1 VELM_XVFB_SCREEN=1400x900x24 exec "$(dirname "$0")/../tests/window/run-under-xvfb" \
    "$0" "${programs[@]}"
fi
samples=${KEY_LATENCY_SAMPLES:-200}
rounds=${KEY_LATENCY_ROUNDS:-2}
here=$(cd "$(dirname "$0")" && pwd)

# Screens of cells, each with its own 256-colour pair, bold, italic and underlined, forever.
dense_loop=$(mktemp)
cat >"$dense_loop" <<'PY'
import os, random, shutil, sys
random.seed(5)
out = sys.stdout.buffer
while True:
    cols, rows = shutil.get_terminal_size()
    screen = ["\x1b[H"]
    for _ in range(cols * rows):
        screen.append("\x1b[38;5;%d;48;5;%d;1;3;4m%c" % (random.randrange(256), random.randrange(256),
                                                         random.choice("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")))
    out.write("".join(screen).encode())
    out.flush()
PY

run_one() {
  local program=$1 mode=$2
  (
    app=$program
    source "$here/../tests/window/app-support.sh"
    start_app
    xdotool windowsize --sync "$window" 1200 800
    wait_for 60 'screen_has_row "\$ *"' || fail "no prompt"
    if [[ "$mode" == dense ]]; then
      # A second pane to the right, running the loop; then the keyboard back to the first.
      xdotool key --window "$window" ctrl+alt+shift+Right
      wait_for 20 '[[ $(shells) -ge 2 ]]' || fail "no second pane"
      sleep 1
      xdotool type --delay 5 "python3 $dense_loop"
      xdotool key Return
      sleep 2
      xdotool mousemove --window "$window" 150 200 click 1
      sleep 1
    fi
    python3 "$here/key_latency_probe.py" "$window" "$samples" "$(basename "$program")" "$mode"
  )
}

for ((round = 1; round <= rounds; ++round)); do
  for program in "$@"; do
    for mode in ${KEY_LATENCY_MODES:-idle dense}; do
      run_one "$program" "$mode"
    done
  done
done
rm -f "$dense_loop"
