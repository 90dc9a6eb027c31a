#!/usr/bin/python3
"""ostrel's list against an XML parser's reading of the same index.

Inputs: each distinct golden input (tests/cases/*/*.xml; inputs that a case's
command makes are left out) and each real index in the samples folder, as
written and pretty-printed by lxml; and one-byte damages of the golden inputs
and of the samples under 50 KB: each byte within two bytes of a '<' or '>'
deleted, and replaced by '<', '>', '/', 'x', NUL or a quote (" or '). ostrel reads each in a
scratch folder, two runs at a time, and each run is judged:

  same    exit 0 with the expected rows
  told    otherwise, but the run said so: exit code 9 or 10 (a damaged
          index, or no memory), or exit 0 with a line of standard output
          starting "Warning:"
  silent  otherwise: exit 0, no warning, other rows
  crashed any other end: another exit code, or a signal

The expected rows are those of lxml's tree under ostrel's documented reading
(model_rows): the damaged copy's when lxml parses it, else the intact
input's; where lxml parses neither, the run is left out. The samples as
written and pretty-printed must be "same". The check fails when a run is
silent or crashed, or a sample is not "same", and shows each such run: the input, the
damage and the rows that differ. The counts end the output, per group and
in all. The output is the same from run to run.

Run alone (python3-lxml, which the system's /usr/bin/python3 has):
  /usr/bin/python3 tests/property/rows_as_parsed.py build/ostrel
    [--samples DIR] [--damages N] [--seed S]
DIR defaults to $OSTREL_SAMPLES, else ../shared/ltfs-samples beside the
repository. Of an input's damages at most N (1000) are run, a sample drawn
with S (1) and the input's name where there are more: some 31,000 runs in
all, under 2 minutes on 2 cores. --damages 0 runs every one: some 198,000
runs, about half an hour. Exit 0 passed, 1 failed, 77 skipped (lxml or the
samples missing; with CI=true that fails instead).
"""
import argparse
import collections
import concurrent.futures
import csv
import difflib
import os
import random
import re
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

try:
    from lxml import etree
except ImportError:
    etree = None

REPOSITORY = Path(__file__).resolve().parent.parent.parent
HEADER = ["Filename", "Size", "Date Modified", "Date Created", "Attributes"]
DECLARATION = b'<?xml version="1.0" encoding="UTF-8"?>\n'
DAMAGE_NAMES = {b"<": "'<'", b">": "'>'", b"/": "'/'", b"x": "'x'", b"\0": "NUL",
                b'"': "'\"'", b"'": '"\'"'}
DAMAGE_LIMIT = 50_000    # bytes: larger samples are checked as they are only
SHOWN_DIFFERENCES = 6    # row lines shown for each run that is not as expected

# What ostrel reads in each context; every other element is transparent (its
# content is read as if it stood in its place), a value element's content is
# not searched.
VALUE_ELEMENTS = {"name", "length", "readonly", "creationtime", "modifytime"}
DOCUMENT_ELEMENTS = {"directory", "file", "name", "readonly", "creationtime", "modifytime"}
DIRECTORY_ELEMENTS = DOCUMENT_ELEMENTS | {"contents"}
FILE_ELEMENTS = VALUE_ELEMENTS | {"directory", "file"}

PARSER_OPTIONS = dict(resolve_entities=False, no_network=True, load_dtd=False, huge_tree=True)


def parse(data, **options):
    """lxml's tree of the index, or None when it is not well-formed."""
    try:
        return etree.fromstring(data, etree.XMLParser(**PARSER_OPTIONS, **options))
    except etree.XMLSyntaxError:
        return None


def pretty(data):
    """The index pretty-printed (white space between elements made anew),
    behind a declaration that ostrel accepts; None when it is not well-formed."""
    root = parse(data, remove_blank_text=True)
    if root is None:
        return None
    text = etree.tostring(root.getroottree(), pretty_print=True, encoding="UTF-8",
                          xml_declaration=False)
    return DECLARATION + text


