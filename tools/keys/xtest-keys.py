#!/usr/bin/env python3
"""Presses keys by their X key code through the XTest extension (xdotool picks a key code by keysym,
so it cannot press the physical key a remapping gave a second keysym to).

    xtest-keys.py TOKEN...

A token is N (press and release key code N), +N (press), -N (release), hold:N:MS (press, wait
MS milliseconds so the server repeats the key, release) or unlock (Caps Lock and Num Lock off:
xdotool leaves Num Lock on after it types a keypad digit). Keys go to the window that has the
focus."""
import ctypes, sys, time

x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")

def key(code, down):
    xtst.XTestFakeKeyEvent(display, code, 1 if down else 0, 0)
    x11.XSync(display, 0)
    time.sleep(0.03)

x11.XkbLockModifiers.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_uint, ctypes.c_uint]
XKB_USE_CORE_KBD = 0x100

for token in sys.argv[1:]:
    if token == "unlock":
        x11.XkbLockModifiers(display, XKB_USE_CORE_KBD, 0xFF, 0)
        x11.XSync(display, 0)
    elif token.startswith("hold:"):
        _, code, ms = token.split(":")
        key(int(code), True)
        time.sleep(int(ms) / 1000)
        key(int(code), False)
    elif token[0] == "+":
        key(int(token[1:]), True)
    elif token[0] == "-":
        key(int(token[1:]), False)
    else:
        key(int(token), True)
        key(int(token), False)
x11.XCloseDisplay(display)
