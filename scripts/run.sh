#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it in ./run
# (its parameter files are kept there). Recordings, .wav files and screen
# dumps go to $HOME/tarvik_data/, made here when it is missing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/deps.sh"
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIK_TESTS=OFF
cmake --build "$top/build" --target tarvik
mkdir -p "$top/run" "$HOME/tarvik_data"
cd "$top/run"
exec "$top/build/tarvik"
