"""How long each bell holds up talkbell's tick loop, in real time.

Runs the built program with the bell times 1,2,3 on a real clock (a little
over three minutes) and reports, from the moments its records arrive, how
long the loop stood still at each bell: the tick after a bell follows it by
the bell's tones and pauses plus the usual one-second pause, and the third
bell is followed by the prompt after three tones and two pauses.

    python3 bench/bell_blocking.py build/talkbell [HOME-with-.asoundrc]
"""

import os
import subprocess
import sys
import time


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else "build/talkbell"
    env = dict(os.environ)
    if len(sys.argv) > 2:
        env["HOME"] = sys.argv[2]
    p = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, env=env)
    p.stdin.write(b"1,2,3\n\n")
    p.stdin.close()
    output = b""
    arrivals = []  # (real time, length of the output once the chunk arrived)
    while True:
        chunk = os.read(p.stdout.fileno(), 4096)
        if not chunk:
            break
        output += chunk
        arrivals.append((time.monotonic(), len(output)))
    p.wait()

    def arrival(text, start=0):
        """When the first byte of `text` (at or after byte `start`) arrived."""
        offset = output.index(text, start)
        return next(t for t, length in arrivals if length > offset), offset

    def gap(before, after):
        first, offset = arrival(before)
        second, _ = arrival(after, offset + len(before))
        return second - first

    print(f"bell 1 (one tone):    next tick after {gap(b'TIME    1: 0', b'TIME    1:'):.3f} s"
          " (a tone and a pause: 2 s)")
    print(f"bell 2 (two tones):   next tick after {gap(b'TIME    2: 0', b'TIME    2:'):.3f} s"
          " (a 3 s bell and a pause: 4 s)")
    print(f"bell 3 (three tones): prompt after {gap(b'TIME    3: 0', b'Enter to start'):.3f} s"
          " (a 5 s bell, no pause)")
    print("stderr:", p.stderr.read())


if __name__ == "__main__":
    main()
