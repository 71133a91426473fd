#!/usr/bin/env bash
# clang-tidy-19 (.clang-tidy) over every source of the compile database, all
# lines: what the CI check (scripts/checks.sh, changed lines only) does not
# show. Paths narrow it: scripts/tidy-all.sh src/db src/http. Not run in CI;
# the whole tree takes about half a core-minute per source.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${JOBS:-$(nproc)}"
[ -f build/lint/compile_commands.json ] || python3 scripts/lint.py configure
exec python3 scripts/lint.py tidy --all -j "$JOBS" "$@"
