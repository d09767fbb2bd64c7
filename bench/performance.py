"""What a tick, a tone and a start cost: talkbell beside the shell timer a
user would write instead (bench/shell_timer.sh) and, where one exists, the
floor (bench/tick_floor: nothing but a tick's two writes and its pause).

Builds the release program, measures everything in one run, prints one
table and writes it, with the machine and the date, to docs/performance.md.

    python3 bench/performance.py

Needs strace and libfaketime for the system-call count (the talk is sped
up a hundred times); the sound-library figure hides the library in a
private mount namespace and needs root.
"""

import datetime
import glob
import os
import platform
import re
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import test_talkbell  # noqa: E402  (its sped-up clock)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build-release")
TALKBELL = os.path.join(BUILD, "talkbell")
FLOOR = os.path.join(BUILD, "tick_floor")
TONE_BENCHMARK = os.path.join(BUILD, "tone_benchmark")
SHELL_TIMER = os.path.join(ROOT, "bench", "shell_timer.sh")
NO_DEVICE_HOME = tempfile.mkdtemp(prefix="talkbell-bench-")


def build():
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
                    "-DTALKBELL_WINDOWS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "-j", str(os.cpu_count() or 2)], check=True,
                   stdout=subprocess.DEVNULL)
    # Bells that ring through a device that is not there: the same code path
    # as on a machine without sound, and nothing to hear during the run.
    with open(os.path.join(NO_DEVICE_HOME, ".asoundrc"), "w") as f:
        f.write("pcm.!default { type hw card 99 }\n")


def spawn(command, env=None):
    return subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            env=dict(os.environ, HOME=NO_DEVICE_HOME, **(env or {})))


def wait_rusage(p):
    """Waits for the process and returns its resource usage, children included."""
    _, _, usage = os.wait4(p.pid, 0)
    p.returncode = 0
    return usage


def tick_arrivals(p, ticks):
    """The moments at which each of `ticks` tick records began to arrive."""
    arrivals, seen = [], 0
    while seen < ticks:
        chunk = os.read(p.stdout.fileno(), 4096)
        if not chunk:
            break
        now = time.monotonic()
        for _ in range(chunk.count(b"\r") - chunk.count(b"\r\n")):
            arrivals.append(now)
            seen += 1
    return arrivals


def start_talk(command):
    p = spawn(command)
    p.stdin.write(b"0,0,0\n\n")
    p.stdin.flush()
    return p


# 1. System calls per tick -------------------------------------------------

def syscalls_per_tick(command, ticks=600, tick_start=r'write\(1, "\\r"'):
    """Counts every system call of a sped-up talk, all processes together,
    over `ticks` ticks from the first (a tick starts with the write that
    matches `tick_start`); returns the calls of each kind per tick."""
    with tempfile.TemporaryDirectory() as folder:
        log = os.path.join(folder, "trace")
        traced = ["strace", "-f", "-qq", "-o", log] + command
        p = subprocess.Popen(traced, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             env=test_talkbell.faked_clock(dict(os.environ, HOME=NO_DEVICE_HOME),
                                                           FAKETIME="+0 x100"),
                             start_new_session=True)
        p.stdin.write(b"0,0,0\n\n")
        p.stdin.flush()
        tick_arrivals(p, ticks + 2)
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()
        with open(log) as f:
            lines = f.read().splitlines()
    starts = [i for i, line in enumerate(lines) if re.search(tick_start, line)]
    if len(starts) < ticks + 1:
        return None
    counts = {}
    for line in lines[starts[0]:starts[ticks]]:
        m = re.match(r"\d+ +(\w+)\(", line)
        if m and "resumed>" not in line:
            counts[m.group(1)] = counts.get(m.group(1), 0) + 1
    return {name: n / ticks for name, n in sorted(counts.items(), key=lambda kv: -kv[1])}


def describe_calls(counts):
    if not counts:
        return "not measured"
    return ", ".join(f"{n:g} {name}" for name, n in counts.items() if n >= 0.01)


# 2 and 3. Lateness and CPU on the real clock -------------------------------

def cpu_seconds(pid):
    """The CPU time of a running process so far, from the scheduler's count."""
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0]) / 1e9


