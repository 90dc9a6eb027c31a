#!/usr/bin/python3
"""Inputs shaped to make a scanner slow, each at two sizes four times apart:
ostrel's user-space instructions (callgrind) must grow no faster than the
input. A cost that grows with the square of a run of '%', '<', quotes or
'&', of stray closing tags, of warnings or of nesting shows as a ratio near
16; a linear one as a ratio near 4.

  python3 bench/hostile_shapes.py OSTREL [--size N]

N (default 65536) is the length of the smaller run of each shape. Needs
valgrind. Prints each shape's counts and ratio; exit 0 when every ratio is
at most LIMIT (4.6), 1 otherwise, 77 without valgrind (a failure with
CI=true).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

LIMIT = 4.6  # four times the input, and some room for what the run costs anyway

DECLARATION = b'<?xml version="1.0" encoding="UTF-8"?>\n'
INDEX = b"<ltfsindex><directory><name>T</name><contents>%s</contents></directory></ltfsindex>\n"


def doctype(subset):
    return DECLARATION + b"<!DOCTYPE x [" + subset + b"]>\n" + INDEX % b""


def in_directory(entries):
    return DECLARATION + INDEX % entries


# Each shape: what it is, and the input for a run of n.
SHAPES = [
    ("'%' in a DOCTYPE's subset", lambda n: doctype(b"%" * n)),
    ("'%a' in a DOCTYPE's subset", lambda n: doctype(b"%a" * n)),
    ("'<' in a DOCTYPE's subset", lambda n: doctype(b"<" * n)),
    ("quotes in a DOCTYPE's subset", lambda n: doctype(b'"' * n)),
    ("'&' in a DOCTYPE's subset", lambda n: doctype(b"&" * n)),
    ("'<' in a tag", lambda n: in_directory(b"<file " + b"<" * n + b">")),
    ("'%' in a tag", lambda n: in_directory(b"<file " + b"%" * n + b"/>")),
    ("quotes in a tag", lambda n: in_directory(b"<file " + b'"' * n + b"/>")),
    ("'=' in a tag", lambda n: in_directory(b"<file a" + b"=" * n + b"/>")),
    ("'&' in an attribute", lambda n: in_directory(b'<file a="' + b"&" * n + b'"/>')),
    ("'&' in a name", lambda n: in_directory(b"<file><name>" + b"&" * n + b"</name></file>")),
    ("digits of a reference", lambda n: in_directory(b"<file><name>&#" + b"1" * n +
                                                     b"</name></file>")),
    ("'%' in an encoded name", lambda n: in_directory(b'<file><name percentencoded="true">' +
                                                      b"%" * n + b"</name></file>")),
    ("'<' in a name", lambda n: in_directory(b"<file><name>" + b"<" * n + b"</name></file>")),
    ("quotes in a size", lambda n: in_directory(b"<file><name>a</name><length>" + b'"' * n +
                                                b"</length></file>")),
    ("stray closing tags", lambda n: in_directory(b"</x>" * n)),
    ("stray closing tags, deep", lambda n: in_directory(b"<a>" * 2000 + b"</b>" * n)),
    ("warnings", lambda n: in_directory(b"<file/>" * n)),
    ("elements nested 2000 deep, again and again",
     lambda n: in_directory((b"<a>" * 2000 + b"</a>" * 2000) * max(n // 4096, 1))),
    ("directories nested 900 deep, again and again",
     lambda n: in_directory((b"<directory><name>d</name><contents>" * 900 +
                             b"</contents></directory>" * 900) * max(n // 16384, 1))),
]

COLLECTED = re.compile(rb"Collected : ([0-9]+)")


def instructions(ostrel, data, folder):
    index = os.path.join(folder, "in.xml")
    with open(index, "wb") as f:
        f.write(data)
    run = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                          ostrel, index, os.devnull], stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, check=False)
    found = COLLECTED.search(run.stderr)
    if not found:
        raise RuntimeError("callgrind gave no count:\n" + run.stderr.decode(errors="replace"))
    return int(found.group(1))


def main():
    arguments = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    arguments.add_argument("ostrel", help="the program, e.g. build/ostrel")
    arguments.add_argument("--size", type=int, default=65536,
                           help="the smaller run of each shape")
    options = arguments.parse_args()
    if not shutil.which("valgrind"):
        if os.environ.get("CI") == "true":
            print("FAIL: valgrind is not installed (CI=true needs it)")
            return 1
        print("SKIPPED: valgrind is not installed")
        return 77
    ostrel = os.path.abspath(options.ostrel)
    failed = 0
    print("%-46s %14s %14s %6s" % ("shape", "n", "4n", "ratio"))
    with tempfile.TemporaryDirectory() as folder:
        for what, build in SHAPES:
            small = instructions(ostrel, build(options.size), folder)
            large = instructions(ostrel, build(4 * options.size), folder)
            ratio = large / small
            verdict = "" if ratio <= LIMIT else "  more than linear"
            failed += bool(verdict)
            print("%-46s %14d %14d %6.2f%s" % (what, small, large, ratio, verdict))
    if failed:
        print("FAILED: %d shapes grow more than linearly (ratio above %.1f)" % (failed, LIMIT))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
