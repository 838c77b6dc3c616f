#!/usr/bin/env python3
"""Fails on names a unit test file leaves where the next file of its batch would see them.

The sanitizer build compiles the files of each library's tests/ folder in batches, several to
one translation unit (TZN_UNITY_TESTS). Each file's own names therefore live in a namespace of
the file's own: `<lib>_<stem>` at the top (a stem not ending in `_test` gets it appended), or
`<any namespace>::<stem>` to keep the product's names in reach of unqualified lookup. At the
top level of a file this allows, besides preprocessor lines:
- namespaces whose last part is the file's own name, or whose first part is `std`, `testing`
  or `fmt` (specialisations must go there);
- in another namespace, only `PrintTo` and `operator<<`/`==`/`!=`, which gtest and argument
  dependent lookup look for beside the product's type;
- `template <>` specialisations of `std::` or `fmt::` templates.
A macro the file defines is undefined again before its end.

Prints one line per offence (file, line, what it is) and exits 1 when there is one.
"""
import os
import re
import sys
from concurrent.futures import ProcessPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SRC = os.path.join(ROOT, "src")
KEEP = {"std", "testing", "fmt"}
ADL_ONLY = re.compile(r"(inline\s+)?(static\s+)?[\w:&<>\s*]*?\b(PrintTo|operator\s*(<<|==|!=))\s*\(")
SPECIALISATION = re.compile(r"template\s*<\s*>\s*(struct|class)\s+(::)?(std|fmt)::")


def blank_out(text):
    """The text with comments and literals turned to spaces (newlines kept)."""
    out = list(text)
    i, n = 0, len(text)

    def blank(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        prev = text[i - 1] if i else " "
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            blank(i, j)
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            blank(i, j)
            i = j
        elif re.match(r'(u8|u|U|L)?R"', text[i:i + 4]) and not (prev.isalnum() or prev == "_"):
            q = text.index('"', i)
            p = text.index("(", q)
            end = text.find(")" + text[q + 1:p] + '"', p)
            j = end + (p - q) + 1
            blank(q + 1, j - 1)
            i = j
        elif c == '"' or (c == "'" and not re.search(r"(\b0[xXbB][0-9A-Fa-f']*|\b[0-9][0-9']*)$", text[max(0, i - 40):i])):
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            blank(i + 1, j)
            i = j + 1
        else:
            i += 1
    return "".join(out)


def without_directives(clean):
    """Preprocessor lines (with their continuations) turned to spaces."""
    lines = clean.split("\n")
    inside = False
    for k, line in enumerate(lines):
        if inside or line.lstrip().startswith("#"):
            inside = line.endswith("\\")
            lines[k] = " " * len(line)
    return "\n".join(lines)


def top_items(code, start=0, stop=None):
    """(kind, begin, end, name) of each item at brace depth zero of code[start:stop]: a
    namespace block ("ns", name "" when anonymous) or other code ("code")."""
    stop = len(code) if stop is None else stop
    ns = re.compile(r"(inline\s+)?namespace\s*([A-Za-z_][\w:]*)?\s*\{")
    items = []
    i = start
    while i < stop:
        while i < stop and code[i].isspace():
            i += 1
        if i >= stop:
            break
        m = ns.match(code, i)
        if m:
            j, depth = m.end(), 1
            while j < stop and depth:
                depth += {"{": 1, "}": -1}.get(code[j], 0)
                j += 1
            items.append(("ns", i, j, m.group(2) or "", m.end()))
            i = j
            continue
        j, depth, paren = i, 0, 0
        while j < stop:
            ch = code[j]
            if ch == "{":
                depth += 1
            elif ch == "}":
                depth -= 1
                if depth == 0 and paren == 0:
                    j += 1
                    if re.match(r"\s*;", code[j:j + 50]):
                        j = code.index(";", j) + 1
                    break
            elif ch in "()":
                paren += 1 if ch == "(" else -1
            elif ch == ";" and depth == 0 and paren == 0:
                j += 1
                break
            j += 1
        items.append(("code", i, j, "", j))
        i = j
    return items


def own_name(stem):
    return stem if stem.endswith("_test") else stem + "_test"


def check(path):
    text = open(path, encoding="utf-8").read()
    rel = os.path.relpath(path, SRC)
    lib = rel.split(os.sep)[0]
    own = own_name(os.path.splitext(os.path.basename(path))[0])
    clean = blank_out(text)
    code = without_directives(clean)
    problems = []

    def line_of(pos):
        return text.count("\n", 0, pos) + 1

    for kind, begin, end, name, body in top_items(code):
        snippet = " ".join(code[begin:code.find("\n", begin)].split())[:60]
        if kind == "code":
            if not SPECIALISATION.match(code, begin):
                problems.append((line_of(begin), f"file-scope code outside the file's namespace: {snippet}"))
            continue
        parts = name.split("::")
        if not name:
            problems.append((line_of(begin), "anonymous namespace at file scope"))
        elif parts[-1] == own or name == f"{lib}_{own}" or parts[0] in KEEP:
            continue
        else:
            for _, b, _, _, _ in top_items(code, body, end - 1):
                if not ADL_ONLY.match(code, b):
                    problems.append((line_of(b), f"names in namespace {name}, not {name}::{own}: "
                                     + " ".join(code[b:code.find("\n", b)].split())[:60]))
                    break
    for m in re.finditer(r"(?m)^\s*#\s*define\s+([A-Za-z_]\w*)", clean):
        if not re.search(r"(?m)^\s*#\s*undef\s+" + m.group(1) + r"\b", clean[m.end():]):
            problems.append((line_of(m.start()), f"macro {m.group(1)} is not undefined at the end"))
    return [f"{os.path.relpath(path, ROOT)}:{line}: {what}" for line, what in problems]


def test_sources():
    for lib in sorted(os.listdir(SRC)):
        tests = os.path.join(SRC, lib, "tests")
        for folder, _, files in sorted(os.walk(tests)):
            for f in sorted(files):
                if f.endswith(".cpp"):
                    yield os.path.join(folder, f)


def main():
    paths = [os.path.abspath(p) for p in sys.argv[1:]] or list(test_sources())
    # One file a task on the processors this run may use: a scan of every test file alone took
    # most of ten seconds of each `make test`.
    # A system without the semaphores a process pool needs scans them one after another.
    try:
        with ProcessPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
            found = list(pool.map(check, paths, chunksize=8))
    except (OSError, NotImplementedError):
        found = [check(path) for path in paths]
    problems = [p for each in found for p in each]
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} names would reach the other test files of a batch "
              "(scripts/check_test_namespaces.py says where they belong)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
