#!/usr/bin/env python3
"""Size of a --report page and how long headless Chromium takes to draw it.

Usage: bench/report_page.py PAGE.html [RUNS]

Loads the page RUNS times (default 5) in a fresh headless Chromium, driven
over the DevTools protocol on a pipe, and prints for each run the times from
the navigation's start to the page's first contentful paint, to the end of
its own drawing (the "report-drawn" mark) and to the load event, then their
medians. Needs python3 and chromium (group browser of
scripts/debian-packages.txt).
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile


class Browser:
    """A headless Chromium and one page in it, spoken to over fds 3 and 4."""

    def __init__(self, profile):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        args = ["chromium", "--headless", "--disable-gpu", "--remote-debugging-pipe",
                "--user-data-dir=" + profile, "about:blank"]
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
        targets = self.call("Target.getTargets")["targetInfos"]
        page = next(t for t in targets if t["type"] == "page")
        self.session = self.call("Target.attachToTarget", targetId=page["targetId"],
                                 flatten=True)["sessionId"]

    def read(self):
        while b"\0" not in self.buffer:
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

    def close(self):
        try:
            self.call("Browser.close")
        except RuntimeError:
            pass
        self.process.wait(timeout=30)


def measure(url):
    with tempfile.TemporaryDirectory() as profile:
        browser = Browser(profile)
        try:
            browser.page("Page.enable")
            browser.page("Page.setLifecycleEventsEnabled", enabled=True)
            browser.events.clear()
            browser.page("Page.navigate", url=url)
            start = browser.wait_for("init")
            paint = browser.wait_for("firstContentfulPaint")
            load = browser.wait_for("load")
            # The mark is on the page's clock; the navigation starts at 0 there.
            drawn = browser.page("Runtime.evaluate", expression=(
                "performance.getEntriesByName('report-drawn')[0].startTime - "
                "performance.getEntriesByType('navigation')[0].startTime"),
                returnByValue=True)["result"]["value"]
            return (paint - start) * 1000, drawn, (load - start) * 1000
        finally:
            browser.close()


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    path = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) == 3 else 5
    print(f"{path}: {os.path.getsize(path)} bytes")
    rows = []
    for i in range(runs):
        rows.append(measure("file://" + path))
        print("run %d: first contentful paint %.0f ms, drawn %.0f ms, load %.0f ms" % (i + 1, *rows[-1]))
    medians = [statistics.median(r[k] for r in rows) for k in range(3)]
    print("median: first contentful paint %.0f ms, drawn %.0f ms, load %.0f ms" % tuple(medians))


if __name__ == "__main__":
    main()
