#!/usr/bin/env python3
"""The documents check: holds every document to the messages the code prints,
and every relative link to the file and heading it names.

  python3 tests/check_messages.py [ROOT [MANUAL]]

ROOT is the top of the sources (default: this file's ../); MANUAL the manual
page as the build made it (build/ostrel.1), read when given.

The messages: every call of the message module in src/ (warn, info,
report_error, report_system_error, die, die_system) with its literal format,
each call that builds a message from a literal argument (die_not_found,
find_or_die, markup_end_or_die, expect_prefix, report_path_error), each
literal argument its own message, and each whole line that src/ prints with
os_print outside the message module and the platform backends. A format's
conversions stand for the words in capitals that the documents write in
their place (PATH, NAME, OFFSET, ELEMENT, TEXT, BYTES, CODE, VERSION); a
conversion whose argument is a literal or a named constant is its value.

It fails, naming the file and line, on:
  - a backticked span in a Markdown file (README.md, REFERENCE.md,
    HACKING.md and every other one but CHANGELOG.md, which tells what each
    version printed) or a bold span in the manual page that quotes a message
    the code does not print: a span that starts with "Warning: ", "Error: ",
    "Error CODE: " (any number for CODE) or "DIRECTORY " and a word in
    capitals (not an example's path), or is "Usage:".
    A span may go on over a line break, as Markdown allows; fenced blocks
    are not read;
  - a message the code prints that REFERENCE.md, or the manual page, lacks;
  - an exit code that README.md's table gives another meaning than
    REFERENCE.md's Exit status;
  - a relative link ([text](FILE), [text](FILE#anchor), [text](#anchor)) in
    a Markdown file that names no file, or no heading of it (headings make
    anchors as GitHub makes them);
  - a test script (tests/**/*.sh) that compares a message word for word
    that the code does not print;
  - groff's warnings on the manual page (man --warnings), where man is
    installed.
"""
import pathlib
import re
import shutil
import subprocess
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent).resolve()
MANUAL = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else None
REFERENCE = "REFERENCE.md"
README = "README.md"
# Documents that record what was printed once, not what is printed now.
HISTORY = {"CHANGELOG.md"}

# function: (prefix, index of the format argument)
FORMAT_CALLS = {
    "warn": ("Warning: ", 0),
    "info": ("", 0),
    "report_error": ("Error: ", 0),
    "die": ("Error: ", 1),
    "report_system_error": ("Error %u: ", 1),
    "die_system": ("Error %u: ", 2),
}
# function: (message with {} for the literal argument, index of that argument)
LITERAL_CALLS = {
    "die_not_found": ("Error: Unable to find {}", 0),
    "find_or_die": ("Error: Unable to find {}", 1),
    "markup_end_or_die": ("Error: Unable to find {}", 1),
    "expect_prefix": ("Error: Expected {} got %s", 1),
    "report_path_error": ("Error %u: {} %s", 1),
}
# The formats through which those functions print: each is covered by the
# literal arguments of their calls.
TEMPLATES = {template.format("%s") for template, _ in LITERAL_CALLS.values()}
# Files whose os_print calls are the pieces of other messages.
PRINTERS = re.compile(r"(^|/)(messages\.cpp|platform_\w+\.cpp)$")

CONVERSION = re.compile(r"%[-+ #0]*\d*(?:\.\d+|\.\*)?(?:hh|h|ll|l|z|j|t|L)?[diouxXcsSp]")
PLACEHOLDER = re.compile(r"\b(?:PATH|NAME|OFFSET|ELEMENT|TEXT|BYTES|CODE|VERSION)\b")
MESSAGE_SPAN = re.compile(r"(?:Warning: |Error: |Error [A-Z0-9]+: )\S|DIRECTORY [A-Z]{2,}\b|Usage:$")


def without_comments(code):
    """The C++ text with its comments blanked, string and character literals kept."""
    out, i = [], 0
    while i < len(code):
        if code.startswith("//", i):
            i = code.find("\n", i)
            i = len(code) if i < 0 else i
        elif code.startswith("/*", i):
            end = code.index("*/", i) + 2
            out.append("\n" * code.count("\n", i, end))
            i = end
        elif code[i] in "\"'":
            end = i + 1
            while code[end] != code[i]:
                end += 2 if code[end] == "\\" else 1
            out.append(code[i : end + 1])
            i = end + 1
        else:
            out.append(code[i])
            i += 1
    return "".join(out)


