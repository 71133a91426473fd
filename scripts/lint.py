#!/usr/bin/env python3
"""The checks of a change's sources, run by scripts/checks.sh.

  lint.py configure              configures build/lint (nothing of it is built)
  lint.py base                   the commit a change is compared with
  lint.py changed                the files a change touches, one a line
  lint.py syntax [path...]       each changed source (or each source under the
                                 paths) compiled alone with -fsyntax-only
  lint.py headers [path...]      each changed header (or each header under the
                                 paths) compiled alone, as a source of its own
                                 with the flags of its library
  lint.py tidy [--all] [path...] clang-tidy-19 on the changed lines of the
                                 changed sources (--all: every source, all lines)

The compile commands come from build/lint/compile_commands.json (a build
directory configured with CMAKE_EXPORT_COMPILE_COMMANDS=ON and
MOVANTRA_UNITY=OFF; scripts/checks.sh configures it). The change is what lies
between the commit named in .ci/landed (the last landed commit) and the
working tree; a clone without that commit compares with HEAD~1.

On a change, every changed file is checked or the check fails: a changed
source that no target compiles fails, and so does each file left unchecked
when the time budget runs out (--budget, MOVANTRA_LINT_BUDGET seconds, 600 by
default; 0 for none; scripts/checks.sh gives its lint steps one budget
together through MOVANTRA_LINT_DEADLINE). A file whose check passed in a run
with --record (MOVANTRA_LINT_RECORD=1) is listed in .ci/checked with the
fingerprint of what the check read: the check, the tool's version, the compile
command, the content of the file and of every file of the repository it
includes (and for tidy .clang-tidy and the changed lines of those files). A
later run that finds the same fingerprint there takes the file as checked
without checking it again; any edit of the file or of what it includes, a
new base or another tool gives another fingerprint, and the file is checked.
"""

import argparse
import concurrent.futures
import hashlib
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
HEADER_EXTENSIONS = (".hpp", ".h")
CHECKED_DIRS = ("src/", "tests/", "bench/", "tools/")
# Sources no target compiles on purpose: a test runs the compiler on them and
# expects it to refuse them.
NOT_COMPILED_DIRS = ("tests/core/compile/",)
RECORD = os.path.join(ROOT, ".ci", "checked")
HEADERS_DIR = os.path.join(LINT_DIR, "headers")
DEFAULT_BUDGET = 600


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


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def file_hash(path):
    with open(path, "rb") as f:
        return sha256(f.read())


_versions = {}


def tool_version(binary):
    if binary not in _versions:
        r = subprocess.run([binary, "--version"], capture_output=True, text=True)
        _versions[binary] = (r.stdout.strip().splitlines() or [binary])[0]
    return _versions[binary]


def repo_includes(args, directory):
    """The files of the repository (outside build/) a compiler command reads:
    its source and every header it includes, repository-relative, sorted; None
    where the preprocessor fails."""
    r = subprocess.run(args + ["-MM", "-MF", "-"], cwd=directory, capture_output=True, text=True)
    if r.returncode != 0:
        return None
    rule = r.stdout.replace("\\\n", " ")
    names = rule.split(":", 1)[1].split() if ":" in rule else []
    out = set()
    for n in names:
        rel = os.path.relpath(os.path.normpath(os.path.join(directory, n)), ROOT)
        if not rel.startswith(("..", "build/")):
            out.add(rel)
    return sorted(out)


def fingerprint(check, tool, args, directory, extra=b"", ranges=None):
    """The fingerprint of what a check of one file reads (see the top), or
    None where it cannot be taken (the file is then checked)."""
    files = repo_includes(args, directory)
    if files is None:
        return None
    h = hashlib.sha256()
    h.update(f"{check}\0{tool_version(tool)}\0".encode())
    h.update("\0".join(a.replace(ROOT, "@") for a in args).encode() + b"\0")
    h.update(extra + b"\0")
    for f in files:
        h.update(f"{f}\0{file_hash(os.path.join(ROOT, f))}\0".encode())
        if ranges is not None:
            h.update(json.dumps(ranges.get(f, [])).encode() + b"\0")
    return h.hexdigest()


def read_record():
    """{(check, path): fingerprint} of .ci/checked."""
    out = {}
    if os.path.exists(RECORD):
        with open(RECORD, encoding="utf-8") as f:
            for line in f:
                parts = line.split()
                if len(parts) == 3 and not line.startswith("#"):
                    out[(parts[0], parts[2])] = parts[1]
    return out


