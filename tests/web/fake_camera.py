"""What Chromium's fake camera sees: a one-frame Y4M file, a grey picture
(the Y plane, with U and V at 128).

Found by trying (Chromium 156; PairingHarness in test_pairing.py keeps
checking it):
- Chromium reads the file frame by frame while a capture runs, going back
  to the first frame at its end: a file rewritten in place (opened r+b,
  the same size, never truncated) is seen by the getUserMedia already
  running, 30 to 60 ms after the write. So a test can change what the
  camera sees after the page has its stream, as a person moves a phone in
  front of it; a new getUserMedia is not needed.
- The frame is the file's size whatever the page asks (1280x720 here).
- Chromium takes the Y plane for video levels (16 to 235) and stretches
  it: a grey of 60 shows as 51, 200 as 214; black and white stay so.
- Firefox's fake camera (media.navigator.streams.fake) is a picture of
  its own making, green with a moving bar, and takes no file.
"""

import io
import os

from PIL import Image

WIDTH, HEIGHT = 1280, 720
HEADER = b"YUV4MPEG2 W%d H%d F30:1 Ip A1:1 C420jpeg\n" % (WIDTH, HEIGHT)
FRAME = b"FRAME\n"
# White around the picture: a code needs a quiet zone, as paper gives it.
PAPER = 255
NEUTRAL_CHROMA = 128


def frame_of(png, fill=1.0):
    """The Y4M frame of a PNG, scaled to fill `fill` of the frame's height
    (or width) in the middle, on white paper."""
    picture = Image.open(io.BytesIO(png)).convert("L")
    scale = min(WIDTH * fill / picture.width, HEIGHT * fill / picture.height)
    size = (max(1, round(picture.width * scale)), max(1, round(picture.height * scale)))
    picture = picture.resize(size, Image.NEAREST)  # a code's modules keep sharp edges
    frame = Image.new("L", (WIDTH, HEIGHT), PAPER)
    frame.paste(picture, ((WIDTH - size[0]) // 2, (HEIGHT - size[1]) // 2))
    chroma = bytes([NEUTRAL_CHROMA]) * (WIDTH // 2 * HEIGHT // 2 * 2)
    return FRAME + frame.tobytes() + chroma


def blank_frame():
    return FRAME + bytes([PAPER]) * (WIDTH * HEIGHT) + bytes([NEUTRAL_CHROMA]) * (WIDTH // 2 * HEIGHT // 2 * 2)


class FakeCamera:
    """The file Chromium's fake camera reads, blank paper until shown a
    picture."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "camera.y4m")
        with open(self.path, "wb") as f:
            f.write(HEADER + blank_frame())

    def arguments(self):
        """Chromium's arguments for a camera that reads this file, and its
        permission given without asking."""
        return ["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
                "--use-file-for-fake-video-capture=" + self.path]

    def show(self, png, fill=0.9):
        """Shows the camera a PNG from now on: the file rewritten in place,
        which a capture already running reads."""
        self.write(frame_of(png, fill))

    def show_nothing(self):
        self.write(blank_frame())

    def write(self, frame):
        with open(self.path, "r+b") as f:
            f.seek(len(HEADER))
            f.write(frame)
