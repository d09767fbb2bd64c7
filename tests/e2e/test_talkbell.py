"""End-to-end tests of the built talkbell program: pipes, files, a full
disk, a pipe without a reader, a closed standard input, a pseudo-terminal
console and the interrupt key.

The program to test is named by the TALKBELL environment variable, or run
by the command in TALKBELL_COMMAND (such as "wine talkbell.exe") for the
suites that hold on every platform. Tests that need libfaketime (to run
whole talks fast), strace or tmux are skipped when the tool is missing,
unless TALKBELL_REQUIRE_ALL_SUITES=1, which makes a missing tool a failure.
"""

import array
import contextlib
import fcntl
import glob
import os
import re
import select
import shlex
import shutil
import signal
import subprocess
import tempfile
import termios
import threading
import time
import unittest
import wave

PROGRAM = os.environ.get("TALKBELL", "build/talkbell")
COMMAND = shlex.split(os.environ.get("TALKBELL_COMMAND", "")) or [PROGRAM]
TONE_BENCHMARK = os.environ.get("TALKBELL_TONE_BENCHMARK", "build/tone_benchmark")
REQUIRE_ALL = os.environ.get("TALKBELL_REQUIRE_ALL_SUITES") == "1"

NOTICES = (b"talkbell 1.0 - a console bell timer for chairing talks\r\n"
           b"(c) 2026 talkbell authors")
OPENING = NOTICES + b"\r\n\r\nSet time, 1, 2 and 3 in min.\r\nEx. 10,12,15"
START_PROMPTS = b"Enter to start\r\nPress ctrl+C to abort"
END_OF_INPUT = b"\r\nrun-time error F6501: READ(CON)\r\n- end of input\r\n"


def unavailable(reason):
    """A skip that says why, or a failure when every suite is required."""
    if REQUIRE_ALL:
        raise AssertionError(f"required (TALKBELL_REQUIRE_ALL_SUITES=1) but {reason}")
    raise unittest.SkipTest(f"SKIPPED: {reason}")


def require(tool):
    """The path of a tool that a test needs."""
    return shutil.which(tool) or unavailable(f"{tool} is not installed")


def faked_clock(env=None, **settings):
    """The environment that runs the program on the clock of libfaketime's
    settings, such as FAKETIME="+0 x100" (a hundred times fast from now).

    libfaketime shares its clock with the program's children (the shell that
    names a recording by the time) through a semaphore and a memory file
    named for the process number. A process killed by a test leaves them
    behind, and a later process given the same number then runs its children
    on their own clock; the faketime command itself refuses to start. So the
    library is preloaded directly, and the files of processes that are gone
    are removed first."""
    library = (glob.glob("/usr/lib/*/faketime/libfaketime.so.1") or
               [unavailable("libfaketime is not installed")])[0]
    for name in glob.glob("/dev/shm/faketime_shm_*") + glob.glob("/dev/shm/sem.faketime_sem_*"):
        if not os.path.exists("/proc/" + name.rsplit("_", 1)[1]):
            with contextlib.suppress(FileNotFoundError):
                os.remove(name)
    return dict(os.environ if env is None else env, LD_PRELOAD=library, **settings)


def run(stdin=None, input_bytes=None, stdout=subprocess.PIPE, fast=False, timeout=60, env=None):
    if fast:
        # A hundred times faster: a one-minute talk takes about 0.6 s.
        env = faked_clock(env, FAKETIME="+0 x100")
    return subprocess.run(COMMAND, stdin=stdin, input=input_bytes, stdout=stdout,
                          stderr=subprocess.PIPE, timeout=timeout, env=env)


# The talk of bell times 0,0,1 ends at the first tick of minute 1, which
# shows 0 seconds, or more when a tick ran late.
TALK_END = re.compile(rb"\rTIME    0:[ \d]\d\rTIME    1: \d\r\n" + re.escape(START_PROMPTS) + rb"\r\n$")


class Redirected(unittest.TestCase):
    """Standard input and output are pipes or files: no line end at a read."""

    def test_pipe_to_pipe_ends_at_the_end_of_input(self):
        p = run(input_bytes=b"10,12,15\n")
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stdout, OPENING + b"\r\n" + START_PROMPTS + b"\r\n")
        self.assertEqual(p.stderr, END_OF_INPUT)

    def test_file_to_file_gives_the_same_bytes(self):
        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "in.txt")
            target = os.path.join(folder, "out.txt")
            with open(source, "wb") as f:
                f.write(b"10,12,15")  # no line end at all
            with open(source, "rb") as i, open(target, "wb") as o:
                p = run(stdin=i, stdout=o)
            with open(target, "rb") as f:
                written = f.read()
        self.assertEqual(p.returncode, 1)
        self.assertEqual(written, OPENING + b"\r\n" + START_PROMPTS + b"\r\n")
        self.assertEqual(p.stderr, END_OF_INPUT)

    def test_faults_of_standard_output_end_at_the_first_record(self):
        # (the fault, as a shell sets it up around the program; its report)
        faults = [("full disk", 'exec "$@" >/dev/full', 6422)]
        if COMMAND == [PROGRAM]:
            # Not under wine: it reports a read-only handle as invalid (system
            # error 6), where Windows refuses it (5); and its own server cannot
            # start under a size limit.
            faults += [("open only for reading", 'exec "$@" 1<"$0"', 6421),
                       ("file-size limit", 'ulimit -f 0; exec "$@" >"$0.out"', 6422)]
        with tempfile.TemporaryDirectory() as folder:
            existing = os.path.join(folder, "file")
            open(existing, "wb").close()
            for fault, shell, number in faults:
                with self.subTest(fault):
                    p = subprocess.run(["sh", "-c", shell, existing] + COMMAND, input=b"10,12,15\n",
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=10)
                    self.assertEqual(p.returncode, 1)
                    self.assertTrue(p.stderr.startswith(
                        b"\r\nrun-time error F%d: WRITE(CON)\r\n- " % number), p.stderr)

    def test_each_write_error_gives_its_report_or_is_lost(self):
        """strace fails the first write, of the first notice line, with each
        error a system can give."""
        if COMMAND != [PROGRAM]:
            self.skipTest("strace injects errors into the native program, not into wine's")
        strace = require("strace")
        full = b"\r\nrun-time error F6422: WRITE(CON)\r\n- no room left for the output\r\n"
        refused = b"\r\nrun-time error F6421: WRITE(CON)\r\n- output not permitted\r\n"
        dialogue = OPENING + b"\r\n" + START_PROMPTS + b"\r\n"
        lost = dialogue[len(NOTICES.split(b"\r\n")[0]):]  # the rest goes on
        table = [("ENOSPC", full, b""), ("EDQUOT", full, b""), ("EFBIG", full, b""),
                 ("EACCES", refused, b""), ("EPERM", refused, b""), ("EBADF", refused, b""),
                 ("EIO", END_OF_INPUT, lost), ("EPIPE", END_OF_INPUT, lost), ("EINVAL", END_OF_INPUT, lost),
                 ("EINTR", END_OF_INPUT, dialogue)]  # interrupted: written again
        for error, report, output in table:
            with self.subTest(error):
                p = subprocess.run([strace, "-qq", "-o", "/dev/null", "-e", "trace=write",
                                    "-e", f"inject=write:error={error}:when=1", PROGRAM],
                                   input=b"10,12,15\n", stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
                self.assertEqual((p.returncode, p.stderr), (1, report))
                if output:
                    self.assertEqual(p.stdout, output)

    def test_pipe_without_a_reader_loses_the_output_and_runs_on(self):
        reader, writer = os.pipe()
        os.close(reader)
        try:
            p = run(input_bytes=b"10,12,15\n", stdout=writer)
        finally:
            os.close(writer)
        # Not killed by SIGPIPE: the dialogue went on to the end of input.
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stderr, END_OF_INPUT)

    def test_closed_standard_input_cannot_be_read(self):
        p = subprocess.run(["sh", "-c", 'exec "$@" <&-', "sh"] + COMMAND, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=10)
        self.assertEqual(p.returncode, 1)
        self.assertTrue(p.stderr.startswith(b"\r\nrun-time error F6500: READ(CON)\r\n"), p.stderr)
        self.assertEqual(p.stdout, OPENING + b"\r\n")

    def test_closed_standard_output_is_lost_silently(self):
        p = subprocess.run(["sh", "-c", 'exec "$@" >&-', "sh"] + COMMAND, input=b"10,12,15\n",
                           stderr=subprocess.PIPE, timeout=10)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stderr, END_OF_INPUT)