def call_arguments(code, open_paren):
    """The arguments of the call whose '(' is at open_paren, as source texts."""
    arguments, depth, start, i = [], 0, open_paren + 1, open_paren
    while True:
        c = code[i]
        if c in "\"'":
            end = i + 1
            while code[end] != c:
                end += 2 if code[end] == "\\" else 1
            i = end
        elif c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                arguments.append(code[start:i].strip())
                return arguments
        elif c == "," and depth == 1:
            arguments.append(code[start:i].strip())
            start = i + 1
        i += 1


def literal(argument, macros=False):
    """The string that an argument of adjacent literals (and the <cinttypes>
    macros) spells, or None when it is no literal. With macros, another macro
    among the literals (OSTREL_VERSION) is a conversion."""
    text, rest = "", argument
    while rest:
        string = re.match(r'"((?:[^"\\]|\\.)*)"\s*', rest)
        pri = re.match(r"PRI([diux])64\s*", rest)
        macro = re.match(r"[A-Z][A-Z0-9_]*\s*", rest) if macros else None
        if string:
            text += bytes(string.group(1), "utf-8").decode("unicode_escape")
            rest = rest[string.end() :]
        elif pri:
            text += "ll" + pri.group(1)
            rest = rest[pri.end() :]
        elif macro:
            text += "%s"
            rest = rest[macro.end() :]
        else:
            return None
    return text


def constants(sources):
    """Named integer constants of the sources (an expression of numbers and
    constants defined before it counts), for conversions that print one."""
    found = {}
    definitions = [definition for code in sources.values()
                   for definition in re.findall(r"const\s+int\s+(\w+)\s*=\s*([\w\s+*()-]+);", code)]
    for _ in definitions:  # as often as a constant may wait for another
        for name, expression in definitions:
            spelled = re.sub(r"[A-Za-z_]\w*", lambda word: found.get(word.group(0), "?"), expression)
            if re.fullmatch(r"[\d\s+*()-]+", spelled):
                found[name] = str(eval(spelled))  # digits and operators alone
    return found


def normalised(message, arguments=(), known=None):
    """The message with each conversion made '%', or the value it prints."""
    known = known or {}
    values = iter(arguments)

    def replace(match):
        value = next(values, None)
        spelled = literal(value) if value else None
        return spelled if spelled is not None else known.get(value, "%")

    return CONVERSION.sub(replace, message)


def code_messages():
    """{normalised message: first place it is printed}"""
    sources = {
        path: without_comments(path.read_text(encoding="utf-8"))
        for path in sorted((ROOT / "src").rglob("*"))
        if path.suffix in (".cpp", ".h")
    }
    known = constants(sources)
    names = "|".join(list(FORMAT_CALLS) + list(LITERAL_CALLS) + ["os_print"])
    messages = {}
    for path, code in sources.items():
        relative = path.relative_to(ROOT).as_posix()
        for match in re.finditer(r"(?<![\w.>])(%s)\s*\(" % names, code):
            function = match.group(1)
            arguments = call_arguments(code, match.end() - 1)
            where = "%s:%d" % (relative, code.count("\n", 0, match.start()) + 1)
            if function == "os_print":
                text = literal(arguments[0], macros=True)
                if PRINTERS.search(relative) or text is None or not text.endswith("\n") or text == "\n":
                    continue  # a piece of a message, or a declaration
                message = normalised(text[:-1], arguments[1:], known)
            elif function in FORMAT_CALLS:
                prefix, index = FORMAT_CALLS[function]
                text = literal(arguments[index]) if index < len(arguments) else None
                given = arguments[index + 1 :]
                if text is None or (prefix + text in TEMPLATES and None in map(literal, given)):
                    continue  # a declaration, or the body of a literal call
                message = normalised(prefix + text, given, known)
            else:
                template, index = LITERAL_CALLS[function]
                text = literal(arguments[index]) if index < len(arguments) else None
                if text is None:
                    continue  # a declaration, or a call that forwards its argument
                message = normalised(template.replace("{}", text.replace("%", "%%")))
                message = message.replace("%%", "%")
            messages.setdefault(message, where)
    return messages


