"""The benchmarks' sections of docs/performance.md: each begins with its
own mark, and a run replaces its section whole, or adds it at the end."""
import os

DOCUMENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs", "performance.md")


def write_section(mark, section):
    with open(DOCUMENT) as f:
        document = f.read()
    if mark in document:
        start = document.index(mark)
        end = document.find("\n<!-- ", start + len(mark))
        document = document[:start] + section + (document[end + 1:] if end >= 0 else "")
    else:
        document = document.rstrip("\n") + "\n\n" + section
    with open(DOCUMENT, "w") as f:
        f.write(document)
