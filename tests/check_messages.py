#!/usr/bin/env python3
"""Holds the documents to the messages that the code can print.

Gathers every warning and error from src/: the calls of the message module
(warn, report_error, report_system_error, die, die_system) with their literal
formats, and the calls that build a message from a literal argument
(die_not_found, find_or_die, markup_end_or_die, expect_prefix,
report_path_error), each literal argument its own message. Then it fails when
the README's Messages or Exit codes section, or the manual page, lacks one of
them, or lists a message that the code no longer has; and when a test script
compares a message word for word that the code no longer has.

A format's conversions (%s, %u, PRIu64 ...) stand for the documents'
placeholders: <path>, <name>, <offset>, <bytes>, <system code>, <text> and
ELEMENT in the README, and the italic words of the manual page. A conversion
whose argument is a named constant (max_directory_depth) is its value.

  python3 tests/check_messages.py [ROOT]
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
README = ROOT / "README.md"
MANUAL = ROOT / "doc" / "ostrel.1.in"

# function: (prefix, index of the format argument)
FORMAT_CALLS = {
    "warn": ("Warning: ", 0),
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

CONVERSION = re.compile(r"%[-+ #0]*\d*(?:\.\d+|\.\*)?(?:hh|h|ll|l|z|j|t|L)?[diouxXcsSp]")
README_PLACEHOLDER = re.compile(r"<(?:path|name|offset|bytes|system code|text)>|ELEMENT")


def without_comments(code):
    """The C++ text with its comments blanked, string and character literals kept."""
    out, i = [], 0
    while i < len(code):
        if code.startswith("//", i):
            i = code.find("\n", i)
            i = len(code) if i < 0 else i
        elif code.startswith("/*", i):
            i = code.index("*/", i) + 2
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


def literal(argument):
    """The string that an argument of adjacent literals (and the <cinttypes>
    macros) spells, or None when it is no literal."""
    text, rest = "", argument
    while rest:
        string = re.match(r'"((?:[^"\\]|\\.)*)"\s*', rest)
        macro = re.match(r"PRI([diux])64\s*", rest)
        if string:
            text += bytes(string.group(1), "utf-8").decode("unicode_escape")
            rest = rest[string.end() :]
        elif macro:
            text += "ll" + macro.group(1)
            rest = rest[macro.end() :]
        else:
            return None
    return text


def constants(sources):
    """Named integer constants of the sources, for conversions that print one."""
    found = {}
    for code in sources.values():
        for name, value in re.findall(r"const\s+int\s+(\w+)\s*=\s*(\d+)\s*;", code):
            found[name] = value
    return found


def normalised(message, arguments=(), known=None):
    """The message with each conversion made '%', or the constant it prints."""
    known = known or {}
    values = iter(arguments)

    def replace(match):
        value = next(values, None)
        return known.get(value, "%")

    return CONVERSION.sub(replace, message)


def code_messages():
    """{normalised message: first place it is printed}"""
    sources = {
        path: without_comments(path.read_text(encoding="utf-8"))
        for path in sorted((ROOT / "src").rglob("*"))
        if path.suffix in (".cpp", ".h")
    }
    known = constants(sources)
    names = "|".join(list(FORMAT_CALLS) + list(LITERAL_CALLS))
    messages = {}
    for path, code in sources.items():
        for match in re.finditer(r"\b(%s)\s*\(" % names, code):
            function = match.group(1)
            arguments = call_arguments(code, match.end() - 1)
            where = "%s:%d" % (path.relative_to(ROOT), code.count("\n", 0, match.start()) + 1)
            if function in FORMAT_CALLS:
                prefix, index = FORMAT_CALLS[function]
                text = literal(arguments[index]) if index < len(arguments) else None
                if text is None or prefix + text in TEMPLATES:
                    continue  # a declaration, or the body of a literal call
                message = normalised(prefix + text, arguments[index + 1 :], known)
            else:
                template, index = LITERAL_CALLS[function]
                text = literal(arguments[index]) if index < len(arguments) else None
                if text is None:
                    continue  # a declaration, or a call that forwards its argument
                message = normalised(template.replace("{}", text.replace("%", "%%")))
                message = message.replace("%%", "%")
            messages.setdefault(message, where)
    return messages


def readme_messages():
    """The messages that the README's Messages and Exit codes sections list."""
    text = README.read_text(encoding="utf-8")
    sections = re.findall(r"^### Messages\n(.*?)(?=^#{1,3} )", text, re.S | re.M)
    sections += re.findall(r"^## Exit codes\n(.*?)(?=^## )", text, re.S | re.M)
    listed = set()
    for section in sections:
        for span in re.findall(r"`([^`\n]+)`", section):
            if span.startswith(("Warning: ", "Error")):
                listed.add(README_PLACEHOLDER.sub("%", span))
    return listed


def troff_arguments(text):
    """A macro line's arguments: words, or "quoted" ones in which "" is a quote."""
    arguments = []
    for quoted, plain in re.findall(r'"((?:[^"]|"")*)"?|(\S+)', text):
        arguments.append(quoted.replace('""', '"') if quoted or not plain else plain)
    return arguments


def troff_text(word):
    for escape, plain in (("\\-", "-"), ("\\e", "\\"), ("\\%", ""), ("\\&", "")):
        word = word.replace(escape, plain)
    return word


def manual_messages():
    """The messages that the manual page sets in bold (and italic)."""
    listed = set()
    for line in MANUAL.read_text(encoding="utf-8").splitlines():
        macro = re.match(r"\.(B|BI|IB|BR|RB) (.*)", line)
        if not macro:
            continue
        kind, words = macro.group(1), troff_arguments(macro.group(2))
        if kind == "B":
            parts = [" ".join(words)]
        else:
            # Alternating fonts: italic words are placeholders, roman ones
            # the punctuation around a message.
            parts = []
            for index, word in enumerate(words):
                font = kind[index % 2]
                if font == "I":
                    word = re.sub(r"\S+", "%", word)  # "name " keeps its space
                parts.append(word if font in "BI" else "")
        text = troff_text("".join(parts))
        if text.startswith(("Warning: ", "Error")):
            listed.add(text)
    return listed


def script_messages():
    """Messages that test scripts compare word for word: {message: place}"""
    found = {}
    for path in sorted((ROOT / "tests").rglob("*.sh")):
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            if line.lstrip().startswith("#"):
                continue
            for quoted in re.findall(r"[\"']((?:Error|Warning:)[^\"'\\]*)", line):
                message = re.sub(r"\$\{?\w+\}?|%s", "%", quoted)
                found.setdefault(message, "%s:%d" % (path.relative_to(ROOT), number))
    return found


def main():
    code = code_messages()
    problems = []
    for document, listed in (("README.md", readme_messages()), ("doc/ostrel.1.in", manual_messages())):
        for message, where in sorted(code.items()):
            if message not in listed:
                problems.append("%s lacks %r (printed at %s)" % (document, message, where))
        for message in sorted(listed - code.keys()):
            problems.append("%s lists %r, which the code does not print" % (document, message))
    for message, where in sorted(script_messages().items()):
        if message not in code:
            problems.append("%s compares %r, which the code does not print" % (where, message))
    for problem in problems:
        print("FAIL: " + problem)
    print("%d messages in the code; %d problems" % (len(code), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