def write_record(check, passed):
    """Keeps in .ci/checked, for this check, the files of the change whose
    check passed ({path: fingerprint}); the other checks' lines stay."""
    entries = {k: v for k, v in read_record().items() if k[0] != check}
    entries.update({(check, f): fp for f, fp in passed.items()})
    os.makedirs(os.path.dirname(RECORD), exist_ok=True)
    with open(RECORD, "w", encoding="utf-8") as f:
        f.write("# The files of the change whose checks passed in a run with --record\n"
                "# (MOVANTRA_LINT_RECORD=1 bash scripts/checks.sh): check, fingerprint, path.\n"
                "# scripts/lint.py takes a file as checked while its fingerprint is unchanged.\n")
        for (c, path), fp in sorted(entries.items()):
            f.write(f"{c} {fp} {path}\n")


def deadline_of(opts, change):
    """The time (time.time()) past which no file is checked, or None."""
    budget = opts.budget
    if budget is None:
        budget = int(os.environ.get("MOVANTRA_LINT_BUDGET", DEFAULT_BUDGET)) if change else 0
    if opts.record:
        return None
    limits = []
    if budget > 0:
        limits.append(time.time() + budget)
    if change and os.environ.get("MOVANTRA_LINT_DEADLINE"):
        limits.append(float(os.environ["MOVANTRA_LINT_DEADLINE"]))
    return min(limits) if limits else None