def documented(span):
    """A document's quotation of a message, as the code's messages are written."""
    span = PLACEHOLDER.sub("%", span)
    return re.sub(r"^Error \d+:", "Error %:", span)


def markdown_files():
    """The Markdown files of the sources: those git tracks, or in a tree
    without git every one outside the build and package folders."""
    try:
        listed = subprocess.run(["git", "-C", str(ROOT), "ls-files", "-z", "--cached", "--others",
                                 "--exclude-standard", "*.md"],
                                capture_output=True, check=True).stdout.decode().split("\0")
        return sorted(ROOT / name for name in listed if name and (ROOT / name).is_file())
    except (OSError, subprocess.CalledProcessError):
        return sorted(path for path in ROOT.rglob("*.md")
                      if not any(part.startswith(("build", "dist", ".")) for part in path.relative_to(ROOT).parts))


def without_fences(text):
    """The Markdown text with its fenced blocks blanked, lines kept."""
    out, fenced = [], False
    for line in text.split("\n"):
        if re.match(r"\s*```", line):
            fenced = not fenced
            out.append("")
        else:
            out.append("" if fenced else line)
    return "\n".join(out)


def markdown_spans(text):
    """(line, span) for each code span, a span over a line break joined by a
    space as Markdown shows it."""
    text = without_fences(text)
    for match in re.finditer(r"`((?:[^`\n]|\n(?![ \t]*\n))+)`", text):
        yield text.count("\n", 0, match.start()) + 1, re.sub(r"[ \t]*\n[ \t]*", " ", match.group(1))


def troff_text(text):
    for escape, plain in (("\\-", "-"), ("\\e", "\\"), ("\\(aq", "'"), ("\\(dq", '"'), ("\\%", ""), ("\\&", "")):
        text = text.replace(escape, plain)
    return text


def troff_arguments(text):
    """A macro line's arguments: words, or "quoted" ones in which "" is a quote."""
    arguments = []
    for quoted, plain in re.findall(r'"((?:[^"]|"")*)"?|(\S+)', text):
        arguments.append(quoted.replace('""', '"') if quoted or not plain else plain)
    return arguments


def manual_spans(text):
    """(line, span) for each bold span of the manual page: the text between
    \\fB and \\fR (italic words within it are placeholders), and the words of
    the .B, .BI, .IB, .BR and .RB macros (the italic ones placeholders)."""
    for number, line in enumerate(text.splitlines(), 1):
        for match in re.finditer(r"\\fB(.*?)\\f[RP]", line):
            yield number, troff_text(re.sub(r"\\fI.*?\\fB", "%", match.group(1)))
        macro = re.match(r"\.(B|BI|IB|BR|RB) (.*)", line)
        if not macro:
            continue
        kind, words = macro.group(1), troff_arguments(macro.group(2))
        if kind == "B":
            yield number, troff_text(" ".join(words))
            continue
        parts = []
        for index, word in enumerate(words):
            font = kind[index % 2]
            if font == "I":
                word = re.sub(r"\S+", "%", word)  # "name " keeps its space
            parts.append(word if font in "BI" else "")
        yield number, troff_text("".join(parts))


def slug(heading):
    """The anchor GitHub makes of a heading."""
    heading = re.sub(r"`|\[([^\]]*)\]\([^)]*\)", lambda m: m.group(1) or "", heading.strip().lower())
    return re.sub(r"[^\w\- ]", "", heading).replace(" ", "-")


def anchors(text):
    found, seen = set(), {}
    for heading in re.findall(r"^#{1,6} (.*?)#*\s*$", without_fences(text), re.M):
        base = slug(heading)
        count = seen.get(base, 0)
        seen[base] = count + 1
        found.add(base if count == 0 else "%s-%d" % (base, count))
    return found


