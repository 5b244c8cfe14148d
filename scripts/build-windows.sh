#!/usr/bin/env bash
# Cross-builds Pipetto for 64-bit Windows with MinGW-w64 against Qt for MinGW,
# then packs the program folder as a .zip and an NSIS installer.
# Usage: scripts/build-windows.sh [--check] [build-dir]   (default: build-windows/ in the source tree)
#   --check: only says where Qt for MinGW would come from (status 0), why there
#            is none (77) or why it does not fit (1); builds and installs nothing.
# Gives <build-dir>/Pipetto/ (Pipetto.exe and all it loads) and
# <build-dir>/pipetto-<version>-win64.zip and -win64-setup.exe (the installer).
#
# Qt for MinGW is the tarball qt6-mingw-6.4.2.tar.xz, taken from
# $PIPETTO_QT_MINGW_TARBALL, else from <build-dir>/qt-mingw/, where
# PIPETTO_BUILD_QT_MINGW=1 has scripts/build-qt-mingw.sh make it first (about
# 30 minutes). Without it the script says how to get it and exits with status
# 77 (skipped). It must be of the version of this machine's Qt tools.
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
check=false
if [[ ${1:-} == --check ]]; then
    check=true
    shift
fi
build_dir=${1:-$source_dir/build-windows}
qt_version=6.4.2 # what scripts/build-qt-mingw.sh makes
tarball_name=qt6-mingw-$qt_version.tar.xz
qt_cache=$build_dir/qt-mingw
# The cross build runs this machine's Qt tools (moc, rcc, uic of
# qt6-base-dev-tools, installed or to be installed), whose output fits only
# Qt of their own version: Debian 12 has 6.4, Debian 13 6.8.
host_qt=$(apt-cache policy qt6-base-dev-tools 2>/dev/null |
    awk '$2 != "(none)" && ($1 == "Installed:" || ($1 == "Candidate:" && !v)) { v = $2 } END { print v }' |
    sed 's/^[0-9]*://; s/[+~-].*//')
# Says that the Qt for MinGW named $2, of version $1, does not fit this machine's tools.
mismatch() {
    cat >&2 <<MESSAGE
build-windows: $2 is Qt $1, but this machine's Qt tools are $host_qt;
  the cross build needs both of one version. scripts/build-qt-mingw.sh makes Qt
  $qt_version for MinGW, which fits Debian 12's tools only.
MESSAGE
    exit 1
}

if [[ -n ${PIPETTO_QT_MINGW_TARBALL:-} ]]; then
    tarball=$PIPETTO_QT_MINGW_TARBALL
    [[ -f $tarball ]] || {
        echo "build-windows: PIPETTO_QT_MINGW_TARBALL names $tarball, which is not a file." >&2
        exit 1
    }
else
    tarball=$qt_cache/$tarball_name
    if [[ ! -f $tarball && ${PIPETTO_BUILD_QT_MINGW:-} == 1 ]]; then
        [[ -z $host_qt || $host_qt == "$qt_version" ]] || mismatch "$qt_version" "PIPETTO_BUILD_QT_MINGW=1's Qt for MinGW"
        if $check; then
            echo "Qt for MinGW is built first into $qt_cache (PIPETTO_BUILD_QT_MINGW=1, about 30 minutes on 2 cores)"
            exit 0
        fi
        echo "build-windows: building Qt for MinGW into $qt_cache first (about 30 minutes on 2 cores)."
        "$source_dir/scripts/build-qt-mingw.sh" "$qt_cache"
    fi
    if [[ ! -f $tarball ]]; then
        if $check; then
            headline="Qt for MinGW ($tarball_name) not found."
        else
            headline="build-windows: Qt for MinGW ($tarball_name) not found; the Windows build is skipped."
        fi
        if [[ -z $host_qt || $host_qt == "$qt_version" ]]; then
            cat >&2 <<MESSAGE
$headline
  To include it, set PIPETTO_QT_MINGW_TARBALL to the tarball's path, or place it in
  $qt_cache/,
  or set PIPETTO_BUILD_QT_MINGW=1 to build it there first from Debian's qt6-base
  source package (scripts/build-qt-mingw.sh, about 30 minutes on 2 cores).
MESSAGE
        else
            cat >&2 <<MESSAGE
$headline
  It must be Qt $host_qt, the version of this machine's Qt tools; scripts/build-qt-mingw.sh
  makes Qt $qt_version for MinGW, which fits Debian 12's tools only. With a Qt $host_qt
  for MinGW, set PIPETTO_QT_MINGW_TARBALL to its tarball's path.
MESSAGE
        fi
        exit 77
    fi
fi
tarball=$(realpath "$tarball")
tarball_qt=$({ tar -xJOf "$tarball" qt6-mingw/lib/cmake/Qt6/Qt6ConfigVersionImpl.cmake 2>/dev/null || true; } |
    sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p')
[[ -n $tarball_qt ]] || {
    echo "build-windows: $tarball holds no qt6-mingw/lib/cmake/Qt6/Qt6ConfigVersionImpl.cmake: not a Qt for MinGW of scripts/build-qt-mingw.sh." >&2
    exit 1
}
[[ -z $host_qt || $host_qt == "$tarball_qt" ]] || mismatch "$tarball_qt" "$tarball"
if $check; then
    echo "Qt $tarball_qt for MinGW from $tarball"
    exit 0
fi

"$source_dir/scripts/setup.sh" build windows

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