def lateness_and_cpu(ticks=31):
    """Runs talkbell, the floor and the shell timer side by side for
    `ticks` ticks. Returns, for each, the lateness of each tick in
    microseconds and the CPU seconds per hour of ticking."""
    runs = {
        "talkbell": start_talk([TALKBELL]),
        "shell": start_talk(["sh", SHELL_TIMER]),
        "floor": spawn([FLOOR, str(ticks + 5)]),
    }
    arrivals, cpu = {}, {}

    def watch(name, p):
        arrivals[name] = tick_arrivals(p, 1)
        first = cpu_seconds(p.pid)
        arrivals[name] += tick_arrivals(p, ticks)
        cpu[name] = cpu_seconds(p.pid) - first

    watchers = [threading.Thread(target=watch, args=item) for item in runs.items()]
    for w in watchers:
        w.start()
    for w in watchers:
        w.join()
    results = {}
    for name, p in runs.items():
        p.kill()
        usage = wait_rusage(p)
        late = [(b - a - 1) * 1e6 for a, b in zip(arrivals[name], arrivals[name][1:])]
        # The shell's own count leaves out date and sleep, which its
        # children run: take every child's time from the system instead.
        seconds = usage.ru_utime + usage.ru_stime if name == "shell" else cpu[name]
        results[name] = (late, seconds * 3600 / ticks)
    return results


# 4. Start-up and memory -----------------------------------------------------

def first_byte_ms(command, runs=50):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        p = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        p.stdout.read(1)
        times.append((time.perf_counter() - start) * 1000)
        p.kill()
        p.wait()
        p.stdout.close()
    return statistics.median(times)


def peak_rss_kib(command, input_bytes, until, fast=False):
    """The peak resident memory of the running program once its output ends
    with `until`."""
    env = dict(os.environ, HOME=NO_DEVICE_HOME)
    if fast:
        env = test_talkbell.faked_clock(env, FAKETIME="+0 x100")
    p = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    p.stdin.write(input_bytes)
    p.stdin.flush()
    output = b""
    while not output.endswith(until):
        chunk = os.read(p.stdout.fileno(), 4096)
        if not chunk:
            break
        output += chunk
    with open(f"/proc/{p.pid}/status") as f:
        peak = int(re.search(r"VmHWM:\s+(\d+)", f.read()).group(1))
    p.kill()
    p.wait()
    return peak


# 5. Tone --------------------------------------------------------------------

def tone_ms(home_config=None, hide_library=False):
    home = tempfile.mkdtemp(prefix="talkbell-tone-")
    if home_config:
        with open(os.path.join(home, ".asoundrc"), "w") as f:
            f.write(home_config)
    command = [TONE_BENCHMARK, "5"]
    if hide_library:
        library = "/usr/lib/x86_64-linux-gnu/libasound.so.2.0.0"
        if os.geteuid() != 0 or not os.path.exists(library):
            return None
        command = ["unshare", "-m", "sh", "-c", 'mount --bind /dev/null "$0" && exec "$@"', library] + command
    p = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=dict(os.environ, HOME=home))
    times = [float(t) for t in re.findall(rb"tone \d+: ([\d.]+) ms", p.stdout)]
    return statistics.median(times) if times else None


# 6. Input ------------------------------------------------------------------

