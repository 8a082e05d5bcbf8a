#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVIX_BUILD_TESTS=ON >/dev/null
cmake --build build -j 2
ctest --test-dir build -j 2 --output-on-failure
