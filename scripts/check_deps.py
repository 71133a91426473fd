#!/usr/bin/env python3
"""Fails when a library's files include a module its DEPS do not allow.

Each movantra_library(<name> SOURCES ... PUBLIC ... PRIVATE ... DEPS ...) in
src/**/CMakeLists.txt is a library; DEPS is the same as PUBLIC. A library's
files are its folder's sources and headers (a folder with two libraries
gives each the files its SOURCES name, with the headers of the same name;
the rest go to the library named after the folder). A quoted include
"<folder>/..." or "features/<folder>/..." names the module of that file.

The rule: a library lists every module it includes itself.
- a header may include its own library and the library's PUBLIC deps;
- a source may include its own library and its PUBLIC and PRIVATE deps.
What a dep's PUBLIC deps bring along links, but does not count: a module
one includes is listed, so that taking a dep away from another library does
not quietly take it away from this one.
Third-party packages (fmt::fmt, PkgConfig::...) are not checked here.

The layering, over the deps the libraries list (PUBLIC and PRIVATE):
- no cycle: a library that reaches itself through its deps fails, with the
  cycle named (movantra_ledger -> movantra_journal -> movantra_ledger);
- the features in the map's order (FEATURES, docs/DEVELOPING.md "Map"): a
  feature lists only features before it, and a frame or domain library
  (anything outside src/features but src/app, which assembles the program)
  lists no feature. FEATURES and the map's list of features are one list:
  a feature folder missing from it, or a map that orders them otherwise,
  fails.
"""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SRC = os.path.join(ROOT, "src")
HEADER_EXT = (".hpp", ".h")
SOURCE_EXT = (".cpp", ".cc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
MAP = os.path.join(ROOT, "docs", "DEVELOPING.md")
# The features lowest first, as the map lists them: each may depend on the
# ones before it only.
FEATURES = [
    "ledger", "carcharts", "achievements", "refdata", "journal", "trips", "tax", "vehicles", "estimator",
    "intake", "documents", "maintenance", "regscan", "dbbackup", "privacy", "reports", "cardetail",
    "assistant", "cockpit", "insight", "settingspage", "showcase", "sharecards", "publicapi", "story",
    "listing", "frame",
]
# The library that assembles the program and may list every feature.
ASSEMBLY = "movantra_app"


class Library:
    def __init__(self, name, folder):
        self.name = name  # movantra_<name>
        self.folder = folder  # relative to src/, e.g. "features/ledger"
        self.sources = None  # explicit file names, or None for a glob
        self.public = []
        self.private = []
        self.files = []


def cmake_calls(text, command):
    """The argument lists of each call of command in a CMake file."""
    text = re.sub(r"#[^\n]*", "", text)
    for m in re.finditer(r"\b" + command + r"\s*\(", text):
        depth, i = 1, m.end()
        while depth and i < len(text):
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        yield text[m.end():i - 1].split()


def read_libraries():
    libs = []
    for dirpath, _, filenames in os.walk(SRC):
        if "CMakeLists.txt" not in filenames:
            continue
        folder = os.path.relpath(dirpath, SRC)
        with open(os.path.join(dirpath, "CMakeLists.txt"), encoding="utf-8") as f:
            text = f.read()
        for args in cmake_calls(text, "movantra_library"):
            lib = Library("movantra_" + args[0], folder)
            key, explicit = None, []
            for a in args[1:]:
                if a in ("SOURCES", "DEPS", "PUBLIC", "PRIVATE"):
                    key = a
                elif key == "SOURCES":
                    if "${" not in a:
                        explicit.append(os.path.basename(a))
                    elif a.startswith("${_") and a.endswith("_sources}"):
                        explicit = None  # a glob of the folder
                elif key in ("DEPS", "PUBLIC"):
                    lib.public.append(a)
                elif key == "PRIVATE":
                    lib.private.append(a)
            lib.sources = explicit
            libs.append(lib)
    return libs


def assign_files(libs):
    by_folder = {}
    for lib in libs:
        by_folder.setdefault(lib.folder, []).append(lib)
    owner = {}  # path relative to src/ -> library
    for folder, group in by_folder.items():
        base = os.path.join(SRC, folder)
        files = []
        recursive = any(l.sources is None for l in group)
        for dirpath, dirnames, filenames in os.walk(base):
            rel = os.path.relpath(dirpath, SRC)
            if rel != folder and (not recursive or os.path.exists(os.path.join(dirpath, "CMakeLists.txt"))):
                dirnames[:] = []
                continue
            files += [os.path.join(rel, n) for n in filenames if n.endswith(HEADER_EXT + SOURCE_EXT)]
        main = next((l for l in group if l.name == "movantra_" + os.path.basename(folder)), group[0])
        for path in files:
            stem = os.path.splitext(os.path.basename(path))[0]
            lib = next((l for l in group if l.sources and any(os.path.splitext(s)[0] == stem for s in l.sources)),
                       main)
            lib.files.append(path)
            owner[path] = lib
    return owner


def module_of(include, owner):
    """The library whose file a quoted include names, or None for a file
    outside src/ (a path relative to the including file)."""
    return owner.get(os.path.normpath(include))


def check(libs):
    owner = assign_files(libs)
    problems = []
    for lib in sorted(libs, key=lambda l: l.name):
        for_headers = set(lib.public) | {lib.name}
        for_sources = for_headers | set(lib.private)
        for path in sorted(lib.files):
            with open(os.path.join(SRC, path), encoding="utf-8") as f:
                text = f.read()
            header = path.endswith(HEADER_EXT)
            allowed = for_headers if header else for_sources
            for m in INCLUDE.finditer(text):
                inc = m.group(1)
                target = module_of(inc, owner)
                if target is None:
                    # A file next to the includer ("rows.hpp"), or not in src/.
                    target = module_of(os.path.join(os.path.dirname(path), inc), owner)
                if target is None or target.name in allowed:
                    continue
                line = text.count("\n", 0, m.start()) + 1
                if not header:
                    why = f"which {lib.name} lists in neither PUBLIC (DEPS) nor PRIVATE"
                elif target.name in for_sources:
                    why = f"which {lib.name} lists as PRIVATE only: a header includes it, so it belongs in PUBLIC (DEPS)"
                else:
                    why = f"which {lib.name} does not list in PUBLIC (DEPS), as a header including it needs"
                problems.append((lib, f"src/{path}:{line}: includes \"{inc}\" of {target.name}, {why}"))
    return problems


def map_features():
    """The features in the order of the map's list (docs/DEVELOPING.md, the
    "- `name`:" items after "Features (`src/features/`)" up to the next
    paragraph that is no item), or None without that list."""
    if not os.path.exists(MAP):
        return None
    with open(MAP, encoding="utf-8") as f:
        text = f.read()
    start = text.find("Features (`src/features/`)")
    if start < 0:
        return None
    names = []
    for line in text[start:].splitlines()[1:]:
        m = re.match(r"- `([a-z0-9_]+)`:", line)
        if m:
            names.append(m.group(1))
        elif line.startswith("- `src/") or (line and not line.startswith((" ", "-"))):
            break
    return names


def find_cycles(libs):
    """Each cycle among the movantra libraries' deps, once, as the list of
    its libraries from its smallest name round to it again."""
    graph = {l.name: sorted({d for d in l.public + l.private if d.startswith("movantra_")}) for l in libs}
    cycles, seen = [], set()
    state = {}  # name -> 1 on the path, 2 done
    path = []

    def visit(n):
        state[n] = 1
        path.append(n)
        for d in graph.get(n, []):
            if state.get(d) == 1:
                cycle = path[path.index(d):]
                i = cycle.index(min(cycle))
                cycle = cycle[i:] + cycle[:i]
                if tuple(cycle) not in seen:
                    seen.add(tuple(cycle))
                    cycles.append(cycle + [cycle[0]])
            elif d in graph and not state.get(d):
                visit(d)
        path.pop()
        state[n] = 2

    for n in sorted(graph):
        if not state.get(n):
            visit(n)
    return cycles


def check_layers(libs):
    """The order and cycle problems, as texts."""
    problems = []
    for cycle in find_cycles(libs):
        problems.append(f"cycle: {' -> '.join(cycle)}: a library may not reach itself through its deps")
    rank = {"movantra_" + f: i for i, f in enumerate(FEATURES)}
    folders = sorted(d for d in os.listdir(os.path.join(SRC, "features"))
                     if os.path.exists(os.path.join(SRC, "features", d, "CMakeLists.txt")))
    for d in folders:
        if d not in FEATURES:
            problems.append(f"src/features/{d}: a feature not in FEATURES (scripts/check_deps.py); "
                            "give it its place in the map's order there and in docs/DEVELOPING.md")
    for f in FEATURES:
        if f not in folders:
            problems.append(f"FEATURES names \"{f}\", which has no folder src/features/{f} with a CMakeLists.txt")
    listed = map_features()
    if listed is not None and listed != FEATURES:
        problems.append("docs/DEVELOPING.md (\"Map\") lists the features as " + ", ".join(listed) +
                        "; scripts/check_deps.py's FEATURES as " + ", ".join(FEATURES) + ": make them one order")
    for lib in sorted(libs, key=lambda l: l.name):
        deps = [d for d in dict.fromkeys(lib.public + lib.private) if d in rank]
        if lib.name == ASSEMBLY or (lib.folder.startswith("features/") and lib.name not in rank):
            continue  # the program, or a feature without its place (named above)
        if lib.name not in rank:
            for d in deps:
                problems.append(f"{lib.name} (src/{lib.folder}) lists the feature {d}: frame and domain "
                                "modules depend on no feature")
            continue
        for d in deps:
            if rank[d] >= rank[lib.name]:
                problems.append(f"{lib.name} lists {d}, which comes {'at' if d == lib.name else 'after'} it in "
                                f"the map's order of features: a feature depends only on the ones before it")
    return problems


def main():
    libs = read_libraries()
    problems = check(libs)
    for _, text in problems:
        print(text)
    layers = check_layers(libs)
    for text in layers:
        print(text)
    failed = False
    if problems:
        names = sorted({l.name for l, _ in problems})
        print(f"check_deps: {len(names)} of {len(libs)} libraries include modules they do not list: "
              f"{', '.join(names)}; list them in the library's movantra_library call (its CMakeLists.txt)")
        failed = True
    if layers:
        print(f"check_deps: {len(layers)} problem(s) of the layering (cycles, the map's order of features)")
        failed = True
    if failed:
        return 1
    print(f"check_deps: {len(libs)} libraries include only what their deps allow, without a cycle, "
          f"the {len(FEATURES)} features in the map's order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
