"""A private headless KDE Plasma Wayland session for end-to-end tests, as
WaylandSession (wayland_session.py) is for GNOME: its own session bus,
PipeWire, WirePlumber and KWin (virtual output, Xwayland for X11 clients),
with KDE's ScreenCast portal (xdg-desktop-portal-kde) as the only backend.

    with KdeSession() as session:
        token = session.seed_screencast_permission()
        session.show_pattern_window()
        with Pipetto(session) as app:
            session.move_pointer(300, 200)

What is not as on a KDE desktop, and why:
- KWin 5 runs with a preload (kde/kwin_frames_shim.cpp): its virtual output
  sends no pictures to a screen cast, only the pointer, without it. So the
  session proves the portal, the token, the pointer metadata and reading the
  pictures, not KWin's own pacing of frames. KWin 6 casts by itself, but only
  while it composites with OpenGL, which its virtual output gets only on a DRM
  render node: pictures_unavailable() says when it casts none.
- KDE's programs find .desktop files only through an applications menu, which
  a Plasma desktop installs: the session writes one into its HOME.
- KWin paints the pointer into the cast even where it reports it as
  metadata; the pattern window's pointer is one transparent pixel.
- The chooser dialog cannot be shown (its QML modules are not packaged for a
  bare KWin): a Start without a stored grant is refused at once, as if a
  person had cancelled. Grants come pre-seeded into the permission store.
- KWin's package carries a file capability that a container may not grant,
  so the session runs a plain copy of kwin_wayland.

Needs the pieces CMake builds in kde/ (PIPETTO_KDE_FAKE_INPUT, and for KWin 5
PIPETTO_KDE_SHIM); unavailable() says why a machine cannot run the session at all.
"""

import functools
import os
import re
import secrets
import shutil
import socket
import struct
import subprocess
import tempfile
from pathlib import Path

import dbus

from harness import TOOL_TIMEOUT, WAIT_TIMEOUT, wait_until
from wayland_session import WaylandSession, _read_line

KWIN = Path("/usr/bin/kwin_wayland")
KWIN_BUS = "org.kde.KWin"
PORTAL_BACKEND_BUS = "org.freedesktop.impl.portal.desktop.kde"
# A menu of every installed application, for KService (see _prepare).
# KService reads it without a document type.
APPLICATIONS_MENU = """<Menu><Name>Applications</Name><DefaultAppDirs/><DefaultDirectoryDirs/><Include><All/></Include></Menu>
"""
# KWin's names of its OpenGL compositing (org.kde.kwin.Compositing's compositingType).
OPENGL_COMPOSITING = ("gl2", "gles")
# KWin names its one virtual output by its position.
VIRTUAL_OUTPUT = "0x0"


def frames_preload():
    """The preload that makes KWin 5's virtual output send pictures, as CTest passes it."""
    return os.environ.get("PIPETTO_KDE_SHIM")


def fake_input_client():
    """The client of KWin's fake-input protocol, as CTest passes it."""
    return os.environ.get("PIPETTO_KDE_FAKE_INPUT")


@functools.cache
def kwin_version():
    """KWin's version as (major, minor, patch), as the installed kwin_wayland
    reports it (run from a plain copy, for the file capability)."""
    with tempfile.TemporaryDirectory(prefix="pipetto-kwin-version-") as folder:
        kwin = shutil.copy(KWIN, Path(folder) / KWIN.name)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": folder, "XDG_RUNTIME_DIR": folder}
        output = subprocess.run([kwin, "--version"], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=TOOL_TIMEOUT, check=True).stdout.decode(errors="replace")
    match = re.search(r"(\d+)\.(\d+)\.(\d+)", output)
    if not match:
        raise RuntimeError(f"no version in what {KWIN} --version says: {output!r}")
    return tuple(int(part) for part in match.groups())


def unavailable():
    """Why this machine cannot run a KDE session, or None when it can."""
    if not KWIN.exists():
        return f"{KWIN} is not installed (scripts/setup.sh test-kde)"
    piece = fake_input_client()
    if not (piece and Path(piece).exists()):
        return "KWin's fake-input client was not built (libwayland-dev, plasma-wayland-protocols)"
    major = kwin_version()[0]
    if major not in (5, 6):
        return f"KWin {major} is not known to this session (it knows KWin 5 and 6)"
    piece = frames_preload()
    if major == 5 and not (piece and Path(piece).exists()):
        return "KWin 5's virtual output casts no pictures without the frames preload, which was not built (qtbase5-dev)"
    return None


