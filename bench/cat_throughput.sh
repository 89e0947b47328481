#!/usr/bin/env bash
# End-to-end output throughput: starts the application on an X server of its own with a 1200 x 800
# window and has the shell in its pane `cat` each workload (plain text, dense cells, unicode, cursor
# motion, a scrolling region; 16 MiB each, made for the pane's own size), timing each `cat` from
# its first byte to its last; a program that writes to a terminal finishes only when the terminal
# has taken in nearly all of it. Prints the median milliseconds of each workload for each program.
#
#   bench/cat_throughput.sh path/to/orvane-velm [path/to/another-build ...]
#
# With more than one program the runs alternate between them, round after round, so that other
# load on the machine falls on all of them alike. CAT_ROUNDS sets the rounds (3 unless set),
# CAT_MEBIBYTES the size of each workload (16 unless set), WORKLOAD_FILES the program that writes
# them (workload_files beside the first program unless set).
set -euo pipefail
[[ $# -ge 1 ]] || { echo "usage: $0 path/to/orvane-velm [another ...]" >&2; exit 2; }
if [[ -z "${CAT_THROUGHPUT_UNDER_X:-}" ]]; then
  programs=()
  for p in "$@"; do programs+=("$(realpath "$p")"); done
  writer=${WORKLOAD_FILES:-$(dirname "${programs[0]}")/workload_files}
  [[ -x "$writer" ]] || { echo "$writer is missing: build the benchmarks, or set WORKLOAD_FILES" >&2; exit 2; }
  WORKLOAD_FILES=$(realpath "$writer") CAT_THROUGHPUT_UNDER_X=1 VELM_XVFB_SCREEN=1400x900x24 \
    exec "$(dirname "$0")/../tests/window/run-under-xvfb" "$0" "${programs[@]}"
fi
rounds=${CAT_ROUNDS:-3}
mebibytes=${CAT_MEBIBYTES:-16}
here=$(cd "$(dirname "$0")" && pwd)
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
names=(plain_text dense_cells unicode cursor_motion scrolling_region)

run_one() {
  local program=$1 out=$2
  (
    app=$program
    source "$here/../tests/window/app-support.sh"
    start_app
    xdotool windowsize --sync "$window" 1200 800
    wait_for 60 'screen_has_row "\$ *"' || fail "no prompt"
    cat >"$scratch/run.sh" <<SCRIPT
read -r rows cols < <(stty size)
mkdir -p "$scratch/work"
"$WORKLOAD_FILES" "$scratch/work" "\$cols" "\$rows" "$mebibytes" || { echo failed >"$out.done"; exit 1; }
for name in ${names[*]}; do
  cat "$scratch/work/\$name.setup"
  start=\${EPOCHREALTIME/./}
  cat "$scratch/work/\$name.body"
  end=\${EPOCHREALTIME/./}
  printf '\033[?1049l\033[0m\033c'
  echo "\$name \$(( (end - start) / 1000 ))" >>"$out"
done
echo ok >"$out.done"
SCRIPT
    xdotool type --delay 5 "bash $scratch/run.sh"
    xdotool key Return
    wait_for 900 '[[ -e "$out.done" ]]' || fail "the workloads did not finish"
    [[ $(cat "$out.done") == ok ]] || fail "the workloads could not be written"
  )
}

for ((round = 1; round <= rounds; ++round)); do
  index=0
  for program in "$@"; do
    run_one "$program" "$results/$index.$round"
    index=$((index + 1))
  done
done

index=0
for program in "$@"; do
  line=$(printf '%-24s' "$(basename "$(dirname "$program")")/$(basename "$program")")
  for name in "${names[@]}"; do
    median=$(cat "$results/$index".* | awk -v n="$name" '$1 == n { print $2 }' | sort -n |
      awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
    line+=$(printf '  %s %6s ms' "$name" "$median")
  done
  echo "$line"
  index=$((index + 1))
done
