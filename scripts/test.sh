#!/usr/bin/env bash
# Builds Pipetto and runs the whole test suite, end-to-end tests included.
# Those start a private X server each, so no display is needed.
# Then cross-builds the Windows program (build-windows/, scripts/build-windows.sh)
# and runs its tests under Wine; without Qt for MinGW that pass is skipped, as
# the script says at its start, and Wine and MinGW are not installed. Then
# builds it again with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/) and runs the whole suite once more; end-to-end tests there
# start the sanitized program. After each pass it checks that the tests left
# no process, mount or temporary file behind (scripts/leftovers.py). The exit
# status is the test result.
# PIPETTO_SKIP_WINDOWS=1 leaves out the Windows pass; PIPETTO_SKIP_SANITIZERS=1
# the sanitized one.
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$source_dir/build
asan_build_dir=$source_dir/build-asan
windows_build_dir=$source_dir/build-windows
jobs=$(nproc)
((jobs > 2)) && jobs=2

windows=false
if [[ ${PIPETTO_SKIP_WINDOWS:-} == 1 ]]; then
    echo "test.sh: the Windows pass is left out (PIPETTO_SKIP_WINDOWS=1)."
else
    qt_status=0
    qt=$("$source_dir/scripts/build-windows.sh" --check "$windows_build_dir" 2>&1) || qt_status=$?
    case $qt_status in
    0)
        windows=true
        echo "test.sh: the Windows pass will run ($qt)."
        ;;
    77)
        echo "test.sh: the Windows pass will be skipped; Wine, MinGW and NSIS are not installed for it."
        sed 's/^/  /' <<<"$qt"
        ;;
    *)
        echo "$qt" >&2
        exit "$qt_status"
        ;;
    esac
fi

groups=(build run test)
$windows && groups+=(windows)
"$source_dir/scripts/setup.sh" "${groups[@]}"
"$source_dir/scripts/build.sh" "$build_dir"

# What the tests left behind, pass by pass, for the summary at the end.
leftovers=$(mktemp)
trap 'rm -f "$leftovers"' EXIT
status=0
# Runs one pass's tests; --timeout is the limit for tests that set none of their own.
run_tests() {
    local name=$1 dir=$2 timeout=$3
    "$source_dir/scripts/leftovers.py" --report "$leftovers" "$name" -- \
        ctest --test-dir "$dir" --output-on-failure --no-tests=error --timeout "$timeout" || status=$?
}
# The end of every way out: nothing of the rigs may be left running.
finish() {
    if [[ -s $leftovers ]]; then
        echo "test.sh: the tests left processes, mounts or files behind (they are gone now):" >&2
        cat "$leftovers" >&2
        ((status != 0)) || status=1
    fi
    exit "$status"
}

run_tests "the Release pass" "$build_dir" 300

if $windows; then
    windows_status=0
    "$source_dir/scripts/build-windows.sh" "$windows_build_dir" || windows_status=$?
    if ((windows_status == 0)); then
        run_tests "the Windows pass" "$windows_build_dir" 300
    else
        status=$windows_status
    fi
fi

[[ ${PIPETTO_SKIP_SANITIZERS:-} == 1 ]] && finish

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
run_tests "the sanitized pass" "$asan_build_dir" 600
finish
