"""The QR codes in a screenshot, read with the page's own reader (qr.js of
the built page, run by Node.js), so that the tests read what a phone's
camera would read with the same code. TALKBELL_QR_MODULE names another
module with the same export, `readQrCode({data, width, height})`."""

import io
import json
import os
import shutil
import subprocess

from PIL import Image

READ = """
const [module, width, height] = process.argv.slice(1);
const chunks = [];
process.stdin.on("data", (chunk) => chunks.push(chunk));
process.stdin.on("end", async () => {
  const {readQrCode} = await import(module);
  const data = new Uint8ClampedArray(Buffer.concat(chunks));
  const text = await readQrCode({data, width: Number(width), height: Number(height)});
  process.stdout.write(JSON.stringify(text === undefined ? null : text));
});
"""
READ_LIMIT_S = 60


def module_path(page_folder):
    return os.path.abspath(os.environ.get("TALKBELL_QR_MODULE") or os.path.join(page_folder, "qr.js"))


def missing(page_folder):
    """Why codes cannot be read here, or None."""
    if not shutil.which("node"):
        return "the QR reader runs in Node.js, which is not installed (nodejs)"
    if not os.path.exists(module_path(page_folder)):
        return f"the page's QR reader is not built ({module_path(page_folder)})"
    return None


def read_qr(png, page_folder):
    """The text of the QR code in a PNG, or None where none is read."""
    picture = Image.open(io.BytesIO(png)).convert("RGBA")
    done = subprocess.run(["node", "--input-type=module", "-e", READ, "--", "file://" + module_path(page_folder),
                           str(picture.width), str(picture.height)],
                          input=picture.tobytes(), capture_output=True, timeout=READ_LIMIT_S)
    if done.returncode != 0:
        raise AssertionError("the QR reader failed: " + done.stderr.decode(errors="replace")[-2000:])
    return json.loads(done.stdout)
