#!/usr/bin/env python3
"""Records a real program into a reference case under tests/ref.

    tools/ref/record.py              lists the recipes
    tools/ref/record.py NAME ...     records them into tests/ref/NAME/

Each recipe runs one program in a pseudoterminal of a fixed size, types scripted keystrokes into it
(waiting after each step until the program has been quiet for a moment) and keeps every byte the
program wrote: input.bin. The recording stops with the program still running, so the case pins
the screen as the program left it then. The environment is fixed so that the bytes hold nothing of
this machine: a scratch HOME at a fixed path that is also the working folder, TERM=xterm-256color,
LANG=C.UTF-8, TZ=UTC, PS1='$ ', fixed file contents. Nothing answers the program's queries; a
program waiting for an answer times out as it would on a terminal that does not answer.

The recordings are close to, not byte for byte, reproducible: record again only when a case should
change, and read the screen the runner writes before committing it.
"""
import fcntl
import os
import pathlib
import select
import shutil
import signal
import struct
import subprocess
import sys
import termios
import time

REPO = pathlib.Path(__file__).resolve().parents[2]
REF = REPO / "tests" / "ref"
SCRATCH = pathlib.Path("/tmp/velm-ref-record")


# Steps: ("keys", bytes) sends bytes at once; ("type", text) one character at a time; ("quiet", s)
# waits until the program has written nothing for s seconds (at most 10 s); ("sleep", s);
# ("resize", (cols, rows)) changes the terminal's size, which the case replays at the same byte.
def keys(b, quiet=0.4):
    return [("keys", b), ("quiet", quiet)]


def typed(text, quiet=0.4):
    return [("type", text), ("quiet", quiet)]


def lines(text):
    return text.strip("\n") + "\n"


PAGER_TEXT = "".join(
    f"line {i}: the needle is here\n" if i % 37 == 0 else f"line {i}: hay, straw and more hay for the pager\n"
    for i in range(1, 121))

HELLO_C = lines("""
#include <stdio.h>

int main(void) {
    printf("hello\\n");
    return 0;
}
""")

TMUX_CONF = lines("""
set -g default-shell /bin/bash
set -g default-command "PS1='$ ' bash --norc --noprofile"
set -g status-right " reference "
set -g set-titles on
set -g set-titles-string "tmux: #W"
""")

RECIPES = {
    "vim_insert_split_help": {
        "what": "vim: a C file opened, lines inserted and written, the window split, :help open",
        "size": (80, 24),
        "files": {"hello.c": HELLO_C},
        "command": "exec vim -N -u DEFAULTS -i NONE --noplugin hello.c",
        "steps": [("quiet", 1.5)] + keys(b"G") + keys(b"o") + typed("/* added */") + keys(b"\x1b")
                 + typed(":w\r") + typed(":split\r") + typed(":help\r", 0.8) + keys(b"\x17j"),
    },
    "vim_visual_syntax": {
        "what": "vim: syntax colours, line numbers, a visual selection and the status line",
        "size": (60, 16),
        "files": {"hello.c": HELLO_C},
        "command": "exec vim -N -u DEFAULTS -i NONE --noplugin -c 'set number laststatus=2' hello.c",
        "steps": [("quiet", 1.5)] + keys(b"jj") + keys(b"V") + keys(b"j") + keys(b"$"),
    },
    "vim_resize": {
        "what": "vim: a file open while the terminal is narrowed and shortened, then widened",
        "size": (80, 24),
        "files": {"hello.c": HELLO_C},
        "command": "exec vim -N -u DEFAULTS -i NONE --noplugin -c 'set number laststatus=2' hello.c",
        "steps": [("quiet", 1.5)] + keys(b"jjA") + typed(" /* a comment long enough to wrap */") + keys(b"\x1b")
                 + [("resize", (40, 10)), ("quiet", 0.8), ("resize", (100, 20)), ("quiet", 0.8)],
    },
    "less_search_scroll": {
        "what": "less: a file paged forward, searched, the next match, scrolled back",
        "size": (80, 24),
        "files": {"pager.txt": PAGER_TEXT},
        "command": "exec less pager.txt",
        "steps": [("quiet", 1.0)] + keys(b" ") + typed("/needle\r") + keys(b"n") + keys(b"k") + keys(b"k"),
    },
    "man_ls": {
        "what": "man: the ls page in less, searched for 'color', a page on",
        "size": (80, 24),
        "command": "exec man ls",
        "env": {"MANPAGER": "less", "PAGER": "less"},
        "steps": [("quiet", 2.0)] + typed("/color\r") + keys(b" "),
    },
    "htop_tree": {
        "what": "htop: a shell and a sleeper in a process namespace of their own, Down and t pressed",
        "size": (100, 30),
        # Only the task meter, and only the namespace's processes: no figures of this machine.
        "files": {".config/htop/htoprc": "header_layout=one_100\ncolumn_meters_0=Tasks\ncolumn_meter_modes_0=2\n"},
        "command": "exec unshare -pf --mount-proc bash --norc --noprofile -c 'sleep 60 & exec htop -d 100'",
        "steps": [("quiet", 2.5)] + keys(b"\x1b[B") + keys(b"t", 1.0),
    },
    "tmux_split_status": {
        "what": "tmux: a window split across and down, commands in the panes, the status line",
        "size": (80, 24),
        "files": {"tmux.conf": TMUX_CONF},
        "command": "exec tmux -f tmux.conf -S ./tmux.sock new-session",
        "cleanup": "tmux -S ./tmux.sock kill-server",
        "steps": [("quiet", 2.0)] + typed("echo top pane\r") + keys(b"\x02\"", 1.0) + typed("seq 1 15\r")
                 + keys(b"\x02%", 1.0) + typed("printf '\\033[1;32mgreen\\033[0m\\n'\r") + keys(b"\x02o"),
    },
    "bash_readline": {
        "what": "bash with readline: editing keys, history, completion, a reverse search left open",
        "size": (60, 12),
        "files": {".bash_history": "echo from history\nls -1\n", "notes.txt": "n\n", "nothing.txt": "x\n"},
        "command": "PS1='$ ' exec bash --norc --noprofile -i",
        "steps": [("quiet", 1.0)] + typed("echo hello world\r") + keys(b"\x1b[A") + keys(b"\x01") + keys(b"\x1bf")
                 + keys(b"\x05") + keys(b"\x17") + typed("there\r") + typed("cat no") + keys(b"\t")
                 + keys(b"\t\t") + keys(b"\x15") + keys(b"\x12") + typed("hist"),
    },
    "ls_color": {
        "what": "ls --color: folders, programs, links, a broken link, archives and images",
        "size": (72, 12),
        "files": {"run.sh": "#!/bin/sh\n", "notes.txt": "", "pack.tar.gz": "", "photo.png": "", "dir/a": ""},
        "setup": "chmod +x run.sh && ln -s notes.txt link && ln -s gone broken && mkfifo pipe && mkdir -p sticky"
                 " && chmod 1777 sticky",
        "command": "PS1='$ ' exec bash --norc --noprofile -i",
        "steps": [("quiet", 1.0)] + typed("ls --color=always -F\r") + typed("ls --color=always -1 dir sticky\r"),
    },
    "claude_start": {
        "what": "the Claude Code CLI started offline with a scratch home: its first screen",
        "size": (100, 30),
        # npm install --prefix /tmp/ref-agent @anthropic-ai/claude-code@2.1.348 (the version the agents
        # tests use) puts it there.
        "command": "exec unshare -rn /tmp/ref-agent/node_modules/.bin/claude",
        "requires": "/tmp/ref-agent/node_modules/.bin/claude",
        "steps": [("quiet", 6.0)],
    },
}


