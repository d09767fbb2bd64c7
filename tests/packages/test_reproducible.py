"""The packages are reproducible: two builds of one source tree, in two
different folders and at different times, give byte-identical .deb and .zip
files. When they differ, the test names the first file inside the archive
that differs, and how.

The source tree is the working tree of this checkout, copied twice. The
Windows zip needs mingw-w64; without it that test is skipped, unless
TALKBELL_REQUIRE_ALL_SUITES=1.
"""

import io
import os
import shutil
import subprocess
import tarfile
import tempfile
import time
import unittest
import zipfile

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
REQUIRE_ALL = os.environ.get("TALKBELL_REQUIRE_ALL_SUITES") == "1"


def unavailable(reason):
    if REQUIRE_ALL:
        raise AssertionError(f"required (TALKBELL_REQUIRE_ALL_SUITES=1) but {reason}")
    raise unittest.SkipTest(f"SKIPPED: {reason}")


def source_files():
    listed = subprocess.run(["git", "-C", SOURCE, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            stdout=subprocess.PIPE, check=True).stdout
    return [name for name in listed.decode().split("\0") if name and os.path.isfile(os.path.join(SOURCE, name))]


def build(target, folder, epoch):
    """Copies the source tree into `folder` and builds the package there;
    returns its bytes."""
    for name in source_files():
        os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
        shutil.copy2(os.path.join(SOURCE, name), os.path.join(folder, name))
    env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MAKELEVEL", "MFLAGS")}
    env["SOURCE_DATE_EPOCH"] = epoch
    made = subprocess.run(["make", target], cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if made.returncode != 0:
        raise AssertionError(made.stdout.decode(errors="replace")[-2000:])
    path = os.path.join(folder, made.stdout.decode().strip().splitlines()[-1])
    with open(path, "rb") as f:
        return os.path.basename(path), f.read()


def ar_members(data):
    """The members of an ar archive (a .deb), in order, as (name, bytes)."""
    assert data.startswith(b"!<arch>\n")
    members, at = [], 8
    while at < len(data):
        header = data[at:at + 60]
        name, size = header[:16].decode().strip().rstrip("/"), int(header[48:58])
        members.append((name, header, data[at + 60:at + 60 + size]))
        at += 60 + size + size % 2
    return members


def tar_difference(first, second):
    with tarfile.open(fileobj=io.BytesIO(first)) as a, tarfile.open(fileobj=io.BytesIO(second)) as b:
        for x, y in zip(a.getmembers(), b.getmembers()):
            for field in ("name", "mode", "uid", "gid", "uname", "gname", "mtime", "size", "type", "linkname"):
                if getattr(x, field) != getattr(y, field):
                    return f"{x.name}: {field} {getattr(x, field)!r} != {getattr(y, field)!r}"
            if x.isfile() and a.extractfile(x).read() != b.extractfile(y).read():
                return f"{x.name}: content"
        if len(a.getmembers()) != len(b.getmembers()):
            return "the count of files"
    return "the compressed stream (every file is the same)"


def deb_difference(first, second):
    for (name, header_a, a), (_, header_b, b) in zip(ar_members(first), ar_members(second)):
        if a != b:
            return f"{name}: " + (tar_difference(a, b) if ".tar" in name else "content")
        if header_a != header_b:
            return f"{name}: its ar header"
    return "the ar archive itself"


def zip_difference(first, second):
    with zipfile.ZipFile(io.BytesIO(first)) as a, zipfile.ZipFile(io.BytesIO(second)) as b:
        for x, y in zip(a.infolist(), b.infolist()):
            for field in ("filename", "date_time", "external_attr", "extra", "compress_type", "CRC"):
                if getattr(x, field) != getattr(y, field):
                    return f"{x.filename}: {field} {getattr(x, field)!r} != {getattr(y, field)!r}"
        if len(a.infolist()) != len(b.infolist()):
            return "the count of files"
    return "the zip archive itself"


class Reproducible(unittest.TestCase):

    def twice(self, target, difference):
        """Builds the package twice and returns it."""
        if not shutil.which("git") or not os.path.isdir(os.path.join(SOURCE, ".git")):
            unavailable("the source is not a git checkout")
        epoch = subprocess.run(["git", "-C", SOURCE, "log", "-1", "--format=%ct"], stdout=subprocess.PIPE,
                               check=True).stdout.decode().strip()
        with tempfile.TemporaryDirectory() as folder:
            name, first = build(target, os.path.join(folder, "one"), epoch)
            time.sleep(1.1)  # the second build starts in a later second
            _, second = build(target, os.path.join(folder, "second-build", "elsewhere"), epoch)
        if first != second:
            self.fail(f"two builds of {name} differ: {difference(first, second)}")
        return first

    def test_deb(self):
        if not shutil.which("dpkg-deb") and not shutil.which("cpack"):
            unavailable("cpack is not installed")
        self.twice("deb", deb_difference)

    def test_zip(self):
        if not shutil.which("i686-w64-mingw32-g++"):
            unavailable("the Windows zip needs mingw-w64 (g++-mingw-w64-i686)")
        package = self.twice("zip", zip_difference)
        # The program, and the texts with CRLF line ends for Notepad.
        with zipfile.ZipFile(io.BytesIO(package)) as z:
            names = {os.path.basename(n): n for n in z.namelist()}
            self.assertEqual(sorted(names), ["LICENSE.txt", "README.txt", "talkbell.exe"])
            for text in ("LICENSE.txt", "README.txt"):
                content = z.read(names[text])
                self.assertEqual(content.count(b"\n"), content.count(b"\r\n"), text)


if __name__ == "__main__":
    unittest.main()
