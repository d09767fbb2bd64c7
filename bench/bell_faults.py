"""What a sound server's faults cost talkbell, on a PipeWire server with a
null sink through PipeWire's own ALSA plugin (the end-to-end suite's
server and recorder): for a server killed and then started again, and for
one stopped and then continued, 6 s out in the middle of a bell, the
process's CPU seconds and RSS change while the server is out and the tones
of the next bell; then, for the input ended right after a talk's third
bell, the third tone's length, the first tone's onset after its tick, and
the time from the last tone's end to the process's exit.

    python3 bench/bell_faults.py [talkbell]
"""

import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import test_talkbell  # noqa: E402  (the sound-server suite's server and recorder)


class Talk:
    """talkbell on the real clock, which a file moves forward."""

    def __init__(self, program, server, bell_times):
        self.clock = os.path.join(server.folder.name, "clock")
        self.move(0)
        env = test_talkbell.faked_clock(server.program_env, FAKETIME_TIMESTAMP_FILE=self.clock,
                                        FAKETIME_NO_CACHE="1")
        self.process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, env=env)
        self.output = b""
        self.process.stdin.write(bell_times + b"\n\n")
        self.process.stdin.flush()

    def move(self, seconds):
        with open(self.clock + ".new", "w") as f:
            f.write("%+d\n" % seconds)
        os.replace(self.clock + ".new", self.clock)

    def read_until(self, pattern):
        while not re.search(pattern, self.output):
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                raise RuntimeError("talkbell ended early")
            self.output += chunk

    def usage(self):
        return test_talkbell.process_usage(self.process.pid)

    def end(self):
        """Ends the input; the time at which the process had exited."""
        self.process.stdin.close()
        self.process.stdout.read()
        self.process.wait()
        return time.monotonic()


def lengths(tones):
    return " ".join("%.3f" % length for _, length in tones) or "none"


def fault(program, server, kind):
    talk = Talk(program, server, b"0,1,2")
    talk.move(57)
    talk.read_until(rb"\rTIME    1:")
    time.sleep(0.5)
    before = talk.usage()
    server.signal(signal.SIGKILL if kind == "killed" else signal.SIGSTOP)
    time.sleep(6)
    cpu, rss = (after - was for after, was in zip(talk.usage(), before))
    if kind == "killed":
        server.start()
    else:
        server.signal(signal.SIGCONT)
    recorder = server.recorder()
    time.sleep(2)
    talk.move(107)
    talk.read_until(rb"\rTIME    2:[^\r]*\r\n")
    talk.end()
    time.sleep(0.5)
    tones = recorder.stop()
    print(f"| {kind} | {cpu:.2f} | {rss / 1024:+.1f} | {len(tones)} of 3: {lengths(tones)} |")


def end_of_input(program, server):
    recorder = server.recorder()
    talk = Talk(program, server, b"0,0,1")
    talk.read_until(rb"\rTIME    0: [0-9]")
    talk.move(57)
    talk.read_until(rb"\rTIME    1:")
    tick = time.monotonic()
    talk.read_until(rb"\rTIME[^\r]*\r\nEnter to start\r\nPress ctrl\+C to abort")
    exited = talk.end()
    time.sleep(0.5)
    tones = recorder.stop()
    if not tones:
        print("| end of input | no tone heard | | |")
        return
    onset = (tones[0][0] - tick) * 1000
    last_end = tones[-1][0] + tones[-1][1]
    print(f"| end of input | {len(tones)} of 3: {lengths(tones)} | {onset:.0f} | {(exited - last_end) * 1000:.0f} |")


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else "build/talkbell"
    missing = test_talkbell.NullSinkServer.missing()
    if missing:
        sys.exit(missing)
    server = test_talkbell.NullSinkServer()
    try:
        if not server.start():
            sys.exit("the PipeWire server did not start")
        print("| server out 6 s | CPU s | RSS MB | tones of the next bell (s) |")
        print("|---|---|---|---|")
        for kind in ("killed", "stopped"):
            fault(program, server, kind)
        print()
        print("| | tones heard (s) | first onset after its tick (ms) | exit after the last tone's end (ms) |")
        print("|---|---|---|---|")
        for _ in range(3):
            end_of_input(program, server)
    finally:
        server.close()


if __name__ == "__main__":
    main()
