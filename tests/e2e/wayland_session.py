"""A private headless GNOME Wayland session for end-to-end tests.

Starts its own session bus, PipeWire, WirePlumber and mutter (headless, one
virtual monitor, Xwayland for X11 clients), or the whole GNOME Shell on the
same mutter, with a fresh HOME and XDG_RUNTIME_DIR. The ScreenCast portal
(xdg-desktop-portal with its GNOME backend) is started by the bus on first
use. The pointer is moved through mutter's RemoteDesktop D-Bus API, which is
mutter's own and used here only.

    with WaylandSession() as session:
        token = session.seed_screencast_permission()
        session.show_pattern_window()
        with Pipetto(session) as app:     # the program runs on Xwayland
            session.move_pointer(300, 200)

As an XServer of harness.py, the session runs X tools (xdotool, xclip,
import) against Xwayland, so harness.Pipetto works on it. Every process is
ended by its id when the `with` block closes, also when a test fails.
"""

import io
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time
import uuid
from pathlib import Path
from unittest import mock

import dbus
import Xlib.display
from PIL import Image

from harness import APP_ID, TOOL_TIMEOUT, WAIT_TIMEOUT, XServer, _end_process, pipetto_exe, run_tool, source_dir, \
    wait_until

HERE = Path(__file__).resolve().parent
PYTHON = "/usr/bin/python3"  # the interpreter with Debian's gi and dbus modules
SYSTEM_PORTALS = Path("/usr/share/xdg-desktop-portal/portals")

MUTTER_BUS = "org.gnome.Mutter.RemoteDesktop"
PORTAL_BUS = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
PERMISSION_STORE_BUS = "org.freedesktop.impl.portal.PermissionStore"
PERMISSION_STORE_PATH = "/org/freedesktop/impl/portal/PermissionStore"
# Where a program outside a sandbox names itself to the portal (xdg-desktop-portal 1.19 and later).
REGISTRY_INTERFACE = "org.freedesktop.host.portal.Registry"
BUTTON_LEFT = 0x110  # evdev's BTN_LEFT
# The connector of mutter's first virtual monitor.
VIRTUAL_MONITOR = "Meta-0"


STANDIN_BUS = "org.freedesktop.impl.portal.desktop.pipettostandin"
GNOME_PORTAL_BUS = "org.freedesktop.impl.portal.desktop.gnome"
SHELL_BUS = "org.gnome.Shell"
ESCAPE, SUPER_L = 0xFF1B, 0xFFEB  # X keysyms
TOP_BAR_HEIGHT = 32
# The program's screen-cast sessions end in this (portal::newToken); its
# shortcut sessions do not.
SCREENCAST_SESSION = re.compile(r"/pipetto_screencast\d+$")


# The program's global shortcut as a user allows it in GNOME's dialog.
ALLOWED_SHORTCUTS = {"copy": "<Control>a"}


