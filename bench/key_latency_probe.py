#!/usr/bin/env python3
"""Types one letter at a time into a window and times when its echo reaches the window's pixels.

    key_latency_probe.py WINDOW SAMPLES LABEL MODE

A band of the window's left part (where the pane's prompt row is) is read back from the X
server with XGetImage. First the band is watched for a while with nothing typed: the pictures seen
then (the caret on and off) are the band at rest. Then, per sample, "M" is typed through XTest and
the band is read until it shows a picture that is none of those: the time from the key press to
that read is the sample. A BackSpace then erases the letter and the band is awaited back at rest.
Uses only libX11 and libXtst through ctypes.
"""
import ctypes
import ctypes.util
import os
import statistics
import sys
import time

window = int(sys.argv[1])
samples = int(sys.argv[2])
label = sys.argv[3]
mode = sys.argv[4]

x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XGetImage.restype = ctypes.c_void_p
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                          ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]


class XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage, up to the data and its layout.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
ALL_PLANES = 0xFFFFFFFF
Z_PIXMAP = 2
# x, y, width, height: the first rows of the left pane, below the window's menu, workspace and tab
# bars and the pane's title (KEY_LATENCY_BAND="x,y,w,h" for another layout).
BAND = tuple(int(v) for v in os.environ.get("KEY_LATENCY_BAND", "0,106,560,40").split(","))


def band():
    """The band's pixels as bytes."""
    x, y, w, h = BAND
    pointer = x11.XGetImage(display, window, x, y, w, h, ALL_PLANES, Z_PIXMAP)
    if not pointer:
        sys.exit("XGetImage failed")
    image = XImage.from_address(pointer)
    data = ctypes.string_at(image.data, image.bytes_per_line * image.height)
    x11.XFree(ctypes.c_void_p(image.data))
    x11.XFree(ctypes.c_void_p(pointer))
    return data


def key(keysym):
    code = x11.XKeysymToKeycode(display, keysym)
    xtst.XTestFakeKeyEvent(display, code, 1, 0)
    xtst.XTestFakeKeyEvent(display, code, 0, 0)
    x11.XFlush(display)


def wait_until(predicate, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        picture = band()
        if predicate(picture):
            return picture
    return None


XK_M = 0x4D
XK_BACKSPACE = 0xFF08
# Shift for the capital letter.
XK_SHIFT_L = 0xFFE1

# The band at rest: what it shows over a few caret blinks.
rest = set()
end = time.monotonic() + 3.0
while time.monotonic() < end:
    rest.add(band())
    time.sleep(0.002)
if len(rest) > 200:
    sys.exit(f"the band at rest changes too much ({len(rest)} pictures): is something moving there?")

shift = x11.XKeysymToKeycode(display, XK_SHIFT_L)
latencies = []
missed = 0
resets = 0
for _ in range(samples):
    xtst.XTestFakeKeyEvent(display, shift, 1, 0)
    code = x11.XKeysymToKeycode(display, XK_M)
    x11.XSync(display, 0)
    pressed = time.monotonic()
    xtst.XTestFakeKeyEvent(display, code, 1, 0)
    xtst.XTestFakeKeyEvent(display, code, 0, 0)
    xtst.XTestFakeKeyEvent(display, shift, 0, 0)
    x11.XFlush(display)
    seen = wait_until(lambda picture: picture not in rest, 1.0)
    if seen is None:
        missed += 1
    else:
        latencies.append((time.monotonic() - pressed) * 1000)
    key(XK_BACKSPACE)
    if wait_until(lambda picture: picture in rest, 5.0) is None:
        # The caret may have come to rest in a phase not seen before: learn it.
        rest.add(band())
        resets += 1
    # Keystrokes a typist's distance apart, at varying phases of the refresh.
    time.sleep(0.12 + (len(latencies) % 7) * 0.0023)

if not latencies:
    sys.exit("no echo was seen")
latencies.sort()


def percentile(p):
    return latencies[min(len(latencies) - 1, int(round(p / 100 * (len(latencies) - 1))))]


print(f"{label:<24} {mode:<6} samples {len(latencies):4d}  median {statistics.median(latencies):6.2f} ms"
      f"  p90 {percentile(90):6.2f} ms  p99 {percentile(99):6.2f} ms  missed {missed}  relearned {resets}")
