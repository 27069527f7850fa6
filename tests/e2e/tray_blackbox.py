#!/usr/bin/env python3
"""The tray app driven from outside, as a person would: xdotool clicks and keys, xwininfo and
xprop for the windows, xclip for the clipboard, the log, config.ini and the snapshot PNGs.

Runs inside `xvfb-run -a -s "-screen 0 1280x720x24 -dpi 96"` (no window manager, no tray host).
  tray_blackbox.py --program glintway --servers servers.txt --out DIR --lang en|zh --theme dark|light
  tray_blackbox.py ... --no-gl33      only: the classic menu stands in for the panel
  tray_blackbox.py ... --signal       only: SIGTERM while sharing ends it as Quit does
  tray_blackbox.py ... --console      only: the whole invite link reaches standard error with --console only
Exits non-zero with a message on the first failed check; keeps the snapshots in DIR.
"""
import argparse
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

TEXTS = {
    "en": {"idle": "glintway · not sharing", "sharing": "glintway · sharing, 0 watching", "settings": "glintway · Settings",
           "copied": "balloon info Invite link copied: Send it to your friends."},
    "zh": {"idle": "glintway · 未共享", "sharing": "glintway · 共享中，0 人观看", "settings": "glintway · 设置",
           "copied": "balloon info 邀请链接已复制: 把它发给你的朋友。"},
}
ICON = (1264, 704)


class Failed(Exception):
    pass


def check(ok, what):
    if not ok:
        raise Failed(what)


def run(*args, check_rc=True, text=True, input=None):
    r = subprocess.run(args, capture_output=True, text=text, input=input, timeout=20)
    if check_rc and r.returncode != 0:
        raise Failed(f"{' '.join(args)}: {r.returncode} {r.stderr}")
    return r.stdout


def wait_for(what, probe, timeout=40.0):
    end = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > end:
            raise Failed(f"timed out waiting for {what}")
        time.sleep(0.05)


def read_png(path):
    """RGB(A) 8-bit PNG as (width, height, rows of (r, g, b) tuples)."""
    data = open(path, "rb").read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is no PNG")
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            check(depth == 8 and colour in (2, 6), "unexpected PNG format")
            bpp = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(width)])
        prev = line
    return width, height, rows


def hexcol(text):
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


