#!/usr/bin/env bash
# Sets up, builds, converts the bundled example and prints its report.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVIX_BUILD_TESTS=OFF >/dev/null
cmake --build build --target quorvix
build/quorvix examples/fruit.txt
cat examples/fruit.fmt.txt
