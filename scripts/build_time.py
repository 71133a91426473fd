#!/usr/bin/env python3
"""Sums the compile and link time of a build from its .ninja_log.

  python3 scripts/build_time.py build/test [--top 15]

Prints the core-minutes of the last build in the log (the sum of its steps'
durations; a step with several outputs counts once), split into compiling,
linking and the rest, and the slowest steps. Measure a fresh build: ninja
logs only the steps it ran.
"""

import argparse
import os
import sys


def steps(build_dir):
    """(seconds, output) of each step in the log: the latest entry of each
    output, a step with several outputs once."""
    path = os.path.join(build_dir, ".ninja_log")
    latest = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if line.startswith("#") or len(fields) != 5:
                continue
            start, end, _mtime, output, cmdhash = fields
            latest[output] = (int(start), int(end), cmdhash)
    step = {}
    for output, key in latest.items():
        step.setdefault(key, output)
    return [((end - start) / 1000.0, out) for (start, end, _h), out in step.items()]


def kind(output):
    if output.endswith((".o", ".gch")):
        return "compile"
    if output.endswith(".a") or "/" not in output or os.path.basename(output).startswith(("test_", "movantra", "e2e_")):
        return "link"
    return "other"


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("build_dir")
    p.add_argument("--top", type=int, default=15)
    opts = p.parse_args()
    s = steps(opts.build_dir)
    total = sum(d for d, _ in s)
    by = {}
    for d, out in s:
        by.setdefault(kind(out), []).append(d)
    print(f"{len(s)} steps, {total / 60:.1f} core-minutes")
    for k in ("compile", "link", "other"):
        v = by.get(k, [])
        print(f"  {k}: {len(v)} steps, {sum(v) / 60:.1f} core-minutes")
    for d, out in sorted(s, reverse=True)[:opts.top]:
        print(f"  {d:6.1f} s  {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
