#!/usr/bin/env bash
# Runs Pipetto for a long time on a private Xvfb under random pointer motion,
# hot-key presses, notation and zoom changes and the dialogs opened and closed,
# then reports resident memory, X errors and whether it still answers.
# Usage: scripts/soak.sh [minutes] [build-dir]
#   minutes    default 30
#   build-dir  an already configured build (such as build-asan/ of test.sh);
#              default: build/, built as scripts/build.sh does
# Extra settings through the environment: SOAK_SEED for a repeatable run.
# Not part of the test suite; the exit status says whether the run passed.
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
minutes=${1:-30}
"$source_dir/scripts/setup.sh" build run test-x11
if [[ -n ${2:-} ]]; then
    build_dir=$(cd "$2" && pwd)
    cmake --build "$build_dir" -j 2 --target pipetto
else
    build_dir=$source_dir/build
    "$source_dir/scripts/build.sh" "$build_dir"
fi

seed_args=()
[[ -n ${SOAK_SEED:-} ]] && seed_args=(--seed "$SOAK_SEED")
exec /usr/bin/python3 "$source_dir/tests/soak/soak.py" --exe "$build_dir/app/pipetto" --minutes "$minutes" \
    "${seed_args[@]}"
