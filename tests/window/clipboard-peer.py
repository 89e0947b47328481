#!/usr/bin/env python3
"""A program that uses the terminal's kitty clipboard (OSC 5522), for the window tests.

Usage: clipboard-peer.py RESULT STEP...
Steps, run in order, each writing one line "STEP<TAB>OUTCOME" to RESULT:
  list[@primary]                      the MIME types on the clipboard
  read:MIME[@primary]                 one type's data
  write:MIME:DATA:ALIAS[@primary]     DATA as MIME with one alias
  paste:GOFILE                        turns paste events on, waits for one, then for GOFILE to
                                      exist, and reads text/plain with the event's token
  typed:COUNT                         turns paste events on, then the next COUNT bytes typed, in hex
The terminal is set raw first: an echoed reply would come back as a request. "done" ends RESULT.
"""
import base64
import os
import sys
import termios
import time
import tty

ESC = b"\x1b"


def b64(text):
    return base64.b64encode(text.encode()).decode()


def send(body):
    os.write(1, b"\x1b]5522;" + body.encode() + b"\x1b\\")


class Replies:
    def __init__(self):
        self.pending = b""

    def packet(self, timeout=20):
        """The metadata and payload of the next OSC 5522 packet."""
        deadline = time.monotonic() + timeout
        while True:
            start = self.pending.find(b"\x1b]5522;")
            end = self.pending.find(b"\x1b\\", start) if start >= 0 else -1
            if start >= 0 and end >= 0:
                body = self.pending[start + 7:end].decode()
                self.pending = self.pending[end + 2:]
                meta, _, payload = body.partition(";")
                items = dict(item.split("=", 1) for item in meta.split(":") if "=" in item)
                return items, payload
            if time.monotonic() > deadline:
                raise TimeoutError("no reply")
            self.pending += os.read(0, 65536)

    def read_reply(self):
        """(status, {mime: data}) of a read, or (status, None) for a failure."""
        items, _ = self.packet()
        if items.get("status") != "OK":
            return items.get("status"), None, items
        first = items
        data = {}
        while True:
            items, payload = self.packet()
            if items.get("status") == "DATA":
                mime = base64.b64decode(items["mime"]).decode()
                data[mime] = data.get(mime, b"") + base64.b64decode(payload)
            else:
                return items.get("status"), data, first


def location(step):
    name, _, where = step.partition("@")
    return name, (":loc=primary" if where == "primary" else "")


def run(step, replies):
    name, loc = location(step)
    kind, _, rest = name.partition(":")
    if kind == "list":
        send("type=read:id=l" + loc + ";" + b64("."))
        status, data, _ = replies.read_reply()
        return status if data is None else data["."].decode().strip()
    if kind == "read":
        send("type=read:id=r" + loc + ";" + b64(rest))
        status, data, _ = replies.read_reply()
        return status if data is None else data.get(rest, b"").decode()
    if kind == "write":
        mime, text, alias = rest.split(":")
        send("type=write:id=w" + loc)
        send("type=wdata:mime=" + b64(mime) + ";" + b64(text))
        send("type=walias:mime=" + b64(mime) + ";" + b64(alias))
        send("type=wdata")
        items, _ = replies.packet()
        return items.get("status")
    if kind == "paste":
        os.write(1, b"\x1b[?5522h")
        status, data, first = replies.read_reply()
        token = base64.b64decode(first.get("pw", "")).decode()
        types = data["."].decode().strip() if data else ""
        line = "event " + types + " token " + str(len(token))
        with open(RESULT, "a") as out:
            out.write(step + "-event\t" + line + "\n")
        while not os.path.exists(rest):
            time.sleep(0.05)
        send("type=read:id=t:pw=" + b64(token) + ":name=" + b64("peer") + ";" + b64("text/plain"))
        status, data, _ = replies.read_reply()
        return status if data is None else data.get("text/plain", b"").decode()
    if kind == "typed":
        os.write(1, b"\x1b[?5522h")
        want = int(rest)
        got = replies.pending
        while len(got) < want:
            got += os.read(0, 65536)
        replies.pending = got[want:]
        return got[:want].hex(" ")
    return "unknown step"


RESULT = sys.argv[1]
saved = termios.tcgetattr(0)
tty.setraw(0)
try:
    replies = Replies()
    for step in sys.argv[2:]:
        try:
            outcome = run(step, replies)
        except TimeoutError:
            outcome = "timeout"
        with open(RESULT, "a") as out:
            out.write(step + "\t" + str(outcome) + "\n")
    with open(RESULT, "a") as out:
        out.write("done\n")
finally:
    termios.tcsetattr(0, termios.TCSADRAIN, saved)
