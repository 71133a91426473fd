#!/usr/bin/env bash
# Sets up the machine, builds the program and starts it. Arguments are passed
# to the program (for example: -port 8080 -browser=false).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DMOVANTRA_BENCH=OFF >/dev/null
cmake --build build/release --target movantra
exec ./build/release/src/app/movantra "$@"
