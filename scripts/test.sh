#!/usr/bin/env bash
# Builds Pipetto and runs the whole test suite, end-to-end tests included.
# Those start a private X server each, so no display is needed.
# Then cross-builds the Windows program (build-windows/, scripts/build-windows.sh)
# and runs its tests under Wine; without Qt for MinGW that pass is skipped with
# a message. Then builds it again with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/) and runs the whole suite once more;
# end-to-end tests there start the sanitized program. The exit status is the
# test result.
# PIPETTO_SKIP_WINDOWS=1 leaves out the Windows pass; PIPETTO_SKIP_SANITIZERS=1
# the sanitized one.
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$source_dir/build
asan_build_dir=$source_dir/build-asan
windows_build_dir=$source_dir/build-windows
jobs=$(nproc)
((jobs > 2)) && jobs=2

"$source_dir/scripts/setup.sh" build run test windows
"$source_dir/scripts/build.sh" "$build_dir"
# --timeout is the limit for tests that set none of their own.
status=0
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error --timeout 300 || status=$?

if [[ ${PIPETTO_SKIP_WINDOWS:-} != 1 ]]; then
    windows_status=0
    "$source_dir/scripts/build-windows.sh" "$windows_build_dir" || windows_status=$?
    if ((windows_status == 0)); then
        ctest --test-dir "$windows_build_dir" --output-on-failure --no-tests=error --timeout 300 || status=$?
    elif ((windows_status != 77)); then # 77: no Qt for MinGW, said why
        status=$windows_status
    fi
fi

[[ ${PIPETTO_SKIP_SANITIZERS:-} == 1 ]] && exit "$status"

sanitize="-fsanitize=address,undefined -fno-omit-frame-pointer"
cmake -S "$source_dir" -B "$asan_build_dir" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS="$sanitize" \
    -DCMAKE_EXE_LINKER_FLAGS="$sanitize" \
    -DCMAKE_SHARED_LINKER_FLAGS="$sanitize" \
    -DCMAKE_MODULE_LINKER_FLAGS="$sanitize"
cmake --build "$asan_build_dir" -j "$jobs"
# Any finding fails the test that met it: UBSan stops at the first one, ASan
# always does, LeakSanitizer reports at exit with a failing status.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# verify_asan_link_order=0: the install test preloads a probe library ahead of
# the runtime; the runtime is linked into the program, so the order is harmless.
export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:verify_asan_link_order=0
export LSAN_OPTIONS=suppressions=$source_dir/tests/sanitizers/lsan.supp:print_suppressions=0
# Sanitized programs run several times slower: a larger default limit.
ctest --test-dir "$asan_build_dir" --output-on-failure --no-tests=error --timeout 600 || status=$?
exit "$status"