def model_rows(root):
    """The rows ostrel writes for a well-formed index (lxml's tree), header first.

    Elements with a namespace prefix are not read; an entry's fields are the
    recognised elements in its subtree, in document order; a directory's own
    fields count before its contents only, and its row is written at its
    first contents (else at its end); an empty name is no name.
    """
    rows = [HEADER]

    def recognised(nodes, names):
        for node in nodes:
            if not isinstance(node.tag, str):
                continue  # comments, processing instructions, entity references
            local = etree.QName(node).localname if node.prefix is None else None
            if local in names:
                yield local, node
            else:
                yield from recognised(node, names)

    def value(element):
        # Its text, with the entity references that lxml leaves unexpanded
        # as written ("&name;"). Markup inside a value makes ostrel warn, so
        # any reading of it will do.
        parts = [element.text or ""]
        for child in element:
            if child.tag is etree.Entity:
                parts.append(child.text)
            elif isinstance(child.tag, str):
                parts.append(value(child))
            parts.append(child.tail or "")
        return "".join(parts)

    def join(parent, name):
        return parent + "\\" + name if parent else name

    def take(fields, kind, element):
        text = value(element)
        if kind == "readonly":
            fields["attributes"] |= 1 if text.startswith("true") else 0
        elif kind != "name" or text:
            fields[kind] = text

    def row(path, fields):
        rows.append([path, fields["length"], fields["modifytime"],
                     fields["creationtime"], str(fields["attributes"])])

    def file(element, directory_path):
        fields = {"name": "", "length": "", "modifytime": "", "creationtime": "",
                  "attributes": 0}
        for kind, child in recognised(element, FILE_ELEMENTS):
            # An entry inside a file ends the run with code 9: no rows to model.
            if kind in VALUE_ELEMENTS:
                take(fields, kind, child)
        if fields["name"]:
            row(join(directory_path, fields["name"]), fields)

    def directory(element, parent_path):
        fields = {"name": "", "length": "", "modifytime": "", "creationtime": "",
                  "attributes": 16}
        met_contents = False

        def own_path():
            return join(parent_path, fields["name"]) if fields["name"] else parent_path

        def read(nodes):
            nonlocal met_contents
            for kind, child in recognised(nodes, DIRECTORY_ELEMENTS):
                if kind == "contents":
                    if not met_contents and fields["name"]:
                        row(own_path(), fields)
                    met_contents = True
                    read(child)
                elif kind == "directory":
                    directory(child, own_path())
                elif kind == "file":
                    file(child, own_path())
                elif not met_contents:
                    take(fields, kind, child)

        read(element)
        if not met_contents and fields["name"]:
            row(own_path(), fields)

    # The document level: names and fields there are dropped, a contents
    # element is transparent (ostrel warns about it).
    for kind, element in recognised([root], DOCUMENT_ELEMENTS):
        if kind == "directory":
            directory(element, "")
        elif kind == "file":
            file(element, "")
    return rows


KEPT_REFERENCE = re.compile(r"&(quot|apos|#[0-9]+|#x[0-9a-fA-F]+);")


def decode_kept_references(text):
    """Decodes the references ostrel keeps as written, on both sides alike,
    so that a value written "&#13;" or "&amp;quot;" compares as one text."""
    def decode(match):
        name = match.group(1)
        if name in ("quot", "apos"):
            return '"' if name == "quot" else "'"
        code = int(name[2:], 16) if name[1] == "x" else int(name[1:])
        if 0 < code <= 0x10FFFF and not 0xD800 <= code <= 0xDFFF:
            return chr(code)
        return match.group(0)
    return KEPT_REFERENCE.sub(decode, text)


def listed_rows(path):
    """The rows of ostrel's list, with its line ends inside values made LF as
    a parser makes them; None when there is no list."""
    try:
        with open(path, newline="", encoding="utf-8", errors="surrogateescape") as f:
            rows = list(csv.reader(f, strict=True))
    except FileNotFoundError:
        return None
    except csv.Error as error:
        return [["the list is not CSV: %s" % error]]
    return [[decode_kept_references(re.sub("\r\n?", "\n", field)) for field in row]
            for row in rows]


THREAD = threading.local()


