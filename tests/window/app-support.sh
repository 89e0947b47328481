# What the window tests of the whole application share; sourced by them after they have set `app`
# to the program. It makes a scratch home and XDG folders, a plain bash prompt, and the helpers
# that start the program, wait for it, and read what its window shows through the program's
# VELM_SCREEN_DUMP seam (SIGUSR1 writes it).
for tool in xdotool xclip python3; do
  command -v $tool >/dev/null || { echo "$tool is missing (scripts/install-deps)" >&2; exit 1; }
done

scratch=$(mktemp -d)
pid=
cleanup() {
  [[ -n "$pid" ]] && kill -9 "$pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- program output" >&2; cat "$scratch/log" >&2 || true
  echo "--- window" >&2; cat "$scratch/screen.txt" >&2 2>/dev/null || true
  exit 1
}
mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/cache"
export HOME=$scratch/home XDG_DATA_HOME=$scratch/data XDG_CONFIG_HOME=$scratch/config XDG_CACHE_HOME=$scratch/cache
export SHELL=/bin/bash VELM_SCREEN_DUMP=$scratch/screen.txt
unset VELM_TESTING
# In a sanitized build the leak checker runs at the program's exit; what system libraries keep until
# then is not the program's.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/system-libraries.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# A plain prompt ("$ "), so that a row bash prints holds only what was typed or printed after it.
printf 'PS1="$ "\n' > "$HOME/.bashrc"
cp "$HOME/.bashrc" "$HOME/.bash_profile"
layout="$XDG_DATA_HOME/Orvane Velm/Workspaces/layout.json"

source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/wait-for.sh"
# Running and not a zombie waiting to be reaped.
alive() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  [[ -n "$state" && "$state" != Z* ]]
}
# A fresh dump of the window into screen.txt.
dump() {
  rm -f "$scratch/screen.txt"
  kill -USR1 "$pid" 2>/dev/null || return 1
  wait_for 5 '[[ -e "$scratch/screen.txt" ]]'
}
# A line of the window's dump matches the pattern (grep -E, whole line).
shows() {
  dump && grep -Eqx -- "$1" "$scratch/screen.txt"
}
screen_has_row() {
  shows "$1 *"
}
lines_of() {
  grep -Ec -- "$1" "$scratch/screen.txt" || true
}
shells() { pgrep -P "$pid" -x bash | wc -l; }
# The processes of the panes: the shells and what runs in them.
pane_processes() {
  local shell
  for shell in $(pgrep -P "$pid"); do echo "$shell"; pgrep -P "$shell" || true; done | tr '\n' ' '
}
# A value of layout.json by a Python expression over `d`, the parsed file.
layout_value() {
  python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(eval(sys.argv[2]))' "$layout" "$1" 2>/dev/null
}
# The visible window that is not the main window: the question on the screen.
focus_alert() {
  wait_for 10 '[[ $(xdotool search --onlyvisible --pid $pid 2>/dev/null | wc -l) -ge 2 ]]' || fail "no alert: $1"
  local alert
  alert=$(xdotool search --onlyvisible --pid "$pid" | grep -vx "$window" | tail -1)
  xdotool windowfocus --sync "$alert"
}
start_app() {
  "$app" >>"$scratch/log" 2>&1 &
  pid=$!
  wait_for 20 'window=$(xdotool search --onlyvisible --pid $pid 2>/dev/null | head -1); [[ -n "$window" ]]' ||
    fail "no window appeared"
  [[ "$(xdotool getwindowname "$window")" == "Velm" ]] || fail "window title is $(xdotool getwindowname "$window")"
  # No window manager: give the window the keyboard ourselves.
  xdotool windowfocus --sync "$window"
}
# Waits for the application to end by itself, and for every process in `processes` to be gone.
await_exit() {
  wait_for 20 '! alive $pid' || fail "the application did not quit"
  wait "$pid" || fail "the application exited with status $?"
  pid=
  for child in $processes; do
    wait_for 10 '! alive $child' || fail "$(ps -o comm= -p "$child") ($child) of a pane is still running"
  done
}

