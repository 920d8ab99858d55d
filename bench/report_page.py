#!/usr/bin/env python3
"""Size of a --report or --compare page and how long headless Chromium takes to draw it.

Usage: bench/report_page.py PAGE.html [RUNS]

Loads the page RUNS times (default 5) in a fresh headless Chromium, driven
over the DevTools protocol on a pipe (tests/devtools.py), and prints for
each run the times from the navigation's start to the page's first
contentful paint, to the end of its own drawing (the "report-drawn" mark)
and to the load event, then their medians. Needs python3 and chromium (group browser of
scripts/debian-packages.txt).
"""
import os
import statistics
import sys
import tempfile

# The DevTools client the report page's browser test uses too.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from devtools import Browser  # noqa: E402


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
