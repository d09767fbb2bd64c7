"""What sound servers do to talkbell's bells, on a PipeWire server (through
PipeWire's own ALSA plugin) and a PulseAudio server (through ALSA's pulse
plugin, its sink held at 2 s of latency by the recorder), each with a null
sink, as the end-to-end suite runs them:

- ten talks of the bell times 0,1,2: the bells heard whole of the bells
  rung, and each first tone's onset after its tick;
- a server killed and started again, and one stopped and continued, 6 s out
  in the middle of a bell: the process's CPU seconds and RSS change while
  the server is out, and the tones of the next bell;
- the input ended right after a talk's last bell: the last tone's length,
  and the time from its end to the process's exit.

    python3 bench/bell_faults.py [talkbell]
"""

import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import test_talkbell  # noqa: E402  (the sound-server suite's servers and recorder)

START_PROMPTS = re.escape(test_talkbell.START_PROMPTS)


class Talk:
    """talkbell on the real clock, which a file moves forward."""

    def __init__(self, program, server, bell_times):
        self.server = server
        self.clock = os.path.join(server.folder.name, "clock")
        self.offset = 0
        self.move(0)
        env = test_talkbell.faked_clock(server.program_env, FAKETIME_TIMESTAMP_FILE=self.clock,
                                        FAKETIME_NO_CACHE="1")
        self.process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, env=env)
        self.output = b""
        self.type(bell_times + b"\n\n")
        self.read_until(rb"\rTIME    0: [0-9]")

    def type(self, data):
        self.process.stdin.write(data)
        self.process.stdin.flush()

    def move(self, seconds):
        self.offset += seconds
        with open(self.clock + ".new", "w") as f:
            f.write("%+d\n" % self.offset)
        os.replace(self.clock + ".new", self.clock)

    def read_until(self, pattern):
        while not re.search(pattern, self.output):
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                raise RuntimeError("talkbell ended early")
            self.output += chunk

    def next_talk(self):
        self.output = self.output[self.output.rindex(test_talkbell.START_PROMPTS):]
        self.type(b"\n")
        self.read_until(START_PROMPTS + rb"\rTIME    0: [0-9]")

    def ring(self, minute):
        """Moves the clock to 2 s before the minute; the time of its tick."""
        shown = [int(m) * 60 + int(s) for m, s in re.findall(rb"\rTIME *(-?\d+): *(-?\d+)", self.output)][-1]
        self.move(minute * 60 - 2 - shown)
        self.read_until(rb"\rTIME%5d:" % minute)
        return time.monotonic()

    def record(self, minute, tones, at_tick=lambda: None):
        """What the sink played of the minute's bell of `tones` tones, and
        its first tone's onset after the tick."""
        latency = self.server.recorder_latency_ms / 1000
        recorder = self.server.recorder()
        time.sleep(0.3 + latency)
        tick = self.ring(minute)
        at_tick()
        time.sleep(2 * tones + 3 + latency)
        heard = recorder.stop()
        return heard, (heard[0][0] - tick if heard else None)

    def usage(self):
        return test_talkbell.process_usage(self.process.pid)

    def end(self):
        """Ends the input; the time at which the process had exited."""
        self.process.stdin.close()
        self.process.stdout.read()
        self.process.wait()
        return time.monotonic()


def whole(tones, count):
    return len(tones) == count and all(abs(length - 1) < 0.02 for _, length in tones)


def lengths(tones):
    return " ".join("%.3f" % length for _, length in tones) or "none"


def ten_talks(program, server):
    talk = Talk(program, server, b"0,1,2")
    heard = rung = 0
    onsets = []
    for number in range(10):
        if number:
            talk.next_talk()
        for minute, count in ((1, 2), (2, 3)):
            tones, onset = talk.record(minute, count)
            rung += 1
            heard += whole(tones, count)
            if onset is not None:
                onsets.append(onset * 1000)
        talk.read_until(rb"\r\n" + START_PROMPTS + rb"$")
    talk.end()
    onsets.sort()
    median = onsets[len(onsets) // 2] if onsets else float("nan")
    print(f"| {server.name} | {heard} of {rung} | {median:.0f} | {max(onsets, default=float('nan')):.0f} |")


def fault(program, server, kind):
    talk = Talk(program, server, b"0,1,2")
    talk.ring(1)
    time.sleep(0.5)
    before = talk.usage()
    server.signal(signal.SIGKILL if kind == "killed" else signal.SIGSTOP)
    time.sleep(6)
    cpu, rss = (after - was for after, was in zip(talk.usage(), before))
    if kind == "killed":
        server.start()
    else:
        server.signal(signal.SIGCONT)
    time.sleep(2)
    tones, _ = talk.record(2, 3)
    talk.end()
    print(f"| {server.name} | {kind} | {cpu:.2f} | {rss / 1024:+.1f} | {len(tones)} of 3: {lengths(tones)} |")


def end_of_input(program, server):
    talk = Talk(program, server, b"0,0,1")
    ended = []
    tones, _ = talk.record(1, 3, lambda: (talk.read_until(rb"\r\n" + START_PROMPTS + rb"$"),
                                          ended.append(talk.end())))
    if not tones:
        print(f"| {server.name} | no tone heard | |")
        return
    last_end = tones[-1][0] + tones[-1][1]
    print(f"| {server.name} | {len(tones)} of 3: {lengths(tones)} | {(ended[0] - last_end) * 1000:.0f} |")


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else "build/talkbell"
    servers = []
    for kind in (test_talkbell.PipeWireServer, test_talkbell.PulseAudioServer):
        missing = kind.missing()
        if missing:
            print(f"{kind.name}: skipped, {missing}")
            continue
        server = kind()
        if not server.start():
            print(f"{kind.name}: skipped, the server did not start")
            server.close()
            continue
        servers.append(server)
    try:
        print("| ten talks | bells heard whole of bells rung | first onset after its tick, median (ms) | worst (ms) |")
        print("|---|---|---|---|")
        for server in servers:
            ten_talks(program, server)
        print()
        print("| server out 6 s | | CPU s | RSS MB | tones of the next bell (s) |")
        print("|---|---|---|---|---|")
        for server in servers:
            for kind in ("killed", "stopped"):
                fault(program, server, kind)
        print()
        print("| end of input | tones heard (s) | exit after the last tone's end (ms) |")
        print("|---|---|---|")
        for server in servers:
            for _ in range(2):
                end_of_input(program, server)
    finally:
        for server in servers:
            server.close()


if __name__ == "__main__":
    main()
