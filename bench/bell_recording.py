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

import array
import os
import re
import subprocess
import sys
import threading
import time

RATE = 48000


def record(device, latency_ms, stop):
    """Raw samples of the monitor, and the monotonic time of sample 0."""
    pacat = subprocess.Popen(["pacat", "-r", "--raw", "--format=s16le", "--rate=%d" % RATE, "--channels=1",
                              "--device=" + device, "--latency-msec=%d" % latency_ms], stdout=subprocess.PIPE)
    raw, origin = bytearray(), float("inf")
    while not stop.is_set():
        chunk = os.read(pacat.stdout.fileno(), 65536)
        raw += chunk
        # A chunk arrives a little after its last sample played.
        origin = min(origin, time.monotonic() - len(raw) / 2 / RATE)
    pacat.terminate()
    pacat.wait()
    return raw, origin


def tones_in(raw, origin):
    """(start in monotonic seconds, length in seconds) of each stretch of
    sound, with no silence longer than 5 ms inside it."""
    samples = array.array("h")
    samples.frombytes(bytes(raw[:len(raw) // 2 * 2]))
    runs, start, last = [], None, None
    for i, x in enumerate(samples):
        if abs(x) <= 100:
            continue
        if start is None or i - last > RATE // 200:
            if start is not None:
                runs.append((origin + start / RATE, (last + 1 - start) / RATE))
            start = i
        last = i
    if start is not None:
        runs.append((origin + start / RATE, (last + 1 - start) / RATE))
    return runs


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    device = sys.argv[2] if len(sys.argv) > 2 else "test-null.monitor"
    benchmark = sys.argv[3] if len(sys.argv) > 3 else "build/tone_benchmark"
    latency_ms = int(sys.argv[4]) if len(sys.argv) > 4 else 20
    print("| run | tones heard of 3 | tone length (ms) | gap between tones (ms) | onset after asked (ms) |")
    print("|---|---|---|---|---|")
    for run in range(1, runs + 1):
        stop, result = threading.Event(), {}
        recorder = threading.Thread(target=lambda: result.update(zip(("raw", "origin"), record(device, latency_ms, stop))))
        recorder.start()
        time.sleep(0.5)
        out = subprocess.run([benchmark, "3", "1000"], stdout=subprocess.PIPE, check=True).stdout.decode()
        time.sleep(2.5 + latency_ms / 1000)
        stop.set()
        recorder.join()
        asked = [float(t) for t in re.findall(r"asked at ([0-9.]+) s", out)]
        tones = tones_in(result["raw"], result["origin"])
        lengths = " ".join("%.0f" % (length * 1000) for _, length in tones)
        gaps = " ".join("%.1f" % ((b - a - la) * 1000) for (a, la), (b, _) in zip(tones, tones[1:]))
        onsets = " ".join("%.0f" % ((start - a) * 1000) for (start, _), a in zip(tones, asked))
        print(f"| {run} | {len(tones)} | {lengths} | {gaps} | {onsets} |")


if __name__ == "__main__":
    main()
