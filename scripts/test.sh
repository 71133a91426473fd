#!/usr/bin/env bash
# Sets up the machine, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export JOBS="${JOBS:-$(nproc)}"
# The house rules on what changed since .ci/landed: format, tidy, includes
# against DEPS, each changed source compiled alone (scripts/checks.sh).
bash scripts/checks.sh
# Line tables (-g1) are all the sanitizer reports need; full debug information
# makes every compile and link of this build markedly slower. Sources are
# compiled in batches (MOVANTRA_UNITY). The benchmarks are built by
# scripts/bench.sh, optimised: a sanitized build of them measures nothing.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
  -DMOVANTRA_SANITIZE=ON -DMOVANTRA_WERROR=ON -DMOVANTRA_UNITY=ON -DMOVANTRA_BENCH=OFF >/dev/null
cmake --build build/test -j "$JOBS"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd build/test
# The browser tests' time limits are multiplied by this factor
# (e2e/harness.mjs): CI may run them on two cores shared with other work.
export MOVANTRA_E2E_TIME_FACTOR="${MOVANTRA_E2E_TIME_FACTOR:-3}"
# CTest starts the tests that took longest first (its own figures of the
# last run, Testing/Temporary/CTestCostData.txt), so that the jobs finish
# together; a fresh build starts from the figures of a whole run kept in
# tests/ctest_costs.txt. A test with a COST of its own keeps it (the
# browser tests first: two at a time, they take longest in all).
if [ ! -f Testing/Temporary/CTestCostData.txt ] && [ -f ../../tests/ctest_costs.txt ]; then
  mkdir -p Testing/Temporary
  cp ../../tests/ctest_costs.txt Testing/Temporary/CTestCostData.txt
fi
# Two browser tests at a time (tests/browsers.json; each takes one slot of
# "chromium") and one test more than jobs: a browser test spends most of its
# time waiting for the browser and the server.
ctest -j "$((JOBS + 1))" --resource-spec-file ../../tests/browsers.json --output-on-failure --timeout 600