def link_problems(files):
    problems, texts = [], {path: path.read_text(encoding="utf-8") for path in files}
    for path, text in texts.items():
        body = without_fences(text)
        body = re.sub(r"`[^`\n]*`", lambda m: " " * len(m.group(0)), body)
        for match in re.finditer(r"\]\(([^)\s]+)\)", body):
            target = match.group(1)
            if re.match(r"[a-z][a-z0-9+.-]*:", target):
                continue  # another site's address
            where = "%s:%d" % (path.relative_to(ROOT).as_posix(), body.count("\n", 0, match.start()) + 1)
            name, _, anchor = target.partition("#")
            linked = (path.parent / name).resolve() if name else path
            if not linked.exists():
                problems.append("%s: the link to %s names no file" % (where, target))
            elif anchor and linked.suffix == ".md":
                linked_text = texts.get(linked) or linked.read_text(encoding="utf-8")
                if anchor not in anchors(linked_text):
                    problems.append("%s: the link to %s names no heading of %s" % (where, target, linked.name))
    return problems


def exit_codes(text, pattern):
    return dict(re.findall(pattern, text, re.M))


def script_messages():
    """Messages that test scripts compare word for word: {message: place}"""
    found = {}
    for path in sorted((ROOT / "tests").rglob("*.sh")):
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            if line.lstrip().startswith("#"):
                continue
            for quoted in re.findall(r"[\"']((?:Error|Warning:)[^\"'\\]*)", line):
                message = re.sub(r"\$\{?\w+\}?|%s", "%", quoted)
                found.setdefault(message, "%s:%d" % (path.relative_to(ROOT).as_posix(), number))
    return found


def main():
    code = code_messages()
    problems = []
    documents = markdown_files()
    quoted = {}  # document: {normalised span}
    for path in documents:
        name = path.relative_to(ROOT).as_posix()
        spans = quoted.setdefault(name, set())
        for number, span in markdown_spans(path.read_text(encoding="utf-8")):
            spans.add(documented(span))
            if name not in HISTORY and MESSAGE_SPAN.match(span) and documented(span) not in code:
                problems.append("%s:%d: quotes `%s`, which the code does not print" % (name, number, span))
    manual = None
    if MANUAL:
        if not MANUAL.is_file():
            problems.append("no manual page at %s: build it first (cmake --build)" % MANUAL)
        else:
            manual = MANUAL.read_text(encoding="utf-8")
            spans = quoted.setdefault(MANUAL.name, set())
            for number, span in manual_spans(manual):
                spans.add(span)
                if MESSAGE_SPAN.match(span) and span not in code:
                    problems.append("%s:%d: quotes `%s`, which the code does not print" % (MANUAL, number, span))
    for document in [REFERENCE] + ([MANUAL.name] if manual else []):
        for message, where in sorted(code.items()):
            if message not in quoted.get(document, ()):
                problems.append("%s lacks `%s` (printed at %s)" % (document, message, where))

    readme_codes = exit_codes((ROOT / README).read_text(encoding="utf-8"), r"^\| (\d+) \| ([^|]*?) \|")
    reference_codes = exit_codes((ROOT / REFERENCE).read_text(encoding="utf-8"), r"^- `(\d+)`: (.*)$")
    if not reference_codes or readme_codes != reference_codes:
        problems.append("%s's exit codes are not those of %s's Exit status: %s, %s"
                        % (README, REFERENCE, sorted(readme_codes.items()), sorted(reference_codes.items())))

    problems += link_problems(documents)
    # A script compares a message as it is printed: each conversion of the
    # code's format stands for whatever text it gave (Unexpected <name>).
    printed = [re.compile("".join(".*" if part == "%" else re.escape(part)
                                  for part in re.split("(%)", format)))
               for format in code]
    for message, where in sorted(script_messages().items()):
        if message not in code and not any(pattern.fullmatch(message) for pattern in printed):
            problems.append("%s compares `%s`, which the code does not print" % (where, message))
    if manual and shutil.which("man"):
        render = subprocess.run(["man", "--warnings", "-l", str(MANUAL)], capture_output=True,
                                env={"PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8", "MANWIDTH": "80"})
        if render.returncode or render.stderr:
            problems.append("%s: man --warnings: %s" % (MANUAL, render.stderr.decode(errors="replace").strip()))
    elif manual:
        print("note: no man here, so the manual page's groff warnings are not checked")

    for problem in problems:
        print("FAIL: " + problem)
    print("%d messages in the code, %d Markdown files; %d problems" % (len(code), len(documents), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
