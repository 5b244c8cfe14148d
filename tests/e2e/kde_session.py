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
- KWin runs with a preload (kde/kwin_frames_shim.cpp): its virtual output
  sends no pictures to a screen cast, only the pointer, without it. So the
  session proves the portal, the token, the pointer metadata and reading the
  pictures, not KWin's own pacing of frames.
- KWin paints the pointer into the cast even where it reports it as
  metadata; the pattern window's pointer is one transparent pixel.
- The chooser dialog cannot be shown (its QML modules are not packaged for a
  bare KWin): a Start without a stored grant is refused at once, as if a
  person had cancelled. Grants come pre-seeded into the permission store.
- KWin's package carries a file capability that a container may not grant,
  so the session runs a plain copy of kwin_wayland.

Needs the pieces CMake builds in kde/ (PIPETTO_KDE_SHIM, PIPETTO_KDE_FAKE_INPUT);
unavailable() says why a machine cannot run the session at all.
"""

import os
import secrets
import shutil
import socket
import struct
import subprocess
import uuid
from pathlib import Path

import dbus

from harness import TOOL_TIMEOUT, WAIT_TIMEOUT, wait_until
from wayland_session import PERMISSION_STORE_BUS, PERMISSION_STORE_PATH, WaylandSession, _read_line

KWIN = Path("/usr/bin/kwin_wayland")
KWIN_BUS = "org.kde.KWin"
PORTAL_BACKEND_BUS = "org.freedesktop.impl.portal.desktop.kde"
# KWin names its one virtual output by its position.
VIRTUAL_OUTPUT = "0x0"


def rig_pieces():
    """The preload for KWin and the fake-input client, as CTest passes them."""
    return os.environ.get("PIPETTO_KDE_SHIM"), os.environ.get("PIPETTO_KDE_FAKE_INPUT")


def unavailable():
    """Why this machine cannot run a KDE session, or None when it can."""
    if not KWIN.exists():
        return f"{KWIN} is not installed (scripts/setup.sh test-kde)"
    if not all(piece and Path(piece).exists() for piece in rig_pieces()):
        return "the KDE session's pieces were not built (qtbase5-dev, libwayland-dev, plasma-wayland-protocols)"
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

    def _prepare(self, root):
        home = Path(self._env["HOME"])
        config = home / ".config"
        config.mkdir(parents=True, exist_ok=True)
        # No animations: a window still fading in would read wrong.
        (config / "kdeglobals").write_text("[KDE]\nAnimationDurationFactor=0\n")
        # KWin lends its fake-input protocol only to programs that a .desktop
        # file grants it to.
        _, fake_input = rig_pieces()
        applications = home / ".local" / "share" / "applications"
        applications.mkdir(parents=True)
        (applications / "pipetto-rig-fake-input.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Fake input of the test session\n"
            f"Exec={Path(fake_input).resolve()}\nNoDisplay=true\n"
            "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n")
        self._env.update(KDE_FULL_SESSION="true", QT_QPA_PLATFORM="wayland")

    def _start_compositor(self, runtime, wayland_display):
        root = self.scratch_dir
        # A plain copy has no file capabilities, which a container may refuse to grant.
        kwin = shutil.copy(KWIN, root / "kwin_wayland")
        number, sockets = self._x_display = _claim_x_display()
        auth = root / "Xauthority"
        auth.write_bytes(_xauthority_entry(number, secrets.token_bytes(16)))
        self.display = f":{number}"
        shim, fake_input = rig_pieces()
        env = self.env
        env.update(LIBGL_ALWAYS_SOFTWARE="1", LD_PRELOAD=shim)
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
        if "OpenGL renderer string" not in self.log("kwin"):
            raise RuntimeError(f"KWin does not composite with OpenGL, so it casts no pictures: {self.log('kwin')}")
        self._fake_input = self._start("fake-input", [fake_input], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        if _read_line(self._fake_input.stdout, WAIT_TIMEOUT) != "ready":
            raise RuntimeError(f"KWin's fake input did not come up: {self.log('fake-input')}")
        # KDE's portal backend, started by the bus as the portal would.
        self._bus.activate_name_owner(PORTAL_BACKEND_BUS)
        wait_until(lambda: self._bus.name_has_owner(PORTAL_BACKEND_BUS), timeout=3 * WAIT_TIMEOUT,
                   message="KDE's portal backend on the bus")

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
        token = str(uuid.uuid4())
        # xdg-desktop-portal-kde's restore data: a QDataStream of the QVariantMap
        # {"outputs": QVariantList{QString output}}.
        qvariant_list, qstring = 9, 10
        outputs = _qstring("outputs") + struct.pack(">IBI", qvariant_list, 0, 1) + struct.pack(">IB", qstring, 0)
        payload = struct.pack(">I", 1) + outputs + _qstring(VIRTUAL_OUTPUT)
        data = dbus.Struct((dbus.String("KDE"), dbus.UInt32(1), dbus.ByteArray(payload, variant_level=1)),
                           signature="suv")
        store = self._bus.get_object(PERMISSION_STORE_BUS, PERMISSION_STORE_PATH)
        # App id "": a program of the host, not a sandboxed one.
        store.Set("screencast", True, token, dbus.Dictionary({"": ["yes"]}, signature="sas"),
                  dbus.Struct(data, variant_level=1), dbus_interface=PERMISSION_STORE_BUS, timeout=2 * WAIT_TIMEOUT)
        return token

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
