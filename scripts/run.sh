#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it in ./run
# (its parameter files are kept there).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/deps.sh"
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIK_TESTS=OFF
cmake --build "$top/build" --target tarvik
mkdir -p "$top/run"
cd "$top/run"
exec "$top/build/tarvik"
