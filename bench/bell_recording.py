"""What a sound server plays of a three-tone bell: records the monitor of
a sink while `tone_benchmark 3 1000` sounds three tones 1 s apart, as a bell
does, and prints per run the tones heard, their lengths, the gaps between
them and each tone's onset after it was asked for, in milliseconds.

    python3 bench/bell_recording.py [runs] [sink-monitor] [tone_benchmark] [recorder-latency-ms]

Run it where the server is reachable (XDG_RUNTIME_DIR set as for the
server), with pacat from pulseaudio-utils. The default monitor is
test-null.monitor, a null sink as the end-to-end suite makes. The recorder
asks for 20 ms of latency: less makes PipeWire fill the recording with
holes of its own; on PulseAudio's null sink use 2000, or the recorder keeps
the sink at a low latency that hides how a new stream waits there.
"""

import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from test_talkbell import Recorder  # noqa: E402  (the sound-server suite's recorder)


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    device = sys.argv[2] if len(sys.argv) > 2 else "test-null.monitor"
    benchmark = sys.argv[3] if len(sys.argv) > 3 else "build/tone_benchmark"
    latency_ms = int(sys.argv[4]) if len(sys.argv) > 4 else 20
    print("| run | tones heard of 3 | tone length (ms) | gap between tones (ms) | onset after asked (ms) |")
    print("|---|---|---|---|---|")
    for run in range(1, runs + 1):
        recorder = Recorder(device, dict(os.environ), latency_ms=latency_ms)
        time.sleep(0.5)
        out = subprocess.run([benchmark, "3", "1000"], stdout=subprocess.PIPE, check=True).stdout.decode()
        time.sleep(2.5 + latency_ms / 1000)
        tones = recorder.stop()
        asked = [float(t) for t in re.findall(r"asked at ([0-9.]+) s", out)]
        lengths = " ".join("%.0f" % (length * 1000) for _, length in tones)
        gaps = " ".join("%.1f" % ((b - a - la) * 1000) for (a, la), (b, _) in zip(tones, tones[1:]))
        onsets = " ".join("%.0f" % ((start - a) * 1000) for (start, _), a in zip(tones, asked))
        print(f"| {run} | {len(tones)} | {lengths} | {gaps} | {onsets} |")


if __name__ == "__main__":
    main()
