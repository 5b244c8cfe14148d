#!/usr/bin/env bash
# Installs what is missing, then configures and builds Pipetto (Release).
# Usage: scripts/build.sh [build-dir]   (default: build/ in the source tree)
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-$source_dir/build}

"$source_dir/scripts/setup.sh" build run
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" -j "$(nproc)"
