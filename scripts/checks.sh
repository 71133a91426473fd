#!/usr/bin/env bash
# The house rules, checked before the test build (scripts/test.sh runs this):
#   format   the changed lines against .clang-format (git clang-format-19)
#   deps     each library includes only the modules its DEPS allow, no cycle,
#            the features in the map's order (scripts/check_deps.py)
#   syntax   each changed source compiled alone (-fsyntax-only), as no batch of
#            the test build does
#   headers  each changed header compiled alone, with the flags of its library
#   tidy     clang-tidy-19 (.clang-tidy) on the changed lines of the changed sources
# A change is what lies between the commit in .ci/landed and the working tree
# (HEAD~1 where the clone lacks that commit). CHECKS=format,deps runs a subset.
# syntax, headers and tidy share one time budget, MOVANTRA_LINT_BUDGET seconds
# (600; 0: none): past it each names the files it left and fails. Files that
# a run with MOVANTRA_LINT_RECORD=1 (no budget) checked are recorded in
# .ci/checked and not checked again while they and what they include stay
# the same (scripts/lint.py). Every check runs; the script fails if any failed.
set -uo pipefail
cd "$(dirname "$0")/.."
JOBS="${JOBS:-$(nproc)}"
CHECKS="${CHECKS:-format,deps,syntax,headers,tidy}"
failed=()

want() { [[ ",$CHECKS," == *",$1,"* ]]; }
step() {
  local name="$1"; shift
  local t0=$SECONDS
  echo "checks: $name"
  if "$@"; then
    echo "checks: $name passed ($((SECONDS - t0)) s)"
  else
    echo "checks: $name FAILED ($((SECONDS - t0)) s)"
    failed+=("$name")
  fi
}

base="$(python3 scripts/lint.py base)"

check_format() {
  if [ -z "$base" ]; then echo "checks: format: no earlier commit to compare with"; return 0; fi
  # Prints the changes clang-format would make to the changed lines and exits
  # non-zero when there are any.
  if git clang-format-19 --binary clang-format-19 --diff --extensions cpp,cc,hpp,h "$base" -- src tests bench tools; then
    return 0
  fi
  echo "checks: format: the changed lines above are off the format of .clang-format;"
  echo "        \`git clang-format-19 --binary clang-format-19 $base\` formats them"
  return 1
}

if want format; then step format check_format; fi
if want deps; then step deps python3 scripts/check_deps.py; fi
if want tidy || want syntax || want headers; then
  # The lint build: compile commands of every source, one at a time, with the
  # test build's flags (configured only).
  step configure python3 scripts/lint.py configure
fi
if [ -f build/lint/compile_commands.json ]; then
  budget="${MOVANTRA_LINT_BUDGET:-600}"
  if [ "$budget" -gt 0 ] && [ -z "${MOVANTRA_LINT_RECORD:-}" ]; then
    # One deadline for the three steps together.
    export MOVANTRA_LINT_DEADLINE="$(($(date +%s) + budget))"
  fi
  if want syntax; then step syntax python3 scripts/lint.py syntax -j "$JOBS"; fi
  if want headers; then step headers python3 scripts/lint.py headers -j "$JOBS"; fi
  if want tidy; then step tidy python3 scripts/lint.py tidy -j "$JOBS"; fi
fi

if ((${#failed[@]})); then
  echo "checks: FAILED: ${failed[*]}"
  exit 1
fi
echo "checks: all passed"
