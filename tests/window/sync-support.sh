# What the two-instance sync runs share; sourced by them after they have set `app` to the program.
# Each instance ("a", "b") has a home, a config, a data and a cache folder of its own under the
# scratch folder, and all of them share the folder `shared`, whose settings file is `file`.
command -v python3 >/dev/null || { echo "python3 is missing (scripts/install-deps)" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
unset VELM_TESTING
# In a sanitized build the leak checker runs at each program's exit; what system libraries keep until
# then is not the program's.
export LSAN_OPTIONS="suppressions=$here/system-libraries.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

scratch=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for who in a b; do
    echo "--- $who: program output" >&2; cat "$scratch/$who/log" >&2 2>/dev/null || true
    echo "--- $who: settings" >&2; cat "$scratch/$who/config/Orvane Velm/Orvane Velm.ini" >&2 2>/dev/null || true
  done
  echo "--- shared file" >&2; cat "$file" >&2 2>/dev/null || true
  exit 1
}
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/wait-for.sh"

shared=$scratch/Shared
file="$shared/Orvane Settings/velm.json"
mkdir -p "$shared"

# A computer's folders and its settings file, with sync switched on over the shared folder ("on") or
# not ("off"); extra lines are more settings.
prepare() {
  local who=$1 sync=$2; shift 2
  mkdir -p "$scratch/$who/home" "$scratch/$who/data" "$scratch/$who/cache" "$scratch/$who/config/Orvane Velm"
  printf 'PS1="$ "\n' > "$scratch/$who/home/.bashrc"
  {
    echo "[General]"
    if [[ $sync == on ]]; then
      echo "settingsSync.enabled=@@bool:true"
      echo "settingsSync.folderPath=$shared"
    fi
    for line in "$@"; do echo "$line"; done
  } > "$scratch/$who/config/Orvane Velm/Orvane Velm.ini"
}
# Starts an instance; its process id is then in pid_<who>.
start() {
  local who=$1
  HOME=$scratch/$who/home XDG_DATA_HOME=$scratch/$who/data XDG_CONFIG_HOME=$scratch/$who/config \
    XDG_CACHE_HOME=$scratch/$who/cache SHELL=/bin/bash \
    "$app" -orvaneOffline YES >>"$scratch/$who/log" 2>&1 &
  pids+=($!)
  printf -v "pid_$who" %s $!
}
# A setting as the instance stored it.
setting() {
  grep -E "^$2=" "$scratch/$1/config/Orvane Velm/Orvane Velm.ini" | cut -d= -f2-
}
# A value of the shared file by a Python expression over `d`.
file_value() {
  python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(eval(sys.argv[2]))' "$file" "$1" 2>/dev/null
}
# Ends every instance with SIGTERM and checks that each quits cleanly.
quit_all() {
  local p
  for p in "${pids[@]}"; do kill -TERM "$p"; done
  for p in "${pids[@]}"; do
    wait_for 20 '! kill -0 '"$p"' 2>/dev/null || [[ "$(ps -o stat= -p '"$p"')" == Z* ]]' || fail "an instance did not quit"
    wait "$p" || fail "an instance exited with status $?"
  done
  pids=()
}
