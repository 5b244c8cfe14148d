#!/usr/bin/env bash
# Installs what is missing, then configures and builds Pipetto (Release).
# Usage: scripts/build.sh [--no-tests] [build-dir]   (default: build/ in the source tree)
#   --no-tests: the program only, with what building and running need; the
#               tests and the packages they need are left out.
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tests=ON
if [[ ${1:-} == --no-tests ]]; then
    tests=OFF
    shift
fi
build_dir=${1:-$source_dir/build}

if [[ $tests == ON ]]; then
    "$source_dir/scripts/setup.sh" build run test
else
    "$source_dir/scripts/setup.sh" build run
fi
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=$tests
cmake --build "$build_dir" -j "$(nproc)"