class KdeSession(WaylandSession):
    DESKTOP = "KDE"
    PORTAL_BACKEND = "kde.portal"
    COMPOSITOR = "kwin"
    PATTERN_WINDOW_OPTIONS = ("--clear-pointer",)

    def __init__(self, width=1280, height=800):
        super().__init__(width, height)
        self._x_display = None  # (number, [listening sockets])
        self._fake_input = None
        self.kwin_major = kwin_version()[0]

    def _prepare(self, root):
        home = Path(self._env["HOME"])
        config = home / ".config"
        config.mkdir(parents=True, exist_ok=True)
        # No animations: a window still fading in would read wrong.
        (config / "kdeglobals").write_text("[KDE]\nAnimationDurationFactor=0\n")
        # KWin lends its fake-input protocol only to programs that a .desktop
        # file grants it to.
        fake_input = fake_input_client()
        applications = home / ".local" / "share" / "applications"
        applications.mkdir(parents=True)
        (applications / "pipetto-rig-fake-input.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Fake input of the test session\n"
            f"Exec={Path(fake_input).resolve()}\nNoDisplay=true\n"
            "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n")
        # KDE's programs find .desktop files only through the applications
        # menu (KService 6 has none of its own; a Plasma desktop installs one):
        # without it KWin finds no grant, not even the portal backend's own.
        menus = config / "menus"
        menus.mkdir()
        (menus / "applications.menu").write_text(APPLICATIONS_MENU)
        self._env.update(KDE_FULL_SESSION="true", QT_QPA_PLATFORM="wayland")

    def _start_compositor(self, runtime, wayland_display):
        root = self.scratch_dir
        # A plain copy has no file capabilities, which a container may refuse to grant.
        kwin = shutil.copy(KWIN, root / "kwin_wayland")
        number, sockets = self._x_display = _claim_x_display()
        auth = root / "Xauthority"
        auth.write_bytes(_xauthority_entry(number, secrets.token_bytes(16)))
        self.display = f":{number}"
        env = self.env
        env.update(LIBGL_ALWAYS_SOFTWARE="1")
        if self.kwin_major == 5:
            env.update(LD_PRELOAD=frames_preload())
        env.pop("QT_QPA_PLATFORM")  # KWin brings its own
        self._start(
            "kwin",
            [kwin, "--virtual", "--width", str(self.width), "--height", str(self.height), "--socket", wayland_display,
             "--no-lockscreen", "--no-global-shortcuts", "--no-kactivities", "--xwayland",
             *(f"--xwayland-fd={s.fileno()}" for s in sockets), f"--xwayland-display={self.display}",
             f"--xwayland-xauthority={auth}"],
            env=env, pass_fds=[s.fileno() for s in sockets],
        )
        wait_until(lambda: self._alive("kwin") and (runtime / wayland_display).exists(),
                   message="KWin's Wayland socket")
        wait_until(lambda: self._alive("kwin") and self._bus.name_has_owner(KWIN_BUS), message="KWin on the bus")
        self._env.update(DISPLAY=self.display, XAUTHORITY=str(auth))
        # The X server answers once KWin has started Xwayland on the sockets.
        self.run("xdotool", "getdisplaygeometry", timeout=3 * WAIT_TIMEOUT)
        # KWin 5 composites with OpenGL on the software renderer, and the preload needs it.
        reason = self.kwin_major == 5 and self.pictures_unavailable()
        if reason:
            raise RuntimeError(f"{reason}: {self.log('kwin')}")
        self._fake_input = self._start("fake-input", [fake_input_client()], stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE)
        if _read_line(self._fake_input.stdout, WAIT_TIMEOUT) != "ready":
            raise RuntimeError(f"KWin's fake input did not come up: {self.log('fake-input')}")
        # KDE's portal backend, started by the bus as the portal would.
        self._bus.activate_name_owner(PORTAL_BACKEND_BUS)
        wait_until(lambda: self._bus.name_has_owner(PORTAL_BACKEND_BUS), timeout=3 * WAIT_TIMEOUT,
                   message="KDE's portal backend on the bus")

    def pictures_unavailable(self):
        """Why KWin casts no pictures of the screen in this session, or None
        when it does: it casts only while it composites with OpenGL, which
        KWin 6's virtual output gets only on a DRM render node."""
        compositor = self._bus.get_object(KWIN_BUS, "/Compositor")
        kind = compositor.Get("org.kde.kwin.Compositing", "compositingType",
                              dbus_interface="org.freedesktop.DBus.Properties", timeout=TOOL_TIMEOUT)
        if kind in OPENGL_COMPOSITING:
            return None
        nodes = sorted(str(node) for node in Path("/dev/dri").glob("renderD*")) or ["none: no /dev/dri/renderD*"]
        version = ".".join(map(str, kwin_version()))
        return (f"KWin {version} composites with {kind}, not OpenGL, so it casts no pictures "
                f"(DRM render nodes on this machine: {', '.join(nodes)})")

    def close(self):
        super().close()
        if self._x_display is not None:
            number, sockets = self._x_display
            for listening in sockets:
                listening.close()
            for path in (Path(f"/tmp/.X11-unix/X{number}"), Path(f"/tmp/.X{number}-lock")):
                path.unlink(missing_ok=True)
            self._x_display = None

    def seed_screencast_permission(self):
        """Stores a grant to cast the virtual output, as KDE's dialog would
        after a person chose it, and returns its restore token."""
        # xdg-desktop-portal-kde's restore data: a QDataStream of the QVariantMap
        # {"outputs": QVariantList{QString output}}.
        qvariant_list, qstring = 9, 10
        outputs = _qstring("outputs") + struct.pack(">IBI", qvariant_list, 0, 1) + struct.pack(">IB", qstring, 0)
        payload = struct.pack(">I", 1) + outputs + _qstring(VIRTUAL_OUTPUT)
        data = dbus.Struct((dbus.String("KDE"), dbus.UInt32(1), dbus.ByteArray(payload, variant_level=1)),
                           signature="suv")
        return self._store_screencast_grant(data)

    def move_pointer(self, x, y):
        """Moves the pointer to (x, y) of the output, as a real mouse would."""
        self._fake(f"move {x} {y}")

    def click(self, x, y):
        """A left click at (x, y)."""
        self.move_pointer(x, y)
        self._fake("click")

    def key(self, *keysyms):
        raise NotImplementedError("KWin's fake input presses evdev keys, not X keysyms")

    def _fake(self, command):
        self._alive("kwin")  # else say why, not that the pipe broke
        self._fake_input.stdin.write(f"{command}\n".encode())
        self._fake_input.stdin.flush()
        if _read_line(self._fake_input.stdout, TOOL_TIMEOUT) != "ok":
            raise RuntimeError(f"KWin's fake input failed on {command!r}: {self.log('fake-input')}")


