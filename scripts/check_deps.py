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
"""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SRC = os.path.join(ROOT, "src")
HEADER_EXT = (".hpp", ".h")
SOURCE_EXT = (".cpp", ".cc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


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


def main():
    libs = read_libraries()
    problems = check(libs)
    for _, text in problems:
        print(text)
    if problems:
        names = sorted({l.name for l, _ in problems})
        print(f"check_deps: {len(names)} of {len(libs)} libraries include modules they do not list: "
              f"{', '.join(names)}; list them in the library's movantra_library call (its CMakeLists.txt)")
        return 1
    print(f"check_deps: {len(libs)} libraries include only what their deps allow")
    return 0


if __name__ == "__main__":
    sys.exit(main())
