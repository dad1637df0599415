#!/usr/bin/env bash
# Configures and builds the program, its tools, tests and benchmarks into build/.
# Extra arguments go to CMake (for example -DPELTO_WERROR=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} "$@"
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}"