def _claim_x_display():
    """A free X display number, claimed as an X server does (its lock file),
    and the sockets Xwayland will serve it on: the named and the abstract one."""
    folder = Path("/tmp/.X11-unix")
    for number in range(100, 1000):
        lock = Path(f"/tmp/.X{number}-lock")
        try:
            descriptor = os.open(lock, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
        except FileExistsError:
            continue
        with os.fdopen(descriptor, "w") as file:
            file.write(f"{os.getpid():10d}\n")
        path = folder / f"X{number}"
        sockets = []
        try:
            for address in (str(path), f"\0{path}"):
                listening = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                sockets.append(listening)
                listening.bind(address)
                listening.listen()
                listening.set_inheritable(True)
        except OSError:  # a server without a lock file has it
            for listening in sockets:
                listening.close()
            lock.unlink()
            continue
        return number, sockets
    raise RuntimeError("no free X display number")


def _xauthority_entry(number, cookie):
    """One entry of an Xauthority file: this cookie for local connections to display `number`."""
    family_local = 256

    def counted(data):
        return struct.pack(">H", len(data)) + data

    return (struct.pack(">H", family_local) + counted(socket.gethostname().encode()) + counted(str(number).encode())
            + counted(b"MIT-MAGIC-COOKIE-1") + counted(cookie))


def _qstring(text):
    data = text.encode("utf-16-be")
    return struct.pack(">I", len(data)) + data
