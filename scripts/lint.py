#!/usr/bin/env python3
"""The checks of a change's sources, run by scripts/checks.sh.

  lint.py configure            configures build/lint (nothing of it is built)
  lint.py base                 the commit a change is compared with
  lint.py changed              the files a change touches, one a line
  lint.py tidy [--all] [path]  clang-tidy-19 on the changed lines of the
                               changed sources (--all: every source, all lines)
  lint.py syntax [path...]     each changed source (or each source under the
                               paths) compiled alone with -fsyntax-only

The compile commands come from build/lint/compile_commands.json (a build
directory configured with CMAKE_EXPORT_COMPILE_COMMANDS=ON and
MOVANTRA_UNITY=OFF; scripts/checks.sh configures it). The change is what lies
between the commit named in .ci/landed (the last landed commit) and the
working tree; a clone without that commit compares with HEAD~1.
"""

import argparse
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LINT_DIR = os.path.join(ROOT, "build", "lint")
SOURCE_EXTENSIONS = (".cpp", ".cc")
CHECKED_DIRS = ("src/", "tests/", "bench/", "tools/")


def git(*args, check=True):
    r = subprocess.run(["git", *args], cwd=ROOT, capture_output=True, text=True)
    if check and r.returncode != 0:
        sys.exit(f"lint: git {' '.join(args)} failed: {r.stderr.strip()}")
    return r


def is_commit(rev):
    return bool(rev) and git("cat-file", "-e", f"{rev}^{{commit}}", check=False).returncode == 0


def base_commit():
    """The commit the change is compared with, or None where the clone has no
    earlier commit. Messages go to stderr, the commit to the caller."""
    landed = ""
    path = os.path.join(ROOT, ".ci", "landed")
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            landed = f.read().strip()
    if is_commit(landed):
        # On a branch that left the landed line, the change is what the branch
        # added since the two parted.
        r = git("merge-base", landed, "HEAD", check=False)
        return r.stdout.strip() if r.returncode == 0 and r.stdout.strip() else landed
    print(f"lint: the landed commit {landed or '(none)'} of .ci/landed is not in this clone; "
          "comparing with HEAD~1", file=sys.stderr)
    if is_commit("HEAD~1"):
        return git("rev-parse", "HEAD~1").stdout.strip()
    print("lint: this clone has no commit before HEAD; no changed lines to check", file=sys.stderr)
    return None


def changed_lines(base):
    """{path: [(first, last), ...]} of the lines added or changed since base
    (working tree against base; deleted files left out)."""
    if base is None:
        return {}
    diff = git("diff", "-U0", "--no-color", "--no-ext-diff", "--diff-filter=d", base, "--").stdout
    out, current = {}, None
    for line in diff.splitlines():
        if line.startswith("+++ "):
            current = line[6:] if line.startswith("+++ b/") else None
            if current is not None:
                out.setdefault(current, [])
        elif line.startswith("@@") and current is not None:
            m = re.match(r"@@ -\S+ \+(\d+)(?:,(\d+))? @@", line)
            start, count = int(m.group(1)), int(m.group(2) or "1")
            if count > 0:
                out[current].append((start, start + count - 1))
    return out


def compile_db():
    path = os.path.join(LINT_DIR, "compile_commands.json")
    if not os.path.exists(path):
        sys.exit(f"lint: {os.path.relpath(path, ROOT)} is missing: configure build/lint first (scripts/checks.sh does)")
    with open(path, encoding="utf-8") as f:
        entries = json.load(f)
    db = {}
    for e in entries:
        rel = os.path.relpath(os.path.normpath(os.path.join(e["directory"], e["file"])), ROOT)
        if rel.startswith(CHECKED_DIRS):
            db[rel] = e
    return db


def cap_files(files, cap, what):
    files = sorted(files)
    if cap and len(files) > cap:
        print(f"lint: {what}: {len(files)} changed sources, over the cap of {cap}: checking the first {cap} "
              f"({', '.join(files[:cap])}); left out: {', '.join(files[cap:])}")
        return files[:cap]
    return files


def run_parallel(jobs, fn, items):
    """Runs fn(item) -> (ok, text) on jobs threads; prints each failure's text
    and returns the number of failures."""
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        for item, (ok, text) in zip(items, pool.map(fn, items)):
            if not ok:
                failed += 1
                print(text.rstrip())
    return failed


def default_jobs():
    return int(os.environ.get("JOBS") or os.cpu_count() or 2)


def sources_under(db, paths):
    picked = []
    for p in paths:
        p = os.path.relpath(os.path.abspath(p), ROOT)
        for f in db:
            if f == p or f.startswith(p.rstrip("/") + "/"):
                picked.append(f)
    return sorted(set(picked))


def syntax_command(entry):
    """The entry's compiler command as a syntax-only check of its source."""
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    out, skip = [], False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-MD", "-MMD", "-c"):
            continue
        out.append(a)
    return out + ["-fsyntax-only"]