def samples_of(raw):
    """16-bit little-endian samples."""
    samples = array.array("h")
    samples.frombytes(raw[:len(raw) // 2 * 2])
    return samples


def sounds(samples, rate=48000):
    """The stretches of sound in a recording, as (start, length) in seconds:
    runs of samples that are not silent, with no silence longer than 5 ms."""
    runs, start, last = [], None, None
    for i, x in enumerate(samples):
        if x == 0:
            continue
        if start is None or i - last > rate // 200:
            if start is not None:
                runs.append((start / rate, (last + 1 - start) / rate))
            start = i
        last = i
    if start is not None:
        runs.append((start / rate, (last + 1 - start) / rate))
    return runs


def ticking(command, tick, **options):
    """Starts a talk that never rings (bell times 0,0,0) and reads its
    output up to the tick record `tick`. Returns the process and the output."""
    p = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, **options)
    p.stdin.write(b"0,0,0\n\n")
    p.stdin.flush()
    seen = b""
    while b"\r" + tick not in seen:
        chunk = os.read(p.stdout.fileno(), 4096)
        if not chunk:
            raise AssertionError(f"no {tick!r} before the end: {seen[-200:]!r}")
        seen += chunk
    return p, seen


def start_talk(lines):
    """Types the lines and then Enter through a pipe that stays open. The
    status, or None when the talk started (its first tick came), and stderr."""
    p = subprocess.Popen(COMMAND, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    p.stdin.write(b"".join(line + b"\n" for line in lines) + b"\n")
    p.stdin.flush()
    output = b""
    while b"\rTIME    0: 0" not in output:
        chunk = os.read(p.stdout.fileno(), 4096)
        if not chunk:
            break
        output += chunk
    started = b"\rTIME    0: 0" in output
    if started:
        p.kill()
    p.stdin.close()
    p.stdout.close()
    status = p.wait(timeout=30)
    error = p.stderr.read()
    p.stderr.close()
    return (None if started else status), error


class InputTables(unittest.TestCase):
    """The accepted forms of the bell times and the failures, typed through a
    pipe: an accepted read is followed by the Enter that starts the talk."""

    ACCEPTED = [
        [b"10,12,15"], [b"10 12 15"], [b"10\t12\t15"], [b"  10 ,  12 ,15"], [b"10", b"12", b"15"],
        [b"", b"10,12,15"], [b"10,12,", b"15"], [b"10", b",12,15"], [b"10,", b",15"], [b"10,,15"],
        [b",12,15"], [b"10,12,,"], [b"10/"], [b"/"], [b"10,12,15,20"], [b"3*10"], [b"2*5,9"], [b"2*,15"],
        [b"2*5/"], [b"-1*7"], [b"+10,-5,007"], [b"+,-,5"], [b"16#1F,#10,2#101"],
        [b"2147483647,-2147483648,-0"], [b"12\x1a5,1,2"],
        # The last value is null at the line end, so the read takes one more line.
        [b"10,2*", b"this line is dropped"],
    ]

    FAILURES = [
        (b"10.5", b"F6101"), (b"1e3", b"F6101"), (b"ten", b"F6101"), (b"10-5", b"F6101"),
        (b"0x10", b"F6101"), (b"2#102", b"F6101"), (b"2147483648", b"F6100"), (b"-2147483649", b"F6100"),
        (b"-02147483648", b"F6100"), (b"12345678901", b"F6100"), (b"0*5", b"F6502"), (b"*5", b"F6502"),
        (b"3 *5", b"F6502"), (b"2*3*4", b"F6503"), (b"'10'", b"F6504"), (b"(1,2)", b"F6504"),
        (b"1#5", b"F6303"), (b"37#5", b"F6303"), (b"16#1#2", b"F6302"),
    ]

    def test_accepted_forms_start_the_talk(self):
        for lines in self.ACCEPTED:
            with self.subTest(lines=lines):
                status, error = start_talk(lines)
                self.assertIsNone(status, error)
                self.assertEqual(error, b"")

    def test_failures_report_and_exit_with_status_1(self):
        for line, number in self.FAILURES:
            with self.subTest(line=line):
                status, error = start_talk([line])
                self.assertEqual(status, 1)
                self.assertTrue(error.startswith(b"\r\nrun-time error " + number + b": READ(CON)\r\n- "), error)

    def test_messages_show_the_offending_value(self):
        cases = [
            (b"ten\n", b'F6101: READ(CON)\r\n- "t" cannot be part of a whole number: ten\r\n'),
            (b"10.5\n", b'F6101: READ(CON)\r\n- "." cannot be part of a whole number: 10.5\r\n'),
            (b"2147483648\n", b"F6100: READ(CON)\r\n- number out of range: 2147483648\r\n"),
            (b"37#5\n", b"F6303: READ(CON)\r\n- radix 37 is not from 2 to 36: 37#5\r\n"),
            (b"10,12\n", b"F6501: READ(CON)\r\n- end of input\r\n"),
            (b"10,12,15\r\x1a\r\n", b"F6501: READ(CON)\r\n- end of input\r\n"),
        ]
        for data, report in cases:
            with self.subTest(data=data):
                p = run(input_bytes=data)
                self.assertEqual(p.returncode, 1)
                self.assertEqual(p.stderr, b"\r\nrun-time error " + report)
                self.assertTrue(p.stdout.endswith(b"Ex. 10,12,15\r\n"))


class RealTimeTalk(unittest.TestCase):
    """One talk of a minute on the real clock, for a platform where the clock
    cannot be sped up: bell times 0,0,1."""

    def test_one_minute_talk_ends_at_the_third_bell(self):
        p = run(input_bytes=b"0,0,1\n\n", timeout=120)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stderr, END_OF_INPUT)
        self.assertRegex(p.stdout, TALK_END)


class WholeTalks(unittest.TestCase):
    """Whole talks on a clock that runs a hundred times fast."""

    def test_redirected_talk_rings_and_returns_to_the_prompt(self):
        p = run(input_bytes=b"0,0,1\n\n", fast=True)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stderr, END_OF_INPUT)
        self.assertTrue(p.stdout.startswith(OPENING + b"\r\n" + START_PROMPTS + b"\rTIME    0: 0"))
        # The third bell ends the talk; its tick stays above the prompts.
        self.assertRegex(p.stdout, TALK_END)
        # Every tick shows a later time than the one before.
        shown = [int(t[10:12]) + 60 * int(t[4:9]) for t in p.stdout.split(b"\r")[1:] if t.startswith(b"TIME")]
        self.assertTrue(all(a < b for a, b in zip(shown, shown[1:])), shown)

    def test_tick_limit_stops_the_process(self):
        # Ten thousand times fast: 30000 ticks take a few seconds.
        p = subprocess.run([PROGRAM], input=b"0,0,0\n\n", stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=120, env=faked_clock(FAKETIME="+0 x10000"))
        self.assertEqual(p.returncode, 0)
        self.assertEqual(p.stderr, b"")
        self.assertEqual(p.stdout.count(b"\rTIME"), 30000)
        self.assertRegex(p.stdout, rb"\rTIME[ \d]{5}:[ \d]\d\r\nStop - Program terminated\.\r\n\r\n$")

    def test_talk_across_the_2038_wrap(self):
        # Started a minute before whole clock seconds wrap past 2^31.
        p = subprocess.run([PROGRAM], input=b"0,0,2\n\n", stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=60, env=faked_clock(FAKETIME="@2038-01-19 03:13:08 x50", TZ="UTC"))
        self.assertEqual(p.returncode, 1)
        self.assertRegex(p.stdout, rb"\rTIME    1:[ \d]\d\rTIME    2: \d\r\n" + re.escape(START_PROMPTS) + rb"\r\n$")
        shown = [int(m) * 60 + int(s) for m, s in re.findall(rb"\rTIME *(\d+): *(\d+)", p.stdout)]
        self.assertTrue(all(b - a in (1, 2, 3) for a, b in zip(shown, shown[1:])), shown)