def run(name, recipe):
    home = SCRATCH / name
    shutil.rmtree(home, ignore_errors=True)
    home.mkdir(parents=True)
    for path, content in recipe.get("files", {}).items():
        (home / path).parent.mkdir(parents=True, exist_ok=True)
        (home / path).write_text(content)
    env = {"HOME": str(home), "TERM": "xterm-256color", "LANG": "C.UTF-8", "TZ": "UTC", "PS1": "$ ",
           "PATH": "/usr/local/bin:/usr/bin:/bin", "SHELL": "/bin/bash", "LESSHISTFILE": "-",
           "HISTFILE": str(home / ".bash_history"), "USER": "user", "LOGNAME": "user"}
    env.update(recipe.get("env", {}))
    if "setup" in recipe:
        subprocess.run(["bash", "-c", recipe["setup"]], cwd=home, env=env, check=True)
    cols, rows = recipe["size"]

    pid, master = os.forkpty()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        os.chdir(home)
        os.execve("/bin/bash", ["bash", "--norc", "--noprofile", "-c", recipe["command"]], env)

    out = bytearray()
    resizes = []

    def drain(timeout):
        ready, _, _ = select.select([master], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(master, 65536)
        except OSError:
            return False
        out.extend(data)
        return bool(data)

    for kind, value in recipe["steps"]:
        if kind == "keys":
            os.write(master, value)
        elif kind == "type":
            for ch in value:
                os.write(master, ch.encode())
                end = time.monotonic() + 0.04
                while time.monotonic() < end:
                    drain(max(0.0, end - time.monotonic()))
        elif kind == "sleep":
            end = time.monotonic() + value
            while time.monotonic() < end:
                drain(max(0.0, end - time.monotonic()))
        elif kind == "resize":
            resizes.append((len(out), value))
            fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", value[1], value[0], 0, 0))
        elif kind == "quiet":
            limit = time.monotonic() + 10
            while time.monotonic() < limit and drain(value):
                pass
    # Stop with the program still on screen: what it writes while dying is not part of the case.
    kept = bytes(out)
    try:
        os.killpg(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    os.waitpid(pid, 0)
    os.close(master)
    if "cleanup" in recipe:
        subprocess.run(["bash", "-c", recipe["cleanup"]], cwd=home, env=env)
    return kept, resizes


def describe(recipe):
    text = [f"# {recipe['what']}", f"# command: {recipe['command']}"]
    if "setup" in recipe:
        text.append(f"# setup: {recipe['setup']}")
    for path in recipe.get("files", {}):
        text.append(f"# file: {path}")
    for kind, value in recipe["steps"]:
        text.append(f"{kind} {value!r}")
    return "\n".join(text) + "\n"


def main():
    if len(sys.argv) == 1:
        for name, recipe in RECIPES.items():
            print(f"{name}: {recipe['what']}")
        return
    for name in sys.argv[1:]:
        recipe = RECIPES.get(name)
        if recipe is None:
            raise SystemExit(f"no recipe {name}; run without arguments for the list")
        if "requires" in recipe and not os.path.exists(recipe["requires"]):
            raise SystemExit(f"{name} needs {recipe['requires']}")
        data, resizes = run(name, recipe)
        folder = REF / name
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "input.bin").write_bytes(data)
        cols, rows = recipe["size"]
        (folder / "case.txt").write_text(f"# recorded by tools/ref/record.py {name}\nsize {cols}x{rows}\n" +
                                         "".join(f"resize {at} {c}x{r}\n" for at, (c, r) in resizes))
        (folder / "record.txt").write_text(describe(recipe))
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
