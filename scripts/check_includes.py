#!/usr/bin/env python3
"""Fails on includes that break the layering of src/.

Each include is taken for the file the compiler reads: a quoted name is looked for beside the
including file and then from src/, a bracketed one from src/ alone; a name found in neither is
a system, third-party or generated header and is left alone. So "../pause/pause.hpp" counts as
the full name it stands for. Read so from every source file:
- a library includes only libraries before it in the order of TZN_LIBRARIES in the top
  CMakeLists.txt; the programs (server, client, updater) include no other program, and the
  server includes none of the client-side libraries;
- within one library no folder includes a folder that includes it back, directly or through
  other folders of the library. A folder is a first-level folder of the library with
  everything below it (`metrics/report/` belongs to `metrics/`); the files at the library's
  top are one more folder. The same holds one level down, within each first-level folder: its
  second-level folders (with everything below them) and the files at its top;
- what builds into a library or program includes nothing from the folders that build only into
  test programs (tests/, gpu_tests/, x11_tests/, bench/, fuzz/); test support (testing/) may.

A further rule keeps the plugin tables (PLUGIN_TABLES) tables: beside its own header, such a
file includes only headers that declare a plugin. And the client's top holds main.cpp and no
header: main.cpp includes every feature, so a header beside it is a feature without a folder.

Prints one line per offending include (file, line, what it breaks) and exits 1 when there is one.
"""
import os
import re
import sys
from collections import defaultdict

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SRC = os.path.join(ROOT, "src")
PROGRAMS = {"server", "client", "updater"}
CLIENT_SIDE = {"renderer", "ui_toolkit", "audio"}
# Build-time programs may use any library; nothing includes them.
ANY_LIBRARY = {"tools"}
SOURCE_SUFFIXES = (".hpp", ".cpp", ".h", ".c", ".inl", ".inc", ".cpp.in")
HEADER_SUFFIXES = (".hpp", ".h", ".inl")
# Folders whose files build only into test programs, never into a library or program.
TEST_FOLDERS = {"tests", "gpu_tests", "x11_tests", "bench", "fuzz"}
# Test support, which test programs (and the load tool) share: it may include test code.
TEST_SUPPORT = "testing"
# Libraries whose top holds no header.
NO_TOP_HEADERS = {"client"}
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
# A file that assembles an app from plugins, with the header of its own plugin.
PLUGIN_TABLES = {"server/app.cpp": "server/app.hpp"}
PLUGIN_DECLARATION = re.compile(r"^\s*struct\s+\w+Plugin\s*\{", re.M)


def library_order():
    text = open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8").read()
    match = re.search(r"set\(TZN_LIBRARIES([^)]*)\)", text)
    if not match:
        sys.exit("check_includes: no TZN_LIBRARIES list in CMakeLists.txt")
    return match.group(1).split()


def sources():
    for folder, _, files in os.walk(SRC):
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(folder, name), SRC).replace(os.sep, "/")


