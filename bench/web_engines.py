"""The page in each browser engine the suites drive (Chromium, WebKit,
Firefox): the time to its first prompt, and in a talk of bell times 1,2,3
how late each tone started after its minute's tick on the page's clock,
and the spacing of the tones within a bell. Prints one table and writes
it to docs/performance.md.

    make web && /usr/bin/python3 bench/web_engines.py [engine ...]
"""

import datetime
import os
import re
import statistics
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "web"))
import engines  # noqa: E402
import performance_doc  # noqa: E402
import test_page  # noqa: E402  (the browser harness of the suites)

MARK = "<!-- web engine figures: bench/web_engines.py -->"
OPENING_MARK = """
  new MutationObserver((_, observer) => {
    const c = document.getElementById('console');
    if (c && c.textContent.includes('Ex. 10,12,15')) { performance.mark('opening'); observer.disconnect(); }
  }).observe(document, {subtree: true, childList: true, characterData: true});
"""
LOADS = 5
TONE_PERIOD_MS = 2000
EARLY_WAKE_MS = 5000  # the page wakes a slow audio in the seconds before a minute that rings
APPROACH_S = 6  # the clock is moved to this many seconds before a minute, whose ticks then come as in a talk


def first_prompt_ms(page):
    """From the start of navigation to the opening on the screen, median."""
    url = page.session.url()
    times = []
    for _ in range(LOADS):
        page.session.open("about:blank")
        page.open(url)
        times.append(page.js("const m = performance.getEntriesByType('mark').find(m => m.name === 'opening');"
                             "return m ? m.startTime : null;"))
    return statistics.median(times)


def bells(page):
    """A talk of 1,2,3 with the clock moved to just before each minute, once
    the audio sleeps: the tones heard, how late each started after its minute's tick and the
    program's 2 s between tones (ms, on the page's clock), and the spacing
    of each bell's tones."""
    page.type("1,2,3" + test_page.ENTER)
    page.wait_rows(lambda rows: rows[-3:-1] == test_page.PROMPTS)
    page.type(test_page.ENTER)
    page.wait_rows(lambda rows: rows[-1].startswith("TIME"))
    for minute, tones in ((1, 1), (2, 3), (3, 6)):
        test_page.wait_audio_asleep(page)  # each bell from an audio asleep, as in a talk
        minutes, seconds = map(int, re.match(r"TIME +(\d+): *(\d+)", page.rows()[-1]).groups())
        page.move_clock((minute * 60 - APPROACH_S - minutes * 60 - seconds) * 1000)
        page.wait(lambda: len(page.messages("tone")) >= tones, timeout=30, what=f"minute {minute}'s tones")
    page.wait_talk_end(3, timeout=30)
    time.sleep(2)
    sounds = page.js("return window.__talkbell.sounds")
    heard = [page.js("return window.__heardAt(arguments[0])", s["start"]) for s in sounds]
    if None in heard:
        raise AssertionError(f"a sound before the audio clock's first reading: {sounds}, "
                             f"{page.js('return window.__talkbell.clock.slice(0, 3)')}")
    ticks = {body[:11]: at for at, body in reversed(page.ticks())}  # each minute's first tick
    firsts = [ticks["TIME    %d: " % m] for m in (1, 2, 3)]
    late, first_late, spacing, woken, at = [], [], [], 0, 0
    for minute, count in zip((1, 2, 3), (1, 2, 3)):
        starts = heard[at:at + count]
        # The program sounds a bell's tones 2 s apart from its minute's tick.
        late += [start - firsts[minute - 1] - TONE_PERIOD_MS * i for i, start in enumerate(starts)]
        first_late.append(late[-count])
        spacing += [b - a for a, b in zip(starts, starts[1:])]
        woken += bool(test_page.audio_runs_asked(page, firsts[minute - 1] - EARLY_WAKE_MS, firsts[minute - 1]))
        at += count
    return len(sounds), late, first_late, spacing, woken


def version(engine):
    if engine == "chromium":
        return subprocess.run(["chromium", "--version"], capture_output=True, text=True).stdout.strip()
    if engine == "firefox":
        return subprocess.run(["firefox-esr", "--version"], capture_output=True, text=True).stdout.strip()
    out = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "libwebkit2gtk-4.1-0"], capture_output=True,
                         text=True).stdout
    return "WebKitGTK " + out.split("-")[0]


def measure(engine):
    test_page.ENGINE = engine
    page = test_page.Browser(before_page=OPENING_MARK + test_page.AUDIO_CALLS)
    try:
        prompt = first_prompt_ms(page)
        page.reload()
        heard, late, first_late, spacing, woken = bells(page)
    finally:
        page.close()
    return {"version": version(engine), "prompt": prompt, "heard": heard, "late": late, "first_late": first_late,
            "spacing": spacing, "woken": woken}


def table(figures):
    rows = ["| Engine | First prompt, median of %d (ms) | Tones heard of 6 | Tone start after its minute's tick, "
            "median / worst (ms) | Each bell's first tone after its tick (ms) | Bells whose audio was woken "
            "before their minute | Tone spacing within a bell, min / max (ms) |" % LOADS,
            "|---|---|---|---|---|---|---|"]
    for engine, f in figures.items():
        rows.append("| %s (%s) | %.0f | %d | %.0f / %.0f | %s | %d of 3 | %.0f / %.0f |" % (
            engine, f["version"], f["prompt"], f["heard"], statistics.median(f["late"]), max(f["late"]),
            ", ".join("%.0f" % x for x in f["first_late"]), f["woken"], min(f["spacing"]), max(f["spacing"])))
    return "\n".join(rows)


def main():
    chosen = sys.argv[1:] or list(engines.ENGINES)
    figures = {}
    for engine in chosen:
        reason = engines.missing(engine)
        if reason:
            print(f"{engine}: skipped, {reason}", file=sys.stderr)
            continue
        print(f"measuring {engine} ...", file=sys.stderr)
        figures[engine] = measure(engine)
    text = table(figures)
    print(text)
    when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    section = (f"{MARK}\n## The web page in each engine\n\nMeasured by `bench/web_engines.py` on {when}, each "
               "engine driven as the browser suites drive it, Firefox and WebKit playing to a PulseAudio null "
               "sink. A tone's start is when the page's audio rendered its first sample, on the page's clock "
               "(the loudspeaker plays it the output latency later); each minute's tick is when its tick record "
               "reached the page. The talk's clock is moved to 6 s before each minute once the page has let its "
               "audio sleep. The spacing is from one "
               "tone's start to the next: 2000 ms is the program's own. The page times each audio context as "
               "it runs again, until its clock keeps time, and wakes it in the seconds before a minute that "
               "rings only where a start has ever taken over 40 ms; elsewhere it wakes as the tone comes.\n\n" + text + "\n")
    performance_doc.write_section(MARK, section)


if __name__ == "__main__":
    main()
