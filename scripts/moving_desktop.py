#!/usr/bin/env python3
"""Moving content on the X display in $DISPLAY until killed: a textured 480x360 picture
(ImageMagick's display) gliding across a blue desktop, moved 30 times a second on a steady
beat, so that a 30 fps share sees a change in every frame. The moves go straight to libX11
from this one process: a helper program per move cannot keep the beat on a busy machine.
Needs ImageMagick, xdotool and x11-xserver-utils. usage: moving_desktop.py [moves per second]
"""
import ctypes
import ctypes.util
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

PICTURE_W, PICTURE_H = 480, 360
STEP_X, STEP_Y = 13, 7


def screen_size(x11, display):
    screen = x11.XDefaultScreen(display)
    return x11.XDisplayWidth(display, screen), x11.XDisplayHeight(display, screen)


def bounce(position, step, limit):
    """The next position and step on a path that turns back at 0 and at limit."""
    position += step
    if position <= 0 or position >= limit:
        step = -step
        position = max(0, min(position, limit))
    return position, step


def main():
    rate = float(sys.argv[1]) if len(sys.argv) > 1 else 30.0
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    for name in ("XDefaultScreen", "XFlush", "XCloseDisplay"):
        getattr(x11, name).argtypes = [ctypes.c_void_p]
    x11.XDisplayWidth.argtypes = x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XMoveWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int]
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("moving_desktop: cannot open the display")
    width, height = screen_size(x11, display)

    with tempfile.TemporaryDirectory() as work:
        picture = Path(work, "picture.png")
        subprocess.run(["convert", "-size", f"{PICTURE_W}x{PICTURE_H}", "-seed", "7", "plasma:fractal",
                        str(picture)], check=True)
        subprocess.run(["xsetroot", "-solid", "#305080"], check=True)
        shown = subprocess.Popen(["display", "-title", "glintway-moving", "-geometry", "+0+0", str(picture)])
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
        try:
            found = subprocess.run(["xdotool", "search", "--sync", "--name", "glintway-moving"],
                                   check=True, capture_output=True, text=True)
            window = int(found.stdout.split()[0])
            x, y, dx, dy = 0, 0, STEP_X, STEP_Y
            beat = time.monotonic()
            while shown.poll() is None:
                x, dx = bounce(x, dx, width - PICTURE_W)
                y, dy = bounce(y, dy, height - PICTURE_H)
                x11.XMoveWindow(display, window, x, y)
                x11.XFlush(display)
                # A late beat is not made up for with a burst of moves.
                beat = max(beat + 1.0 / rate, time.monotonic())
                time.sleep(max(0.0, beat - time.monotonic()))
        finally:
            shown.terminate()
            shown.wait()
            x11.XCloseDisplay(display)


if __name__ == "__main__":
    main()