def includes_of(path):
    with open(os.path.join(SRC, path), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            quoted = m.group(1) is not None
            name = m.group(1) if quoted else m.group(2)
            target = resolve(path, name, quoted)
            if target:
                written = f'"{name}"' if quoted else f"<{name}>"
                yield number, target, target if written == f'"{target}"' else f"{target}, written {written}"


def resolve(path, name, quoted):
    """The file below src/ that the compiler takes for an include of `name` in `path`, or None
    for a header from elsewhere (the system, a third party, the build's generated files). As the
    compiler does, a quoted name is looked for beside the including file first, then from src/;
    a bracketed one from src/ alone."""
    bases = [os.path.dirname(path)] if quoted else []
    for base in bases + [""]:
        candidate = os.path.normpath(os.path.join(SRC, base, name))
        rel = os.path.relpath(candidate, SRC).replace(os.sep, "/")
        if not rel.startswith("../") and os.path.isfile(candidate):
            return rel
    return None


def library_fault(order, lib, target):
    """Why a file of `lib` may not include library `target`, or None."""
    if target == lib or lib in ANY_LIBRARY:
        return None
    if target in ANY_LIBRARY:
        return f"{lib} includes {target}, which nothing includes"
    if target not in order or lib not in order:
        return None
    # The client runs the updater's thread and links its library (which depends only on base and
    # platform); the updater never includes the client.
    if lib == "client" and target == "updater":
        return None
    if target in PROGRAMS:
        return f"{lib} includes the program {target}"
    if lib == "server" and target in CLIENT_SIDE:
        return f"the server includes the client-side library {target}"
    if lib not in PROGRAMS and order.index(target) > order.index(lib):
        return f"{lib} includes {target}, which comes after it in the library order"
    return None


def plugin_table_faults():
    faults = []
    for table, own in sorted(PLUGIN_TABLES.items()):
        for number, target, shown in includes_of(table):
            if target == own:
                continue
            text = open(os.path.join(SRC, target), encoding="utf-8").read()
            if not PLUGIN_DECLARATION.search(text):
                faults.append(f"{table}:{number}: the plugin table includes {shown}, which declares no plugin")
    return faults


def in_test_folder(path, also=()):
    return any(part in TEST_FOLDERS or part in also for part in path.split("/")[:-1])


def top_header_fault(path):
    parts = path.split("/")
    if len(parts) == 2 and parts[0] in NO_TOP_HEADERS and path.endswith(HEADER_SUFFIXES):
        return f"{path}: a header at the top of {parts[0]}/, which holds main.cpp alone: give it a folder"
    return None


def folder_of(path):
    """`lib/sub/` for a file anywhere below lib/sub/, `lib/` for a file at the library's top."""
    parts = path.split("/")
    return "/".join(parts[:2]) if len(parts) > 2 else parts[0]


def subfolder_of(path):
    """`lib/sub/deeper/` for a file anywhere below it, `lib/sub/` for a file at lib/sub/'s top;
    None for a file at the library's top."""
    parts = path.split("/")
    if len(parts) < 3:
        return None
    return "/".join(parts[:3]) if len(parts) > 3 else "/".join(parts[:2])


def cycles(edges):
    """Strongly connected components of more than one folder (Tarjan, iterative)."""
    index, low, on_stack, stack, out = {}, {}, set(), [], []
    counter = 0
    nodes = sorted(set(edges) | {t for ts in edges.values() for t in ts})
    for root in nodes:
        if root in index:
            continue
        work = [(root, iter(sorted(edges.get(root, ()))))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, it = work[-1]
            advanced = False
            for succ in it:
                if succ not in index:
                    index[succ] = low[succ] = counter
                    counter += 1
                    stack.append(succ)
                    on_stack.add(succ)
                    work.append((succ, iter(sorted(edges.get(succ, ())))))
                    advanced = True
                    break
                if succ in on_stack:
                    low[node] = min(low[node], index[succ])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    out.append(sorted(component))
    return out


def main():
    order = library_order()
    faults = []
    # Per library, then per first-level folder: folder -> folder -> the includes that make the edge.
    folder_edges = defaultdict(lambda: defaultdict(lambda: defaultdict(list)))
    for path in sources():
        lib = path.split("/", 1)[0]
        fault = top_header_fault(path)
        if fault:
            faults.append(fault)
        for number, target, shown in includes_of(path):
            target_lib = target.split("/", 1)[0]
            fault = library_fault(order, lib, target_lib)
            if not fault and in_test_folder(target) and not in_test_folder(path, {TEST_SUPPORT}):
                fault = "code of a library or program includes test code"
            if fault:
                faults.append(f"{path}:{number}: {fault} ({shown})")
                continue
            if target_lib != lib:
                continue
            src_folder, dst_folder = folder_of(path), folder_of(target)
            if src_folder != dst_folder:
                folder_edges[lib][src_folder][dst_folder].append(f"{path}:{number}: includes {shown}")
            elif src_folder != lib:
                src_sub, dst_sub = subfolder_of(path), subfolder_of(target)
                if src_sub != dst_sub:
                    folder_edges[src_folder][src_sub][dst_sub].append(f"{path}:{number}: includes {shown}")
    faults.extend(plugin_table_faults())
    for scope in sorted(folder_edges):
        edges = folder_edges[scope]
        for component in cycles(edges):
            members = set(component)
            names = ", ".join(f"{c}/" for c in component)
            faults.append(f"{scope}: folders that include each other: {names}")
            for a in component:
                for b, where in sorted(edges[a].items()):
                    if b in members:
                        faults.extend(f"  {w}" for w in where)
    for line in faults:
        print(line)
    if faults:
        print(f"check_includes: {sum(1 for f in faults if not f.startswith('  '))} fault(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