class Tray:
    def __init__(self, args, home):
        self.args = args
        self.home = home
        self.snaps = os.path.join(home, "snapshots")
        os.makedirs(self.snaps, exist_ok=True)
        self.env = dict(os.environ)
        # The scheme registration goes to folders of the run's own, never to the user's.
        self.env.update({"LOCALAPPDATA": os.path.join(home, "appdata"), "GLW_SNAPSHOT_DIR": self.snaps,
                         "XDG_DATA_HOME": os.path.join(home, "xdg-data"), "XDG_CONFIG_HOME": os.path.join(home, "xdg-config"),
                         "GLW_THEME": args.theme, "LC_ALL": "zh_CN.UTF-8" if args.lang == "zh" else "C.UTF-8"})
        self.env.pop("GLW_BIND", None)
        self.env.pop("LANG", None)
        self.env.pop("LC_MESSAGES", None)
        for line in open(args.servers):
            k, _, v = line.strip().partition("=")
            if k == "rendezvous_port":
                self.env["GLW_SIGNAL"] = f"http://127.0.0.1:{v}"
        if args.no_gl33:
            self.env["MESA_GL_VERSION_OVERRIDE"] = "3.0"
        self.t = TEXTS[args.lang]
        self.proc = None
        self.err_path = ""

    def start(self, extra=()):
        # Another tray of this user (another checkout's tests on a shared machine) makes this
        # start a second instance that hands over and exits 0: wait and try again.
        for _ in range(20):
            self.err_path = os.path.join(self.home, "stderr.txt")
            with open(self.err_path, "wb") as err:
                self.proc = subprocess.Popen([self.args.program, "--log-level", "debug", *extra], env=self.env,
                                             stdout=subprocess.DEVNULL, stderr=err)
            wait_for("tray ready or exit", lambda: "tray ready" in self.log() or self.proc.poll() is not None)
            if "tray ready" in self.log():
                return
            time.sleep(3)
        raise Failed("another glintway tray keeps running for this user")

    def log(self):
        """The log as the program echoes it to standard error, line by line."""
        return open(self.err_path, encoding="utf-8", errors="replace").read() if os.path.exists(self.err_path) else ""

    def log_file(self):
        folder = os.path.join(self.home, "appdata", "glintway", "logs")
        if not os.path.isdir(folder):
            return ""
        return "".join(open(os.path.join(folder, n), encoding="utf-8", errors="replace").read() for n in sorted(os.listdir(folder)))

    def config(self):
        return open(os.path.join(self.home, "appdata", "glintway", "config.ini"), "rb").read()

    def window(self, name, visible=True):
        """The window whose _NET_WM_NAME is exactly `name` (UTF-8), or None."""
        args = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--name", "."]
        for wid in run(*args, check_rc=False).split():
            if self.net_wm_name(wid) == name:
                return wid
        return None

    def net_wm_name(self, wid):
        out = subprocess.run(["xprop", "-id", wid, "_NET_WM_NAME"], capture_output=True, timeout=20,
                             env=dict(os.environ, LC_ALL="C.UTF-8")).stdout.decode("utf-8", "replace")
        m = re.search(r'= "(.*)"', out)
        return m.group(1).replace('\\"', '"') if m else None

    def icon(self):
        out = run("xdotool", "search", "--classname", "glintway_tray", check_rc=False).split()
        return out[0] if out else None

    def tooltip(self):
        return self.net_wm_name(self.icon()) or ""

    def geometry(self, wid):
        out = run("xwininfo", "-id", wid)
        get = lambda k: int(re.search(rf"{k}:\s+(-?\d+)", out).group(1))
        return get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Width"), get("Height")

    def click(self, x, y, button=1, repeat=1):
        run("xdotool", "mousemove", str(x), str(y), "click", "--repeat", str(repeat), "--delay", "80", str(button))

    def key(self, *keys):
        run("xdotool", "key", "--delay", "60", *keys)

    def frames(self, name, count=2):
        """Waits for `count` frames of the window from now (its snapshot rewritten each time):
        the last of them began after this call, so it saw all input sent before."""
        path = os.path.join(self.snaps, name + ".png")
        for _ in range(count):
            before = os.path.getmtime(path)
            wait_for(f"a frame of {name}", lambda: os.path.getmtime(path) > before)

    def chord(self, modifier, key, window):
        """modifier+key, the modifier held over frames of the window: ImGui 1.86 sees a modifier
        only in a frame where it is down."""
        run("xdotool", "keydown", modifier)
        self.frames(window)
        run("xdotool", "key", key)
        self.frames(window)
        run("xdotool", "keyup", modifier)
        self.frames(window)

    def snapshot(self, name, since=0.0):
        path = os.path.join(self.snaps, name + ".png")
        wait_for(f"snapshot {name}", lambda: os.path.exists(path) and os.path.getmtime(path) >= since)
        time.sleep(0.15)  # the writer renames into place; let the last frame settle
        return read_png(path)

    def keep(self, name, label):
        shutil.copy(os.path.join(self.snaps, name + ".png"), os.path.join(self.args.out, f"{label}-{self.args.lang}-{self.args.theme}.png"))

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def click_until(tray, x, y, what, probe, tries=3):
    """Clicks until the probe holds: a click that reaches a window in the frame it is mapped
    can be lost under load, and every click used here is harmless when repeated."""
    for _ in range(tries - 1):
        tray.click(x, y)
        try:
            return wait_for(what, probe, timeout=8)
        except Failed:
            pass
    tray.click(x, y)
    return wait_for(what, probe)


def geometry_is(tray, name, want):
    def probe():
        wid = tray.window(name)
        return wid if wid and tray.geometry(wid) == want else None
    return wait_for(f"window {name!r} at {want}", probe)


