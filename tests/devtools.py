#!/usr/bin/env python3
"""A headless Chromium driven over the DevTools protocol on a pipe.

As a module: Browser, shared by the report page's browser test and
bench/report_page.py. As a program:

  devtools.py probe CHROMIUM PAGE PROBE.js WIDTH...
      loads PAGE (a file) once for each WIDTH, a phone-like device of that
      many CSS pixels (a "desktop" width of 1000 or more emulates no mobile
      device), evaluates PROBE.js there (an expression; a promise is awaited)
      and prints {"WIDTH": value, ...} as JSON.
  devtools.py screenshot CHROMIUM PAGE WIDTH HEIGHT OUT.png [EXPRESSION]
      the same device, EXPRESSION (if any) evaluated first, then a picture
      of the viewport.

Nothing is fetched: the pipe is the only way in, no port is opened.
"""
import base64
import json
import os
import select
import subprocess
import sys
import tempfile
import time

# How long one reply may take before the browser counts as stuck.
TIMEOUT_SECONDS = 60


class Browser:
    """A headless Chromium and one page in it, spoken to over fds 3 and 4."""

    def __init__(self, profile, chromium="chromium"):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        args = [chromium, "--headless", "--disable-gpu", "--remote-debugging-pipe",
                "--hide-scrollbars", "--user-data-dir=" + profile, "about:blank"]
        # As root (CI), Chromium runs only without its sandbox.
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")

        def fds():
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)

        self.process = subprocess.Popen(args, pass_fds=(3, 4), preexec_fn=fds,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []
        try:
            targets = self.call("Target.getTargets")["targetInfos"]
            page = next(t for t in targets if t["type"] == "page")
            self.session = self.call("Target.attachToTarget", targetId=page["targetId"],
                                     flatten=True)["sessionId"]
        except BaseException:
            self.process.kill()
            raise

    def read(self):
        deadline = time.monotonic() + TIMEOUT_SECONDS
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.from_browser], [], [], left)[0]:
                raise RuntimeError(f"chromium sent nothing for {TIMEOUT_SECONDS} s")
            chunk = os.read(self.from_browser, 1 << 16)
            if not chunk:
                raise RuntimeError("chromium closed its pipe")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, session=None, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        while True:
            reply = self.read()
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            self.events.append(reply)

    def page(self, method, **params):
        return self.call(method, session=self.session, **params)

    def wait_for(self, name):
        """The page's lifecycle event `name` (its timestamp in seconds)."""
        while True:
            for event in self.events:
                params = event.get("params", {})
                if event.get("method") == "Page.lifecycleEvent" and params.get("name") == name:
                    return params["timestamp"]
            self.events.append(self.read())

    def load(self, url, width=None, height=None):
        """Navigates to `url`, on a device `width` x `height` when given, and
        waits for its load event."""
        if width is not None:
            self.page("Emulation.setDeviceMetricsOverride", width=width, height=height,
                      deviceScaleFactor=1, mobile=width < 1000)
        self.page("Page.enable")
        self.page("Page.setLifecycleEventsEnabled", enabled=True)
        self.events.clear()
        self.page("Page.navigate", url=url)
        self.wait_for("load")

    def evaluate(self, expression):
        """The value of `expression` in the page, a promise awaited."""
        reply = self.page("Runtime.evaluate", expression=expression, returnByValue=True,
                          awaitPromise=True)
        if "exceptionDetails" in reply:
            details = reply["exceptionDetails"]
            raise RuntimeError(details.get("exception", {}).get("description", details["text"]))
        return reply["result"].get("value")

    def close(self):
        try:
            self.call("Browser.close")
            self.process.wait(timeout=30)
        except (RuntimeError, OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()


def device_height(width):
    """A phone's or a desktop window's height for `width`."""
    return width * 2 if width < 1000 else width * 5 // 8


def probe(chromium, page, probe_file, widths):
    with open(probe_file, encoding="utf-8") as f:
        expression = f.read()
    found = {}
    with tempfile.TemporaryDirectory() as profile:
        browser = Browser(profile, chromium)
        try:
            for width in widths:
                browser.load("file://" + os.path.abspath(page), width, device_height(width))
                found[str(width)] = browser.evaluate(expression)
        finally:
            browser.close()
    print(json.dumps(found))


def screenshot(chromium, page, width, height, out, expression=None):
    with tempfile.TemporaryDirectory() as profile:
        browser = Browser(profile, chromium)
        try:
            browser.load("file://" + os.path.abspath(page), width, height)
            if expression:
                browser.evaluate(expression)
            shot = browser.page("Page.captureScreenshot", format="png")
        finally:
            browser.close()
    with open(out, "wb") as f:
        f.write(base64.b64decode(shot["data"]))


def main():
    args = sys.argv[1:]
    if len(args) >= 5 and args[0] == "probe":
        probe(args[1], args[2], args[3], [int(w) for w in args[4:]])
    elif len(args) in (6, 7) and args[0] == "screenshot":
        screenshot(args[1], args[2], int(args[3]), int(args[4]), args[5],
                   args[6] if len(args) == 7 else None)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
