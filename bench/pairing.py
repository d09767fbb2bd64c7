"""The speaker's phone paired with the chair's page, on the test suites'
rig (two browsers in network namespaces joined by a veth pair): how long
the chair's camera took to read the phone's answer once shown it, from the
answer read to the channel open, and from each of the chair's ticks to the
phone's redraw of it (median and 95th percentile over a talk's ticks on
the real clock). Prints a small table. Needs root and the built page.

    make web && /usr/bin/python3 bench/pairing.py [phone engine ...] [--ticks N]
"""

import argparse
import os
import statistics
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "web"))
import pairing_rig  # noqa: E402
import test_page  # noqa: E402

TICKS = 60
TICK_MS = 1000


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def pairing_ms(rig):
    """(camera shown to answer read, answer read to channel open), in ms
    on the machine's clock, which both browsers share."""
    rig.camera.show_nothing()
    rig.chair.click("speakers-phone")
    rig.open_phone(rig.offer_url())
    png = rig.answer_png()
    shown = time.time() * 1000
    rig.camera.show(png)
    rig.wait_following("the phone paired")
    answered = [t for t, kind in rig.chair.record("described") if kind == "answer"][-1]
    opened = rig.chair.record("opened")[-1]
    return answered - shown, opened - answered


def redraw_ms(rig, ticks):
    """From each of the chair's redraws of its time to the phone's redraw
    of the same time, over `ticks` ticks of a talk."""
    rig.chair.click("screen")
    rig.chair.type("1,2,3" + test_page.ENTER)
    rig.chair.wait_rows(lambda rows: rows[-3:-1] == test_page.PROMPTS)
    rig.chair.type(test_page.ENTER)
    time.sleep(ticks * TICK_MS / 1000 + 1)
    chair = {text: t for t, text in rig.chair.record("drawn") if text != "0:00"}  # each time once in a talk
    lags = [t - chair[text] for t, text in rig.phone.record("drawn") if text in chair and t >= chair[text]]
    return lags[-ticks:]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("engines", nargs="*", default=["chromium", "firefox"])
    parser.add_argument("--ticks", type=int, default=TICKS)
    options = parser.parse_args()
    reason = pairing_rig.missing()
    if reason:
        sys.exit(f"cannot pair here: {reason}")
    rows = []
    for engine in options.engines:
        rig = pairing_rig.Rig(engine)
        try:
            read, opened = pairing_ms(rig)
            lags = redraw_ms(rig, options.ticks)
        finally:
            rig.close()
        rows.append((engine, read, opened, len(lags), statistics.median(lags), percentile(lags, 0.95)))
    print("| phone | camera to answer read, ms | answer read to channel open, ms | ticks "
          "| tick to phone's redraw, median ms | 95th percentile ms |")
    print("| --- | --- | --- | --- | --- | --- |")
    for engine, read, opened, count, median, high in rows:
        print(f"| {engine} | {read:.0f} | {opened:.0f} | {count} | {median:.1f} | {high:.1f} |")


if __name__ == "__main__":
    main()
