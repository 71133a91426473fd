#!/usr/bin/env bash
# Builds optimised benchmarks and runs each one; every benchmark prints its figures.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# Warnings are errors, as in scripts/run.sh.
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DMOVANTRA_BENCH=ON -DMOVANTRA_WERROR=ON >/dev/null
cmake --build build/bench
for b in $(find build/bench/bench -maxdepth 2 -type f -name 'bench_*' -perm -u+x | sort); do
  echo "== $b"
  "$b"
done