def input_seconds(command, path):
    with open(path, "rb") as f:
        start = time.perf_counter()
        subprocess.run(command, stdin=f, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return time.perf_counter() - start


def main():
    build()
    have_strace = shutil.which("strace") and glob.glob("/usr/lib/*/faketime/libfaketime.so.1")
    print("measuring: system calls ...", file=sys.stderr)
    talkbell_calls = syscalls_per_tick([TALKBELL]) if have_strace else None
    floor_calls = syscalls_per_tick([FLOOR, "700"]) if have_strace else None
    shell_calls = syscalls_per_tick(["sh", SHELL_TIMER], 60, r'write\(1, "\\rTIME') if have_strace else None

    print("measuring: 31 ticks on the real clock ...", file=sys.stderr)
    lateness = lateness_and_cpu()

    print("measuring: start-up, memory, tones, input ...", file=sys.stderr)
    start_talkbell = first_byte_ms([TALKBELL])
    start_shell = first_byte_ms(["sh", SHELL_TIMER])
    start_floor = first_byte_ms([FLOOR, "1"])
    prompts = b"Enter to start\r\nPress ctrl+C to abort"
    rss_before_bell = peak_rss_kib([TALKBELL], b"10,12,15\n", prompts)
    rss_with_sound = peak_rss_kib([TALKBELL], b"0,0,1\n\n", b"\r\n" + prompts, fast=True)
    rss_shell = peak_rss_kib(["sh", SHELL_TIMER], b"10,12,15\n", prompts)
    rss_floor = peak_rss_kib([FLOOR, "2"], b"", b"TIME    0: 0")
    tone_null = tone_ms("pcm.!default { type null }\n")
    tone_no_library = tone_ms(hide_library=True)
    with tempfile.TemporaryDirectory() as folder:
        blanks = os.path.join(folder, "blanks")
        with open(blanks, "wb") as f:
            f.write(b" " * (10 * 1024 * 1024) + b"10,12,15\n")
        input_talkbell = input_seconds([TALKBELL], blanks)
        input_shell = input_seconds(["sh", SHELL_TIMER], blanks)
        input_floor = input_seconds(["dd", f"if={blanks}", "of=/dev/null", "bs=132"], blanks)

    def late_figures(name):
        late, _ = lateness[name]
        return statistics.median(late), max(late)

    rows = []
    tb_med, tb_max = late_figures("talkbell")
    sh_med, sh_max = late_figures("shell")
    fl_med, fl_max = late_figures("floor")
    skip = lambda median_us: median_us * 1e-6 * 3600  # seconds of display skipped an hour
    rows.append(("System calls per tick (600 sped-up ticks)", describe_calls(talkbell_calls),
                 f"{sum(shell_calls.values()):.0f} calls in all" if shell_calls else "not measured",
                 describe_calls(floor_calls)))
    rows.append(("Lateness per tick, median / max (µs)", f"{tb_med:.0f} / {tb_max:.0f}",
                 f"{sh_med:.0f} / {sh_max:.0f}", f"{fl_med:.0f} / {fl_max:.0f}"))
    rows.append(("Display skips, seconds an hour", f"{skip(tb_med):.2f}", f"{skip(sh_med):.2f}",
                 f"{skip(fl_med):.2f}"))
    rows.append(("CPU time per hour of a talk (ms)", f"{lateness['talkbell'][1] * 1000:.1f}",
                 f"{lateness['shell'][1] * 1000:.0f}", f"{lateness['floor'][1] * 1000:.1f}"))
    rows.append(("Start-up to the first byte, median of 50 (ms)", f"{start_talkbell:.2f}", f"{start_shell:.2f}",
                 f"{start_floor:.2f}"))
    rows.append(("Peak resident memory (KiB)", f"{rss_before_bell} before the first bell, {rss_with_sound} "
                 "with the sound library loaded", f"{rss_shell}", f"{rss_floor}"))
    rows.append(("One tone of 1000 ms, blocking (ms)",
                 f"{tone_null:.1f} with ALSA's null device, " +
                 (f"{tone_no_library:.1f} without the sound library" if tone_no_library else
                  "no figure without the sound library (needs root)"),
                 "no tone (a terminal bell)", "1000"))
    rows.append(("Bell times after 10 MB of blanks in a file (s)", f"{input_talkbell:.3f}", f"{input_shell:.3f}",
                 f"{input_floor:.3f} (dd in 132-byte reads)"))

    header = ("Figure", "talkbell", "shell timer", "floor")
    table = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    table += ["| " + " | ".join(row) + " |" for row in rows]
    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name")),
               platform.processor())
    machine = f"{platform.system()} {platform.release()}, {os.cpu_count()} cores, {cpu}"
    when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    text = "\n".join(table)
    print(text)
    os.makedirs(os.path.join(ROOT, "docs"), exist_ok=True)
    path = os.path.join(ROOT, "docs", "performance.md")
    # The web page's figures, which bench/web_performance.py writes, stay.
    web_mark = "<!-- web page figures: bench/web_performance.py -->"
    web = ""
    if os.path.exists(path):
        with open(path) as f:
            old = f.read()
        if web_mark in old:
            web = "\n" + web_mark + old.split(web_mark, 1)[1]
    with open(path, "w") as f:
        f.write("# What talkbell costs\n\n"
                f"Measured by `python3 bench/performance.py` on {when}, on {machine}.\n\n"
                "The shell timer is `bench/shell_timer.sh`, the loop a user would write with `date`, `printf` "
                "and `sleep 1`; the floor is `bench/tick_floor`, nothing but a tick's two writes and its pause "
                "(for start-up: its first write; for input: `dd` reading the same file in 132-byte pieces). "
                "Lateness is each tick's period less one second, over 31 ticks of the three programs run side "
                "by side on the real clock; the display skips a second each time the lateness adds up to one.\n\n"
                + text + "\n" + web)


if __name__ == "__main__":
    main()
