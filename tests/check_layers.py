#!/usr/bin/env python3
"""Holds ostrel's sources to their layers: a file may include the headers of
its own layer and of the layers below it, and no others.

  driver      src/driver/        the program's entry
  walk        src/scan/index_walk.*
  primitives  src/scan/scan_text.*, src/scan/allocation.*
  writer      src/filelist/      (and the allocation module, beside it)
  platform    src/platform/      the backends, the messages, the UTF-8 test

Primitives and writer stand side by side: neither includes the other, but
the writer may allocate. A file under src/ that no layer claims is a finding
too, so that a new file is placed before it is used.

  python3 tests/check_layers.py [ROOT]     exit 0 clean, 1 with findings
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)

# Each layer: its name, its height (a file includes headers at its height or
# below), and the paths under src/ that belong to it (a folder, or a file's
# name without its extension).
LAYERS = [
    ("driver", 4, ["driver/"]),
    ("walk", 3, ["scan/index_walk"]),
    ("primitives", 2, ["scan/scan_text", "scan/allocation"]),
    ("writer", 2, ["filelist/"]),
    ("platform", 1, ["platform/"]),
]
# Headers a layer may include beside its own and those below it.
ALSO = {"writer": {"scan/allocation.h"}}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def layer_of(path):
    """The layer that a path under src/ belongs to, or None."""
    for name, height, parts in LAYERS:
        for part in parts:
            if path.startswith(part) if part.endswith("/") else path.split(".")[0] == part:
                return name, height
    return None


def main():
    src = ROOT / "src"
    findings = []
    for file in sorted(src.rglob("*")):
        if file.suffix not in (".h", ".cpp"):
            continue
        path = file.relative_to(src).as_posix()
        own = layer_of(path)
        if own is None:
            findings.append("src/%s belongs to no layer (tests/check_layers.py)" % path)
            continue
        text = file.read_text(encoding="utf-8")
        for match in INCLUDE.finditer(text):
            header = match.group(1)
            target = layer_of(header)
            line = text.count("\n", 0, match.start()) + 1
            if target is None:
                findings.append("src/%s:%d includes %s, which belongs to no layer"
                                % (path, line, header))
            elif target[0] != own[0] and target[1] >= own[1] and header not in ALSO.get(own[0], ()):
                findings.append("src/%s:%d: the %s layer includes %s, of the %s layer"
                                % (path, line, own[0], header, target[0]))
    for finding in findings:
        print(finding)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
