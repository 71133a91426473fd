#!/usr/bin/env bash
# clang-tidy-19 (.clang-tidy) over every source of the compile database, all
# lines (`lint.py tidy --all`, without a time budget): what the change check
# of scripts/checks.sh (changed lines of the changed sources) does not show.
# Paths narrow it: scripts/tidy-all.sh src/db src/http. Not run in CI: the
# whole tree (about 800 sources) takes hours of core time, far past CI's
# budget (docs/DEVELOPING.md, "Checks"; docs/ci-time.md has the figures).
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${JOBS:-$(nproc)}"
[ -f build/lint/compile_commands.json ] || python3 scripts/lint.py configure
exec python3 scripts/lint.py tidy --all -j "$JOBS" "$@"
