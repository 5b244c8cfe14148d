#!/usr/bin/env bash
# Installs the Debian packages that the named purposes need; with none named,
# those of building and running. Made for Debian 12 (bookworm) and 13 (trixie).
# Usage: scripts/setup.sh [--list] [purpose...]   (build run headless test
#        windows qt-mingw fresh-machine, or one test-* group)
#   --list: prints the packages, one a line, and installs nothing.
# When all of them are present it does nothing and does not call apt at all.
# PIPETTO_DEBIAN_RELEASE=bookworm|trixie takes that release's names on a
# system whose /etc/os-release names another (a derivative of one of them).
set -euo pipefail

# The one list of what the project needs from Debian, by purpose; add new
# packages here. A {name} stands for packages that differ between the
# releases: the table below says what it is on each.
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
# fluxbox, evilwm, jwm, matchbox) and tiling (i3, bspwm, xmonad, herbstluftwm); the core
# X fonts ("fixed"), without which evilwm does not start
purpose[test-wm]="openbox xfwm4 dbus-daemon awesome fvwm3 twm icewm i3-wm bspwm xmonad fluxbox herbstluftwm
    evilwm jwm matchbox-window-manager xfonts-base"
# "pipetto --copy" and the shortcuts portal: a private session bus, a fake portal
purpose[test-dbus]="dbus-daemon python3-dbus python3-gi gir1.2-glib-2.0"
# a headless GNOME Wayland session (bare mutter, or GNOME Shell for its own
# "stop sharing") and its native test window
purpose[test-wayland]="mutter gnome-shell xwayland pipewire pipewire-bin wireplumber
    xdg-desktop-portal xdg-desktop-portal-gnome dbus-user-session gir1.2-gtk-4.0 {gnome}"
# a headless KDE Plasma Wayland session (KWin and its portal), and what builds
# its two test pieces: a preload for KWin and a fake-input client
purpose[test-kde]="kwin-wayland xdg-desktop-portal-kde pipewire wireplumber xdg-desktop-portal
    gir1.2-gtk-4.0 libwayland-dev plasma-wayland-protocols {kde}"
# checks of the installed tree and the Debian package
purpose[test-install]="dpkg-dev file desktop-file-utils appstream python3-debian"
# scripts/build-windows.sh and the Windows tests under Wine.
purpose[windows]="g++-mingw-w64-x86-64-posix mingw-w64 nsis qt6-base-dev-tools qt6-translations-l10n wine wine64
    fonts-wine"
# scripts/build-qt-mingw.sh: Qt for MinGW from Debian's source package.
purpose[qt-mingw]="cmake ninja-build perl python3 xz-utils dpkg-dev qt6-base-dev qt6-base-dev-tools
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64"
# scripts/fresh-machine.sh: a minimal Debian in a folder.
purpose[fresh-machine]="debootstrap debian-archive-keyring"

# What differs between the releases, and only that.
declare -A differs
# KDE: Plasma 5 (Debian 12) has its portal on Qt 5 and KWin's preload
# builds against Qt 5; Plasma 6 (Debian 13) has its portal on Qt 6, and
# KWin's plugins (screen casting among them) in a package of their own.
differs[bookworm:kde]="qtwayland5 qtbase5-dev"
differs[trixie:kde]="qt6-wayland kwin-common"
# GNOME: GNOME 43 (Debian 12) has no global shortcuts; GNOME 48's (Debian 13)
# go through the Settings' dialog (gnome-control-center), as on a desktop.
differs[bookworm:gnome]=""
differs[trixie:gnome]="gnome-control-center"
releases="bookworm trixie"

list=false
if [[ ${1:-} == --list ]]; then
    list=true
    shift
fi
(($# > 0)) || set -- build run

release=${PIPETTO_DEBIAN_RELEASE:-$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release 2>/dev/null | tr -d '"')}
if [[ " $releases " != *" $release "* ]]; then
    system=$(sed -n 's/^PRETTY_NAME=//p' /etc/os-release 2>/dev/null | tr -d '"')
    cat >&2 <<MESSAGE
setup: this system is ${system:-unknown} (release '${release:-unknown}'); the package
  lists are made for Debian 12 (bookworm) and Debian 13 (trixie). On a
  distribution built on one of them, name it: PIPETTO_DEBIAN_RELEASE=trixie $0 $*
MESSAGE
    exit 2
fi

names=()
for name in "$@"; do
    if [[ $name == test ]]; then
        names+=($(printf '%s\n' "${!purpose[@]}" | grep '^test-'))
    else
        names+=("$name")
    fi
done
packages=()
for name in "${names[@]}"; do
    [[ -n ${purpose[$name]+set} ]] || {
        echo "setup: no such purpose '$name' (${!purpose[*]})" >&2
        exit 2
    }
    read -r -d '' -a listed <<<"${purpose[$name]}" || true
    for package in "${listed[@]}"; do
        if [[ $package == \{*\} ]]; then
            key=$release:${package:1:-1}
            [[ -n ${differs[$key]+set} ]] || {
                echo "setup: the list names $package, which has no entry for $release" >&2
                exit 2
            }
            read -r -d '' -a listed <<<"${differs[$key]}" || true
            packages+=("${listed[@]}")
        else
            packages+=("$package")
        fi
    done
done
if $list; then
    printf '%s\n' "${packages[@]}" | sort -u
    exit 0
fi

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