def box_tops(rows, xs, background, y0=40, y1=620):
    """The middles of the tall vertical edges (14+ rows) in any of the columns: the sides of
    text edits and combo boxes, top to bottom; no glyph of 14-point text is that tall."""
    tops = set()
    for x in xs:
        run_start = None
        for y in range(y0, y1):
            if rows[y][x] != background:
                if run_start is None:
                    run_start = y
            else:
                if run_start is not None and y - run_start >= 14:
                    tops.add((run_start + y) // 2)
                run_start = None
    merged = []
    for y in sorted(tops):
        if not merged or y - merged[-1] > 4:
            merged.append(y)
    return merged


def row_centre(rows, x0, x1, y0, y1, background):
    """The vertical centre of the pixels that differ from the background in a band."""
    ys = [y for y in range(y0, y1) if any(rows[y][x] != background for x in range(x0, x1))]
    check(ys, f"nothing drawn in rows {y0}..{y1}")
    return (ys[0] + ys[-1]) / 2


def flow(tray):
    dark = tray.args.theme == "dark"
    t = tray.t
    tray.start()
    wait_for("the icon on screen", lambda: tray.icon() and "IsViewable" in run("xwininfo", "-id", tray.icon()))
    check(tray.tooltip() == t["idle"], f"tooltip {tray.tooltip()!r}")

    # The panel at the icon.
    since = time.time()
    tray.click(*ICON, button=3)
    panel = geometry_is(tray, "glintway", (1004, 530, 260, 174))
    w, h, rows = tray.snapshot("tray_panel", since)
    check((w, h) == (260, 174), f"panel snapshot {w}x{h}")
    bg = hexcol("222222" if dark else "FFFFFF")
    check(rows[2][2] == bg, f"panel background {rows[2][2]}")
    copy_colour = hexcol("444444" if dark else "C6C6C6")
    check(any(rows[y][x] == copy_colour for y in range(48, 72) for x in range(60, 200)), "Copy invite link colour")
    for centre in (24, 60, 105, 150):
        got = row_centre(rows, 40, 220, centre - 14, centre + 14, bg)
        check(abs(got - centre) <= 2, f"entry centred at {got}, not {centre}")
    tray.keep("tray_panel", "panel-idle")
    if tray.args.lang == "zh":  # the first window loaded the fonts
        check("Chinese UI font: " in tray.log(), "no CJK font line")

    # Start sharing: the tall panel.
    def tall():
        wid = tray.window("glintway")
        return wid and tray.geometry(wid) == (1004, 397, 260, 307)
    click_until(tray, 1004 + 130, 530 + 24, "the sharing panel", tall)
    wait_for("sharing tooltip", lambda: tray.tooltip() == t["sharing"])
    wait_for("invite", lambda: "invite link: " in tray.log())
    time.sleep(1.2)  # a frame with the status line
    tray.snapshot("tray_panel")
    tray.keep("tray_panel", "panel-sharing")
    click_until(tray, 1004 + 130, 397 + 60, "copy balloon", lambda: t["copied"] in tray.log())  # Copy invite link
    link = run("xclip", "-o", "-selection", "clipboard")
    check(re.fullmatch(r"https://glintway\.example/#[0-9a-f]{32}", link), f"clipboard {link!r}")
    token = link.split("#")[1]
    check(tray.window("glintway") is None, "the panel stays after Copy")
    check(token not in tray.log(), "the token reached standard error without --console")

    # Stop sharing from the panel.
    tray.click(*ICON, button=3)
    geometry_is(tray, "glintway", (1004, 397, 260, 307))
    click_until(tray, 1004 + 130, 397 + 24, "share ended", lambda: "share ended" in tray.log())
    wait_for("idle tooltip", lambda: tray.tooltip() == t["idle"])
    tray.click(*ICON, button=3)  # hide the panel
    wait_for("panel hidden", lambda: tray.window("glintway") is None)

    # The settings window from a double click.
    since = time.time()
    tray.click(*ICON, repeat=2)
    settings = geometry_is(tray, t["settings"], (708, 28, 560, 680))
    w, h, rows = tray.snapshot("settings", since)
    check(rows[3][3] == hexcol("111111" if dark else "FFFFFF"), f"settings background {rows[3][3]}")
    bar = [rows[y][x] for y in range(620, 660) for x in range(24, 200)]
    # Thin CJK strokes may never reach full cover: the ink needs only to come close.
    ink = hexcol("3B161F")
    check(hexcol("EEB8C4") in bar and any(sum(abs(a - b) for a, b in zip(p, ink)) <= 48 for p in bar), "Apply's colours")
    tray.keep("settings", "settings")
    before = tray.config() if os.path.exists(os.path.join(tray.home, "appdata", "glintway", "config.ini")) else None

    # Another process (the viewer saves its volume and bitrate cap) writes config.ini while the
    # window is open: Apply keeps every value the window did not edit.
    os.makedirs(os.path.join(tray.home, "appdata", "glintway"), exist_ok=True)
    with open(os.path.join(tray.home, "appdata", "glintway", "config.ini"), "w") as f:
        f.write("fps_cap = 60\nport = 50000\nmax_bitrate_kbps = 20000\nvolume = 40\n")

    # The exclude edit: the one box that reaches past x 392 (the combo boxes end there).
    back = rows[3][3]
    edits = box_tops(rows, range(418, 427), back)  # the edit's right side (184 + 240 points)
    check(edits, "no text edit found")
    edit_y = edits[0]
    tray.click(708 + 300, 28 + edit_y)
    run("xdotool", "type", "--delay", "40", "Discord.exe")
    apply_x, apply_y = 708 + 24 + 30, 28 + 640
    tray.click(apply_x, apply_y)
    wait_for("settings saved", lambda: "settings saved" in tray.log())
    config = tray.config().decode()
    keys = [l.split("=")[0].strip() for l in config.splitlines() if "=" in l and not l.lstrip().startswith("#")]
    check(len(keys) == 14, f"{len(keys)} keys")
    check(re.search(r"^audio_exclude = Discord\.exe$", config, re.M), "audio_exclude not saved")
    for kept in ("fps_cap = 60", "port = 50000", "max_bitrate_kbps = 20000", "volume = 40"):
        check(re.search(rf"^{kept}$", config, re.M), f"Apply lost {kept!r} saved by another process: {config}")
    fps_before = re.search(r"^fps_cap = (\d+)$", config, re.M).group(1)

    # A pasted line break does not add a key.
    # xclip stays behind to serve the selection: no pipes to wait on.
    subprocess.run(["xclip", "-i", "-selection", "clipboard"], input=b"x\r\nfps_cap = 5", stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=20, check=True)
    wait_for("text on the clipboard", lambda: run("xclip", "-o", "-selection", "clipboard", check_rc=False, text=False) == b"x\r\nfps_cap = 5")
    tray.click(708 + 300, 28 + edit_y)
    tray.chord("ctrl", "a", "settings")
    tray.key("BackSpace")
    tray.chord("ctrl", "v", "settings")
    tray.click(apply_x, apply_y)
    wait_for("second save", lambda: tray.log().count("settings saved") == 2)
    config = tray.config().decode()
    check(re.search(r"^fps_cap = (\d+)$", config, re.M).group(1) == fps_before, "fps_cap changed by a paste")
    check(re.search(r"^audio_exclude = xfps_cap = 5$", config, re.M), f"pasted exclude: {config}")

    # An image on the clipboard: Ctrl+V and Shift+Insert paste nothing, never the text pasted
    # before.
    image = os.path.join(tray.home, "clipboard.png")
    shutil.copy(os.path.join(tray.snaps, "settings.png"), image)
    subprocess.run(["xclip", "-i", "-selection", "clipboard", "-t", "image/png", image], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=20, check=True)
    wait_for("an image on the clipboard",
             lambda: "image/png" in run("xclip", "-o", "-selection", "clipboard", "-t", "TARGETS", check_rc=False))
    tray.click(708 + 300, 28 + edit_y)
    tray.key("End")
    tray.chord("ctrl", "v", "settings")
    tray.chord("shift", "Insert", "settings")
    tray.click(apply_x, apply_y)
    wait_for("third save", lambda: tray.log().count("settings saved") == 3)
    config = tray.config().decode()
    check(re.search(r"^audio_exclude = xfps_cap = 5$", config, re.M), f"a paste without text pasted: {config}")
    saved = tray.config()

    # 中文 at once, without writing the file: the language box is the last row of the body.
    run("xdotool", "mousemove", str(708 + 280), str(28 + 300))
    for _ in range(15):
        run("xdotool", "click", "5")
    path = os.path.join(tray.snaps, "settings.png")
    def settled():
        first = open(path, "rb").read()
        time.sleep(1.2)  # more than the idle frame interval
        return open(path, "rb").read() == first
    wait_for("the scrolled window to settle", settled)
    _, _, rows = tray.snapshot("settings")
    boxes = box_tops(rows, range(386, 395), back)  # the combo boxes' right side (184 + 208 points)
    check(boxes, "no language box")
    lang_y = boxes[-1]
    bar_before = [row[24:300] for row in rows[620:660]]
    click_until(tray, 708 + 280, 28 + lang_y, "the language list", lambda: tray.snapshot("settings") and settled())
    # The open list, below or above the box: "Follow Windows", "English", "中文"; the last
    # run of text rows near the box is "中文".
    _, _, rows = tray.snapshot("settings")
    def text_row(y):
        return any(rows[y][x] != back and rows[y][x] != rows[y][196] for x in range(200, 330))
    # Above the bottom bar (its status text lies in the same columns); scrolled to the end,
    # the box is the body's last row, so its list opens upwards.
    near = [y for y in range(max(lang_y - 110, 0), min(lang_y + 110, 612)) if abs(y - lang_y) > 17 and text_row(y)]
    check(near, "no language list")
    runs = []
    for y in near:
        if runs and y - runs[-1][-1] <= 2:
            runs[-1].append(y)
        else:
            runs.append([y])
    check(len(runs) >= 3, f"{len(runs)} items in the language list")
    last = runs[-1]
    tray.click(708 + 280, 28 + (last[0] + last[-1]) // 2)
    def chinese_bar():
        _, _, now = tray.snapshot("settings")
        return [row[24:300] for row in now[620:660]] != bar_before
    if tray.args.lang == "en":  # in Chinese the bar has nothing to change
        wait_for("Apply and Close in Chinese", chinese_bar)
    time.sleep(0.5)
    tray.keep("settings", "settings-chinese")
    check(tray.config() == saved, "the language choice wrote config.ini")

    # Esc closes; a second start shows it again and exits 0.
    run("xdotool", "mousemove", str(708 + 280), str(28 + 20))
    tray.key("Escape")
    wait_for("settings closed", lambda: tray.window(t["settings"]) is None and tray.window("glintway · 设置") is None)
    second = subprocess.run([tray.args.program], env=dict(tray.env, LOCALAPPDATA=os.path.join(tray.home, "second")),
                            capture_output=True, timeout=20)
    check(second.returncode == 0, f"second start exit {second.returncode}")
    wait_for("settings again", lambda: tray.window(t["settings"]) or tray.window("glintway · 设置"))

    # Quit from the panel, with the settings window closed again (without a window manager
    # it would cover part of the icon).
    run("xdotool", "mousemove", str(708 + 280), str(28 + 20))
    tray.key("Escape")
    wait_for("settings closed again", lambda: tray.window(t["settings"]) is None and tray.window("glintway · 设置") is None)
    tray.click(*ICON, button=3)
    wait_for("panel", lambda: tray.window("glintway"))
    x, y, _, ph = tray.geometry(tray.window("glintway"))
    click_until(tray, x + 130, y + 150, "the end", lambda: tray.proc.poll() is not None)
    check(tray.proc.wait(timeout=15) == 0, "quit exit code")
    check(tray.log_file().rstrip().endswith("done"), "no done at the end of the log file")
    check(token not in tray.log_file(), "the token reached the log file")


def classic_menu_item(tray, index):
    """Opens the menu and clicks its item (0 Start/Stop, 1 Copy, 2 Settings, 3 Quit)."""
    tray.click(*ICON, button=3)
    menu = wait_for("classic menu", lambda: run("xdotool", "search", "--onlyvisible", "--classname", "glintway_menu",
                                                check_rc=False).split())
    x, y, w, h = tray.geometry(menu[0])
    row = (h - 2 - 2 * 9) // 4  # four labels, two separators
    top = 1 + [0, row, 2 * row + 9, 3 * row + 18][index]
    tray.click(x + w // 2, y + top + row // 2)


def bind_to_free_port(tray):
    """A share bound with GLW_BIND listens on the configured port: runs side by side each take a
    free one of their own."""
    tray.env["GLW_BIND"] = "127.0.0.1"
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    folder = os.path.join(tray.home, "appdata", "glintway")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "config.ini"), "w") as f:
        f.write(f"port = {port}\n")


def signal_flow(tray):
    """SIGTERM (a desktop session ending, kill) and SIGINT (Ctrl+C) end the tray as Quit does:
    the share stops, the program says done and exits 0."""
    bind_to_free_port(tray)
    tray.env["MESA_GL_VERSION_OVERRIDE"] = "3.0"  # the classic menu: one click per command
    for sig in (signal.SIGTERM, signal.SIGINT):
        logs = os.path.join(tray.home, "appdata", "glintway", "logs")
        shutil.rmtree(logs, ignore_errors=True)  # this run's log file only
        tray.start()
        wait_for("the icon on screen", lambda: tray.icon() and "IsViewable" in run("xwininfo", "-id", tray.icon()))
        classic_menu_item(tray, 0)
        wait_for("invite", lambda: "invite link: " in tray.log())
        wait_for("sharing tooltip", lambda: tray.tooltip() == tray.t["sharing"])
        tray.proc.send_signal(sig)
        try:
            code = tray.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise Failed(f"{sig.name} did not end the tray")
        check(code == 0, f"exit code {code} after {sig.name}")
        check(tray.log_file().rstrip().endswith("done"), f"no done at the end of the log file after {sig.name}")
        wait_for("the icon gone", lambda: tray.icon() is None)


def console_flow(tray):
    """A share started from the panel: standard error, which a desktop session keeps in its
    journal, gets the whole invite link only when --console asked for a console; the log lines
    there hold it without the token either way."""
    def tall():
        wid = tray.window("glintway")
        return wid and tray.geometry(wid) == (1004, 397, 260, 307)
    for console in (False, True):
        tray.start(["--console"] if console else [])
        wait_for("the icon on screen", lambda: tray.icon() and "IsViewable" in run("xwininfo", "-id", tray.icon()))
        tray.click(*ICON, button=3)
        geometry_is(tray, "glintway", (1004, 530, 260, 174))
        click_until(tray, 1004 + 130, 530 + 24, "the sharing panel", tall)  # Start sharing
        wait_for("invite", lambda: "invite link: " in tray.log())
        click_until(tray, 1004 + 130, 397 + 60, "copy balloon", lambda: tray.t["copied"] in tray.log())
        link = run("xclip", "-o", "-selection", "clipboard")
        check(re.fullmatch(r"https://glintway\.example/#[0-9a-f]{32}", link), f"clipboard {link!r}")
        token = link.split("#")[1]
        # The balloon's line comes through standard error after the invite's: whatever the share
        # wrote there about its invite is there by now.
        if console:
            wait_for("the whole link on standard error", lambda: f"\ninvite link: {link}\n" in "\n" + tray.log())
        else:
            check(token not in tray.log(), "the token reached standard error without --console")
        check(token not in tray.log_file(), "the token reached the log file")
        tray.proc.send_signal(signal.SIGTERM)
        check(tray.proc.wait(timeout=30) == 0, "exit code after SIGTERM")
        wait_for("the icon gone", lambda: tray.icon() is None)


def menu_flow(tray):
    """Without OpenGL 3.3 the classic menu stands in; with GLW_BIND the copied invite is the
    direct link with its first-time line."""
    bind_to_free_port(tray)
    tray.start()
    wait_for("the icon on screen", lambda: tray.icon() and "IsViewable" in run("xwininfo", "-id", tray.icon()))

    menu_item = lambda index: classic_menu_item(tray, index)
    menu_item(0)
    wait_for("menu stands in", lambda: "; the menu stands in" in tray.log())
    wait_for("the bind warning", lambda: "GLW_BIND: listening on 127.0.0.1 only, without the Worker" in tray.log())
    wait_for("invite", lambda: "invite link: " in tray.log())
    menu_item(1)
    wait_for("copy balloon", lambda: tray.t["copied"] in tray.log())
    text = run("xclip", "-o", "-selection", "clipboard")
    check(re.fullmatch(r"glw://127\.0\.0\.1:(\d+)/([0-9a-f]{32})\nFirst time\? Open http://127\.0\.0\.1:\1/#\2", text),
          f"direct invite {text!r}")
    menu_item(3)
    check(tray.proc.wait(timeout=30) == 0, "quit exit code")
    check(tray.log_file().rstrip().endswith("done"), "no done at the end of the log file")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--program", required=True)
    p.add_argument("--servers", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--lang", choices=["en", "zh"], default="en")
    p.add_argument("--theme", choices=["dark", "light"], default="dark")
    p.add_argument("--no-gl33", action="store_true")
    p.add_argument("--signal", action="store_true", help="end the tray with SIGTERM while it shares")
    p.add_argument("--console", action="store_true", help="the invite link on standard error, without and with --console")
    args = p.parse_args()
    os.makedirs(args.out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="glw-tray-")
    tray = Tray(args, home)
    try:
        (signal_flow if args.signal else console_flow if args.console else menu_flow if args.no_gl33 else flow)(tray)
    except Failed as e:
        shot = os.path.join(args.out, f"failure-{args.lang}-{args.theme}.png")
        subprocess.run(["import", "-window", "root", shot], capture_output=True, timeout=20)
        print(f"screen at the failure: {shot}", file=sys.stderr)
        print(f"FAILED: {e}\n--- log ---\n{tray.log()}", file=sys.stderr)
        return 1
    finally:
        tray.stop()
        shutil.rmtree(home, ignore_errors=True)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
