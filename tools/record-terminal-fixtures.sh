#!/usr/bin/env bash
# Records what real terminal programs write to an 80x24 xterm-256color terminal, as raw bytes, for
# the parser tests under tests/fixtures/recordings. The tests only read the files; run this again by
# hand when a recording should change:
#
#   tools/record-terminal-fixtures.sh [output-folder]
#
# Needs script (util-linux), vim, htop, less, tmux and bash. Every program runs with a scratch HOME,
# no user configuration and a minimal environment, so the files hold nothing from this machine's
# accounts. Keystrokes come through a pipe with pauses, as a person would type them; the recordings
# are therefore close to, but not byte for byte, reproducible.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$repo/tests/fixtures/recordings}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for tool in script vim htop less tmux bash; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

# key BYTES [PAUSE]: one keystroke (printf escapes allowed), then a pause for the program to answer.
key() {
    printf "$1"
    sleep "${2:-0.2}"
}

# typed TEXT: types literal text one character at a time.
typed() {
    local text=$1 i
    for ((i = 0; i < ${#text}; i++)); do
        printf '%s' "${text:i:1}"
        sleep 0.04
    done
}

# record NAME FEEDER COMMAND: runs COMMAND in its own pseudoterminal with the keystrokes FEEDER
# prints, and keeps only what the command wrote to the terminal.
record() {
    local name=$1 feeder=$2 command=$3
    local home=$work/$name
    mkdir -p "$home"
    (cd "$home" && "$feeder") |
        (cd "$home" && env -i HOME="$home" TERM=xterm-256color LANG=C.UTF-8 PATH=/usr/bin:/bin \
            SHELL=/bin/bash HISTFILE="$home/.bash_history" LESSHISTFILE=- \
            script -q -e -E auto -T "$work/$name.timing" -O "$work/$name.raw" \
            -c "stty rows 24 cols 80; $command" >/dev/null) || true

    # script frames the log with a one-line start message and a trailing newline plus a done
    # message; the timing file counts exactly the child's bytes in between.
    local raw=$work/$name.raw header length total
    header=$(head -n 1 "$raw" | wc -c)
    length=$(awk '{ n += $2 } END { print n + 0 }' "$work/$name.timing")
    total=$(wc -c <"$raw")
    if [[ $(tail -c +$((header + length + 2)) "$raw" | head -c 11) != "Script done" ]]; then
        echo "$name: unexpected log framing (header $header, output $length, total $total)" >&2
        exit 1
    fi
    tail -c +$((header + 1)) "$raw" | head -c "$length" >"$out/$name.out"
    echo "$name.out: $length bytes"
}

vim_keys() {
    sleep 1.5
    key i
    typed '#include <stdio.h>'
    key '\r'
    key '\r'
    typed 'int main(void) {'
    key '\r'
    typed 'printf("recorded\n");'
    key '\r'
    typed 'return 0;'
    key '\r'
    typed '}'
    key '\033' 0.5
    key g 0.1
    key g
    key j
    key j
    key '$'
    key 0
    key w
    key '\033[B'
    key '\033[C'
    key '\033[C'
    key o
    typed '/* moved around */'
    key '\033' 0.5
    key u 0.4
    key '\022' 0.4
    typed ':w'
    key '\r' 0.6
    typed ':q'
    key '\r' 1
}

htop_keys() {
    sleep 2.5
    key '\033[B' 0.4
    key t 1
    key '\033[15~' 1
    key q 1.5
}

less_keys() {
    sleep 1
    key ' ' 0.4
    key ' ' 0.4
    key b 0.4
    key /
    typed 'needle'
    key '\r' 0.5
    key n 0.5
    key G 0.5
    key g 0.5
    key q 1
}

tmux_keys() {
    sleep 2
    typed 'echo top pane'
    key '\r' 0.5
    key '\002' 0.1
    key '"' 1.5
    typed 'seq 1 15'
    key '\r' 0.5
    key '\002' 0.1
    key o 0.5
    typed 'printf "\033[1;32mgreen\033[0m\n"'
    key '\r' 0.5
    typed 'exit'
    key '\r' 1
    typed 'exit'
    key '\r' 1.5
}

bash_keys() {
    sleep 1
    typed 'echo hello world'
    key '\r' 0.4
    typed 'printf "%s\n" alpha beta'
    key '\r' 0.4
    key '\033[A'
    key '\033[A'
    key '\001'
    key '\033f'
    key '\005'
    key '\027'
    typed 'there'
    key '\033[D'
    key '\033[D'
    key '\033[C'
    key '\r' 0.4
    key '\022' 0.3
    typed 'alp'
    key '\r' 0.4
    typed 'ech'
    key '\t' 0.3
    typed 'done'
    key '\r' 0.4
    key '\014' 0.4
    typed 'exit'
    key '\r' 1
}

mkdir -p "$work/less"
for i in $(seq 1 120); do
    if ((i % 37 == 0)); then
        echo "line $i: the needle is here"
    else
        echo "line $i: hay, straw and more hay for the pager to page through"
    fi
done >"$work/less/pager.txt"

mkdir -p "$work/tmux"
cat >"$work/tmux/tmux.conf" <<'EOF'
set -g default-shell /bin/bash
set -g default-command "bash --norc --noprofile"
set -g status-right " recording "
set -g set-titles off
EOF

record vim vim_keys 'exec vim -N -u DEFAULTS -i NONE --noplugin hello.c'
# Only the shell and a sleeper are listed, so the recording shows no other processes of this machine.
record htop htop_keys 'sleep 6 & s=$!; htop -d 10 -p $$,$s; kill $s 2>/dev/null'
record less less_keys 'exec less pager.txt'
record tmux tmux_keys 'exec tmux -f tmux.conf -S ./tmux.sock new-session'
record bash bash_keys 'exec bash --norc --noprofile -i'
