#!/usr/bin/env python3
"""Lists the names of one scope that differ only in the case of their first
letter (GetCar beside getCar), from universal-ctags' index of src/.

By default only pairs of two functions or data members are listed; --types
adds the pairs of a type and a function or member (struct Cookie beside the
function cookie). Exits 1 with --check when it lists any.
"""
import collections
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
VALUES = {"function", "prototype", "member", "variable", "enumerator"}
TYPES = {"class", "struct", "typedef", "enum", "alias", "union"}


def main():
    with_types = "--types" in sys.argv
    out = subprocess.run(["ctags", "-R", "--languages=C++", "--kinds-C++=+p", "--fields=+nKZ", "--extras=-q", "-f",
                          "-", "src"], cwd=ROOT, capture_output=True, text=True, check=True).stdout
    scopes = collections.defaultdict(lambda: collections.defaultdict(set))
    for line in out.splitlines():
        parts = line.split("\t")
        if len(parts) < 4:
            continue
        name, path, kind = parts[0], parts[1], parts[3]
        if kind not in VALUES | TYPES or not name[:1].isalpha():
            continue
        fields = dict(p.split(":", 1) for p in parts[4:] if ":" in p)
        scope = fields.get("scope", "")
        scope = scope.split(":", 1)[1] if ":" in scope else scope
        if "__anon" in scope:  # an unnamed namespace is a scope of its file
            scope = path + ":" + scope
        key = name[0].lower() + name[1:]
        scopes[scope][key].add((name, "type" if kind in TYPES else "value", path, fields.get("line", "")))

    found = 0
    for scope in sorted(scopes):
        for _, hits in sorted(scopes[scope].items()):
            names = {n for n, _, _, _ in hits}
            if len(names) < 2:
                continue
            kinds = {k for _, k, _, _ in hits}
            if kinds != {"value"} and not with_types:
                continue
            found += 1
            print(f"{scope or '(global)'}: " + ", ".join(f"{n} ({p}:{l})" for n, _, p, l in sorted(hits)))
    return 1 if found and "--check" in sys.argv else 0


if __name__ == "__main__":
    sys.exit(main())
