#!/usr/bin/env python3
"""Measures what xterm and kitty send for each row of tests/fixtures/keys/linux-keys.tsv and writes
their columns back into the table. Run once on an X server of its own, with xterm, kitty, xdotool and
setxkbmap installed (kitty under Mesa's software renderer: LIBGL_ALWAYS_SOFTWARE=1):

    xvfb-run -a -s "-screen 0 1024x768x24" tools/keys/measure-reference.py TABLE

The tests read the table; they need neither program."""
import os, subprocess, sys, tempfile, time

here = os.path.dirname(os.path.abspath(__file__))
dumper = os.path.join(here, "byte-dumper.py")
xtest = os.path.join(here, "xtest-keys.py")

def keymap(layout, option):
    name, _, variant = layout.partition(":")
    subprocess.run(["setxkbmap", "-layout", "us", "-option", ""], check=True)
    args = ["setxkbmap", "-layout", name] + (["-variant", variant] if variant else [])
    if option != "-":
        args += ["-option", option]
    subprocess.run(args, check=True)

def press(keys):
    # Consecutive tokens of one kind go in one call.
    groups = []
    for token in keys.split():
        kind = "xtest" if token.startswith("#") else "xdotool"
        if groups and groups[-1][0] == kind:
            groups[-1][1].append(token.lstrip("#"))
        else:
            groups.append((kind, [token.lstrip("#")]))
    for kind, tokens in groups:
        if kind == "xtest":
            subprocess.run([sys.executable, xtest] + tokens, check=True)
        else:
            subprocess.run(["xdotool", "key", "--delay", "60"] + tokens, check=True)
        time.sleep(0.15)

def measure(program, row):
    if (row["layout"], row["option"]) != ("us", "-"):
        keymap(row["layout"], row["option"])
    out = tempfile.mktemp(prefix="keys-")
    dump = [sys.executable, dumper, out] + ([row["setup"]] if row["setup"] != "-" else [])
    if program == "xterm":
        command = ["xterm", "-xrm", "XTerm*metaSendsEscape: true", "-e"] + dump
        window_class = "xterm"
    else:
        command = ["kitty", "--config", "NONE", "-o", "confirm_os_window_close=0", "--class", "keysmeasure", "--"] + dump
        window_class = "keysmeasure"
    env = dict(os.environ, LIBGL_ALWAYS_SOFTWARE="1")
    proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(200):
        if os.path.exists(out + ".ready"):
            break
        time.sleep(0.05)
    else:
        proc.kill()
        raise RuntimeError(program + " did not start")
    time.sleep(0.4)
    window = subprocess.run(["xdotool", "search", "--class", window_class], capture_output=True, text=True).stdout.split()
    subprocess.run(["xdotool", "windowfocus", "--sync", window[-1]], check=True)
    time.sleep(0.2)
    press(row["keys"])
    time.sleep(0.4)
    open(out + ".stop", "w").close()
    proc.wait(timeout=10)
    lines = [l.strip() for l in open(out)] if os.path.exists(out) else []
    for suffix in ("", ".ready", ".stop"):
        if os.path.exists(out + suffix):
            os.remove(out + suffix)
    if "hold:" in row["keys"]:
        distinct = []
        for l in lines:
            if l not in distinct:
                distinct.append(l)
        lines = distinct
    text = " ".join(lines)
    return text if text else "none"

def main():
    path = sys.argv[1]
    only = set(sys.argv[2:])
    header, rows, comments = None, [], []
    for line in open(path):
        line = line.rstrip("\n")
        if line.startswith("#"):
            comments.append(line)
            continue
        fields = line.split("\t")
        if header is None:
            header = fields
            continue
        rows.append(dict(zip(header, fields)))
    for row in rows:
        if only and row["name"] not in only:
            continue
        if not only and (row["layout"], row["option"]) != ("us", "-"):
            # Keymap changes are measured one at a time, by name: an X server that refuses them
            # (some refuse XKB keymap uploads) leaves the default map in place.
            continue
        for program in ("xterm", "kitty"):
            if row[program] != "-":
                row[program] = measure(program, row)
        print(row["name"], "| xterm:", row["xterm"], "| kitty:", row["kitty"], flush=True)
    with open(path, "w") as f:
        for c in comments:
            f.write(c + "\n")
        f.write("\t".join(header) + "\n")
        for row in rows:
            f.write("\t".join(row[h] for h in header) + "\n")

main()