def cmd_syntax(opts):
    db = compile_db()
    if opts.paths:
        files = sources_under(db, opts.paths)
    else:
        changed = changed_lines(base_commit())
        files = cap_files([f for f in changed if f in db and f.endswith(SOURCE_EXTENSIONS)], opts.cap, "syntax")
    if not files:
        print("lint: syntax: no changed sources")
        return 0

    def check(f):
        e = db[f]
        t = time.monotonic()
        r = subprocess.run(syntax_command(e), cwd=e["directory"], capture_output=True, text=True)
        if opts.verbose:
            print(f"lint: syntax: {f} {time.monotonic() - t:.1f}s", flush=True)
        return r.returncode == 0, f"lint: syntax: {f} does not compile on its own:\n{r.stdout}{r.stderr}"

    print(f"lint: syntax: compiling {len(files)} source(s) alone", flush=True)
    failed = run_parallel(opts.jobs, check, files)
    if failed:
        print(f"lint: syntax: {failed} of {len(files)} source(s) do not compile on their own "
              "(a batch of the test build may hide a missing include)")
    return 1 if failed else 0


def cmd_tidy(opts):
    db = compile_db()
    if opts.all or opts.paths:
        files = sources_under(db, opts.paths or ["src", "tests", "bench", "tools"])
        line_filter = None
    else:
        changed = changed_lines(base_commit())
        files = cap_files([f for f in changed if f in db and f.endswith(SOURCE_EXTENSIONS)], opts.cap, "tidy")
        # Diagnostics on the changed lines only, of the sources and of the
        # headers they include.
        line_filter = json.dumps([{"name": os.path.join(ROOT, f), "lines": [list(r) for r in ranges]}
                                  for f, ranges in changed.items() if ranges] or [{"name": "none"}])
    if not files:
        print("lint: tidy: no changed sources")
        return 0
    binary = os.environ.get("CLANG_TIDY", "clang-tidy-19")

    def check(f):
        cmd = [binary, "-p", LINT_DIR, "--quiet", "--extra-arg=-Wno-unknown-warning-option",
               "--extra-arg=-Wno-error"]
        if line_filter is not None:
            cmd.append("--line-filter=" + line_filter)
        t = time.monotonic()
        r = subprocess.run(cmd + [os.path.join(ROOT, f)], cwd=ROOT, capture_output=True, text=True)
        if opts.verbose:
            print(f"lint: tidy: {f} {time.monotonic() - t:.1f}s", flush=True)
        # clang-tidy prints "N warnings generated." on stderr for what it
        # filtered out; the findings are on stdout.
        found = r.stdout.strip()
        errors = "".join(l for l in r.stderr.splitlines(keepends=True) if not re.match(r"\d+ warnings? generated", l))
        return r.returncode == 0 and not found, f"lint: tidy: {f}:\n{r.stdout}{errors if r.returncode else ''}"

    print(f"lint: tidy: {len(files)} source(s)" + ("" if line_filter is None else ", changed lines only"),
          flush=True)
    failed = run_parallel(opts.jobs, check, files)
    if failed:
        print(f"lint: tidy: findings in {failed} of {len(files)} source(s) (.clang-tidy lists the checks)")
    return 1 if failed else 0


def cmd_configure():
    """Configures the lint build: the test build's flags (scripts/test.sh),
    one source per compiler run, without precompiled headers (so that a
    source that forgets an include fails here), the benchmarks included. Only configured: no
    source includes a generated header, so nothing needs building first. With GCC, which the
    release build uses, where the test build takes clang (CMakeLists.txt): clang with GCC 12's
    standard library and no precompiled header reports that library's own deprecated calls."""
    os.makedirs(os.path.join(ROOT, "build"), exist_ok=True)
    cmd = ["cmake", "-S", ROOT, "-B", LINT_DIR, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Debug",
           "-DCMAKE_CXX_FLAGS_DEBUG=-g1", "-DCMAKE_C_FLAGS_DEBUG=-g1", "-DMOVANTRA_SANITIZE=ON",
           "-DMOVANTRA_WERROR=ON", "-DMOVANTRA_UNITY=OFF", "-DMOVANTRA_BENCH=ON", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON",
           "-DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON", "-DCMAKE_C_COMPILER=gcc", "-DCMAKE_CXX_COMPILER=g++"]
    r = subprocess.run(cmd, cwd=ROOT, capture_output=True, text=True)
    if r.returncode != 0:
        print(r.stdout + r.stderr)
        print("lint: configuring build/lint failed")
    return r.returncode


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="cmd", required=True)
    sub.add_parser("configure")
    sub.add_parser("base")
    sub.add_parser("changed")
    for name in ("tidy", "syntax"):
        s = sub.add_parser(name)
        s.add_argument("paths", nargs="*", help="sources or folders to check whole instead of the change")
        s.add_argument("--cap", type=int, default=int(os.environ.get(f"MOVANTRA_{name.upper()}_CAP", "10")),
                       help="the most changed sources checked (0: no cap)")
        s.add_argument("-j", "--jobs", type=int, default=default_jobs())
        s.add_argument("-v", "--verbose", action="store_true", help="print each source's time")
        if name == "tidy":
            s.add_argument("--all", action="store_true", help="every source in the compile database, all lines")
    opts = p.parse_args()
    if opts.cmd == "configure":
        return cmd_configure()
    if opts.cmd == "base":
        base = base_commit()
        print(base or "")
        return 0
    if opts.cmd == "changed":
        for f in sorted(changed_lines(base_commit())):
            print(f)
        return 0
    return cmd_tidy(opts) if opts.cmd == "tidy" else cmd_syntax(opts)


if __name__ == "__main__":
    sys.exit(main())
