#!/usr/bin/env python3
"""The landing page in headless Chromium, driven over the DevTools pipe.

Starts the landing page server on 127.0.0.1 and [::1] behind a recording relay (to prove that
the browser never sends the token), then checks the open button for good and bad fragments,
both languages and both colour schemes (with a screenshot of each), the download's size and
SHA-256, and that the page threw no errors. Exit code 0 when every check passed.
"""
import argparse
import base64
import hashlib
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync"]
TOKEN = "00112233445566778899aabbccddeeff"
UPPER = "A0B1C2D3E4F5A6B7C8D9EAFB0C1D2E3F"

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


class Relay:
    """Forwards connections to the server and keeps every byte the browser sent."""

    def __init__(self, family, host, server_port):
        self.sent_by_browser = bytearray()
        self.lock = threading.Lock()
        self.server = (host, server_port)
        self.family = family
        self.sock = socket.socket(family, socket.SOCK_STREAM)
        self.sock.bind((host, 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def accept_loop(self):
        while True:
            try:
                client, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.connect_when_asked, args=(client,), daemon=True).start()

    def connect_when_asked(self, client):
        # Chromium opens spare connections that may never carry a request; the server takes one
        # connection at a time and would wait out each of them, so only connections that say
        # something reach it.
        try:
            first = client.recv(65536)
        except OSError:
            first = b""
        if not first:
            client.close()
            return
        with self.lock:
            self.sent_by_browser += first
        upstream = socket.socket(self.family, socket.SOCK_STREAM)
        upstream.connect(self.server)
        upstream.sendall(first)
        threading.Thread(target=self.pump, args=(client, upstream, True), daemon=True).start()
        threading.Thread(target=self.pump, args=(upstream, client, False), daemon=True).start()

    def pump(self, src, dst, from_browser):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                if from_browser:
                    with self.lock:
                        self.sent_by_browser += data
                dst.sendall(data)
        except OSError:
            pass
        try:
            dst.shutdown(socket.SHUT_WR)
        except OSError:
            pass


class Browser:
    """Chromium with --remote-debugging-pipe: NUL-terminated JSON on fds 3 (in) and 4 (out)."""

    def __init__(self, profile):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        # The child's fds 3 and 4, whatever numbers the pipes got here.
        def wire():
            a, b = os.dup(to_browser_r), os.dup(from_browser_w)  # clear of 3 and 4 before placing them
            os.dup2(a, 3)
            os.dup2(b, 4)
        self.proc = subprocess.Popen(
            ["chromium", *FLAGS, "--remote-debugging-pipe", f"--user-data-dir={profile}",
             "--window-size=900,1000", "about:blank"],
            pass_fds=(3, 4, to_browser_r, from_browser_w), preexec_fn=wire,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.next_id = 0
        self.buffer = b""
        self.events = []
        self.session = None

    def _read_message(self, deadline):
        while b"\0" not in self.buffer:
            if time.monotonic() > deadline:
                raise TimeoutError("no answer from the browser")
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                raise EOFError("the browser closed its pipe")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=True, timeout=30):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            reply = self._read_message(deadline)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            self.events.append(reply)

    def wait_event(self, method, timeout=30, where=lambda p: True):
        deadline = time.monotonic() + timeout
        while True:
            for i, event in enumerate(self.events):
                if event.get("method") == method and where(event.get("params", {})):
                    return self.events.pop(i)["params"]
            self.events.append(self._read_message(deadline))

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def open(self, url, timeout=30):
        # Through about:blank, so that a new fragment loads the page again instead of only
        # scrolling. Load events can arrive late on a busy machine and be taken for the next
        # navigation's, so the page's own state says when it has loaded.
        self.call("Page.navigate", {"url": "about:blank"})
        self._wait_until("location.href === 'about:blank'", timeout)
        self.call("Page.navigate", {"url": url})
        self._wait_until("location.href !== 'about:blank' && document.readyState === 'complete'"
                         " && document.getElementById('open') !== null", timeout)
        # Page errors stay for the final check; the navigation's own events are done with.
        self.events = [e for e in self.events if not e.get("method", "").startswith("Page.")]

    def _wait_until(self, condition, timeout):
        deadline = time.monotonic() + timeout
        while not self.evaluate(f"Boolean({condition})"):
            if time.monotonic() > deadline:
                raise TimeoutError(f"the page never reached: {condition}")
            time.sleep(0.05)

    def close(self):
        try:
            self.call("Browser.close", session=False, timeout=5)
        except Exception:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def start_server(binary, ip, exe):
    proc = subprocess.Popen([binary, ip, exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    line = proc.stdout.readline().split()
    if len(line) != 2 or line[0] != "port":
        raise RuntimeError(f"server on {ip} did not start: {proc.stderr.read()}")
    return proc, int(line[1])


STATE = """JSON.stringify({
  openHidden: document.getElementById('open').hidden,
  openShown: getComputedStyle(document.getElementById('open')).display !== 'none',
  nolinkShown: getComputedStyle(document.getElementById('nolink')).display !== 'none',
  href: document.getElementById('open-link').getAttribute('href'),
  lang: document.documentElement.lang,
  heading: document.querySelector('h1').textContent,
  background: getComputedStyle(document.body).backgroundColor,
  card: getComputedStyle(document.querySelector('main')).backgroundColor
})"""


def page_state(browser):
    return json.loads(browser.evaluate(STATE))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--screenshots", required=True)
    args = parser.parse_args()
    os.makedirs(args.screenshots, exist_ok=True)

    work = tempfile.mkdtemp(prefix="glw_landing_")
    servers = []
    browser = None
    try:
        exe = os.path.join(work, "served.exe")
        with open(exe, "wb") as f:
            f.write(os.urandom(3 * 65536 + 12345))
        exe_digest = hashlib.sha256(open(exe, "rb").read()).hexdigest()

        relays = {}
        for family, ip, name in ((socket.AF_INET, "127.0.0.1", "v4"), (socket.AF_INET6, "::1", "v6")):
            try:
                proc, port = start_server(args.server, ip, exe)
            except RuntimeError as e:
                if family == socket.AF_INET6:
                    print(f"skip IPv6: {e}")
                    continue
                raise
            servers.append(proc)
            relays[name] = Relay(family, ip, port)

        browser = Browser(os.path.join(work, "profile"))
        target = browser.call("Target.createTarget", {"url": "about:blank"}, session=False)
        attached = browser.call("Target.attachToTarget", {"targetId": target["targetId"], "flatten": True},
                                session=False)
        browser.session = attached["sessionId"]
        browser.call("Page.enable")
        browser.call("Runtime.enable")

        base = f"http://127.0.0.1:{relays['v4'].port}/"
        cases = [
            ("", False, None),
            ("#" + TOKEN, True, f"glw://127.0.0.1:{relays['v4'].port}/{TOKEN}"),
            ("#" + UPPER, True, f"glw://127.0.0.1:{relays['v4'].port}/{UPPER.lower()}"),
            ("#" + TOKEN[:31], False, None),
            ("#" + TOKEN + "0", False, None),
            ("#" + TOKEN[:31] + "g", False, None),
            ("#", False, None),
            ("?x=1#" + TOKEN, True, f"glw://127.0.0.1:{relays['v4'].port}/{TOKEN}"),
        ]
        for suffix, shown, href in cases:
            browser.open(base + suffix)
            state = page_state(browser)
            check(state["openShown"] == shown and state["openHidden"] == (not shown),
                  f"'{suffix or '/'}': #open {'shown' if shown else 'hidden'}")
            check(state["nolinkShown"] == (not shown), f"'{suffix or '/'}': #nolink {'hidden' if shown else 'shown'}")
            if shown:
                check(state["href"] == href, f"'{suffix}': href {state['href']} == {href}")
            else:
                check(state["href"] == "#", f"'{suffix or '/'}': href stays '#'")

        if "v6" in relays:
            browser.open(f"http://[::1]:{relays['v6'].port}/#{TOKEN}")
            state = page_state(browser)
            expected = f"glw://[::1]:{relays['v6'].port}/{TOKEN}"
            check(state["openShown"] and state["href"] == expected, f"[::1]: href {state['href']} == {expected}")

        # Both languages in both schemes, each with a screenshot.
        looks = {"light": ("rgb(248, 248, 248)", "rgb(255, 255, 255)"), "dark": ("rgb(17, 17, 17)", "rgb(34, 34, 34)")}
        headings = {"en": "You are invited to watch a screen", "zh": "你受邀观看一个屏幕"}
        for scheme in ("light", "dark"):
            for language, accept in (("en", "en-US"), ("zh", "zh-CN")):
                browser.call("Emulation.setUserAgentOverride",
                             {"userAgent": "Mozilla/5.0 (glintway landing test)", "acceptLanguage": accept})
                browser.call("Emulation.setEmulatedMedia",
                             {"features": [{"name": "prefers-color-scheme", "value": scheme}]})
                browser.open(base + "#" + TOKEN)
                state = page_state(browser)
                navigator_language = browser.evaluate("navigator.language")
                what = f"{scheme}/{language} (navigator.language {navigator_language})"
                check(state["heading"] == headings[language], f"{what}: heading {state['heading']}")
                check(state["lang"] == language, f"{what}: document language {state['lang']}")
                check((state["background"], state["card"]) == looks[scheme],
                      f"{what}: colours {state['background']} / {state['card']}")
                shot = browser.call("Page.captureScreenshot", {"format": "png"})
                path = os.path.join(args.screenshots, f"landing-{scheme}-{language}.png")
                with open(path, "wb") as f:
                    f.write(base64.b64decode(shot["data"]))
                print(f"screenshot {path}")

        # The download button, as a user clicks it.
        downloads = os.path.join(work, "downloads")
        os.makedirs(downloads)
        browser.call("Browser.setDownloadBehavior",
                     {"behavior": "allow", "downloadPath": downloads, "eventsEnabled": True}, session=False)
        browser.open(base)
        browser.evaluate("document.querySelector('a[href=\"/download\"]').click()")
        begin = browser.wait_event("Browser.downloadWillBegin")
        browser.wait_event("Browser.downloadProgress", timeout=60,
                           where=lambda p: p.get("state") in ("completed", "canceled"))
        check(begin.get("suggestedFilename") == "glintway.exe", f"download named {begin.get('suggestedFilename')}")
        saved = os.path.join(downloads, begin.get("suggestedFilename", "glintway.exe"))
        data = open(saved, "rb").read() if os.path.exists(saved) else b""
        check(len(data) == os.path.getsize(exe), f"download size {len(data)} == {os.path.getsize(exe)}")
        check(hashlib.sha256(data).hexdigest() == exe_digest, "download SHA-256 equals the served file")

        errors = [e for e in browser.events if e.get("method") == "Runtime.exceptionThrown"]
        errors += [e for e in browser.events if e.get("method") == "Runtime.consoleAPICalled"
                   and e["params"].get("type") == "error"]
        check(not errors, f"no page errors ({errors[:1]})")

        for name, relay in relays.items():
            with relay.lock:
                sent = bytes(relay.sent_by_browser).lower()
            check(b"get / http/1.1" in sent, f"{name}: the browser's requests went through the relay")
            check(TOKEN.encode() not in sent and UPPER.lower().encode() not in sent and TOKEN[:31].encode() not in sent,
                  f"{name}: no token in what the browser sent")
            check(b"#" not in sent, f"{name}: no fragment in what the browser sent")
    finally:
        if browser:
            browser.close()
        for proc in servers:
            proc.stdin.close()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
        shutil.rmtree(work, ignore_errors=True)

    for proc in servers:
        log = proc.stderr.read()
        check(proc.returncode == 0, f"server ended cleanly ({proc.returncode})")
        check(TOKEN not in log and UPPER.lower() not in log, "no token in the server's log")
    if failures:
        print(f"{len(failures)} checks failed")
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
