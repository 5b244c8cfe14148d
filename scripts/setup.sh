#!/usr/bin/env bash
# Installs the Debian packages that the named purposes need; with none named,
# those of building and running.
# Usage: scripts/setup.sh [purpose...]   (build run headless test windows
#        qt-mingw, or one test-* group)
# When all of them are present it does nothing and does not call apt at all.
set -euo pipefail

# The one list of what the project needs from Debian, by purpose; add new
# packages here.
declare -A purpose
purpose[build]="g++ cmake make pkg-config
    qt6-base-dev libgl-dev
    libxcb1-dev libxcb-xinput-dev libxcb-randr0-dev libxcb-xkb-dev libxkbcommon-x11-dev
    libpipewire-0.3-dev"
# Qt's X11 platform plugin, a font, opening links, Qt's German texts; xset for
# scripts/run.sh's look for a display.
purpose[run]="qt6-qpa-plugins fonts-dejavu-core xdg-utils qt6-translations-l10n x11-xserver-utils"
# scripts/run.sh without a reachable display: a private Xvfb and a screenshot.
purpose[headless]="xvfb xauth xdotool imagemagick"
# The tests ("test" names all of these):
# private X displays (Xephyr where a screen must change size), their tools,
# screenshots, the clipboard through Xlib
purpose[test-x11]="xvfb xserver-xephyr xauth xdotool xclip x11-xserver-utils imagemagick tesseract-ocr
    python3 python3-pil python3-xlib"
# real window managers: without frames (openbox, xfwm4, which reaches its
# settings over a private session bus), framing (awesome, fvwm3, twm, icewm,
# fluxbox, evilwm, jwm) and tiling (i3, bspwm, xmonad, herbstluftwm)
purpose[test-wm]="openbox xfwm4 dbus-daemon awesome fvwm3 twm icewm i3-wm bspwm xmonad fluxbox herbstluftwm
    evilwm jwm"
# "pipetto --copy" and the shortcuts portal: a private session bus, a fake portal
purpose[test-dbus]="dbus-daemon python3-dbus python3-gi gir1.2-glib-2.0"
# a headless GNOME Wayland session (bare mutter, or GNOME Shell for its own
# "stop sharing") and its native test window; GNOME 48's global shortcuts go
# through the Settings' dialog (gnome-control-center), as on a GNOME desktop
purpose[test-wayland]="mutter gnome-shell xwayland pipewire pipewire-bin wireplumber
    xdg-desktop-portal xdg-desktop-portal-gnome dbus-user-session gir1.2-gtk-4.0 gnome-control-center"
# a headless KDE Plasma Wayland session (KWin and its portal), and what builds
# its two test pieces: a preload for KWin and a fake-input client
purpose[test-kde]="kwin-wayland xdg-desktop-portal-kde qtwayland5 pipewire wireplumber xdg-desktop-portal
    gir1.2-gtk-4.0 qtbase5-dev libwayland-dev plasma-wayland-protocols"
# checks of the installed tree and the Debian package
purpose[test-install]="dpkg-dev file desktop-file-utils appstream python3-debian"
# scripts/build-windows.sh and the Windows tests under Wine.
purpose[windows]="g++-mingw-w64-x86-64-posix mingw-w64 nsis qt6-base-dev-tools qt6-translations-l10n wine wine64
    fonts-wine"
# scripts/build-qt-mingw.sh: Qt for MinGW from Debian's source package.
purpose[qt-mingw]="cmake ninja-build perl python3 xz-utils dpkg-dev qt6-base-dev qt6-base-dev-tools
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64"

(($# > 0)) || set -- build run
packages=()
names=()
for name in "$@"; do
    if [[ $name == test ]]; then
        names+=($(printf '%s\n' "${!purpose[@]}" | grep '^test-'))
    else
        names+=("$name")
    fi
done
for name in "${names[@]}"; do
    [[ -n ${purpose[$name]+set} ]] || {
        echo "setup: no such purpose '$name' (${!purpose[*]})" >&2
        exit 2
    }
    read -r -d '' -a listed <<<"${purpose[$name]}" || true
    packages+=("${listed[@]}")
done

missing=()
for package in $(printf '%s\n' "${packages[@]}" | sort -u); do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ $status == "install ok installed" ]] || missing+=("$package")
done
((${#missing[@]} == 0)) && exit 0

if ((EUID == 0)); then
    as_root=()
elif command -v sudo >/dev/null; then
    as_root=(sudo)
else
    echo "setup: missing packages (${missing[*]}); run this script as root or install sudo." >&2
    exit 1
fi

echo "setup: installing ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=900 "${missing[@]}"