class WaylandSession:
    """standin_cursor_modes: None for GNOME's own portal backend; otherwise
    the ScreenCast backend is wayland_portal_standin.py, offering these
    cursor modes and refusing every Start. wireplumber=False leaves PipeWire
    without its session manager until start_wireplumber(). fractional=True
    turns on mutter's fractional scaling, which lays out monitors in logical
    pixels. more_monitors: the sizes of monitors right of the first.
    shell=True runs GNOME Shell instead of bare mutter: the desktop a person
    has, with its top bar and its own "stop sharing" (stop_screen_sharing).
    shortcut_grants: {shortcut id: key} the user allowed the program as
    global shortcuts before, as GNOME's shortcut dialog stores them; by
    default the program's own, so that the dialog (GNOME 48) does not come
    up over what a test reads.

    Another desktop's session (kde_session.py) is a subclass: it names its
    desktop and portal backend and starts its own compositor."""

    DESKTOP = "GNOME"  # XDG_CURRENT_DESKTOP
    PORTAL_BACKEND = "gnome.portal"
    COMPOSITOR = "mutter"  # the name of the compositor's process, for pid_of()
    PATTERN_WINDOW_OPTIONS = ()  # see wayland_window.py

    def __init__(self, width=1280, height=800, standin_cursor_modes=None, wireplumber=True, fractional=False,
                 more_monitors=(), shell=False, shortcut_grants=ALLOWED_SHORTCUTS):
        self.width = width
        self.height = height
        # (width, height) of each monitor, left to right, their tops at 0.
        self.monitors = [(width, height), *more_monitors]
        self.standin_cursor_modes = standin_cursor_modes
        self.wireplumber = wireplumber
        self.fractional = fractional
        self.shell = shell
        self.shortcut_grants = shortcut_grants
        if shell:
            self.COMPOSITOR = "gnome-shell"
        self.display = None  # Xwayland's display name
        self._scratch = None
        self._processes = []  # (name, Popen) in start order
        self._children = []  # programs started through spawn()
        self._bus = None
        self._env = None
        self._pointer_stream = None
        self._xlib = None
        self._pattern_window = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.close()

    # Start and stop

    def start(self):
        """Starts the session; one that fails to start leaves nothing behind."""
        try:
            self._start_session()
        except BaseException:
            self.close()
            raise

    def _start_session(self):
        self._scratch = tempfile.TemporaryDirectory(prefix="pipetto-wayland-")
        root = Path(self._scratch.name)
        home, runtime = root / "home", root / "run"
        home.mkdir()
        runtime.mkdir(mode=0o700)
        # Settings in a key file: no settings daemon to wait for, and animations
        # off before the compositor starts (a fading window reads wrong).
        settings = home / ".config" / "glib-2.0" / "settings"
        settings.mkdir(parents=True)
        keyfile = "[org/gnome/desktop/interface]\nenable-animations=false\n"
        if self.fractional:
            # Layout in logical pixels, as with fractional scaling: Xwayland's
            # pixels are then no longer the monitor's.
            keyfile += "[org/gnome/mutter]\nexperimental-features=['scale-monitor-framebuffer']\n"
        if self.shell:
            # Nothing over the screen but what a test shows: no notices
            # (being root is one), no welcome tour.
            keyfile += "[org/gnome/desktop/notifications]\nshow-banners=false\n" \
                       "[org/gnome/shell]\nwelcome-dialog-last-shown-version='999'\n"
        if self.shortcut_grants:
            # Where GNOME's dialog for global shortcuts keeps what the user
            # allowed: asked again, it answers with these and shows nothing.
            grants = ", ".join(f"('{name}', {{'description': <'{name}'>, 'shortcuts': <['{key}']>}})"
                               for name, key in self.shortcut_grants.items())
            keyfile += f"[org/gnome/settings-daemon/global-shortcuts]\napplications=['{APP_ID}']\n" \
                       f"[org/gnome/settings-daemon/global-shortcuts/{APP_ID}]\nshortcuts=[{grants}]\n"
        (settings / "keyfile").write_text(keyfile)
        wayland_display = "wayland-pipetto"
        env = {
            key: value
            for key, value in os.environ.items()
            if not key.startswith(("XDG_", "DBUS_", "WAYLAND_", "QT_", "GDK_")) and key not in ("DISPLAY", "XAUTHORITY")
        }
        env.update(
            HOME=str(home),
            XDG_RUNTIME_DIR=str(runtime),
            XDG_CURRENT_DESKTOP=self.DESKTOP,
            XDG_SESSION_TYPE="wayland",
            WAYLAND_DISPLAY=wayland_display,
            GSETTINGS_BACKEND="keyfile",
            NO_AT_BRIDGE="1",
            GTK_A11Y="none",
        )
        if "ASAN_OPTIONS" in env:
            # Qt's xcb plugin never frees the device objects of Xwayland's
            # extra pointers (tests/sanitizers/lsan.supp). Qt's libraries keep
            # no frame pointers, so only full stacks name the function that
            # leaked, whatever else the unwinder would have met on the way.
            env["ASAN_OPTIONS"] += ":fast_unwind_on_malloc=0"
        # The portal backends are the rig's choice: only the .portal files in
        # this folder count, whatever else the machine has installed (KDE's
        # would otherwise take GlobalShortcuts even in a GNOME session).
        portals = root / "portals"
        portals.mkdir()
        if self.standin_cursor_modes is None:
            shutil.copy(SYSTEM_PORTALS / self.PORTAL_BACKEND, portals)
        else:
            (portals / "standin.portal").write_text(
                f"[portal]\nDBusName={STANDIN_BUS}\nInterfaces=org.freedesktop.impl.portal.ScreenCast;\n"
                "UseIn=pipetto-standin\n")
            env.update(XDG_CURRENT_DESKTOP="pipetto-standin")
        env.update(XDG_DESKTOP_PORTAL_DIR=str(portals))
        self._env = env
        self._prepare(root)
        _install_desktop_entry(home)
        self._start_bus(root)
        if self.standin_cursor_modes is not None:
            standin = self._start("standin", [PYTHON, str(HERE / "wayland_portal_standin.py"), STANDIN_BUS,
                                              str(self.standin_cursor_modes)], stdout=subprocess.PIPE)
            if _read_line(standin.stdout, WAIT_TIMEOUT) != "ready":
                raise RuntimeError(f"the portal stand-in did not come up: {self.log('standin')}")
        _ensure_x11_socket_folder()
        self._start_pipewire()
        if self.wireplumber:
            self.start_wireplumber()
        self._start_compositor(runtime, wayland_display)

    def _prepare(self, root):
        """Anything the desktop needs in place before the session bus starts."""

    def _start_compositor(self, runtime, wayland_display):
        """Starts the compositor with Xwayland, waits until both serve, and
        points DISPLAY and XAUTHORITY at Xwayland."""
        monitors = [arg for width, height in self.monitors for arg in ("--virtual-monitor", f"{width}x{height}")]
        env = self._env
        if self.shell:
            # The shell asks logind on the system bus wherever systemd runs:
            # a bus of its own that starts no service keeps the machine's out.
            address = self._start_bus_daemon("system-bus", f"--config-file={source_dir() / 'tests/dbus/session.conf'}",
                                             f"--address=unix:path={runtime / 'system-bus'}")
            env = dict(env, DBUS_SYSTEM_BUS_ADDRESS=address)
        self._start(self.COMPOSITOR, [self.COMPOSITOR, "--headless", *monitors, "--wayland", "--wayland-display",
                                      wayland_display], env=env)
        number = wait_until(lambda: self._mutter_x_display(), message=f"{self.COMPOSITOR}'s Xwayland display")
        self.display = f":{number}"
        wait_until(lambda: self._bus.name_has_owner(MUTTER_BUS), message=f"{self.COMPOSITOR} on the session bus")
        wait_until(lambda: (runtime / wayland_display).exists(), message="the Wayland socket")
        # Xwayland's authority file, which mutter writes into the runtime folder.
        auth = wait_until(lambda: next(runtime.glob(".mutter-Xwaylandauth.*"), None), message="Xwayland's authority")
        self._env.update(DISPLAY=self.display, XAUTHORITY=str(auth))
        if self.shell:
            self._leave_overview_after_startup()

    def _leave_overview_after_startup(self):
        """The shell starts into the overview: Escape, as a person would,
        until the shell has left it (a key during the startup animation can
        go unheard)."""

        def started():
            self._alive(self.COMPOSITOR)
            try:
                return self.overview_shown()
            except dbus.DBusException:
                return False  # not on the bus yet, or named but its interface not there yet

        def left():
            if not self.overview_shown():
                return True
            self.key(ESCAPE)
            return False

        # Startup ends in the overview, so it is shown before it can be left.
        wait_until(started, timeout=3 * WAIT_TIMEOUT, message="the shell's startup")
        wait_until(left, timeout=3 * WAIT_TIMEOUT, interval=0.5, message="the overview left")

    def _start_bus(self, root):
        address = self._start_bus_daemon("dbus", "--session", f"--address=unix:path={root / 'run' / 'bus'}")
        self._env["DBUS_SESSION_BUS_ADDRESS"] = address
        self._bus = dbus.bus.BusConnection(address)

    def _start_bus_daemon(self, name, *config):
        """Starts a dbus-daemon (its log name.log) and returns its address."""
        read_end, write_end = os.pipe()
        log = open(self.scratch_dir / f"{name}.log", "wb")
        try:
            process = subprocess.Popen(
                ["dbus-daemon", *config, "--nofork", f"--print-address={write_end}"],
                pass_fds=(write_end,), env=self._env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
            )
        finally:
            os.close(write_end)
            log.close()
        self._processes.append((name, process))
        with os.fdopen(read_end, "rb") as reader:
            address = reader.readline().decode().strip()
        if not address:
            raise RuntimeError(f"dbus-daemon gave no address: {self.log(name)}")
        return address

    def _start_pipewire(self):
        socket = Path(self._env["XDG_RUNTIME_DIR"]) / "pipewire-0"
        self._start("pipewire", ["pipewire"])
        # A WirePlumber that finds no PipeWire gives up, and no stream ever flows.
        wait_until(lambda: self._alive("pipewire") and socket.exists(), message="PipeWire's socket")

    def start_wireplumber(self):
        """Starts PipeWire's session manager, which links streams to their sources."""
        self._start("wireplumber", ["wireplumber"])
        wait_until(lambda: self._alive("wireplumber") and self._session_manager_ready(),
                   message="WirePlumber managing PipeWire")

    def restart_pipewire(self):
        """Ends PipeWire and WirePlumber as a crash or an update would, and starts them again."""
        for name in ("wireplumber", "pipewire"):
            process = next((p for started, p in self._processes if started == name), None)
            if process is not None:
                _end_process(process)
                self._processes.remove((name, process))
        (Path(self._env["XDG_RUNTIME_DIR"]) / "pipewire-0").unlink(missing_ok=True)
        self._start_pipewire()
        self.start_wireplumber()

    def _start(self, name, args, stdout=None, **options):
        """Starts one of the session's own processes, its output in name.log;
        `options` go to Popen (env, stdin, pass_fds)."""
        log = open(Path(self._scratch.name, f"{name}.log"), "wb")
        options.setdefault("env", self._env)
        options.setdefault("stdin", subprocess.DEVNULL)
        try:
            process = subprocess.Popen(args, stdout=stdout or log, stderr=log, **options)
        finally:
            log.close()
        self._processes.append((name, process))
        return process

    def _alive(self, name):
        """True while the session's process `name` runs; raises with its log once it has ended."""
        process = next(process for started, process in self._processes if started == name)
        if process.poll() is not None:
            raise RuntimeError(f"{name} ended with status {process.returncode}: {self.log(name)}")
        return True

    def _session_manager_ready(self):
        """WirePlumber publishes the default-nodes metadata once it manages the graph."""
        return 'metadata.name = "default"' in self.run("pw-cli", "ls", "Metadata").decode(errors="replace")

    def _mutter_x_display(self):
        self._alive(self.COMPOSITOR)
        match = re.search(r"Using public X11 display :(\d+)", self.log(self.COMPOSITOR))
        return match and match.group(1)

    def log(self, name):
        """What one of the session's processes wrote (dbus, pipewire, wireplumber, mutter or gnome-shell)."""
        path = Path(self._scratch.name, f"{name}.log")
        return path.read_text(errors="replace") if path.exists() else ""

    def close(self):
        """Ends the programs started on the session, the services the bus
        started, then the session's own processes, newest first; then
        anything else that still runs in the session, unmounts what was
        mounted in it and removes its folder. Also after a failed start."""
        try:
            for child in reversed(self._children):
                _end_process(child)
                for stream in (child.stdin, child.stdout):
                    if stream:
                        stream.close()
            self._children.clear()
            if self._xlib is not None:
                self._xlib.close()
                self._xlib = None
            _end_pids(self._bus_service_pids())
            if self._bus is not None:
                self._bus.close()
                self._bus = None
            for _, process in reversed(self._processes):
                _end_process(process)
                if process.stdout:
                    process.stdout.close()
            self._processes.clear()
        finally:
            if self._scratch is not None:
                # What the bus started for others (a portal backend's helper)
                # is not always on the bus; it still runs in this session.
                _end_pids(session_processes(self.scratch_dir))
                # The document portal mounts its file system in the runtime
                # folder, and a killed portal leaves it mounted.
                for mount_point in mounts_under(self.scratch_dir):
                    subprocess.run(["fusermount3", "-u", "-z", str(mount_point)], check=True,
                                   timeout=TOOL_TIMEOUT)
                self._scratch.cleanup()
                self._scratch = None

    def _bus_service_pids(self):
        """Processes the bus started on demand (portals, permission store)."""
        if self._bus is None:
            return []
        own = {process.pid for _, process in self._processes}
        pids = set()
        try:
            proxy = self._bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
            for name in proxy.ListNames(dbus_interface="org.freedesktop.DBus", timeout=TOOL_TIMEOUT):
                if name.startswith(":"):
                    try:
                        pids.add(int(proxy.GetConnectionUnixProcessID(name, dbus_interface="org.freedesktop.DBus")))
                    except dbus.DBusException:
                        pass  # gone meanwhile
        except dbus.DBusException:
            return []
        return sorted(pids - own - {os.getpid()} - {c.pid for c in self._children})

    def pid_of(self, name):
        """The process id of one of the session's own processes (mutter, pipewire, ...)."""
        return next(process.pid for started, process in self._processes if started == name)

    def stop_service(self, bus_name):
        """Ends the process that owns `bus_name`, as if it had crashed."""
        proxy = self._bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        _end_pids([int(proxy.GetConnectionUnixProcessID(bus_name, dbus_interface="org.freedesktop.DBus"))])

    # As an X server for harness.Pipetto

    @property
    def env(self):
        return dict(self._env)

    @property
    def scratch_dir(self):
        return Path(self._scratch.name)

    @property
    def home(self):
        return Path(self._env["HOME"])

    def spawn(self, args, env=None, **kwargs):
        """Starts a program in the session; it is ended at close()."""
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        process = subprocess.Popen(args, env=env or self.env, **kwargs)
        self._children.append(process)
        return process

    def run(self, *args, input=None, timeout=TOOL_TIMEOUT):
        """Runs a tool to its end in the session; returns its standard output."""
        return run_tool(args, self.env, input, timeout)

    def screen_image(self, connector=VIRTUAL_MONITOR, size=None):
        """What a monitor shows, Wayland windows included, in its physical
        pixels: a picture through mutter's ScreenCast API (screencast_shot)."""
        width, height = size or (self.width, self.height)
        out = self.scratch_dir / "screen.png"
        self.run(screencast_shot_exe(), connector, str(width), str(height), str(out), timeout=3 * TOOL_TIMEOUT)
        with Image.open(out) as image:
            return image.convert("RGB")

    def window_image(self, window):
        """An X11 window's own contents, as Xwayland holds them (its root
        window shows nothing of the Wayland side)."""
        data = self.run("import", "-window", str(window), "-depth", "8", "ppm:-", timeout=2 * TOOL_TIMEOUT)
        return Image.open(io.BytesIO(data)).convert("RGB")

    # The portal and its permission

    def portal_property(self, interface, name):
        proxy = self._bus.get_object(PORTAL_BUS, PORTAL_PATH)
        return proxy.Get(interface, name, dbus_interface="org.freedesktop.DBus.Properties", timeout=2 * WAIT_TIMEOUT)

    def portal_app_id(self):
        """The app id the portal knows the program by: its own where the portal
        lets a program name itself (xdg-desktop-portal 1.19 and later), else ""
        as for any program of the host."""
        try:
            self.portal_property(REGISTRY_INTERFACE, "version")
        except dbus.DBusException:
            return ""
        return APP_ID

    def has_global_shortcuts(self):
        """Whether the desktop's portal offers global shortcuts (GNOME 48's
        does; GNOME 43's backend has none, so its portal offers none)."""
        try:
            return self.portal_property("org.freedesktop.portal.GlobalShortcuts", "version") >= 1
        except dbus.DBusException:
            return False

    def seed_screencast_permission(self, app_id=None):
        """Stores a grant to cast the virtual monitor, as GNOME's dialog would
        after a person chose it, and returns its restore token. The grant is
        the program's (portal_app_id()) unless `app_id` says whose."""
        now = dbus.Int64(int(time.time()))
        source = dbus.Struct((dbus.UInt32(0), dbus.UInt32(1), dbus.String("MetaVendor:MetaVirtualMonitor:0x00",
                                                                           variant_level=1)), signature="uuv")
        data = dbus.Struct(
            ("GNOME", dbus.UInt32(1), dbus.Struct((now, now, dbus.Array([source], signature="(uuv)")),
                                                   signature="xxa(uuv)", variant_level=1)),
            signature="suv",
        )
        return self._store_screencast_grant(data, app_id)

    def _store_screencast_grant(self, data, app_id=None):
        """Stores a grant with the desktop's restore data `data` in the
        permission store, as the portal would, for `app_id` (the program's
        by default); returns its restore token."""
        token = str(uuid.uuid4())
        store = self._bus.get_object(PERMISSION_STORE_BUS, PERMISSION_STORE_PATH)
        app_id = self.portal_app_id() if app_id is None else app_id
        store.Set("screencast", True, token, dbus.Dictionary({app_id: ["yes"]}, signature="sas"),
                  dbus.Struct(data, variant_level=1), dbus_interface=PERMISSION_STORE_BUS, timeout=2 * WAIT_TIMEOUT)
        return token

    def close_portal_sessions(self):
        """Ends the screen casts through the portal backend's own sessions, as
        the portal itself would: the cast stops, but nobody tells the program
        who ended it. Returns how many there were."""
        paths = self._screencast_sessions()
        for path in paths:
            self._bus.get_object(GNOME_PORTAL_BUS, path).Close(dbus_interface="org.freedesktop.impl.portal.Session",
                                                               timeout=TOOL_TIMEOUT)
        return len(paths)

    def _screencast_sessions(self):
        """The program's screen casts among the portal backend's sessions."""
        return [path for path in self._portal_sessions() if SCREENCAST_SESSION.search(path)]

    def _portal_sessions(self, path="/org/freedesktop/portal/desktop/session"):
        """The object paths of the GNOME portal backend's open sessions."""
        xml = self._bus.get_object(GNOME_PORTAL_BUS, path).Introspect(
            dbus_interface="org.freedesktop.DBus.Introspectable", timeout=TOOL_TIMEOUT)
        if '<interface name="org.freedesktop.impl.portal.Session">' in xml:
            return [path]
        return [found for child in re.findall(r'<node name="([^"]+)"', xml)
                for found in self._portal_sessions(f"{path}/{child}")]

    # GNOME Shell (shell=True)

    def overview_shown(self):
        shell = self._bus.get_object(SHELL_BUS, "/org/gnome/Shell")
        return bool(shell.Get(SHELL_BUS, "OverviewActive", dbus_interface="org.freedesktop.DBus.Properties",
                              timeout=TOOL_TIMEOUT))

    def stop_screen_sharing(self):
        """Stops the screen casts with the shell's own "stop sharing", as a
        person does: Super shows the overview and with it the top bar (a
        fullscreen window hides it), a click on the screen-sharing
        indicator there, Escape back. Waits until the portal's screen casts
        have closed."""
        self.key(SUPER_L)
        wait_until(self.overview_shown, message="the overview")
        try:
            x, y = wait_until(self._sharing_indicator, message="the screen-sharing indicator in the top bar")
        except TimeoutError:
            output = Path(os.environ.get("PIPETTO_E2E_OUTPUT", self.scratch_dir))
            output.mkdir(parents=True, exist_ok=True)
            self._top_bar().save(output / "wayland-top-bar.png")
            raise
        self.click(x, y)
        wait_until(lambda: not self._screencast_sessions(), message="the portal's screen casts closed")
        self.key(ESCAPE)
        wait_until(lambda: not self.overview_shown(), message="the overview left")

    def _top_bar(self):
        return self.screen_image().crop((0, 0, self.width, TOP_BAR_HEIGHT))

    def _sharing_indicator(self):
        """The middle of the screen-sharing indicator on a picture of the top
        bar, or None while it does not show. Whatever the release draws it
        like, it is the one thing in the bar in a strong colour (the theme's
        warning colour): the rest is greys on grey. (The picture itself is a
        screen cast and shows it too.)"""
        bar = self._top_bar()
        spots = [(x, y) for y in range(bar.height) for x in range(bar.width)
                 if max(bar.getpixel((x, y))) - min(bar.getpixel((x, y))) > 100]
        if len(spots) < 100:  # not a few pixels of some other picture: the indicator's area
            return None
        xs, ys = [x for x, _ in spots], [y for _, y in spots]
        return (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2

    def set_scale(self, scale):
        """Sets the monitor's scale through mutter's DisplayConfig API, as the
        desktop's display settings do; waits until mutter reports it."""
        config = self._bus.get_object("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig")
        interface = "org.gnome.Mutter.DisplayConfig"
        serial, monitors, _, _ = config.GetCurrentState(dbus_interface=interface, timeout=TOOL_TIMEOUT)
        connector, mode = monitors[0][0][0], monitors[0][1][0][0]
        logical = [(dbus.Int32(0), dbus.Int32(0), dbus.Double(scale), dbus.UInt32(0), True,
                    [(connector, mode, dbus.Dictionary({}, signature="sv"))])]
        config.ApplyMonitorsConfig(serial, dbus.UInt32(1), logical, dbus.Dictionary({}, signature="sv"),
                                   dbus_interface=interface, timeout=TOOL_TIMEOUT)
        wait_until(lambda: config.GetCurrentState(dbus_interface=interface, timeout=TOOL_TIMEOUT)[2][0][2] == scale,
                   message=f"the monitor at scale {scale}")

    # Pointer

    def move_pointer(self, x, y):
        """Moves the pointer to (x, y) of the screen, as a real mouse would."""

        def move(session, streams):
            left = 0
            for stream, (width, _) in zip(streams, self.monitors):
                if x < left + width or stream is streams[-1]:
                    break
                left += width
            session.NotifyPointerMotionAbsolute(stream, float(x - left), float(y),
                                                dbus_interface=f"{MUTTER_BUS}.Session", timeout=TOOL_TIMEOUT)

        self._remote(move)

    def click(self, x, y):
        """A left click at (x, y)."""
        self.move_pointer(x, y)
        self._remote(lambda session, _: session.NotifyPointerButton(
            BUTTON_LEFT, True, dbus_interface=f"{MUTTER_BUS}.Session", timeout=TOOL_TIMEOUT))
        try:
            self._pointer()[0].NotifyPointerButton(BUTTON_LEFT, False, dbus_interface=f"{MUTTER_BUS}.Session",
                                                   timeout=TOOL_TIMEOUT)
        except dbus.DBusException:
            # The press stopped screen sharing, the rig's own remote session
            # too, which released the button as it ended.
            self._pointer_stream = None

    def key(self, *keysyms):
        """Presses the keys (X keysyms) in order and releases them in reverse, as a keyboard would."""
        for keysym, pressed in [(k, True) for k in keysyms] + [(k, False) for k in reversed(keysyms)]:
            self._remote(lambda session, _: session.NotifyKeyboardKeysym(
                dbus.UInt32(keysym), pressed, dbus_interface=f"{MUTTER_BUS}.Session", timeout=TOOL_TIMEOUT))

    def _remote(self, send):
        """send(session, streams) through the rig's remote-desktop session;
        through a new one where mutter has ended it (PipeWire gone, a monitor
        change, the shell's "stop sharing")."""
        try:
            send(*self._pointer()[:2])
        except dbus.DBusException:
            self._pointer_stream = None
            send(*self._pointer()[:2])

    def xlib(self):
        """A python-xlib connection to Xwayland, open until close(). Xlib takes
        the authority from our own environment, so it is lent for the connect."""
        if self._xlib is None:
            with mock.patch.dict(os.environ, XAUTHORITY=self._env["XAUTHORITY"]):
                self._xlib = Xlib.display.Display(self.display)
        return self._xlib

    # Xwayland's clipboard, which mutter shares with Wayland clients.
    clipboard = XServer.clipboard
    set_clipboard = XServer.set_clipboard

    def _pointer(self):
        if self._pointer_stream is None:
            remote = self._bus.get_object(MUTTER_BUS, "/org/gnome/Mutter/RemoteDesktop")
            path = remote.CreateSession(dbus_interface=MUTTER_BUS, timeout=TOOL_TIMEOUT)
            session = self._bus.get_object(MUTTER_BUS, path)
            session_id = session.Get(f"{MUTTER_BUS}.Session", "SessionId",
                                     dbus_interface="org.freedesktop.DBus.Properties")
            cast = self._bus.get_object("org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast")
            cast_path = cast.CreateSession({"remote-desktop-session-id": session_id},
                                           dbus_interface="org.gnome.Mutter.ScreenCast", timeout=TOOL_TIMEOUT)
            cast_session = self._bus.get_object("org.gnome.Mutter.ScreenCast", cast_path)
            # Motion is given within a monitor's stream: one for each.
            streams = [cast_session.RecordMonitor(f"Meta-{index}", {},
                                                  dbus_interface="org.gnome.Mutter.ScreenCast.Session",
                                                  timeout=TOOL_TIMEOUT) for index in range(len(self.monitors))]
            session.Start(dbus_interface=f"{MUTTER_BUS}.Session", timeout=TOOL_TIMEOUT)
            self._pointer_stream = (session, streams, str(cast_path))
        return self._pointer_stream

    # A native Wayland window

    def show_pattern_window(self, monitor=0):
        """Shows the fullscreen pattern window (wayland_window.py) on a monitor
        and waits until it has been drawn."""
        env = self.env
        env.update(GDK_BACKEND="wayland")
        env.pop("DISPLAY", None)
        width, height = self.monitors[monitor]
        left = sum(size[0] for size in self.monitors[:monitor])
        process = self.spawn([PYTHON, str(HERE / "wayland_window.py"), str(width), str(height), str(monitor),
                              str(left), "0", *self.PATTERN_WINDOW_OPTIONS],
                             env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = _read_line(process.stdout, 3 * WAIT_TIMEOUT)
        if line != "ready":
            raise RuntimeError(f"the pattern window did not come up (exit {process.poll()}, said {line!r})")
        if monitor == 0:
            self._pattern_window = process
        return process

    def hide_pointer(self):
        """The pattern window hides the pointer over itself, as video players do."""
        self._pattern_window.stdin.write(b"hide\n")
        self._pattern_window.stdin.flush()
        line = _read_line(self._pattern_window.stdout, WAIT_TIMEOUT)
        if line != "hidden":
            raise RuntimeError(f"the pattern window did not hide the pointer (said {line!r})")


def screencast_shot_exe():
    """The rig's screen picture tool, as CTest passes it, else beside the program under test."""
    exe = os.environ.get("PIPETTO_SCREENCAST_SHOT")
    if exe:
        return exe
    return str(Path(os.environ["PIPETTO_EXE"]).resolve().parents[1] / "tests" / "e2e" / "screencast_shot")


def _install_desktop_entry(home):
    """The program's desktop entry where the desktop finds the programs a user
    installed, so that the portal takes the program's name: it must find
    APP_ID.desktop, whose Exec it must find too (here the program under test)."""
    applications = home / ".local" / "share" / "applications"
    applications.mkdir(parents=True, exist_ok=True)
    entry = (source_dir() / "dist" / f"{APP_ID}.desktop").read_text()
    entry = re.sub(r"^Exec=.*$", f"Exec={Path(pipetto_exe()).resolve()}", entry, flags=re.M)
    (applications / f"{APP_ID}.desktop").write_text(entry)


def _ensure_x11_socket_folder():
    """mutter refuses to start Xwayland unless /tmp/.X11-unix is writable by
    all, yet makes it 0755 under the usual umask when it is missing: make it
    as an X server would, so that the session does not depend on what ran
    before it."""
    folder = Path("/tmp/.X11-unix")
    try:
        folder.mkdir()
    except FileExistsError:
        if folder.stat().st_mode & 0o1777 == 0o1777 or folder.stat().st_uid != os.getuid():
            return
    folder.chmod(0o1777)


def _read_line(stream, timeout):
    ready, _, _ = select.select([stream], [], [], timeout)
    return stream.readline().decode().strip() if ready else None


def _end_pids(pids, grace=5):
    """Ends processes that are not our children, all at once: SIGTERM, then
    SIGKILL for those still there after `grace` seconds."""

    def signal_all(signal_number):
        for pid in pids:
            try:
                os.kill(pid, signal_number)
            except ProcessLookupError:
                pass

    def alive():
        return [pid for pid in pids if Path(f"/proc/{pid}").exists() and not _is_zombie(pid)]

    signal_all(signal.SIGTERM)
    try:
        wait_until(lambda: not alive(), timeout=grace, message="the bus's services to end")
    except TimeoutError:
        pids = alive()
        signal_all(signal.SIGKILL)


def session_processes(root):
    """Processes of a session in the folder `root`: those whose environment
    points XDG_RUNTIME_DIR into it, wherever their parents are."""
    needle = f"XDG_RUNTIME_DIR={root / 'run'}".encode()
    pids = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit() or int(entry.name) == os.getpid():
            continue
        try:
            environment = (entry / "environ").read_bytes().split(b"\0")
        except OSError:  # gone meanwhile, or another user's
            continue
        if needle in environment:
            pids.append(int(entry.name))
    return pids


def mounts_under(root):
    """Mount points in the folder `root` or below it, the innermost first."""
    points = []
    for line in Path("/proc/self/mountinfo").read_text().splitlines():
        # The mount point is the fifth field, with blanks and backslashes as octal escapes.
        point = Path(re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), line.split()[4]))
        if point.is_relative_to(root):
            points.append(point)
    return sorted(points, key=lambda point: len(point.parts), reverse=True)


def _is_zombie(pid):
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] == "Z"
    except (OSError, IndexError):  # gone: before the open, or between the open and the read (ESRCH)
        return True
