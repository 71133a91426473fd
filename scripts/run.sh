#!/usr/bin/env bash
# Sets up the machine, builds the program and starts it. Arguments are passed
# to the program (for example: -port 8080 -browser=false).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# Warnings are errors here as in the test build: the optimiser sees faults
# (bounds, overflows, uninitialised reads across inlined calls) that an
# unoptimised build does not.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DMOVANTRA_BENCH=OFF -DMOVANTRA_WERROR=ON >/dev/null
cmake --build build/release --target movantra
exec ./build/release/src/app/movantra "$@"