def run_ostrel(ostrel, data, scratch):
    """Runs ostrel on data in this thread's own folder under scratch: (exit
    code, standard output, rows)."""
    folder = getattr(THREAD, "folder", None)
    if folder is None:
        folder = THREAD.folder = tempfile.mkdtemp(dir=scratch)
    index, listing = os.path.join(folder, "in.xml"), os.path.join(folder, "out.oxl")
    with open(index, "wb") as f:
        f.write(data)
    if os.path.exists(listing):
        os.remove(listing)
    run = subprocess.run([ostrel, "in.xml", "out.oxl"], cwd=folder, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    return run.returncode, run.stdout, listed_rows(listing)


def damages(name, data, limit, seed):
    """The one-byte damages near a tag's brackets, each distinct copy once, in
    order: (position, what was done, the bytes put there). Of more than limit
    (0: no limit), a sample drawn by seed and the input's name."""
    near = set()
    for at, byte in enumerate(data):
        if byte in b"<>":
            near.update(range(max(at - 2, 0), min(at + 3, len(data))))
    every = []
    deleted = None  # the last position deleted
    for at in sorted(near):
        # Deleting any byte of a run of equal bytes gives the same copy; a
        # byte replaced by itself is no damage.
        if deleted is None or data[deleted:at + 1].strip(data[at:at + 1]):
            deleted = at
            every.append((at, "deleted", b""))
        every += [(at, "replaced by %s" % DAMAGE_NAMES[new], new)
                  for new in DAMAGE_NAMES if data[at] != new[0]]
    if limit and len(every) > limit:
        chosen = random.Random("%d %s" % (seed, name)).sample(range(len(every)), limit)
        every = [every[i] for i in sorted(chosen)]
    return every


def show_row(row):
    """A row on one line: fields quoted as CSV needs, control bytes as \\xNN."""
    def show(field):
        if re.search(r'[,"\r\n]', field):
            field = '"%s"' % field.replace('"', '""')
        return re.sub(r"[\x00-\x1f\x7f]", lambda m: "\\x%02x" % ord(m.group()), field)
    return ",".join(show(field) for field in row)


def describe(case, expected, code, output, rows):
    """Lines that show a run that is not as expected."""
    name, data, position, kind = case
    lines = ["%s: %s" % (name, "intact" if position is None else
                         "byte %d %s" % (position, kind))]
    if position is not None:
        lines.append("  near it: %r" % data[max(position - 16, 0):position + 16])
    warnings = [line for line in output.decode(errors="replace").splitlines()
                if line.startswith(("Warning:", "Error"))]
    lines.append("  exit %d%s" % (code, "".join("; " + w for w in warnings[:2])))
    if rows is None:
        lines.append("  no list written; expected %d rows" % (len(expected) - 1))
        return lines
    differences = [line for line in list(difflib.unified_diff(
        [show_row(r) for r in expected], [show_row(r) for r in rows], n=0, lineterm=""))[2:]
        if not line.startswith("@@")]
    lines.append("  rows expected %d, listed %d%s (- expected, + listed):"
                 % (len(expected) - 1, len(rows) - 1,
                    ", the same in another order" if sorted(rows) == sorted(expected) else ""))
    lines += ["    " + line for line in differences[:SHOWN_DIFFERENCES]]
    if len(differences) > SHOWN_DIFFERENCES:
        lines.append("    ... %d more" % (len(differences) - SHOWN_DIFFERENCES))
    return lines


def judge(ostrel, scratch, case, expected):
    """Runs one case: (verdict, lines that show it when it is not "same")."""
    try:
        code, output, rows = run_ostrel(ostrel, case[1], scratch)
    except subprocess.TimeoutExpired:
        raise RuntimeError("ostrel did not end: %s" % "\n".join(describe(case, [], 0, b"", None)))
    expected = [[decode_kept_references(field) for field in row] for row in expected]
    if code == 0 and rows == expected:
        return "same", []
    if code not in (0, 9, 10):
        return "crashed", describe(case, expected, code, output, rows)
    told = code != 0 or any(line.startswith(b"Warning:") for line in output.splitlines())
    return ("told" if told else "silent"), describe(case, expected, code, output, rows)


def cases(groups, limit, seed):
    """The runs of each group: (group, must_be_same, case, expected rows),
    where a case is (name, bytes, damage position, damage kind)."""
    for group, inputs, must_be_same, damaged in groups:
        for name, data in inputs:
            root = parse(data)
            intact = model_rows(root) if root is not None else None
            if not damaged:
                if intact is not None:
                    yield group, must_be_same, (name, data, None, None), intact
                continue
            for position, kind, new in damages(name, data, limit, seed):
                copy = data[:position] + new + data[position + 1:]
                copy_root = parse(copy)
                expected = model_rows(copy_root) if copy_root is not None else intact
                if expected is not None:
                    yield group, must_be_same, (name, copy, position, kind), expected


def cannot_run(reason):
    if os.environ.get("CI") == "true":
        print("FAIL: %s (CI=true needs it)" % reason)
        sys.exit(1)
    print("SKIPPED: %s" % reason)
    sys.exit(77)


def main():
    arguments = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    arguments.add_argument("ostrel", help="the program to check, e.g. build/ostrel")
    arguments.add_argument("--samples", default=os.environ.get("OSTREL_SAMPLES") or
                           str(REPOSITORY.parent / "shared" / "ltfs-samples"),
                           help="folder of real LTFS indexes")
    arguments.add_argument("--damages", type=int, default=1000,
                           help="damaged copies per input at most (0: every one)")
    arguments.add_argument("--seed", type=int, default=1, help="draws the damaged copies")
    options = arguments.parse_args()
    sys.stdout.reconfigure(encoding="utf-8", errors="backslashreplace")
    sys.setrecursionlimit(10000)  # the model follows the nesting of the index
    if etree is None:
        cannot_run("python3-lxml is not installed")
    samples_folder = Path(options.samples)
    if not samples_folder.is_dir():
        cannot_run("no samples folder %s" % samples_folder)
    ostrel = os.path.abspath(options.ostrel)

    # Several cases share an input: each distinct one is checked once.
    golden = {}
    for path in sorted(REPOSITORY.glob("tests/cases/*/*.xml")):
        golden.setdefault(path.read_bytes(), str(path.relative_to(REPOSITORY)))
    golden = [(name, data) for data, name in golden.items()]
    samples = [("samples/" + p.name, p.read_bytes()) for p in sorted(samples_folder.glob("*.xml"))]

    def pretty_printed(inputs):
        return [(name + " pretty-printed", text) for name, data in inputs
                for text in [pretty(data)] if text is not None]

    # Each group: its name, its inputs, whether every run must be "same",
    # and whether the inputs are damaged first.
    groups = [
        ("golden", golden, False, False),
        ("golden pretty-printed", pretty_printed(golden), False, False),
        ("samples", samples, True, False),
        ("samples pretty-printed", pretty_printed(samples), True, False),
        ("golden damaged", golden, False, True),
        ("samples damaged", [s for s in samples if len(s[1]) < DAMAGE_LIMIT], False, True),
    ]
    print("ostrel: %s; samples: %s" % (ostrel, samples_folder))
    print("Damaged copies: %s" % ("every one" if not options.damages else
          "at most %d per input, drawn with --seed %d (--damages 0 takes every one)"
          % (options.damages, options.seed)))
    verdicts = ("same", "told", "silent", "crashed")
    counts = {group: dict.fromkeys(verdicts, 0) for group, *_ in groups}
    failed = 0
    with tempfile.TemporaryDirectory() as scratch, \
            concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        # A bounded queue of runs, judged in the order they were made: the
        # output does not depend on which run ends first.
        pending = collections.deque()

        def settle():
            nonlocal failed
            group, must_be_same, future = pending.popleft()
            verdict, lines = future.result()
            counts[group][verdict] += 1
            if verdict in ("silent", "crashed") or (must_be_same and verdict != "same"):
                failed += 1
                print(verdict.upper(), "\n".join(lines))

        for group, must_be_same, case, expected in cases(groups, options.damages, options.seed):
            pending.append((group, must_be_same,
                            pool.submit(judge, ostrel, scratch, case, expected)))
            if len(pending) >= 64:
                settle()
        while pending:
            settle()

    counts["all"] = {verdict: sum(numbers[verdict] for numbers in counts.values())
                     for verdict in verdicts}
    print("%-24s" % "" + "".join("%9s" % verdict for verdict in verdicts))
    for group, numbers in counts.items():
        print("%-24s" % group + "".join("%9d" % numbers[verdict] for verdict in verdicts))
    print("Not well-formed as written (judged only where a damage makes them so):")
    print("".join("  %s\n" % name for name, data in golden if parse(data) is None), end="")
    if failed:
        print("FAILED: %d runs above are silent or crashed, or a sample is not read as written"
              % failed)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
