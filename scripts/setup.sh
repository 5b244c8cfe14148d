#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Pipetto need.
# When all of them are present it does nothing and does not call apt at all.
set -euo pipefail

# The one list of what the project needs from Debian; add new packages here.
packages=(
    # build
    g++ cmake make pkg-config
    qt6-base-dev qt6-qpa-plugins libgl-dev
    libxcb1-dev libxcb-xinput-dev libxcb-randr0-dev libxcb-xkb-dev libxkbcommon-x11-dev libpipewire-0.3-dev
    # run: fonts, opening links, Qt's German texts
    fonts-dejavu-core xdg-utils qt6-translations-l10n
    # private X display and its tools for run.sh and the end-to-end tests
    xvfb xauth xdotool xclip x11-xserver-utils imagemagick tesseract-ocr
    python3 python3-pil
    # real window managers for the end-to-end tests (xfwm4 reaches its
    # settings over a private session bus)
    openbox xfwm4 dbus-daemon
    # benchmark and end-to-end tests: the clipboard, pointer and window
    # manager state through Xlib
    python3-xlib
    # tests of "pipetto --copy" and the shortcuts portal: a private session bus, a fake portal
    dbus-daemon python3-dbus python3-gi gir1.2-glib-2.0
    # a headless GNOME Wayland session for the Wayland tests
    mutter xwayland pipewire pipewire-bin wireplumber xdg-desktop-portal xdg-desktop-portal-gnome
    dbus-user-session gir1.2-gtk-4.0
    # checks of the installed tree and the Debian package
    dpkg-dev file desktop-file-utils appstream python3-debian
    # the Windows build (scripts/build-windows.sh) and its tests under Wine
    g++-mingw-w64-x86-64-posix mingw-w64 nsis qt6-base-dev-tools qt6-translations-l10n wine wine64 fonts-wine
)

missing=()
for package in "${packages[@]}"; do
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
    apt-get install -y -q --no-install-recommends "${missing[@]}"
