#!/usr/bin/env bash
# Builds Pipetto and runs the whole test suite, end-to-end tests included.
# Those start a private X server each, so no display is needed.
# The exit status is the test result.
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$source_dir/build

"$source_dir/scripts/build.sh" "$build_dir"
# --timeout is the limit for tests that set none of their own.
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error --timeout 300