class FastTalk(unittest.TestCase):
    """A talk of the unchanged program on its real clock, sped up a hundred
    times, typed through a pipe and read as it goes."""
    speed = 100

    def start(self, bell_times, env, clock=None):
        """Starts a talk; `clock` is a file that holds the clock's offset and
        speed, for tests that move the clock while the talk runs."""
        if clock is None:
            env = faked_clock(env, FAKETIME="+0 x%d" % self.speed)
        else:
            env = faked_clock(env, FAKETIME_TIMESTAMP_FILE=clock, FAKETIME_NO_CACHE="1")
        self.started = time.time()
        self.process = subprocess.Popen([PROGRAM], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env)
        self.addCleanup(self.stop)
        self.output = b""
        self.type(bell_times + b"\n\n")

    def type(self, data):
        self.process.stdin.write(data)
        self.process.stdin.flush()

    def read_until(self, pattern, timeout=60):
        deadline = time.monotonic() + timeout
        while not re.search(pattern, self.output):
            left = deadline - time.monotonic()
            ready = left > 0 and select.select([self.process.stdout], [], [], left)[0]
            self.assertTrue(ready, f"waited for {pattern!r}, have {self.output[-200:]!r}")
            chunk = os.read(self.process.stdout.fileno(), 4096)
            self.assertTrue(chunk, self.output[-200:])
            self.output += chunk

    def end_input(self):
        """Ends the input and returns the exit status and standard error."""
        self.process.stdin.close()
        self.output += self.process.stdout.read()
        return self.process.wait(timeout=10), self.process.stderr.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            stream.close()


class SpedUpTalks(FastTalk):
    """Whole talks of the unchanged program on its real clock, sped up
    twenty times, with every bell recorded by ALSA's file device into a file
    of its own named by the (fake) time at which its stream opened. (At a
    hundred times, 5 ms of a loaded machine's lateness would eat the half
    second between a bell's pause and the end of its stream's linger.)"""
    speed = 20

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        tones = os.path.join(self.folder.name, "tone-")
        with open(os.path.join(self.folder.name, ".asoundrc"), "w") as f:
            # ALSA reads %% as %; the shell then runs date in the fast clock.
            f.write('pcm.!default { type file slave.pcm "null" format "raw" '
                    "file \"|sh -c 'cat > %s$(date +%%%%s%%%%N).raw'\" }\n" % tones)
        self.env = dict(os.environ, HOME=self.folder.name)

    def tones(self):
        """The start of each recorded tone, in clock seconds after the start
        of the program, once every recording is complete. Each bell is one
        recording, named by the time its stream was opened."""
        time.sleep(0.5)
        starts = []
        for name in sorted(glob.glob(os.path.join(self.folder.name, "tone-*.raw"))):
            opened = int(os.path.basename(name)[5:-4]) / 1e9 - self.started
            with open(name, "rb") as f:
                for start, length in sounds(samples_of(f.read())):
                    self.assertAlmostEqual(length, 1.0, delta=0.02, msg=name)
                    starts.append(opened + start)
        return starts

    @staticmethod
    def bells(tones):
        """Tones grouped into bells: tones within ten seconds of each other."""
        groups = []
        for t in tones:
            if groups and t - groups[-1][-1] < 10:
                groups[-1].append(t)
            else:
                groups.append([t])
        return groups

    def ticks(self):
        """The elapsed seconds that each tick record shows."""
        return [int(m) * 60 + int(s) for m, s in re.findall(rb"\rTIME *(-?\d+): *(-?\d+)", self.output)]

    def test_bells_at_ten_twelve_and_fifteen_minutes(self):
        self.start(b"10,12,15", self.env)
        self.read_until(rb"\rTIME   15:[ 0-9]\d\r\n" + re.escape(START_PROMPTS) + rb"$")
        first_talk = self.ticks()
        bells = self.bells(self.tones())
        self.assertEqual([len(b) for b in bells], [1, 2, 3])
        # Each bell rings in its minute, and its tones are two seconds apart.
        for bell, minute in zip(bells, (10, 12, 15)):
            self.assertLess(abs(bell[0] - bells[0][0] - 60 * (minute - 10)), 3, bells)
            self.assertTrue(all(abs(b - a - 2) < 1.5 for a, b in zip(bell, bell[1:])), bell)
        self.assertLess(abs(bells[0][0] - 600), 10)
        # From 0:00 to 15:00, the display moves on by one second a tick, by
        # two now and then (a fast clock makes that more often), and further
        # only where a bell held it up.
        self.assertEqual((first_talk[0], first_talk[-1] // 60), (0, 15))
        for before, after in zip(first_talk, first_talk[1:]):
            held = {600: 1, 720: 3}.get(before, 0)  # a tone; two tones and a pause
            self.assertIn(after - before - held, (1, 2, 3, 4), (before, after))
        # A second talk starts afresh.
        self.type(b"\n")
        self.read_until(re.escape(START_PROMPTS) + rb"\rTIME    0: [01]\rTIME    0: [1-3]")

    def moved_clock_talk(self, bell_times, when, new_offset):
        clock = os.path.join(self.folder.name, "clock")
        with open(clock, "w") as f:
            f.write("+0 x%d\n" % self.speed)
        self.start(bell_times, self.env, clock)
        self.read_until(when)
        with open(clock + ".new", "w") as f:
            f.write(new_offset + " x%d\n" % self.speed)
        os.replace(clock + ".new", clock)
        self.read_until(rb"\r\n" + re.escape(START_PROMPTS) + rb"$")

    def test_clock_set_forward_skips_the_minutes_between(self):
        self.moved_clock_talk(b"1,2,3", rb"\rTIME    0:3\d", "+120")
        self.assertEqual([len(b) for b in self.bells(self.tones())], [2, 3])  # the first bell is skipped
        self.assertRegex(self.output, rb"\rTIME    0:3\d\rTIME    2:3\d")

    def test_clock_set_back_rings_a_bell_again(self):
        self.moved_clock_talk(b"1,100,2", rb"\rTIME    1:1\d", "-90")
        # The tones are stamped by the moved clock, so count them and read
        # the rings from the ticks: minute 1 rings twice.
        self.assertEqual(len(self.tones()), 1 + 1 + 3)
        self.assertRegex(self.output, rb"\rTIME    1:1\d\rTIME    0:\*\*")
        self.assertEqual(len(re.findall(rb"\rTIME    1: [01]\rTIME    1: [2-4]", self.output)), 2)


class ConsoleSession:
    """talkbell on a pseudo-terminal, as on a console: the terminal's own
    output processing and echo are off, so the bytes read are the program's."""

    def __init__(self, fast=False):
        self.master, slave = os.openpty()
        attributes = termios.tcgetattr(slave)
        attributes[1] &= ~termios.OPOST
        attributes[3] &= ~(termios.ECHO | termios.ECHOCTL)
        termios.tcsetattr(slave, termios.TCSANOW, attributes)
        env = faked_clock(FAKETIME="+0 x100") if fast else None

        def take_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.process = subprocess.Popen([PROGRAM], stdin=slave, stdout=slave, stderr=subprocess.PIPE,
                                        preexec_fn=take_terminal, env=env)
        os.close(slave)
        self.output = b""

    def read_until(self, ending, timeout=10):
        """Reads until the output ends with `ending`, bytes or a pattern."""
        if isinstance(ending, bytes):
            ending = re.compile(re.escape(ending) + b"$")
        deadline = time.monotonic() + timeout
        while not ending.search(self.output):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.master], [], [], left)[0]:
                raise AssertionError(f"waited for {ending!r}, have {self.output[-120:]!r}")
            try:
                self.output += os.read(self.master, 4096)
            except OSError:
                raise AssertionError(f"terminal closed, have {self.output[-120:]!r}")
        return self.output

    def type(self, text):
        os.write(self.master, text)

    def finish(self, timeout=10):
        status = self.process.wait(timeout=timeout)
        error = self.process.stderr.read()
        self.process.stderr.close()
        while select.select([self.master], [], [], 0.2)[0]:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                break
            if not chunk:
                break
            self.output += chunk
        os.close(self.master)
        return status, error


