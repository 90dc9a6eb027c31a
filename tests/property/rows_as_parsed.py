#!/usr/bin/python3
"""ostrel's list against an XML parser's reading of the same index.

Inputs: each distinct golden input (tests/cases/*/*.xml; inputs that a case's
command makes are left out) and each real index in the samples folder, as
written and pretty-printed by lxml; and damaged copies of the golden inputs
and of the samples under 50 KB, of five kinds:

  byte      one byte within two bytes of a '<' or '>' deleted, or replaced by
            '<', '>', '/', 'x', NUL or a quote (" or ')
  deleted   a block of 1 to 64 bytes deleted, anywhere
  doubled   a block of 1 to 64 bytes written twice, anywhere
  bit       one bit of one byte flipped, anywhere
  joined    the input and the next one joined into one file, as cat does

ostrel reads each in a scratch folder, two runs at a time, and each run is
judged:

  same    the expected rows, and for an intact input exit 0; for a damaged
          copy nothing that its intact input's run does not print (below)
  told    otherwise, but the run said so: for an intact input, exit code 9
          or 10 (a damaged index, or no memory) or a line starting
          "Warning:"; for a damaged copy, what the intact input's run does
          not print: another exit code, or a warning or error line that the
          intact run lacks (byte offsets aside), so that a warning the intact
          input gives anyway tells nothing
  silent  otherwise: the rows differ, and nothing said so
  crashed any other end: an exit code but 0, 9 and 10, or a signal
  needless  an intact, well-formed input warned beyond the warnings it gives
          on purpose, which warnings_on_purpose.txt beside this file lists
          with the reason for each: a warning where nothing is wrong would
          let damage count as told

The expected rows are those of lxml's tree under ostrel's documented reading
(model_rows): the damaged copy's when lxml parses it, else the intact
input's; where lxml parses neither, the run is left out. Names compare
exactly: lxml's text, percent-decoded where the name's tag says
percentencoded="true". The samples as written and pretty-printed must be
"same". The check fails when a run is silent, crashed or needless, or a sample
is not "same", and shows each such run: the input, the damage and the rows that
differ. The counts end the output, per group and kind and in all. The output
is the same from run to run.

Run alone (python3-lxml, which the system's /usr/bin/python3 has):
  /usr/bin/python3 tests/property/rows_as_parsed.py build/ostrel
    [--samples DIR] [--damages N] [--seed S] [--intact-only]
DIR defaults to $OSTREL_SAMPLES, else ../shared/ltfs-samples beside the
repository. Of an input's damages of each kind at most N (100) are run, a
sample drawn with S (1), the input's name and the kind: some 17,000 runs in
all, about a minute on 2 cores. --damages 300 runs some 52,000; --damages 0
runs every one-byte damage and 1000 of each other kind. --intact-only runs
the intact inputs alone.
Exit 0 passed, 1 failed, 77 skipped (lxml or the samples missing; with
CI=true that fails instead).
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
BLOCK_LIMIT = 64         # bytes: the longest block deleted or written twice
DAMAGE_KINDS = ("byte", "deleted", "doubled", "bit", "joined")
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


UTF8_ENCODING = re.compile(rb"[ \t\r\n]encoding[ \t\r\n]*=[ \t\r\n]*([\"'])(?i:utf-8)\1")


def refused(data, root):
    """True for an index that ostrel refuses before any row: one that does
    not start with a declaration naming UTF-8, or an incremental index."""
    text = data[3:] if data.startswith(b"\xef\xbb\xbf") else data
    end = text.find(b">")
    return (not text.startswith(b"<?xml") or end < 0 or not UTF8_ENCODING.search(text[:end])
            or root.tag == "ltfsincrementalindex")


def expected_rows(data):
    """The rows ostrel writes for an index that lxml parses, else None."""
    root = parse(data)
    if root is None:
        return None
    return [HEADER] if refused(data, root) else model_rows(root)


def model_rows(root):
    """The rows ostrel writes for a well-formed index (lxml's tree), header first.

    Elements with a namespace prefix are not read; an entry's fields are the
    recognised elements in its subtree, in document order; a directory's own
    fields count before its contents only (its name, before its entries too),
    and its row is written at its first contents (else at its end); an empty
    name is no name.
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

    def name_value(element):
        text = value(element)
        if element.get("percentencoded") == "true":
            text = percent_decoded(text)
        return text

    def join(parent, name):
        return parent + "\\" + name if parent else name

    def take(fields, kind, element):
        text = name_value(element) if kind == "name" else value(element)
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
        listed = False  # an entry inside it has been read: its name stays

        def own_path():
            return join(parent_path, fields["name"]) if fields["name"] else parent_path

        def read(nodes):
            nonlocal met_contents, listed
            for kind, child in recognised(nodes, DIRECTORY_ELEMENTS):
                if kind == "contents":
                    if not met_contents and fields["name"]:
                        row(own_path(), fields)
                    met_contents = True
                    read(child)
                elif kind == "directory":
                    listed = True
                    directory(child, own_path())
                elif kind == "file":
                    listed = True
                    file(child, own_path())
                elif not met_contents and not (kind == "name" and listed):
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


PERCENT = re.compile(rb"%([0-9A-Fa-f]{2})")


def percent_decoded(text):
    """LTFS percent-decoding: %XX is that byte, but %00; the bytes are then
    read as UTF-8, as the list is, with bytes that are not kept as they are."""
    data = text.encode("utf-8", "surrogateescape")
    data = PERCENT.sub(lambda m: m.group(0) if m.group(1) == b"00"
                       else bytes([int(m.group(1), 16)]), data)
    return data.decode("utf-8", "surrogateescape")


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
    return [[re.sub("\r\n?", "\n", field) for field in row] for row in rows]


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


def byte_damages(data):
    """The one-byte damages near a tag's brackets, each distinct copy once, in
    order: (position, what was done, the copy)."""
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
            every.append((at, "deleted", data[:at] + data[at + 1:]))
        every += [(at, "replaced by %s" % DAMAGE_NAMES[new], data[:at] + new + data[at + 1:])
                  for new in DAMAGE_NAMES if data[at] != new[0]]
    return every


def drawn_damages(kind, data, count, draw):
    """count damages of a kind drawn anywhere in data: (position, what was
    done, the copy)."""
    every = []
    for _ in range(count):
        at = draw.randrange(len(data))
        if kind == "bit":
            bit = draw.randrange(8)
            copy = data[:at] + bytes([data[at] ^ 1 << bit]) + data[at + 1:]
            every.append((at, "bit %d flipped" % bit, copy))
            continue
        length = min(draw.randint(1, BLOCK_LIMIT), len(data) - at)
        if kind == "deleted":
            every.append((at, "%d bytes deleted" % length, data[:at] + data[at + length:]))
        else:
            every.append((at, "%d bytes written twice" % length,
                          data[:at + length] + data[at:]))
    return every


def damages(name, data, kind, limit, seed):
    """The damaged copies of one kind of an input, in order: (position, what
    was done, the copy). Of more than limit (0: every one-byte damage, 1000
    of the others), a sample drawn by seed, the kind and the input's name."""
    draw = random.Random("%d %s %s" % (seed, kind, name))
    if kind != "byte":
        return drawn_damages(kind, data, limit or 1000, draw) if data else []
    every = byte_damages(data)
    if limit and len(every) > limit:
        every = [every[i] for i in sorted(draw.sample(range(len(every)), limit))]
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


OFFSET = re.compile(rb" at byte [0-9]+")
ON_PURPOSE = Path(__file__).resolve().parent / "warnings_on_purpose.txt"


def warnings_on_purpose():
    """The warnings that each input gives on purpose, from ON_PURPOSE: {input
    name: Counter of warning lines}."""
    allowed, name = {}, None
    for line in ON_PURPOSE.read_bytes().splitlines():
        if line.startswith(b"    Warning:"):
            allowed[name][line[4:]] += 1
        elif line and not line.startswith(b"#"):
            name = line.split(b": ", 1)[0].decode()
            allowed[name] = collections.Counter()
    return allowed


def messages(output, kinds=(b"Warning:", b"Error")):
    """The warnings and errors a run printed, each as often as it printed it,
    byte offsets aside (a damage moves them, and so does pretty-printing)."""
    return collections.Counter(OFFSET.sub(b" at byte N", line) for line in output.splitlines()
                               if line.startswith(kinds))


def line_ends_as_parsed(rows):
    """A parser reads a line end as LF, the list keeps the index's bytes."""
    return [[re.sub("\r\n?", "\n", field) for field in row] for row in rows]


def judge(ostrel, scratch, case, expected, intact_run, on_purpose):
    """Runs one case: (verdict, lines that show it when it is not "same").
    intact_run is the exit code and messages of the intact input, for a
    damaged copy; on_purpose the warnings an intact input may give."""
    try:
        code, output, rows = run_ostrel(ostrel, case[1], scratch)
    except subprocess.TimeoutExpired:
        raise RuntimeError("ostrel did not end: %s" % "\n".join(describe(case, [], 0, b"", None)))
    expected = line_ends_as_parsed(expected)
    if intact_run is None:
        needless = messages(output, (b"Warning:",)) - on_purpose
        if needless:
            return "needless", describe(case, expected, code, output, rows) + [
                "  warned beyond %s: %s" % (ON_PURPOSE.name, line.decode(errors="replace"))
                for line in sorted(needless)]
        told = code != 0 or bool(messages(output))
        if code == 0 and rows == expected:
            return "same", []
    else:
        intact_code, intact_messages = intact_run
        told = code != intact_code or bool(messages(output) - intact_messages)
        if rows == expected and not told:
            return "same", []
    if code not in (0, 9, 10):
        return "crashed", describe(case, expected, code, output, rows)
    return ("told" if told else "silent"), describe(case, expected, code, output, rows)


def cases(groups, limit, seed, run_intact, intact_only):
    """The runs of each group: (group, kind, must_be_same, case, expected
    rows, the intact input's run), where a case is (name, bytes, damage
    position, what was done)."""
    for group, inputs, must_be_same, damaged in groups:
        for number, (name, data) in enumerate(inputs):
            intact = expected_rows(data)
            if not damaged:
                if intact is not None:
                    yield group, "intact", must_be_same, (name, data, None, None), intact, None
                continue
            if intact_only:
                continue
            intact_run = run_intact(data)
            for kind in DAMAGE_KINDS:
                if kind == "joined":
                    # Told once a run: an input that holds a second index
                    # already has nothing more to tell.
                    if b"Warning: second index at byte N" in intact_run[1]:
                        continue
                    following = inputs[(number + 1) % len(inputs)][1]
                    copies = [(len(data), "joined with the next input", data + following)]
                else:
                    copies = damages(name, data, kind, limit, seed)
                for position, done, copy in copies:
                    expected = expected_rows(copy)
                    if expected is None:
                        expected = intact
                    if expected is not None:
                        yield (group, kind, must_be_same, (name, copy, position, done), expected,
                               intact_run)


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
    arguments.add_argument("--damages", type=int, default=100,
                           help="damaged copies of each kind per input at most (0: every "
                           "one-byte damage, 1000 of each other kind)")
    arguments.add_argument("--seed", type=int, default=1, help="draws the damaged copies")
    arguments.add_argument("--intact-only", action="store_true",
                           help="run the intact inputs alone, as written and pretty-printed")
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
    print("Damaged copies: %s of each kind per input, drawn with --seed %d" %
          ("every one-byte damage and 1000" if not options.damages else
           "at most %d" % options.damages, options.seed))
    verdicts = ("same", "told", "silent", "crashed", "needless")
    on_purpose = warnings_on_purpose()
    counts = collections.defaultdict(lambda: dict.fromkeys(verdicts, 0))
    failed = 0
    with tempfile.TemporaryDirectory() as scratch, \
            concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        # A bounded queue of runs, judged in the order they were made: the
        # output does not depend on which run ends first.
        pending = collections.deque()

        def settle():
            nonlocal failed
            group, kind, must_be_same, future = pending.popleft()
            verdict, lines = future.result()
            counts[group, kind][verdict] += 1
            if verdict in ("silent", "crashed", "needless") or (must_be_same and verdict != "same"):
                failed += 1
                print(verdict.upper(), "\n".join(lines))

        def run_intact(data):
            code, output, _ = run_ostrel(ostrel, data, scratch)
            return code, messages(output)

        for group, kind, must_be_same, case, expected, intact_run in cases(
                groups, options.damages, options.seed, run_intact, options.intact_only):
            allowed = on_purpose.get(case[0].replace(" pretty-printed", ""), collections.Counter())
            pending.append((group, kind, must_be_same,
                            pool.submit(judge, ostrel, scratch, case, expected, intact_run,
                                        allowed)))
            if len(pending) >= 64:
                settle()
        while pending:
            settle()

    totals = dict.fromkeys(verdicts, 0)
    print("%-32s" % "" + "".join("%9s" % verdict for verdict in verdicts))
    for (group, kind), numbers in counts.items():
        print("%-32s" % ("%s, %s" % (group, kind) if kind != "intact" else group) +
              "".join("%9d" % numbers[verdict] for verdict in verdicts))
        for verdict in verdicts:
            totals[verdict] += numbers[verdict]
    print("%-32s" % "all" + "".join("%9d" % totals[verdict] for verdict in verdicts))
    print("Not well-formed as written (judged only where a damage makes them so):")
    print("".join("  %s\n" % name for name, data in golden if parse(data) is None), end="")
    if failed:
        print("FAILED: %d runs above are silent, crashed or needless, or a sample is not read "
              "as written" % failed)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
