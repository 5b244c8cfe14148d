#!/usr/bin/env bash
# Builds Pipetto (Release) and prints its performance figures, measured on a
# private Xvfb: processor use resting and moving, pointer-to-magnifier and
# Ctrl+A-to-clipboard delays, resident memory. Figures, not a test result.
# Usage: scripts/benchmark.sh [--quick] [--wayland]
#   --quick: a short run of about 15 s
#   --wayland: the same kind of figures on headless GNOME and KDE Plasma
#              Wayland sessions, the screen read through the ScreenCast portal
#              at 20 and at 30 frames a second
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$source_dir/build

script=benchmark.py
options=()
for argument in "$@"; do
    case $argument in
    --quick) options+=(--quick) ;;
    --wayland) script=benchmark_wayland.py ;;
    *)
        echo "usage: $0 [--quick] [--wayland]" >&2
        exit 2
        ;;
    esac
done

"$source_dir/scripts/build.sh" "$build_dir"

# The system interpreter carries the Debian Python packages (PIL, Xlib).
python=/usr/bin/python3
if ! "$python" -c 'import PIL, Xlib' 2>/dev/null; then
    echo "benchmark: needs the Debian packages python3-pil and python3-xlib" >&2
    exit 1
fi

# The script ends itself within its budget; this is the last resort should it hang.
export PIPETTO_EXE=$build_dir/app/pipetto PIPETTO_SOURCE_DIR=$source_dir PYTHONDONTWRITEBYTECODE=1
# The KDE session's two pieces, where CMake built them.
export PIPETTO_KDE_SHIM=$build_dir/tests/e2e/kde/kwin_frames_shim.so
export PIPETTO_KDE_FAKE_INPUT=$build_dir/tests/e2e/kde/kwin_fake_input
exec timeout --kill-after=10 1000 "$python" "$source_dir/tests/bench/$script" "${options[@]}"