class Console(unittest.TestCase):
    """One shared record state: every read first ends the prompt's line."""

    def test_dialogue_writes_the_line_end_as_each_read_starts(self):
        s = ConsoleSession()
        s.read_until(OPENING + b"\r\n")
        s.type(b"10,12,15\r")
        s.read_until(START_PROMPTS + b"\r\n")
        s.type(b"\x04")  # Ctrl+D at the start of a line: end of input
        status, error = s.finish()
        self.assertEqual(status, 1)
        self.assertEqual(error, END_OF_INPUT)
        self.assertEqual(s.output, OPENING + b"\r\n" + START_PROMPTS + b"\r\n" + b"\r\n")

    def test_bell_times_may_span_lines(self):
        s = ConsoleSession()
        s.read_until(OPENING + b"\r\n")
        s.type(b"10\r12,\r")
        time.sleep(0.2)
        self.assertEqual(s.output, OPENING + b"\r\n")  # still reading
        s.type(b"15\r")
        s.read_until(START_PROMPTS + b"\r\n")
        s.process.kill()
        s.finish()

    def test_line_limit_and_ctrl_z(self):
        cases = [
            (b"1" * 131 + b"\r", b"F6407"),
            (b"10,12,15\x16\x1a\r", b"F6501"),  # Ctrl+V Ctrl+Z types the byte 0x1A
        ]
        for line, number in cases:
            with self.subTest(number=number):
                s = ConsoleSession()
                s.read_until(OPENING + b"\r\n")
                s.type(line)
                status, error = s.finish()
                self.assertEqual(status, 1)
                self.assertTrue(error.startswith(b"\r\nrun-time error " + number + b": READ(CON)"), error)
                self.assertEqual(s.output, OPENING + b"\r\n\r\n")

        s = ConsoleSession()
        s.read_until(OPENING + b"\r\n")
        s.type(b"1,2," + b" " * 125 + b"3\r")  # 130 characters
        s.read_until(START_PROMPTS + b"\r\n")
        s.process.kill()
        s.finish()

class WholeTalksOnTheConsole(unittest.TestCase):
    """A whole talk on the console, on a clock that runs a hundred times fast."""

    def test_whole_talk_on_the_console(self):
        s = ConsoleSession(fast=True)
        s.read_until(OPENING + b"\r\n")
        s.type(b"0,0,1\r")
        s.read_until(START_PROMPTS + b"\r\n")
        s.type(b"typed text is ignored\r")
        s.read_until(TALK_END, timeout=30)
        # Each tick overprints the one before; at a hundred times fast, a
        # millisecond's lateness of a loaded machine shows as a second skipped.
        self.assertRegex(s.output, re.escape(START_PROMPTS + b"\r\n\rTIME    0: 0") + rb"\rTIME    0: [1-3]\r")
        s.type(b"\x04")
        status, error = s.finish()
        self.assertEqual(status, 1)
        self.assertEqual(error, END_OF_INPUT)



