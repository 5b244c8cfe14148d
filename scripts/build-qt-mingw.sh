#!/usr/bin/env bash
# Cross-builds Qt 6.4 (qtbase: Core, Gui, Widgets, Test, the windows platform
# plugin) for 64-bit Windows with MinGW-w64, from Debian 12's own qt6-base
# source package, and packs it as a relocatable tarball for
# scripts/build-windows.sh. About 30 minutes on 2 cores; a few GB of disk while
# it runs.
# Usage: scripts/build-qt-mingw.sh <output-dir>
# Gives <output-dir>/qt6-mingw-6.4.2.tar.xz, which unpacks to qt6-mingw/.
# Needs the source lines of Debian's archive (deb-src): run as root, it adds
# them to /etc/apt/sources.list.d/debian.sources and says so.
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[[ $# == 1 ]] || {
    echo "usage: $0 <output-dir>" >&2
    exit 2
}
mkdir -p "$1"
out_dir=$(cd "$1" && pwd)
tarball=$out_dir/qt6-mingw-6.4.2.tar.xz
work=$out_dir/qt-mingw-work
jobs=$(nproc)
triple=x86_64-w64-mingw32
log() { echo "build-qt-mingw: $(date -u +%H:%M:%S) $*"; }

"$source_dir/scripts/setup.sh" qt-mingw

# The host Qt's version is the one to build: the cross build uses its tools.
host_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
[[ $host_version == 6.4.2* ]] || {
    echo "build-qt-mingw: the host's qt6-base-dev is $host_version; this recipe is for 6.4.2 (Debian 12)." >&2
    exit 1
}

sources=/etc/apt/sources.list.d/debian.sources
if ! apt-cache showsrc "qt6-base=$host_version" 2>/dev/null | grep -q '^Package: qt6-base'; then
    if ((EUID != 0)); then
        echo "build-qt-mingw: apt has no source lines; as root, change 'Types: deb' to 'Types: deb deb-src' in $sources and run apt-get update." >&2
        exit 1
    fi
    [[ -f $sources ]] || {
        echo "build-qt-mingw: apt has no source lines and there is no $sources to add them to; add a deb-src line for Debian 12 (bookworm)." >&2
        exit 1
    }
    sed -i 's/^Types: deb$/Types: deb deb-src/' "$sources"
    echo "build-qt-mingw: added deb-src to the 'Types:' lines of $sources, so that apt-get source can fetch qt6-base."
    apt-get update -q
fi

rm -rf "$work"
mkdir -p "$work"
cd "$work"
log "fetching the source of qt6-base $host_version"
apt-get source -q "qt6-base=$host_version"
src=$(find "$work" -maxdepth 1 -type d -name 'qt6-base-6.4.2*' | head -n 1)
[[ -n $src ]] || {
    echo "build-qt-mingw: apt-get source gave no qt6-base-6.4.2 folder in $work" >&2
    exit 1
}

# Qt 6.4.2 compiles QWindowsDirectWriteFontDatabase only with direct2d on, but
# the windows plugin uses it whenever directwrite3 is on: use QtGui's guard.
sed -i 's/^#if QT_CONFIG(directwrite3)$/#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)/' \
    "$src/src/plugins/platforms/windows/qwindowsintegration.cpp"

toolchain=$work/mingw-w64-x86_64-posix.toolchain.cmake
cat >"$toolchain" <<EOF
# MinGW-w64 x86_64 with POSIX threads (Debian's g++-mingw-w64-x86-64-posix)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER   /usr/bin/$triple-gcc-posix)
set(CMAKE_CXX_COMPILER /usr/bin/$triple-g++-posix)
set(CMAKE_RC_COMPILER  /usr/bin/$triple-windres)
set(CMAKE_AR           /usr/bin/$triple-ar      CACHE FILEPATH "")
set(CMAKE_RANLIB       /usr/bin/$triple-ranlib  CACHE FILEPATH "")
set(CMAKE_STRIP        /usr/bin/$triple-strip   CACHE FILEPATH "")
set(CMAKE_NM           /usr/bin/$triple-nm      CACHE FILEPATH "")
set(CMAKE_OBJCOPY      /usr/bin/$triple-objcopy CACHE FILEPATH "")
set(CMAKE_OBJDUMP      /usr/bin/$triple-objdump CACHE FILEPATH "")
set(CMAKE_FIND_ROOT_PATH /usr/$triple)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# ctest runs the test programs through Wine
find_program(WINE_EXECUTABLE wine)
if(WINE_EXECUTABLE)
  set(CMAKE_CROSSCOMPILING_EMULATOR \${WINE_EXECUTABLE})
endif()
EOF

# Debian's dfsg source drops the wintab headers (tablet events off) and its
# cross patch would build androiddeployqt; all third-party libraries are Qt's
# bundled copies, so the Windows program needs no further DLLs.
build=$work/build
prefix=$work/stage/qt6-mingw
log "configuring"
cmake -S "$src" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake" \
    -DBUILD_SHARED_LIBS=ON \
    -DCMAKE_C_FLAGS="-ffile-prefix-map=$src=qt6-base-6.4.2" \
    -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$src=qt6-base-6.4.2" \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF \
    -DFEATURE_pkg_config=OFF \
    -DFEATURE_gui=ON -DFEATURE_widgets=ON -DFEATURE_testlib=ON \
    -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_xml=OFF \
    -DFEATURE_concurrent=OFF -DFEATURE_printsupport=OFF \
    -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_opengl_desktop=OFF \
    -DFEATURE_opengl_dynamic=OFF -DFEATURE_dynamicgl=OFF \
    -DFEATURE_vulkan=OFF -DFEATURE_direct2d=OFF \
    -DFEATURE_tabletevent=OFF -DFEATURE_androiddeployqt=OFF \
    -DFEATURE_jpeg=OFF -DFEATURE_freetype=OFF -DFEATURE_fontconfig=OFF \
    -DFEATURE_icu=OFF -DFEATURE_glib=OFF -DFEATURE_zstd=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
    -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF \
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF \
    -DFEATURE_system_textmarkdownreader=OFF \
    >"$work/configure.log" 2>&1 || {
    tail -n 40 "$work/configure.log" >&2
    echo "build-qt-mingw: configuring failed, see $work/configure.log" >&2
    exit 1
}
log "building with $jobs jobs"
cmake --build "$build" --parallel "$jobs" >"$work/build.log" 2>&1 || {
    tail -n 40 "$work/build.log" >&2
    echo "build-qt-mingw: building failed, see $work/build.log" >&2
    exit 1
}
cmake --install "$build" >"$work/install.log"

# The MinGW runtime the DLLs need, the toolchain file inside the tree (chain-
# loaded relative to it, so the tree works wherever it is unpacked), stripped.
gcc_lib=$(dirname "$("$triple-g++-posix" -print-libgcc-file-name)")
cp "$gcc_lib/libstdc++-6.dll" "$gcc_lib/libgcc_s_seh-1.dll" "/usr/$triple/lib/libwinpthread-1.dll" "$prefix/bin/"
cp "$toolchain" "$prefix/lib/cmake/"
sed -i 's|^set(__qt_initially_configured_toolchain_file ".*")$|set(__qt_initially_configured_toolchain_file "${CMAKE_CURRENT_LIST_DIR}/../mingw-w64-x86_64-posix.toolchain.cmake")|' \
    "$prefix/lib/cmake/Qt6/qt.toolchain.cmake"
find "$prefix" -name '*.dll' -print0 | xargs -0 "$triple-strip" --strip-unneeded

log "packing"
tar -C "$(dirname "$prefix")" -cf - qt6-mingw | xz -T"$jobs" -6 >"$tarball.part"
mv "$tarball.part" "$tarball"
rm -rf "$work"
log "done: $tarball ($(du -h "$tarball" | cut -f1))"