def run_checks(what, opts, items, change, prepare, run):
    """Checks each item: prepare(item) -> (tool, args, directory, extra,
    ranges) for its fingerprint, run(item, timeout) -> (ok, text), ok None
    when the time ran out. Items recorded with their fingerprint are taken as
    checked; on a change every item is checked or named. Returns 0 when
    every item passed, else 1 (some failed) | 2 (some left unchecked)."""
    deadline = deadline_of(opts, change)
    record = read_record() if change else {}
    jobs = max(1, opts.jobs)
    fps = {}
    if change:
        def fp(item):
            tool, args, directory, extra, ranges = prepare(item)
            return fingerprint(what, tool, args, directory, extra, ranges)
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            fps = dict(zip(items, pool.map(fp, items)))
    recorded = [i for i in items if fps.get(i) and record.get((what, i)) == fps[i]]
    todo = [i for i in items if i not in recorded]
    if recorded:
        print(f"lint: {what}: {len(recorded)} file(s) checked by a recorded run (.ci/checked), "
              f"{len(todo)} to check", flush=True)

    def one(item):
        if deadline is not None:
            left = deadline - time.time()
            if left <= 0:
                return None, ""
            return run(item, left)
        return run(item, None)

    failed, left, passed = [], [], {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for item, (ok, text) in zip(todo, pool.map(one, todo)):
            if ok is None:
                left.append(item)
            elif not ok:
                failed.append(item)
                print(text.rstrip())
            elif fps.get(item):
                passed[item] = fps[item]
    if opts.record:
        write_record(what, {**{i: fps[i] for i in recorded}, **passed})
        print(f"lint: {what}: {len(recorded) + len(passed)} file(s) recorded in .ci/checked")
    if failed:
        print(f"lint: {what}: {len(failed)} of {len(items)} file(s) failed")
    if left:
        print(f"lint: {what}: the time budget ran out (MOVANTRA_LINT_BUDGET seconds, {DEFAULT_BUDGET} by default, "
              "for syntax, headers and tidy together): "
              f"{len(left)} of {len(items)} file(s) left unchecked: {', '.join(left)}\n"
              f"lint: {what}: check the change on a machine of your own with "
              "`MOVANTRA_LINT_RECORD=1 bash scripts/checks.sh` and commit .ci/checked with it")
    return (1 if failed else 0) | (2 if left else 0)


def timed_run(cmd, cwd, timeout):
    """subprocess.run, or None once the timeout has passed (the run killed)."""
    try:
        return subprocess.run(cmd, cwd=cwd, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None


def uncompiled(changed, db):
    """The changed sources of the checked folders that no target compiles
    (and so no check reads), printed; True when there are any."""
    missing = [f for f in sorted(changed) if f.endswith(SOURCE_EXTENSIONS) and f.startswith(CHECKED_DIRS)
               and f not in db and not f.startswith(NOT_COMPILED_DIRS) and os.path.exists(os.path.join(ROOT, f))]
    for f in missing:
        print(f"lint: {f}: a changed source that no target compiles, so no check reads it: "
              "add it to a target (or, compiled by a test on purpose, to NOT_COMPILED_DIRS of scripts/lint.py)")
    return bool(missing)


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


def entry_args(entry):
    """The entry's compiler command without its outputs and dependency files."""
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
    return out


def syntax_command(entry):
    """The entry's compiler command as a syntax-only check of its source."""
    return entry_args(entry) + ["-fsyntax-only"]


def changed_sources(db, changed):
    return sorted(f for f in changed if f in db and f.endswith(SOURCE_EXTENSIONS))


def cmd_syntax(opts):
    db = compile_db()
    change = not opts.paths
    skipped = False
    if opts.paths:
        files = sources_under(db, opts.paths)
    else:
        changed = changed_lines(base_commit())
        files = changed_sources(db, changed)
        skipped = uncompiled(changed, db)
    if not files:
        print("lint: syntax: no changed sources")
        return 1 if skipped else 0

    def prepare(f):
        e = db[f]
        return entry_args(e)[0], entry_args(e), e["directory"], b"", None

    def run(f, timeout):
        e = db[f]
        t = time.monotonic()
        r = timed_run(syntax_command(e), e["directory"], timeout)
        if r is None:
            return None, ""
        if opts.verbose:
            print(f"lint: syntax: {f} {time.monotonic() - t:.1f}s", flush=True)
        return r.returncode == 0, f"lint: syntax: {f} does not compile on its own:\n{r.stdout}{r.stderr}"

    print(f"lint: syntax: compiling {len(files)} source(s) alone", flush=True)
    rc = run_checks("syntax", opts, files, change, prepare, run)
    if rc & 1:
        print("lint: syntax: a source that does not compile alone may compile in a batch of the test build "
              "only thanks to another source's include")
    return 1 if rc or skipped else 0


def library_entries(db):
    """{library name: [db paths]} of the sources of src/, by the libraries of
    scripts/check_deps.py, and its {path relative to src/: library}."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import check_deps  # noqa: E402 (the same folder)
    libs = check_deps.read_libraries()
    owner = check_deps.assign_files(libs)
    by_lib = {}
    for rel, lib in owner.items():
        path = "src/" + rel
        if path in db:
            by_lib.setdefault(lib.name, []).append(path)
    return by_lib, owner


def header_entry(header, db, by_lib, owner):
    """The compile entry whose flags a header is compiled with: a source of
    its library (src/; the source of the same name first), or else a source of
    its folder or the nearest folder above it with one."""
    stem = os.path.splitext(os.path.basename(header))[0]

    def pick(paths):
        paths = sorted(paths)
        same = [p for p in paths if os.path.splitext(os.path.basename(p))[0] == stem]
        return (same or paths or [None])[0]

    if header.startswith("src/"):
        lib = owner.get(header[len("src/"):])
        if lib is not None:
            return pick(by_lib.get(lib.name, []))
    folder = os.path.dirname(header)
    while folder:
        found = pick(p for p in db if os.path.dirname(p) == folder)
        if found:
            return found
        folder = os.path.dirname(folder)
    # A header of its own folder without sources (bench/support): the flags
    # of the first source of its tree that includes it.
    top = header.split("/", 1)[0] + "/"
    pattern = re.compile(r'^\s*#\s*include\s*"[^"]*\b' + re.escape(os.path.basename(header)) + '"', re.M)
    for p in sorted(db):
        if p.startswith(top):
            with open(os.path.join(ROOT, p), encoding="utf-8", errors="replace") as f:
                if pattern.search(f.read()):
                    return p
    return None


def header_unit(header):
    """Writes build/lint/headers/<header>.cpp, which includes the header
    twice (the second time must add nothing), and returns its path."""
    path = os.path.join(HEADERS_DIR, header + ".cpp")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    text = (f"// The header {header} compiled alone (scripts/lint.py headers).\n"
            f'#include "{os.path.join(ROOT, header)}"\n#include "{os.path.join(ROOT, header)}"\n')
    if not os.path.exists(path) or open(path, encoding="utf-8").read() != text:
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    return path


def header_command(entry, unit):
    """The entry's command with its source replaced by the header's unit."""
    source = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    out = []
    for a in entry_args(entry):
        out.append(unit if os.path.normpath(os.path.join(entry["directory"], a)) == source else a)
    return out


def cmd_headers(opts):
    db = compile_db()
    change = not opts.paths
    if opts.paths:
        tracked = git("ls-files", "--", *opts.paths).stdout.split()
        headers = sorted(f for f in tracked if f.endswith(HEADER_EXTENSIONS) and f.startswith(CHECKED_DIRS))
    else:
        changed = changed_lines(base_commit())
        headers = sorted(f for f in changed if f.endswith(HEADER_EXTENSIONS) and f.startswith(CHECKED_DIRS)
                         and os.path.exists(os.path.join(ROOT, f)))
    if not headers:
        print("lint: headers: no changed headers")
        return 0
    by_lib, owner = library_entries(db)
    entries = {h: header_entry(h, db, by_lib, owner) for h in headers}
    orphans = [h for h in headers if entries[h] is None]
    for h in orphans:
        print(f"lint: headers: {h}: no source of its library or folder in the compile database, "
              "so no flags to compile it with: not checked")
    headers = [h for h in headers if entries[h] is not None]

    def prepare(h):
        cmd = header_command(db[entries[h]], header_unit(h))
        return cmd[0], cmd, db[entries[h]]["directory"], b"", None

    def run(h, timeout):
        e = db[entries[h]]
        t = time.monotonic()
        r = timed_run(header_command(e, header_unit(h)) + ["-fsyntax-only"], e["directory"], timeout)
        if r is None:
            return None, ""
        if opts.verbose:
            print(f"lint: headers: {h} {time.monotonic() - t:.1f}s", flush=True)
        return r.returncode == 0, (f"lint: headers: {h} does not compile on its own (with the flags of "
                                   f"{entries[h]}):\n{r.stdout}{r.stderr}")

    print(f"lint: headers: compiling {len(headers)} header(s) alone", flush=True)
    rc = 0
    if headers:
        rc = run_checks("headers", opts, headers, change, prepare, run)
    if rc & 1:
        print("lint: headers: a header includes what it uses itself, so that it compiles wherever it is "
              "included first")
    return 1 if rc or orphans else 0


def cmd_tidy(opts):
    db = compile_db()
    change = not (opts.all or opts.paths)
    skipped = False
    ranges = None
    if not change:
        files = sources_under(db, opts.paths or ["src", "tests", "bench", "tools"])
        line_filter = None
    else:
        changed = changed_lines(base_commit())
        files = changed_sources(db, changed)
        skipped = uncompiled(changed, db)
        ranges = {f: [list(r) for r in rs] for f, rs in changed.items() if rs}
        # Diagnostics on the changed lines only, of the sources and of the
        # headers they include.
        line_filter = json.dumps([{"name": os.path.join(ROOT, f), "lines": rs} for f, rs in ranges.items()]
                                 or [{"name": "none"}])
    if not files:
        print("lint: tidy: no changed sources")
        return 1 if skipped else 0
    binary = os.environ.get("CLANG_TIDY", "clang-tidy-19")
    config = b""
    if os.path.exists(os.path.join(ROOT, ".clang-tidy")):
        with open(os.path.join(ROOT, ".clang-tidy"), "rb") as f:
            config = f.read()

    def prepare(f):
        e = db[f]
        return binary, entry_args(e), e["directory"], config, ranges

    def run(f, timeout):
        cmd = [binary, "-p", LINT_DIR, "--quiet", "--extra-arg=-Wno-unknown-warning-option",
               "--extra-arg=-Wno-error"]
        if line_filter is not None:
            cmd.append("--line-filter=" + line_filter)
        t = time.monotonic()
        r = timed_run(cmd + [os.path.join(ROOT, f)], ROOT, timeout)
        if r is None:
            return None, ""
        if opts.verbose:
            print(f"lint: tidy: {f} {time.monotonic() - t:.1f}s", flush=True)
        # clang-tidy prints "N warnings generated." on stderr for what it
        # filtered out; the findings are on stdout.
        found = r.stdout.strip()
        errors = "".join(l for l in r.stderr.splitlines(keepends=True) if not re.match(r"\d+ warnings? generated", l))
        return r.returncode == 0 and not found, f"lint: tidy: {f}:\n{r.stdout}{errors if r.returncode else ''}"

    print(f"lint: tidy: {len(files)} source(s)" + ("" if line_filter is None else ", changed lines only"),
          flush=True)
    rc = run_checks("tidy", opts, files, change, prepare, run)
    if rc & 1:
        print("lint: tidy: .clang-tidy lists the checks")
    return 1 if rc or skipped else 0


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
    for name in ("syntax", "headers", "tidy"):
        s = sub.add_parser(name)
        s.add_argument("paths", nargs="*", help="files or folders to check whole instead of the change")
        s.add_argument("--budget", type=int, default=None,
                       help="seconds, past which the files not yet checked are named and the check fails "
                            f"(0: none; on a change MOVANTRA_LINT_BUDGET or {DEFAULT_BUDGET}, else none)")
        s.add_argument("--record", action="store_true", default=bool(os.environ.get("MOVANTRA_LINT_RECORD")),
                       help="no budget; write the files of the change that pass to .ci/checked "
                            "(MOVANTRA_LINT_RECORD=1)")
        s.add_argument("-j", "--jobs", type=int, default=default_jobs())
        s.add_argument("-v", "--verbose", action="store_true", help="print each file's time")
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
    if opts.record and (opts.paths or getattr(opts, "all", False)):
        sys.exit("lint: --record records the checks of a change, not of paths or --all")
    return {"tidy": cmd_tidy, "syntax": cmd_syntax, "headers": cmd_headers}[opts.cmd](opts)


if __name__ == "__main__":
    sys.exit(main())