def living(pid):
    """Whether the process runs (a process that has ended but is not yet
    reaped by its parent does not)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


class ScreenConsole(unittest.TestCase):
    """The console dialogue as the screen shows it, in a terminal run by tmux:
    for a console that draws with escape sequences of its own (wine's)."""

    def setUp(self):
        # A tmux server of the test's own, on a socket in a folder of its
        # own: a new test never reaches the server of the one before while
        # that one is still ending (which tmux reports as "server exited
        # unexpectedly"), nor anyone else's. Its configuration keeps the
        # pane on the screen after the program has ended, set before the
        # program starts, and nothing of a user's.
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        configuration = os.path.join(folder.name, "tmux.conf")
        with open(configuration, "w") as f:
            f.write("set-option -g remain-on-exit on\n")
        self.tmux = [require("tmux"), "-f", configuration, "-S", os.path.join(folder.name, "socket")]
        start = self.tmux + ["new-session", "-d", "-x", "160", "-y", "24", shlex.join(COMMAND)]
        for attempt in range(2):
            # A server that exits as it starts, as one did on a busy
            # machine, is started once more.
            started = subprocess.run(start, stderr=subprocess.PIPE, text=True, timeout=60)
            if started.returncode == 0:
                break
            if attempt or "server exited unexpectedly" not in started.stderr:
                self.fail(f"tmux did not start: {started.stderr.strip()}")
        server, self.terminal = subprocess.run(
            self.tmux + ["display-message", "-p", "#{pid} #{pane_tty}"], stdout=subprocess.PIPE, check=True,
            text=True, timeout=60).stdout.split()
        self.addCleanup(self.end_server, int(server))

    def end_server(self, server):
        """Ends the tmux server and waits until it has gone, with the
        program in its pane."""
        subprocess.run(self.tmux + ["kill-server"], stderr=subprocess.DEVNULL, timeout=60)
        deadline = time.monotonic() + 20
        while living(server) and time.monotonic() < deadline:
            time.sleep(0.05)
        if living(server):
            os.kill(server, signal.SIGKILL)

    def screen(self):
        return subprocess.run(self.tmux + ["capture-pane", "-p"], stdout=subprocess.PIPE, check=True,
                              text=True).stdout.splitlines()

    def wait_for(self, pattern, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            lines = self.screen()
            if any(re.search(pattern, line) for line in lines):
                return lines
            time.sleep(0.1)
        self.fail(f"no {pattern!r} on the screen: {self.screen()}")

    def line_editing(self):
        """Whether the terminal edits lines itself (its canonical mode)."""
        terminal = os.open(self.terminal, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            return bool(termios.tcgetattr(terminal)[3] & termios.ICANON)
        finally:
            os.close(terminal)

    def wait_for_prompt(self, pattern, timeout=20):
        """Waits for the prompt and then until the console reads what is
        typed at it. Wine's console edits the line itself, in a terminal
        taken out of canonical mode, but it shows the program's first prompt
        before it does so: keys typed in between go through the terminal's
        own line editing, which turns Enter into a line feed that the console
        then shows as ^J and never takes for the end of the line. A program
        of this system reads in canonical mode, where early keys wait."""
        lines = self.wait_for(pattern, timeout)
        if any(os.path.basename(word).startswith("wine") for word in COMMAND):
            deadline = time.monotonic() + timeout
            while self.line_editing():
                if time.monotonic() > deadline:
                    self.fail("the console never took the terminal out of canonical mode")
                time.sleep(0.01)
        return lines

    def keys(self, *keys):
        subprocess.run(self.tmux + ["send-keys"] + list(keys), check=True)

    def test_dialogue_on_the_screen(self):
        self.wait_for_prompt(r"^Ex\. 10,12,15$")
        self.keys("10,12,15", "Enter")
        self.wait_for_prompt(r"^Press ctrl\+C to abort$")
        self.keys("Enter")
        lines = self.wait_for(r"^TIME    0: [1-9]$")
        self.assertEqual(lines[:9], [
            NOTICES.split(b"\r\n")[0].decode(), NOTICES.split(b"\r\n")[1].decode(), "",
            "Set time, 1, 2 and 3 in min.", "Ex. 10,12,15", "10,12,15", "Enter to start",
            "Press ctrl+C to abort", "",
        ])
        self.assertRegex(lines[9], r"^TIME    0: [1-9]$")
        self.keys("C-c")
        time.sleep(1)
        # Nothing more is written: the tick line stays as it was (a terminal
        # may echo the ^C behind it) and nothing follows it.
        after = self.screen()
        last = max(i for i, line in enumerate(after) if line.startswith("TIME"))
        self.assertRegex(after[last], r"^TIME    0: [1-9](\^C)?$")
        self.assertFalse([line for line in after[last + 1:] if line.strip() and "Pane is dead" not in line])


    def test_a_console_line_holds_130_characters(self):
        self.wait_for_prompt(r"^Ex\. 10,12,15$")
        self.keys("1,2," + " " * 125 + "3", "Enter")  # 130 characters
        self.wait_for_prompt(r"^Press ctrl\+C to abort$")
        self.keys("1" * 131, "Enter")
        self.wait_for(r"^run-time error F6407: READ\(CON\)$")


class Interrupt(unittest.TestCase):
    """Ctrl+C ends the process at once by the signal, writing nothing more."""

    def test_ctrl_c_at_the_prompt(self):
        s = ConsoleSession()
        s.read_until(OPENING + b"\r\n")
        s.type(b"\x03")
        status, error = s.finish()
        self.assertEqual(status, -signal.SIGINT)
        self.assertEqual(error, b"")
        self.assertEqual(s.output, OPENING + b"\r\n")

    def test_sigint_during_a_talk(self):
        p, seen = ticking([PROGRAM], b"TIME    0: 1", stderr=subprocess.PIPE)
        p.send_signal(signal.SIGINT)
        rest = p.stdout.read()
        self.assertEqual(p.wait(timeout=10), -signal.SIGINT)
        self.assertEqual((seen + rest)[-13:], b"\rTIME    0: 1")
        self.assertEqual(p.stderr.read(), b"")
        for stream in (p.stdin, p.stdout, p.stderr):
            stream.close()


class Sound(FastTalk):
    """The tones as ALSA's default device receives them. A throw-away
    configuration in a temporary HOME points the device at a recording. The
    clock runs twenty times fast, as for the sped-up talks."""
    speed = 20

    def setUp(self):
        self.home = tempfile.TemporaryDirectory()
        self.addCleanup(self.home.cleanup)

    def configure(self, default_device):
        with open(os.path.join(self.home.name, ".asoundrc"), "w") as f:
            f.write("pcm.!default { %s }\n" % default_device)
        return dict(os.environ, HOME=self.home.name)

    def recording(self, name):
        return os.path.join(self.home.name, name)

    def talk(self, bell_times, env):
        """Runs one fast talk and ends the input as soon as it is over: the
        process lets its last tone reach the device before it exits."""
        self.start(bell_times, env)
        self.read_until(rb"\rTIME[^\r]*\r\n" + re.escape(START_PROMPTS) + rb"$")  # after the talk
        status, error = self.end_input()
        self.assertEqual(status, 1)
        self.assertEqual(error, END_OF_INPUT)
        return self.output

    @staticmethod
    def fundamental(samples, rate):
        """The frequency of a square wave, from its sign changes."""
        signs = [x > 0 for x in samples if x != 0]
        flips = sum(a != b for a, b in zip(signs, signs[1:]))
        return flips / 2 / (len(samples) / rate)

    def test_a_bell_records_its_tones_on_one_stream(self):
        env = self.configure('type file slave.pcm "null" file "%s" format "wav"' % self.recording("bell.wav"))
        self.talk(b"0,0,1", env)
        with wave.open(self.recording("bell.wav")) as w:
            rate, frames = w.getframerate(), w.readframes(w.getnframes())
            self.assertEqual((w.getnchannels(), w.getsampwidth()), (1, 2))
        samples = samples_of(frames)
        tones = sounds(samples, rate)
        # Three whole tones of 1 s, 1 s apart, after 0.2 s of silence, the
        # last as whole as the others though the input ended right after it;
        # the stream closes once it has played. (The fast clock makes the
        # caller's lateness, and so the gaps, up to twenty times larger.)
        self.assertEqual(len(tones), 3, tones)
        for (start, length), expected_start in zip(tones, (0.2, 2.2, 4.2)):
            self.assertAlmostEqual(start, expected_start, delta=0.5)
            self.assertAlmostEqual(length, 1.00, delta=0.01)
            tone = samples[int(start * rate):int((start + length) * rate)]
            self.assertAlmostEqual(self.fundamental(tone, rate), 200, delta=2)
            self.assertLess(abs(tone[0]), 100)  # faded in and out, no click
            self.assertLess(abs(tone[-1]), 100)
        self.assertLess(len(samples) / rate - tones[-1][0] - 1.0, 0.3)

    def test_each_bell_records_its_tones_and_holds_up_the_ticks(self):
        # Every bell opens the device anew; the recordings add up in one file.
        raw = self.recording("tones.raw")
        env = self.configure('type file slave.pcm "null" file "|cat >> %s" format "raw"' % raw)
        output = self.talk(b"1,2,3", env)
        # Each recording is appended by a process of its own, which may still
        # be writing when talkbell has ended.
        size, deadline = -1, time.monotonic() + 5
        while size != os.path.getsize(raw) and time.monotonic() < deadline:
            size = os.path.getsize(raw)
            time.sleep(0.3)
        with open(raw, "rb") as f:
            tones = sounds(samples_of(f.read()))
        self.assertTrue(all(abs(length - 1.0) < 0.02 for _, length in tones), tones)
        # Within a bell the tones are 2 s apart (and a little more on the
        # fast clock); the bells are recordings of their own, with a linger
        # and a lead-in between them, 2.7 s from a tone to the next.
        bells = [1]
        for (before, _), (after, _) in zip(tones, tones[1:]):
            if after - before < 2.3:
                bells[-1] += 1
            else:
                bells.append(1)
        self.assertEqual(bells, [1, 2, 3])

        def jump_after(minute):
            after = output.split(b"\rTIME%5d: 0\rTIME%5d:" % (minute, minute))[1]
            return int(after[:2])
        # A tone and a pause, then two tones with their pauses; a late tick
        # may add a second.
        self.assertIn(jump_after(1), (2, 3))
        self.assertIn(jump_after(2), (4, 5))

    def standin(self, variable="TALKBELL_ALSA_STANDIN", default="build/alsa-standin"):
        folder = os.environ.get(variable, default)
        if not os.path.exists(os.path.join(folder, "libasound.so.2")):
            unavailable("the stand-in sound library is not built")
        return folder

    def library_calls(self, fault=""):
        """The calls that a talk with a bell of two tones and one of three
        makes of a stand-in sound library, one list per stream."""
        log = self.recording("calls")
        env = dict(os.environ, HOME=self.home.name, LD_LIBRARY_PATH=self.standin(), TALKBELL_ALSA_LOG=log,
                   TALKBELL_ALSA_FAULT=fault)
        self.talk(b"0,1,2", env)
        streams = []
        with open(log) as f:
            for call in f.read().splitlines():
                if call.startswith("open"):
                    streams.append([])
                streams[-1].append(call)
        return streams

    def test_what_each_bell_asks_of_the_sound_library(self):
        streams = self.library_calls()
        self.assertEqual(len(streams), 2, streams)
        for calls in streams:
            # Playback that never blocks; 16-bit mono at 48000 Hz with 0.2 s
            # of buffer: the lead-in and the queue that keep a card fed.
            self.assertEqual(calls[:2], ["open default stream=0 mode=1",
                                         "set_params format=2 access=3 channels=1 rate=48000 "
                                         "soft_resample=1 latency_us=200000"])
            self.assertEqual(calls[-1], "close")
            self.assertTrue(all(call.startswith("writei ") for call in calls[2:-1]), calls)

    def test_writes_that_fail_after_every_recovery_cost_three_tries_a_bell(self):
        # A dead server's plugin: the bell's stream is given up after three
        # failed writes, the rest of the bell is silent, and the next bell
        # tries a fresh stream.
        streams = self.library_calls("fail-writes")
        self.assertEqual(len(streams), 2, [calls[:8] for calls in streams])
        for calls in streams:
            self.assertEqual(sum(call.startswith("writei") for call in calls), 3, calls[:8])
            self.assertEqual(sum(call.startswith("recover") for call in calls), 2, calls[:8])
            self.assertEqual(calls[-1], "close")

    def test_a_stalled_device_is_waited_on_in_milliseconds_up_to_the_late_limit(self):
        # A stopped server's plugin: the stream takes its first fill and then
        # nothing. Each wait for room is asked in milliseconds, as the library
        # counts it, and all of a bell's waits add up to its late limit of
        # 3 s from the first tone's time, less the 0.2 s of the fill that the
        # tone would still sound behind: the stream is given up then, and the
        # next bell tries afresh.
        streams = self.library_calls("stall")
        self.assertEqual(len(streams), 2, [calls[:8] for calls in streams])
        for calls in streams:
            waits = [int(call.split()[1]) for call in calls if call.startswith("wait ")]
            self.assertTrue(waits, calls[:8])
            self.assertTrue(all(0 <= wait <= 2800 for wait in waits), waits[:8])
            self.assertLess(abs(sum(waits) - 2800), 400, waits[:8])
            self.assertEqual(calls[-1], "close")

    def test_a_library_without_a_sound_call_is_closed_again(self):
        log = self.recording("calls")
        env = dict(os.environ, HOME=self.home.name, TALKBELL_ALSA_LOG=log,
                   LD_LIBRARY_PATH=self.standin("TALKBELL_ALSA_STANDIN_INCOMPLETE", "build/alsa-standin-incomplete"))
        self.start(b"0,1,2", env)
        self.read_until(rb"\rTIME    1: [5-9]")  # the first bell has tried the library
        with open(log) as f:
            self.assertEqual(f.read(), "loaded\n")
        with open(f"/proc/{self.process.pid}/maps") as f:
            self.assertFalse("alsa-standin-incomplete" in f.read(), "the library is still mapped")
        self.read_until(rb"\r\n" + re.escape(START_PROMPTS) + rb"$")
        self.assertEqual(self.end_input(), (1, END_OF_INPUT))

    def test_without_a_device_a_tone_still_takes_its_time_and_says_nothing(self):
        env = self.configure("type hw card 99")  # no such card
        p = subprocess.run([TONE_BENCHMARK, "1"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           env=env, timeout=30)
        self.assertEqual(p.returncode, 0)
        self.assertEqual(p.stderr, b"")
        blocked = float(p.stdout.split(b"tone 1: ")[1].split(b" ms")[0])
        self.assertGreaterEqual(blocked, 1000)
        talk = run(input_bytes=b"0,0,1\n\n", fast=True, env=env)
        self.assertEqual(talk.stderr, END_OF_INPUT)



class SoundWithoutTheLibrary(unittest.TestCase):
    """A machine without libasound, made for one command by hiding it."""

    def test_a_tone_still_takes_its_time(self):
        library = "/usr/lib/x86_64-linux-gnu/libasound.so.2.0.0"
        if os.geteuid() != 0 or not os.path.exists(library) or not shutil.which("unshare"):
            unavailable("hiding the sound library needs root, unshare and the library")
        # A private mount namespace hides the library from this command alone.
        p = subprocess.run(["unshare", "-m", "sh", "-c", 'mount --bind /dev/null "$0" && exec "$1" 1',
                            library, TONE_BENCHMARK], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=30)
        if p.returncode != 0 and b"mount" in p.stderr:
            unavailable("this machine allows no private mounts")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stderr, b"")
        blocked = float(p.stdout.split(b"tone 1: ")[1].split(b" ms")[0])
        self.assertGreaterEqual(blocked, 1000)


class Recorder:
    """Records what reaches a sound server's sink from its monitor, and
    stamps each sample with the monotonic time at which it was played."""

    def __init__(self, device, env, rate=48000, latency_ms=20):
        self.rate = rate
        # At less than 20 ms, PipeWire fills the recording with holes of its own.
        self.process = subprocess.Popen(
            [require("pacat"), "-r", "--raw", "--format=s16le", "--rate=%d" % rate, "--channels=1",
             "--device=" + device, "--latency-msec=%d" % latency_ms], stdout=subprocess.PIPE, env=env)
        self.raw = bytearray()
        self.origin = float("inf")  # when sample 0 was played
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        while chunk := os.read(self.process.stdout.fileno(), 65536):
            self.raw += chunk
            # A chunk arrives a little after its last sample played: the
            # earliest arrival, less the samples before it, is the origin.
            self.origin = min(self.origin, time.monotonic() - len(self.raw) / 2 / self.rate)

    def stop(self):
        """The tones recorded, as (start, length): the start in monotonic
        time, the length in seconds."""
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait()
            self.reader.join()
            self.process.stdout.close()
        loud = array.array("h", (x if abs(x) > 100 else 0 for x in samples_of(bytes(self.raw))))
        return [(self.origin + start, length) for start, length in sounds(loud, self.rate)]


def process_usage(pid):
    """A process's CPU seconds and resident kilobytes."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    with open(f"/proc/{pid}/status") as f:
        rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK"), rss


def pipewire_alsa_plugin():
    """PipeWire's ALSA plugin: where pipewire-alsa installs it, or a copy
    named by TALKBELL_PIPEWIRE_ALSA_PLUGIN (pipewire-alsa and PulseAudio's
    server cannot be installed together, so a machine that runs both
    suites takes the plugin from the package's files)."""
    named = os.environ.get("TALKBELL_PIPEWIRE_ALSA_PLUGIN")
    if named:
        return named if os.path.exists(named) else None
    found = glob.glob("/usr/lib/*/alsa-lib/libasound_module_pcm_pipewire.so")
    return found[0] if found else None


class NullSinkServer:
    """A sound server with a null sink, test-null, in a folder of its own,
    as a desktop runs it, with ALSA's default device sent to it for the
    program and a recorder of the sink's monitor."""
    tools = ("dbus-run-session", "pactl", "pacat")
    recorder_latency_ms = 20

    def __init__(self):
        # A server that is killed may leave files behind.
        self.folder = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
        self.runtime = os.path.join(self.folder.name, "run")
        self.config = os.path.join(self.folder.name, "config")
        self.home = os.path.join(self.folder.name, "program")
        for folder in (self.runtime, self.config, self.home):
            os.mkdir(folder, 0o700)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, HOME=self.folder.name,
                        XDG_CONFIG_HOME=self.config)
        with open(os.path.join(self.home, ".asoundrc"), "w") as f:
            f.write(self.alsa_configuration())
        self.program_env = dict(self.env, HOME=self.home, DONT_FAKE_MONOTONIC="1")
        self.process = None

    @classmethod
    def missing(cls):
        """Why the server cannot run here, or None."""
        for tool in cls.tools + cls.server_tools:
            if not shutil.which(tool):
                return f"{tool} is not installed"
        return None

    def start(self):
        """Starts the server: True once its sink is there."""
        self.process = subprocess.Popen(
            ["dbus-run-session", "--", "sh", "-c", self.command], env=self.env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + 20
        while b"test-null" not in self.pactl("list", "short", "sinks"):
            if time.monotonic() > deadline:
                self.signal(signal.SIGKILL)
                return False
            time.sleep(0.2)
        return True

    def signal(self, number):
        """Signals the server's whole process group; it has ended after a
        SIGKILL or a SIGTERM."""
        if self.process is None:
            return
        os.killpg(self.process.pid, number)
        if number in (signal.SIGKILL, signal.SIGTERM):
            self.process.wait()
            self.process = None

    def close(self):
        self.signal(signal.SIGCONT)
        self.signal(signal.SIGTERM)
        self.folder.cleanup()

    def pactl(self, *arguments):
        try:
            return subprocess.run(["pactl"] + list(arguments), env=self.env, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, timeout=10).stdout
        except subprocess.TimeoutExpired:
            return b""

    def recorder(self):
        return Recorder("test-null.monitor", self.env, latency_ms=self.recorder_latency_ms)


class PipeWireServer(NullSinkServer):
    """PipeWire, with the program on PipeWire's own ALSA plugin (what a
    desktop gives every ALSA program) and pipewire-pulse serving the
    recorder."""
    name = "PipeWire"
    plugin = "libasound_module_pcm_pipewire.so"
    server_tools = ("pipewire", "wireplumber", "pipewire-pulse")
    command = "pipewire & sleep .5; wireplumber & pipewire-pulse & wait"
    quantum_frames = 4096  # at 48000 Hz

    @classmethod
    def missing(cls):
        if not pipewire_alsa_plugin():
            return "PipeWire's ALSA plugin is not installed (pipewire-alsa)"
        return super().missing()

    def __init__(self):
        super().__init__()
        os.makedirs(os.path.join(self.config, "pipewire", "pipewire.conf.d"))
        with open(os.path.join(self.config, "pipewire", "pipewire.conf.d", "10-null-sink.conf"), "w") as f:
            f.write("context.objects=[{factory=adapter args={factory.name=support.null-audio-sink "
                    "node.name=test-null media.class=Audio/Sink audio.position=[FL FR] "
                    "monitor.channel-volumes=true object.linger=true priority.session=1009 "
                    "priority.driver=1009}}]\n"
                    # Cycles of 85 ms, not 10 to 20: a server that runs
                    # without real-time priority on a busy machine then
                    # still meets them, and what it records is what it got.
                    "context.properties={default.clock.quantum=%d default.clock.min-quantum=%d}\n"
                    % (self.quantum_frames, self.quantum_frames))
        # The program is kept from the pulse plugin, whose hook would take
        # over ALSA's default while pipewire-pulse answers.
        self.program_env["PULSE_SERVER"] = os.path.join(self.runtime, "none")

    @staticmethod
    def alsa_configuration():
        return ('pcm_type.pipewire { lib "%s" }\n'
                'pcm.!default { type pipewire playback_node "-1" capture_node "-1" }\n' % pipewire_alsa_plugin())


class PulseAudioServer(NullSinkServer):
    """PulseAudio, with the program on ALSA's pulse plugin, and a recorder
    that holds the sink at a latency of 2 s, as a music or video player may:
    the idle sink then renders up to 2 s ahead, and a new stream waits
    behind it before it is taken."""
    name = "PulseAudio"
    plugin = "libasound_module_pcm_pulse.so"
    server_tools = ("pulseaudio",)
    recorder_latency_ms = 2000

    @classmethod
    def missing(cls):
        if not glob.glob("/usr/lib/*/alsa-lib/libasound_module_pcm_pulse.so"):
            return "ALSA's pulse plugin is not installed (libasound2-plugins)"
        return super().missing()

    def __init__(self):
        super().__init__()
        script = os.path.join(self.config, "test.pa")
        with open(script, "w") as f:
            f.write(".include /etc/pulse/default.pa\n"
                    "load-module module-null-sink sink_name=test-null\n"
                    "set-default-sink test-null\n")
        self.command = "exec pulseaudio -n -F %s --daemonize=no --exit-idle-time=-1" % shlex.quote(script)

    @staticmethod
    def alsa_configuration():
        return "pcm.!default { type pulse }\n"


class ServerTalks(FastTalk):
    """Bells through a sound server with a null sink, as a desktop plays
    them, the sink's monitor recorded. The talk runs on the real clock,
    moved forward by a file as it runs so that a bell's minute comes within
    seconds; the server is killed or stopped as a desktop's server fails."""
    server_class = None

    @classmethod
    def setUpClass(cls):
        cls.sound_server = None
        cls.missing = cls.server_class.missing()
        if cls.missing:
            return
        cls.sound_server = cls.server_class()
        if not cls.sound_server.start():
            cls.missing = f"the {cls.server_class.name} server did not start"

    @classmethod
    def tearDownClass(cls):
        if cls.sound_server:
            cls.sound_server.close()

    def setUp(self):
        if self.missing:
            unavailable(self.missing)
        if self.sound_server.process is None:
            self.assertTrue(self.sound_server.start())

    def start_moved_talk(self, bell_times):
        self.clock = os.path.join(self.sound_server.folder.name, "clock")
        self.offset = 0
        self.move_clock(0)
        self.start(bell_times, self.sound_server.program_env, self.clock)
        self.read_until(rb"\rTIME    0: [0-9]")

    def move_clock(self, seconds):
        self.offset += seconds
        with open(self.clock + ".new", "w") as f:
            f.write("%+d\n" % self.offset)
        os.replace(self.clock + ".new", self.clock)

    def ring_minute(self, minute):
        """Moves the clock to 2 s before the minute and waits for its tick:
        the time at which its bell was asked for."""
        shown = self.ticks()[-1]
        self.move_clock(minute * 60 - 2 - shown)
        self.read_until(rb"\rTIME%5d:" % minute)
        return time.monotonic()

    def ticks(self):
        return [int(m) * 60 + int(s) for m, s in re.findall(rb"\rTIME *(-?\d+): *(-?\d+)", self.output)]

    def usage(self):
        return process_usage(self.process.pid)

    def assertUsesPlugin(self):
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            with open(f"/proc/{self.process.pid}/maps") as f:
                if self.sound_server.plugin in f.read():
                    return
            time.sleep(0.05)
        self.fail(f"the program did not load {self.sound_server.plugin}")

    def assertOneBell(self, tones, count):
        self.assertEqual(len(tones), count, tones)
        for start, length in tones:
            self.assertAlmostEqual(length, 1.00, delta=0.02, msg=tones)
        for (before, length), (after, _) in zip(tones, tones[1:]):
            self.assertAlmostEqual(after - before - length, 1.00, delta=0.02, msg=tones)

    def record_bell(self, minute, tones, at_tick=None):
        """Rings the minute's bell of `tones` tones, with `at_tick` called
        at its tick, and returns what the sink played of it."""
        recorder = self.sound_server.recorder()
        self.addCleanup(recorder.stop)
        time.sleep(0.3 + self.sound_server.recorder_latency_ms / 1000)  # the sink takes up its latency
        self.ring_minute(minute)
        if at_tick:
            at_tick()
        # The bell's tones, as late as a bell may be, and the server's hold.
        time.sleep(2 * tones + 3 + self.sound_server.recorder_latency_ms / 1000)
        return recorder.stop()

    def next_talk(self):
        """Starts the next talk; the output is read from its prompts on."""
        self.output = self.output[self.output.rindex(START_PROMPTS):]
        self.type(b"\n")
        self.read_until(re.escape(START_PROMPTS) + rb"\rTIME    0: [0-9]")

    def talk_over(self):
        self.read_until(rb"\r\n" + re.escape(START_PROMPTS) + rb"$", timeout=20)



class ServerFaults(ServerTalks):
    """Talks through a sound server in health and in trouble."""

    def test_every_bell_of_three_talks_is_heard_whole(self):
        self.start_moved_talk(b"0,1,2")
        heard = []
        for talk in range(3):
            if talk:
                self.next_talk()
            heard.append(self.record_bell(1, 2, self.assertUsesPlugin))

            def end_of_talk():
                self.talk_over()
                if talk == 2:
                    # The input ends as soon as the prompts are back: the
                    # process lets its last tone reach the speaker first.
                    self.assertEqual(self.end_input(), (1, END_OF_INPUT))
            heard.append(self.record_bell(2, 3, end_of_talk))
        for tones, count in zip(heard, [2, 3] * 3):
            self.assertOneBell(tones, count)

    def fault_in_a_bell(self, fault):
        """Rings the two tones of minute 1 and, half a second in, makes the
        server fail for 6 s; then the three tones of minute 2 are recorded."""
        self.start_moved_talk(b"0,1,2")
        self.ring_minute(1)
        self.assertUsesPlugin()
        time.sleep(0.5)
        before = self.usage()
        ticks = len(self.output)
        self.sound_server.signal(signal.SIGKILL if fault == "kill" else signal.SIGSTOP)
        time.sleep(6)
        self.read_until(rb"\rTIME    1: [7-9]")  # the ticks went on
        cpu, rss = (after - was for after, was in zip(self.usage(), before))
        if fault == "kill":
            self.assertTrue(self.sound_server.start())
        else:
            self.sound_server.signal(signal.SIGCONT)
        time.sleep(2)  # the next bell comes a little later than a talk's would
        tones = self.record_bell(2, 3)
        self.talk_over()
        self.assertEqual(self.end_input(), (1, END_OF_INPUT))
        # The server out for 6 s cost next to nothing, and the next bell
        # rang whole; nothing of the failed bell came late.
        self.assertLess(cpu, 0.5)
        self.assertLess(rss, 20000)
        self.assertGreater(len(self.output), ticks)
        self.assertOneBell(tones, 3)

    def test_a_server_killed_in_a_bell_and_started_again(self):
        self.fault_in_a_bell("kill")

    def test_a_server_stopped_in_a_bell_and_continued(self):
        self.fault_in_a_bell("stop")


class PipeWire(ServerFaults):
    server_class = PipeWireServer


class PulseAudio(ServerFaults):
    server_class = PulseAudioServer


class PipeWireStalls(ServerTalks):
    """A PipeWire server stopped for a while at a bell's start or in its
    middle, then continued: a bell held up less than its late limit of 3 s
    is heard whole, its tones evenly spaced; one held up longer is given up,
    and nothing of it is heard after the stall."""
    server_class = PipeWireServer

    # Between two tones of a bell the sink plays a second of silence; the
    # server's catching up leaves much shorter gaps.
    TONE_GAP_S = 0.5

    def last_tone(self, tones, whole_s):
        """The start of the last tone and the sound played of it: the last
        stretch of sound, with those just before it back to a pause while
        they make less than a whole tone (`whole_s`)."""
        at = len(tones) - 1
        played = tones[at][1]
        while at > 0 and played < whole_s and tones[at][0] - (tones[at - 1][0] + tones[at - 1][1]) < self.TONE_GAP_S:
            at -= 1
            played += tones[at][1]
        return tones[at][0], played

    def test_a_table_of_stalls(self):
        self.start_moved_talk(b"0,0,1")
        cases = [(where, stall) for where in ("start", "middle") for stall in (0.3, 0.6, 1.0, 2.3, 4.0)]
        for number, (where, stall) in enumerate(cases):
            if number:
                self.next_talk()

            def stop_and_continue():
                if where == "middle":
                    time.sleep(2.5)  # in the second tone
                self.sound_server.signal(signal.SIGSTOP)
                time.sleep(stall)
                self.sound_server.signal(signal.SIGCONT)
            tones = self.record_bell(1, 3, stop_and_continue)
            with self.subTest(where=where, stall=stall):
                whole = [start for start, length in tones if abs(length - 1) < 0.02]
                if stall < 3 and where == "start":
                    self.assertOneBell(tones, 3)
                elif stall < 3:
                    # The tone in the stall is cut where the server dropped
                    # what it could not play; the first and the last are
                    # whole, the last late by at most the stall, or early
                    # by what was dropped before it (the program places each
                    # tone by its stream's samples, so every sample dropped
                    # brings what follows that much sooner). The server
                    # drops what it held when it stopped, the device's
                    # buffer that the program asks for, 0.2 s, and a cycle
                    # of its own; catching up with the clock after the
                    # stall, it may drop up to the stall's length more,
                    # silence as well as sound, which the recording cannot
                    # show. (Where the player puts each tone through a stall
                    # is held to the millisecond by its own tests, on a
                    # device that drops nothing.)
                    # The server may also drop up to one of its cycles of
                    # the last tone, or, starved while it runs its cycles
                    # back to back, play a moment of silence inside it.
                    cycle = self.sound_server.quantum_frames / 48000
                    whole_s = 1 - cycle - 0.02
                    first, last = tones[0], self.last_tone(tones, whole_s)
                    dropped = stall + 0.2 + cycle
                    self.assertAlmostEqual(first[1], 1, delta=0.02, msg=tones)
                    self.assertTrue(whole_s < last[1] < 1.02, tones)
                    self.assertTrue(4 - dropped - 0.05 < last[0] - first[0] < 4 + stall + 0.3, (tones, dropped))
                    self.assertLessEqual(sum(length for _, length in tones), 3.02, tones)
                else:
                    # What was heard before the stall, and nothing after.
                    self.assertLessEqual(len(whole), 1 if where == "middle" else 0, tones)
                    self.assertLessEqual(sum(length for _, length in tones), 2.0, tones)
            self.talk_over()


class Memcheck(unittest.TestCase):
    """The dialogue, and a few ticks, under valgrind's memcheck."""

    def memcheck(self, run_program):
        valgrind = require("valgrind")
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "memcheck")
            run_program([valgrind, "--leak-check=full", f"--log-file={log}", PROGRAM])
            with open(log) as f:
                report = f.read()
        self.assertIn("ERROR SUMMARY: 0 errors", report)
        self.assertNotRegex(report, r"definitely lost: [1-9]")
        return report

    def test_dialogue_to_the_end_of_input(self):
        def dialogue(command):
            p = subprocess.run(command, input=b"10,12,15\n", stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=120)
            self.assertEqual(p.returncode, 1)
            self.assertEqual(p.stdout, OPENING + b"\r\n" + START_PROMPTS + b"\r\n")
            self.assertEqual(p.stderr, END_OF_INPUT)
        self.memcheck(dialogue)

    def test_ticks_until_interrupted(self):
        def ticks(command):
            p, _ = ticking(command, b"TIME    0: 2")
            p.send_signal(signal.SIGINT)
            p.communicate(timeout=60)
        self.memcheck(ticks)


class SystemCalls(unittest.TestCase):
    """What one tick costs the system, counted by strace."""

    def test_a_tick_is_two_writes_and_one_pause(self):
        strace = require("strace")
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "trace")
            p, _ = ticking([strace, "-qq", "-o", log, "-e", "trace=write,nanosleep,clock_nanosleep", PROGRAM],
                           b"TIME    0: 2", stderr=subprocess.PIPE, start_new_session=True)
            os.killpg(p.pid, signal.SIGKILL)  # strace and the program it traces
            p.communicate()
            with open(log) as f:
                lines = f.read().splitlines()
        first_tick = next(i for i, line in enumerate(lines) if line.startswith('write(1, "\\r", 1)'))
        tick = lines[first_tick:first_tick + 3]
        self.assertTrue(tick[0].startswith('write(1, "\\r", 1)'), tick)
        self.assertTrue(tick[1].startswith('write(1, "TIME    0: 0", 12)'), tick)
        self.assertIn("nanosleep", tick[2])
        self.assertTrue(lines[first_tick + 3].startswith('write(1, "\\r", 1)'), lines[first_tick + 3])


if __name__ == "__main__":
    unittest.main()
