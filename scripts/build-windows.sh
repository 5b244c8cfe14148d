#!/usr/bin/env bash
# Cross-builds Pipetto for 64-bit Windows with MinGW-w64 against Qt for MinGW,
# then packs the program folder as a .zip and an NSIS installer.
# Usage: scripts/build-windows.sh [build-dir]   (default: build-windows/ in the source tree)
# Gives <build-dir>/Pipetto/ (Pipetto.exe and all it loads) and
# <build-dir>/pipetto-<version>-win64.zip and .exe (the installer).
#
# Qt for MinGW is the tarball qt6-mingw-6.4.2.tar.xz, looked for in
# $PIPETTO_QT_MINGW_TARBALL, then <source>/../shared/toolchains/, then
# /work/shared/toolchains/; it is unpacked into the build folder. Without it the
# script says how to get it and exits with status 77 (skipped).
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-$source_dir/build-windows}
tarball_name=qt6-mingw-6.4.2.tar.xz

tarball=
for candidate in "${PIPETTO_QT_MINGW_TARBALL:-}" "$source_dir/../shared/toolchains/$tarball_name" \
    "/work/shared/toolchains/$tarball_name"; do
    if [[ -n $candidate && -f $candidate ]]; then
        tarball=$(realpath "$candidate")
        break
    fi
done
if [[ -z $tarball ]]; then
    cat >&2 <<MESSAGE
build-windows: Qt for MinGW ($tarball_name) not found; the Windows build is skipped.
  Set PIPETTO_QT_MINGW_TARBALL to its path, or place it in ../shared/toolchains/.
  To make it on Debian 12 (about 30 minutes on 2 cores, as root):
    WORK=\$PWD/qt6-mingw-work JOBS=2 bash build-qt6-mingw.sh
  which cross-builds Debian's own qt6-base 6.4.2 source package. On Windows,
  Qt's own MinGW build of Qt 6.4 serves as well (configure with its qt-cmake).
MESSAGE
    exit 77
fi

"$source_dir/scripts/setup.sh"

# Unpacked once per tarball; a new tarball replaces the old tree.
qt_dir=$build_dir/qt6-mingw
stamp=$build_dir/qt6-mingw.stamp
tarball_id="$tarball $(stat -c '%s %Y' "$tarball")"
if [[ ! -d $qt_dir || $(cat "$stamp" 2>/dev/null) != "$tarball_id" ]]; then
    rm -rf "$qt_dir"
    mkdir -p "$build_dir"
    tar -xJf "$tarball" -C "$build_dir"
    echo "$tarball_id" >"$stamp"
fi

cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$qt_dir/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DQT_HOST_PATH=/usr
cmake --build "$build_dir" -j "$(nproc)"
cmake --install "$build_dir" --prefix "$build_dir/Pipetto"
(cd "$build_dir" && cpack -G "ZIP;NSIS")
