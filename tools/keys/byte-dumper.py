#!/usr/bin/env python3
"""Raw-mode byte dumper: puts its terminal in raw mode, writes an optional set-up string (terminal
modes, kitty keyboard flags) to it, then appends every read as one line of hex bytes to a file.

    byte-dumper.py OUTPUT [SETUP]

SETUP is written after Python unescapes it (\\x1b and so on). Ends when the file OUTPUT.stop
appears, or after a minute without input."""
import os, sys, termios, tty, select, time

out = sys.argv[1]
setup = sys.argv[2].encode().decode("unicode_escape").encode("latin-1") if len(sys.argv) > 2 else b""
fd = sys.stdin.fileno()
saved = termios.tcgetattr(fd)
tty.setraw(fd)
try:
    if setup:
        os.write(sys.stdout.fileno(), setup)
    with open(out + ".tmp", "w") as f:
        f.write("ready\n")
    os.rename(out + ".tmp", out + ".ready")
    with open(out, "a", buffering=1) as f:
        idle = time.monotonic()
        while time.monotonic() - idle < 60 and not os.path.exists(out + ".stop"):
            r, _, _ = select.select([fd], [], [], 0.05)
            if r:
                data = os.read(fd, 4096)
                f.write(" ".join("%02x" % b for b in data) + "\n")
                idle = time.monotonic()
finally:
    termios.tcsetattr(fd, termios.TCSADRAIN, saved)
