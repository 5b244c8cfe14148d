"""Drives the real Pipetto program on a private Xvfb for end-to-end tests.

Standard library, PIL and python3-xlib. A test opens an XServer (a fresh Xvfb with its
own display number), starts Pipetto on it and talks to both through the usual
X tools: xdotool for the pointer, keys and windows, import for screenshots,
xclip for the clipboard and xsetroot for the root window's background.

    with XServer() as x, Pipetto(x) as app:
        x.set_root_solid("#123456")
        x.move_pointer(20, 20)
        wait_for(lambda: app.client_pixel(112, 104), (0x12, 0x34, 0x56))
        app.click_caption_button(CLOSE_BUTTON)
        assert app.wait_exit() == 0

Everything started here is ended when the `with` blocks close, also when a
test fails, and every wait has a timeout.

Window managers. By default the server runs bare. XServer(window_manager=...)
starts one of WINDOW_MANAGERS on it, with a configuration of the harness's
own, and waits until it manages the screen: "openbox", "xfwm4" with its
compositor on, "awesome", "fvwm3", "twm", "icewm", "fluxbox", "evilwm",
"jwm" and "matchbox", which frame every window, or the tiling "i3", "bspwm",
"xmonad" and "herbstluftwm". A test that must hold under
every window manager is written once as a mixin and turned into one TestCase
per window manager:

    class Stacking:
        def test_about_is_above_the_picker(self):
            with self.server() as x, Pipetto(x) as app:
                top = x.stacking()[-1]

    Stacking_openbox, Stacking_xfwm4, ... = under_each_window_manager(Stacking)

Window-manager state (stacking(), window_at_pointer()) is read through
python3-xlib, which the system interpreter has.
"""

import configparser
import io
import os
import re
import resource
import select
import signal
import socket
import struct
import subprocess
import unittest
import tempfile
import time
from pathlib import Path

import Xlib.X
import Xlib.display
import Xlib.Xatom
from PIL import Image

# A program that crashes must not leave a core file in the source tree; the
# tests see the crash in its exit status.
resource.setrlimit(resource.RLIMIT_CORE, (0, resource.getrlimit(resource.RLIMIT_CORE)[1]))

# Seconds a single X tool may take before the test fails instead of hanging.
TOOL_TIMEOUT = 10
# Seconds to wait for a state to appear (a window, a colour, a clipboard text).
WAIT_TIMEOUT = 10
# Seconds Wine may take to start its server and services, or to make a prefix,
# before a Windows program's first window, or to end them all.
WINE_START_TIMEOUT = 300

CLIENT_WIDTH = 395
CLIENT_HEIGHT = 407


def wait_until(condition, timeout=WAIT_TIMEOUT, interval=0.05, message="condition"):
    """Polls condition() until it returns a true value and returns that value.

    Raises TimeoutError naming `message` and the last value seen.
    """
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError(f"{message} did not hold within {timeout} s (last value: {value!r})")
        time.sleep(interval)


def wait_for(read, expected, timeout=WAIT_TIMEOUT, interval=0.05, message="value"):
    """Polls read() until it returns `expected`; the TimeoutError names the
    last value read."""
    last = []

    def matches():
        last[:] = [read()]
        return last[0] == expected

    try:
        wait_until(matches, timeout, interval, message)
    except TimeoutError:
        raise TimeoutError(f"{message} was not {expected!r} within {timeout} s (last: {last[0]!r})") from None


def parse_color(color):
    """'#RRGGBB' -> (r, g, b)."""
    text = color.lstrip("#")
    return tuple(int(text[i : i + 2], 16) for i in (0, 2, 4))


def pipetto_exe():
    """The program under test, as CTest passes it."""
    exe = os.environ.get("PIPETTO_EXE")
    if not exe:
        raise RuntimeError("PIPETTO_EXE is not set; run the end-to-end tests through ctest")
    return exe


def program_command(exe, args=()):
    """The command line that starts `exe`: a Windows program runs under Wine,
    through the runner the Windows build's CTest passes as PIPETTO_WINE."""
    if exe.lower().endswith(".exe"):
        return [_wine_runner(), exe, *args]
    return [exe, *args]


def _wine_runner():
    runner = os.environ.get("PIPETTO_WINE")
    if not runner:
        raise RuntimeError("PIPETTO_WINE is not set; run the Windows end-to-end tests through ctest")
    return runner


def runs_under_wine(command):
    return bool(command) and command[0] == os.environ.get("PIPETTO_WINE")


def settle_wine(env):
    """Waits until every process of the Wine prefix that `env` chooses, and
    its server, have ended: only then is its registry written to its files."""
    subprocess.run([_wine_runner(), "--settle"], env=env, timeout=WINE_START_TIMEOUT, check=True)


def source_dir():
    return Path(os.environ.get("PIPETTO_SOURCE_DIR", Path(__file__).resolve().parents[2]))


# The name the program is installed under (its desktop entry is dist/APP_ID.desktop),
# which the desktop portals know it by where they let a program name itself.
APP_ID = "example.pipetto.Pipetto"


def unused_display():
    """A display name on which no X server listens."""
    for number in range(99, 1000):
        if not Path(f"/tmp/.X11-unix/X{number}").exists() and not Path(f"/tmp/.X{number}-lock").exists():
            return f":{number}"
    raise RuntimeError("no free display number")


def program_env(display):
    """The environment for an X client: ours, pointed at `display`, with no
    other windowing system that a toolkit could prefer and none of the
    machine's Qt settings (scale, style, logging rules), which tests set
    themselves where they need them."""
    hidden = ("WAYLAND_DISPLAY", "XDG_SESSION_TYPE")
    env = {k: v for k, v in os.environ.items() if k not in hidden and not k.startswith("QT_")}
    if display is None:
        env.pop("DISPLAY", None)
    else:
        env["DISPLAY"] = display
    return env


# The window managers a test can ask for. openbox and xfwm4 put no frame
# around a window without decorations; awesome, fvwm3, twm, icewm, fluxbox,
# evilwm, jwm and matchbox frame every window (twm knows no EWMH); i3, bspwm,
# xmonad and herbstluftwm tile, floating only windows of a fixed size; bspwm
# and xmonad border a window without a frame (xmonad knows no EWMH). Each runs with a
# configuration of our own, written at its start into the server's scratch
# directory or given on its command line (evilwm), never the user's or the
# system's (xmonad's built-in one, as it finds none in the scratch home).
# xfwm4 keeps its settings in xfconf, which it reaches over a session bus of
# its own.
WINDOW_MANAGERS = ("openbox", "xfwm4", "awesome", "fvwm3", "twm", "i3", "bspwm", "xmonad", "icewm", "fluxbox",
                   "herbstluftwm", "evilwm", "jwm", "matchbox")
# Those that set no EWMH check window on the root.
_WITHOUT_EWMH = ("twm", "xmonad")

_AWESOME_CONFIG = """\
local awful = require("awful")
local beautiful = require("beautiful")
local gears = require("gears")
local wibox = require("wibox")
beautiful.init(gears.filesystem.get_themes_dir() .. "default/theme.lua")
awful.layout.layouts = { awful.layout.suit.floating }
awful.screen.connect_for_each_screen(function(s) awful.tag({ "1" }, s, awful.layout.suit.floating) end)
-- A title bar and a border on every window, as awesome's own configuration has.
awful.rules.rules = {
    { rule = {}, properties = { border_width = 1, titlebars_enabled = true, focus = true, raise = true } },
}
client.connect_signal("request::titlebars", function(c)
    awful.titlebar(c):setup { awful.titlebar.widget.titlewidget(c), layout = wibox.layout.flex.horizontal }
end)
"""

_FVWM3_CONFIG = """\
Style * ClickToFocus, UsePPosition, DecorateTransient
"""

# Xvfb's own font "fixed" serves where no font package is installed.
_TWM_CONFIG = """\
TitleFont "fixed"
MenuFont "fixed"
IconFont "fixed"
ResizeFont "fixed"
IconManagerFont "fixed"
RandomPlacement
UsePPosition "on"
DecorateTransients
NoGrabServer
"""

_I3_CONFIG = """\
# i3 config file (v4)
font pango:DejaVu Sans Mono 8
ipc-socket {scratch}/i3-ipc.sock
default_border normal 2
default_floating_border normal 2
focus_follows_mouse no
"""

# A shell script that bspwm runs once it manages the screen; bspc finds bspwm
# through BSPWM_SOCKET.
_BSPWM_CONFIG = """\
#!/bin/sh
bspc monitor -d 1
bspc config border_width 2
bspc config focus_follows_pointer false
"""

# icewm's own taskbar stays on: it shows which windows have a button there.
_ICEWM_CONFIG = """\
FocusMode=1
ShowTaskBar=1
TaskBarShowClock=0
TaskBarShowMailboxStatus=0
TaskBarShowCPUStatus=0
TaskBarShowNetStatus=0
TaskBarShowMEMStatus=0
ShowPopupsAbovePointer=0
"""


# fluxbox's own toolbar (its taskbar) stays on; keys, apps and menu files are
# ours, and empty. Its style's wallpaper stays off (the overlay): fbsetbg would
# set it some time after the test's own root colour. The version keeps
# fluxbox from rewriting the file with its updater; the folder ~/.fluxbox
# from replacing it with its default, as it does at its first start.
_FLUXBOX_CONFIG = """\
session.screen0.toolbar.visible: true
session.screen0.focusModel: ClickFocus
session.keyFile: {scratch}/fluxbox-keys
session.appsFile: {scratch}/fluxbox-apps
session.menuFile: {scratch}/fluxbox-menu
session.styleOverlay: {scratch}/fluxbox-overlay
session.configVersion: 13
"""
_FLUXBOX_OVERLAY = "background: unset\n"

# As herbstluftwm's own autostart: windows of a fixed size float, every
# window has a title and a border. It runs once herbstluftwm manages the
# screen; the root window's name tells the harness it is done.
_HERBSTLUFTWM_CONFIG = """\
#!/bin/sh
hc() {{ herbstclient "$@"; }}
hc attr theme.title_height 15
hc attr theme.title_when always
hc attr theme.border_width 3
hc attr theme.floating.border_width 4
hc unrule -F
hc rule focus=on
hc rule floatplacement=smart
hc rule windowtype~'_NET_WM_WINDOW_TYPE_(DIALOG|UTILITY|SPLASH)' floating=on
hc rule fixedsize floating=on
hc unlock
xsetroot -name {ready}
"""

# A tray with a task list, as jwm's own configuration has.
_JWM_CONFIG = """\
<?xml version="1.0"?>
<JWM>
    <Tray x="0" y="-1" height="28" autohide="off"><TaskList maxwidth="256"/></Tray>
    <FocusModel>click</FocusModel>
</JWM>
"""

# matchbox's key bindings: none (its own file binds Alt keys and starts a terminal).
_MATCHBOX_KEYS = """\
# no key bindings
"""

# What a window manager's start script names the root window when it is done.
_SCRIPT_DONE = "pipetto-e2e-window-manager-ready"


def _window_manager_command(name, scratch):
    """The command line that starts window manager `name` with a
    configuration of our own, written into directory `scratch`, and the
    variables it needs beside."""
    configs = {"awesome": ("rc.lua", _AWESOME_CONFIG), "fvwm3": ("config", _FVWM3_CONFIG),
               "twm": ("twmrc", _TWM_CONFIG), "i3": ("i3.config", _I3_CONFIG),
               "bspwm": ("bspwmrc", _BSPWM_CONFIG), "icewm": ("preferences", _ICEWM_CONFIG),
               "fluxbox": ("fluxbox-init", _FLUXBOX_CONFIG), "herbstluftwm": ("autostart", _HERBSTLUFTWM_CONFIG),
               "jwm": ("jwmrc", _JWM_CONFIG), "matchbox": ("kbdconfig", _MATCHBOX_KEYS)}
    if name in configs:
        file_name, text = configs[name]
        config = scratch / file_name
        if name in ("i3", "fluxbox", "herbstluftwm"):
            text = text.format(scratch=scratch, ready=_SCRIPT_DONE)
        config.write_text(text)
        config.chmod(0o700)
    if name == "fluxbox":
        (scratch / "fluxbox-overlay").write_text(_FLUXBOX_OVERLAY)
        (scratch / "wm-home" / ".fluxbox").mkdir()
    return {
        "openbox": lambda: (["openbox", "--sm-disable"], {}),
        "xfwm4": lambda: (["dbus-run-session", "--", "xfwm4", "--compositor=on", "--vblank=off"], {}),
        "awesome": lambda: (["awesome", "--config", str(config)], {}),
        "fvwm3": lambda: (["fvwm3", "-f", str(config)], {}),
        "twm": lambda: (["twm", "-f", str(config)], {}),
        "i3": lambda: (["i3", "-c", str(config)], {}),
        "bspwm": lambda: (["bspwm", "-c", str(config)], {"BSPWM_SOCKET": str(scratch / "bspwm.sock")}),
        "xmonad": lambda: (["xmonad"], {}),
        "icewm": lambda: (["icewm", "-c", str(config)], {"ICEWM_PRIVCFG": str(scratch)}),
        "fluxbox": lambda: (["fluxbox", "-rc", str(config)], {}),
        "herbstluftwm": lambda: (["herbstluftwm", "--autostart", str(config)], {}),
        # evilwm reads its options from the command line or ~/.evilwmrc, which
        # the scratch home has not.
        "evilwm": lambda: (["evilwm", "--bw", "1", "--snap", "0"], {}),
        "jwm": lambda: (["jwm", "-f", str(config)], {}),
        # A title bar on every window, also the dialogs.
        "matchbox": lambda: (["matchbox-window-manager", "-use_titlebar", "yes", "-kbdconfig", str(config)], {}),
    }[name]()


def under_each_window_manager(mixin, window_managers=WINDOW_MANAGERS):
    """One unittest.TestCase per window manager from a mixin of test methods,
    in the order of `window_managers`. Each has `window_manager` set and a
    server() method that makes an XServer running it."""

    def server(self, *args, **kwargs):
        return XServer(*args, window_manager=self.window_manager, **kwargs)

    return tuple(
        type(
            f"{mixin.__name__}_{name}",
            (mixin, unittest.TestCase),
            {"window_manager": name, "server": server, "__module__": mixin.__module__},
        )
        for name in window_managers
    )


def run_tool(args, env, input=None, timeout=TOOL_TIMEOUT):
    """Runs a tool to its end in `env`; returns its standard output as bytes,
    or raises RuntimeError with its standard error when it fails."""
    result = subprocess.run(args, env=env, input=input, capture_output=True, timeout=timeout)
    if result.returncode != 0:
        error = result.stderr.decode(errors="replace")
        raise RuntimeError(f"{' '.join(args)} failed ({result.returncode}): {error}")
    return result.stdout


def _end_process(process, grace=5):
    """Asks a process to end, kills it after `grace` seconds, reaps it."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


# X's visual classes, in the order of their numbers.
VISUAL_CLASSES = ("StaticGray", "GrayScale", "StaticColor", "PseudoColor", "TrueColor", "DirectColor")


class XServer:
    """A private Xvfb and the X tools bound to it.

    depth and size give screen 0; extra_screens gives screens 1, 2, ... as
    "WIDTHxHEIGHTxDEPTH". visual_class, one of VISUAL_CLASSES, is the class of
    the root windows' visual where Xvfb's default for the depth will not do.
    without_extensions names extensions the server leaves out (passed as
    `-extension NAME`). Xvfb can leave out only some, such as MIT-SHM, RANDR
    or XFIXES; XInputExtension is always on.
    """

    def __init__(self, width=1280, height=800, depth=24, without_extensions=(), window_manager=None,
                 extra_screens=(), visual_class=None):
        if window_manager not in (None, *WINDOW_MANAGERS):
            raise ValueError(f"unknown window manager {window_manager!r}")
        if visual_class not in (None, *VISUAL_CLASSES):
            raise ValueError(f"unknown visual class {visual_class!r}")
        self.visual_class = visual_class
        self.width = width
        self.height = height
        self.depth = depth
        self.without_extensions = tuple(without_extensions)
        self.extra_screens = tuple(extra_screens)
        self.window_manager = window_manager
        self.display = None
        self._server = None
        self._children = []
        self._window_manager = None
        self._xlib = None
        self._scratch = None
        # The environments of the Windows programs run here, one per Wine prefix.
        self._wine_envs = []

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.close()

    def start(self):
        read_end, write_end = os.pipe()
        screen = f"{self.width}x{self.height}x{self.depth}"
        args = ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen]
        for number, extra in enumerate(self.extra_screens, start=1):
            args += ["-screen", str(number), extra]
        # -noreset: the root background must survive the last client leaving.
        args += ["-nolisten", "tcp", "-noreset"]
        if self.visual_class:
            args += ["-cc", str(VISUAL_CLASSES.index(self.visual_class))]
        for name in self.without_extensions:
            args += ["-extension", name]
        self._scratch = tempfile.TemporaryDirectory(prefix="pipetto-e2e-")
        log = open(Path(self._scratch.name, "xvfb.log"), "wb")
        try:
            self._server = subprocess.Popen(
                args, pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=log, stderr=log
            )
        finally:
            os.close(write_end)
            log.close()
        try:
            number = self._read_display_number(read_end)
        except Exception:
            self.close()
            raise
        finally:
            os.close(read_end)
        self.display = f":{number}"
        if self.window_manager:
            try:
                self._start_window_manager()
            except Exception:
                self.close()
                raise

    def _start_window_manager(self):
        home = self.scratch_dir / "wm-home"
        home.mkdir()
        env = dict(self.env, HOME=str(home), NO_AT_BRIDGE="1")
        for name in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"):
            env.pop(name, None)
        command, variables = _window_manager_command(self.window_manager, self.scratch_dir)
        env.update(variables)
        log = open(self.scratch_dir / "wm.log", "wb")
        try:
            # A session of its own, so that its helpers (bus, settings daemon) end with it.
            self._window_manager = subprocess.Popen(
                command,
                env=env,
                stdin=subprocess.DEVNULL,
                stdout=log,
                stderr=log,
                start_new_session=True,
            )
        finally:
            log.close()

        def announced():
            if self._window_manager.poll() is not None:
                output = (self.scratch_dir / "wm.log").read_text(errors="replace")
                raise RuntimeError(f"{self.window_manager} ended with status {self._window_manager.returncode}:\n{output}")
            return self._announced()

        wait_until(announced, message=f"{self.window_manager} announcing itself")
        self._wait_until_managing()

    def _announced(self):
        """The window manager has taken the root's redirection, set its check
        window where it speaks EWMH, and a compositing one also holds the
        compositor selection."""
        display = self.xlib()
        root = display.screen().root
        if not root.get_attributes().all_event_masks & Xlib.X.SubstructureRedirectMask:
            return False
        if self.window_manager == "herbstluftwm":
            name = root.get_full_property(Xlib.Xatom.WM_NAME, 0)
            if name is None or name.value != _SCRIPT_DONE.encode():
                return False
        if self.window_manager in _WITHOUT_EWMH:
            return True
        check = root.get_full_property(display.intern_atom("_NET_SUPPORTING_WM_CHECK"), 0)
        if check is None or not check.value:
            return False
        if self.window_manager == "xfwm4":
            return display.get_selection_owner(display.intern_atom("_NET_WM_CM_S0")) != 0
        return True

    def _wait_until_managing(self):
        """Maps a probe window until the window manager takes it. Window
        managers announce themselves before they take windows, and a window
        mapped in between stays unmanaged."""
        self._probe(f"{self.window_manager} managing windows", again=True)

    def window_manager_caught_up(self):
        """Waits until the window manager has handled every request sent to it
        so far: it takes a window mapped now only after them."""
        self._probe(f"{self.window_manager} taking a probe window")

    def _probe(self, message, again=False):
        """Maps a probe window until the window manager takes it (a new one
        every half second, if `again`), then removes the probes. A window
        manager has taken a probe when it has given it a frame or, where it
        frames nothing, marked it managed (WM_STATE). Not one window mapped
        again and again: bspwm once kept such a probe in its client list
        after it was gone."""
        display = self.xlib()
        root = display.screen().root
        wm_state = display.intern_atom("WM_STATE")
        probes = []

        def taken():
            probe = root.create_window(0, 0, 1, 1, 0, display.screen().root_depth)
            probes.append(probe)
            probe.map()
            display.flush()
            try:
                wait_until(lambda: probe.query_tree().parent != root or probe.get_full_property(wm_state, 0),
                           timeout=0.5 if again else WAIT_TIMEOUT, interval=0.02, message=message)
                return True
            except TimeoutError:
                if again:
                    return False
                raise

        try:
            if again:
                wait_until(taken, message=message)
            else:
                taken()
        finally:
            for probe in probes:
                probe.destroy()
            display.flush()
        ids = {probe.id for probe in probes}
        wait_until(lambda: not ids & set(self.managed_windows()),
                   message=f"{self.window_manager} letting the probe windows go")

    def _read_display_number(self, read_end):
        text = b""
        deadline = time.monotonic() + WAIT_TIMEOUT
        while not text.endswith(b"\n"):
            remaining = deadline - time.monotonic()
            ready, _, _ = select.select([read_end], [], [], max(remaining, 0))
            chunk = os.read(read_end, 32) if ready else b""
            if not chunk:
                log = Path(self._scratch.name, "xvfb.log").read_text(errors="replace")
                raise RuntimeError(f"Xvfb reported no display number:\n{log}")
            text += chunk
        return int(text)

    def close(self):
        """Ends every program started on this server, then the server."""
        for child in reversed(self._children):
            _end_process(child)
        self._children.clear()
        # Wine's server and its services outlive the programs for a while; a
        # server started for this display must not serve the next one, which
        # would get this display's devices, nor write into the scratch folder
        # once it is being removed.
        for env in self._wine_envs:
            settle_wine(env)
        self._wine_envs.clear()
        if self._xlib is not None:
            self._xlib.close()
            self._xlib = None
        if self._window_manager is not None:
            _end_process_group(self._window_manager)
            self._window_manager = None
        if self._server is not None:
            _end_process(self._server)
            self._server = None
        if self._scratch is not None:
            self._scratch.cleanup()
            self._scratch = None

    @property
    def env(self):
        return program_env(self.display)

    @property
    def scratch_dir(self):
        """A directory that lives as long as the server."""
        return Path(self._scratch.name)

    # Programs

    def spawn(self, args, env=None, **kwargs):
        """Starts another program on this display, with the variables in `env`
        added to its environment; it is ended at close()."""
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        process = subprocess.Popen(args, env=self.env_for(args, env), **kwargs)
        self._children.append(process)
        return process

    def run(self, *args, input=None, timeout=TOOL_TIMEOUT):
        """Runs an X tool to its end; returns its standard output as bytes."""
        return run_tool(args, self.env_for(args), input, timeout)

    def env_for(self, command, env=None):
        """The environment `command` runs in on this display, with the
        variables in `env` added. A Windows program's Wine prefix is noted,
        to be settled when the server closes."""
        full = {**self.env, **(env or {})}
        if runs_under_wine(command) and full not in self._wine_envs:
            self._wine_envs.append(full)
        return full

    # Root window

    def set_root_solid(self, color, screen=0):
        if screen:
            self.run("xsetroot", "-display", f"{self.display}.{screen}", "-solid", color)
            return
        self.run("xsetroot", "-solid", color)
        self._publish_root_tile(Image.new("RGB", (1, 1), parse_color(color)))

    def set_root_pattern(self, rows, foreground, background):
        """Tiles the root with a bitmap; rows are strings, '#' is foreground."""
        path = self.scratch_dir / "root-pattern.xbm"
        path.write_text(_xbm(rows))
        self.run("xsetroot", "-bitmap", str(path), "-fg", foreground, "-bg", background)
        tile = Image.new("RGB", (len(rows[0]), len(rows)))
        tile.putdata([parse_color(foreground if c == "#" else background) for row in rows for c in row])
        self._publish_root_tile(tile)

    def _publish_root_tile(self, tile):
        """A compositor paints the desktop from the pixmap that _XROOTPMAP_ID
        names, not from the root window's background: hand it the same tile."""
        if self.window_manager != "xfwm4":
            return
        display = self.xlib()
        root = display.screen().root
        pixmap = root.create_pixmap(tile.width, tile.height, display.screen().root_depth)
        gc = pixmap.create_gc()
        pixmap.put_pil_image(gc, 0, 0, tile)
        gc.free()
        for name in ("_XROOTPMAP_ID", "_XSETROOT_ID"):
            root.change_property(display.intern_atom(name), Xlib.Xatom.PIXMAP, 32, [pixmap.id])
        display.flush()

    def has_extension(self, name):
        """Asks the server whether it offers an extension (QueryExtension)."""
        with self._raw_connection() as connection:
            return _query_extension(connection, name) is not None

    def lock_keyboard_group(self, group):
        """Makes keyboard group `group` (0 the first layout) the locked one, as a
        layout switcher does (XKB LatchLockState)."""
        with self._raw_connection() as connection:
            opcode = _query_extension(connection, "XKEYBOARD")
            if opcode is None:
                raise RuntimeError(f"{self.display} has no XKEYBOARD")
            # UseExtension 1.0 first: the server refuses XKB requests before it.
            connection.sendall(struct.pack("<BBHHH", opcode, 0, 2, 1, 0))
            if _receive(connection, 32)[0] != 1:
                raise RuntimeError("XKB UseExtension failed")
            # LatchLockState on the core keyboard: lock the group, touch nothing else.
            use_core_keyboard = 0x100
            connection.sendall(struct.pack("<BBHHBBBBBBBBh", opcode, 5, 4, use_core_keyboard, 0, 0, 1, group,
                                           0, 0, 0, 0, 0))
            # GetInputFocus: its reply comes after the request above has been carried out.
            connection.sendall(struct.pack("<BxH", 43, 1))
            if _receive(connection, 32)[0] != 1:
                raise RuntimeError("XKB LatchLockState failed")

    def _raw_connection(self):
        """A bare protocol connection to the server, set up and ready for requests."""
        number = self.display.lstrip(":")
        connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            connection.settimeout(TOOL_TIMEOUT)
            connection.connect(f"/tmp/.X11-unix/X{number}")
            # Connection set-up, little-endian, protocol 11.0, no authorisation.
            connection.sendall(struct.pack("<BxHHHHxx", ord("l"), 11, 0, 0, 0))
            head = _receive(connection, 8)
            if head[0] != 1:
                raise RuntimeError(f"X server refused the connection to {self.display}")
            _receive(connection, 4 * struct.unpack_from("<H", head, 6)[0])
        except Exception:
            connection.close()
            raise
        return connection

    def display_size(self):
        width, height = self.run("xdotool", "getdisplaygeometry").split()
        return int(width), int(height)

    # Window manager state

    def xlib(self):
        """A python-xlib connection to this server, open until close()."""
        if self._xlib is None:
            self._xlib = Xlib.display.Display(self.display)
        return self._xlib

    def stacking(self):
        """The managed windows' ids, bottom to top, as the window manager
        publishes them (_NET_CLIENT_LIST_STACKING; xfwm4 publishes it only
        once it manages two windows)."""
        return self._root_windows("_NET_CLIENT_LIST_STACKING")

    def managed_windows(self):
        """The managed windows' ids in the order they were mapped (_NET_CLIENT_LIST)."""
        return self._root_windows("_NET_CLIENT_LIST")

    def _root_windows(self, name):
        display = self.xlib()
        value = display.screen().root.get_full_property(display.intern_atom(name), 0)
        return list(value.value) if value is not None else []

    def window_at_pointer(self):
        """Id of the top-level client window under the pointer, 0 for none."""
        display = self.xlib()
        top = display.screen().root.query_pointer().child
        return _client_window(display, top) if top else 0

    # Pointer and keyboard

    def move_pointer_to_screen(self, screen, x, y):
        """Moves the pointer onto another X screen of this display."""
        self.run("xdotool", "mousemove", "--screen", str(screen), str(x), str(y))

    def move_pointer(self, x, y):
        # --sync waits for motion, which never comes when the pointer is there already.
        if self.pointer_position() != (x, y):
            self.run("xdotool", "mousemove", "--sync", str(x), str(y))

    def move_pointer_by(self, dx, dy):
        """Moves the pointer relatively, stopping at the screen's edges."""
        x, y = self.pointer_position()
        target = (min(max(x + dx, 0), self.width - 1), min(max(y + dy, 0), self.height - 1))
        # As in move_pointer: no motion, nothing to wait for.
        if target != (x, y):
            self.run("xdotool", "mousemove_relative", "--sync", "--", str(dx), str(dy))

    def pointer_position(self):
        # Not xdotool getmouselocation: it also reads the window under the
        # pointer, and fails where that window is going away meanwhile.
        pointer = self.xlib().screen().root.query_pointer()
        return pointer.root_x, pointer.root_y

    def click(self, x, y, button=1):
        self.move_pointer(x, y)
        self.run("xdotool", "click", str(button))

    def key(self, *keys):
        """Presses key combinations such as 'ctrl+a' as a real keyboard would."""
        self.run("xdotool", "key", *keys)

    # Screen

    def screenshot(self):
        """The whole root window as an RGB image."""
        data = self.run("import", "-window", "root", "-depth", "8", "ppm:-", timeout=2 * TOOL_TIMEOUT)
        return Image.open(io.BytesIO(data)).convert("RGB")

    def pixel(self, x, y):
        return self.screenshot().getpixel((x, y))

    def save_screenshot(self, name):
        """Saves the screen as <name>.png in the output directory; returns the path."""
        directory = Path(os.environ.get("PIPETTO_E2E_OUTPUT", tempfile.gettempdir()))
        directory.mkdir(parents=True, exist_ok=True)
        path = directory / f"{name}.png"
        self.screenshot().save(path)
        return path

    # Clipboard

    def clipboard(self, target="UTF8_STRING", timeout=TOOL_TIMEOUT):
        """The clipboard's text, or None when no program offers text."""
        result = subprocess.run(
            ["xclip", "-o", "-selection", "clipboard", "-t", target],
            env=self.env,
            capture_output=True,
            timeout=timeout,
        )
        return result.stdout.decode("utf-8") if result.returncode == 0 else None

    def set_clipboard(self, text):
        # xclip stays in the background to serve the selection until another
        # program takes it or the server ends; its output must not be a pipe
        # we would wait on.
        subprocess.run(
            ["xclip", "-i", "-selection", "clipboard"],
            env=self.env,
            input=text.encode("utf-8"),
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            timeout=TOOL_TIMEOUT,
            check=True,
        )
        # xclip claims the clipboard from a child it forks, possibly after its
        # parent has ended: wait until the claim is made.
        wait_until(lambda: self.clipboard() == text, message=f"xclip holding {text!r}")


class FrameMetrics:
    """The skinned frame's geometry, as the skin's [Frame] section gives it."""

    KEYS = ("BorderWidth", "CaptionHeight", "ButtonSize", "ButtonSpacing", "ButtonMargin")

    def __init__(self, border_width, caption_height, button_size, button_spacing, button_margin):
        self.border_width = border_width
        self.caption_height = caption_height
        self.button_size = button_size
        self.button_spacing = button_spacing
        self.button_margin = button_margin

    @classmethod
    def from_skin(cls, path=None):
        path = path or source_dir() / "resources" / "skins" / "pipetto" / "skin.ini"
        parser = configparser.ConfigParser(interpolation=None)
        if not parser.read(path, encoding="utf-8"):
            raise FileNotFoundError(path)
        frame = parser["Frame"]
        return cls(*(frame.getint(key) for key in cls.KEYS))

    def window_size(self, client_width, client_height):
        return (
            client_width + 2 * self.border_width,
            client_height + self.caption_height + 2 * self.border_width,
        )

    def client_origin(self):
        return self.border_width, self.border_width + self.caption_height

    def caption_button_centre(self, window_width, index):
        """Centre of the index-th caption button from the right, in window
        coordinates: 0 close, 1 minimise, 2 roll-up (as far as present)."""
        caption_right = window_width - self.border_width
        right = caption_right - self.button_margin - index * (self.button_size + self.button_spacing)
        top = self.border_width + (self.caption_height - self.button_size) // 2
        return right - (self.button_size + 1) // 2, top + self.button_size // 2


CLOSE_BUTTON, MINIMIZE_BUTTON, ROLL_UP_BUTTON = range(3)


class Window:
    """A skinned top-level window of the program.

    `window` is its X window id. Coordinates named client_* are relative to
    the window's client area, where its controls are laid out; all others are
    the root window's.
    """

    def __init__(self, server, window, frame, pid):
        self.server = server
        self.window = window
        self.frame = frame
        self.pid = pid

    def geometry(self):
        """(x, y, width, height) of the window itself on the screen, inside
        any frame or border a window manager gives it."""
        display = self.server.xlib()
        window = display.create_resource_object("window", int(self.window))
        size = window.get_geometry()
        origin = display.screen().root.translate_coords(window, 0, 0)
        return origin.x, origin.y, size.width, size.height

    def is_visible(self):
        return self.window in _visible_windows(self.server, self.pid)

    def client_to_screen(self, x, y):
        left, top, _, _ = self.geometry()
        origin_x, origin_y = self.frame.client_origin()
        return left + origin_x + x, top + origin_y + y

    def caption_button(self, index):
        """Screen position of a caption button's centre (CLOSE_BUTTON, ...)."""
        left, top, width, _ = self.geometry()
        x, y = self.frame.caption_button_centre(width, index)
        return left + x, top + y

    def click_caption_button(self, index):
        self.server.click(*self.caption_button(index))

    def click_client(self, x, y, button=1):
        self.server.click(*self.client_to_screen(x, y), button=button)

    def move_to_client(self, x, y):
        self.server.move_pointer(*self.client_to_screen(x, y))

    def client_pixel(self, x, y, image=None):
        """A pixel of the client area, from `image` or a new screenshot."""
        if image is None:
            image = self.server.screenshot()
        return image.getpixel(self.client_to_screen(x, y))


class Pipetto(Window):
    """The program under test, running on an XServer. As a Window it is the
    picker window, found when the program has started; find_window() gives
    the others."""

    def __init__(self, server, exe=None, args=(), frame=None, env=None, cwd=None):
        super().__init__(server, None, frame or FrameMetrics.from_skin(), None)
        self.exe = exe or pipetto_exe()
        self.args = tuple(args)
        self.env = env
        self.cwd = cwd
        self.process = None
        self._output = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self, find_window=True):
        """Starts the program and, unless told not to, waits for its window."""
        self._output = tempfile.TemporaryFile()
        command = program_command(self.exe, self.args)
        self.process = self.server.spawn(command, env=self.env, cwd=self.cwd, stdout=self._output,
                                         stderr=subprocess.STDOUT)
        self.pid = self.process.pid
        if find_window:
            # A Windows program's first window comes after Wine's own start.
            timeout = WINE_START_TIMEOUT if runs_under_wine(command) else WAIT_TIMEOUT
            self.window = self.find_window(timeout=timeout).window

    def find_window(self, title=None, exclude=(), timeout=WAIT_TIMEOUT):
        """Waits for a mapped window of the program with exactly this title
        (if given) that is none of the windows in `exclude`."""
        excluded = {window.window for window in exclude}

        def search():
            if self.process.poll() is not None:
                raise RuntimeError(f"Pipetto ended with status {self.process.returncode}: {self.output()}")
            found = _visible_windows(self.server, self.pid, title)
            return next((window for window in found if window not in excluded), None)

        window = wait_until(search, timeout, interval=0.1, message=f"a visible window {title or ''}".strip())
        return Window(self.server, window, self.frame, self.pid)

    def stop(self):
        if self.process is not None:
            _end_process(self.process)
        if self._output is not None:
            self._output.close()
            self._output = None

    def output(self):
        """What the program wrote to stdout and stderr so far."""
        self._output.seek(0)
        return self._output.read().decode("utf-8", errors="replace")

    def wait_exit(self, timeout=WAIT_TIMEOUT):
        """Waits for the program to end and returns its exit status (negative:
        the signal that ended it)."""
        return self.process.wait(timeout)


def _client_window(display, window):
    """The client window in `window` or below it (the first with WM_STATE,
    as the window manager marks the windows it manages), else 0."""
    wm_state = display.intern_atom("WM_STATE")
    pending = [window]
    while pending:
        window = pending.pop(0)
        if window.get_full_property(wm_state, 0) is not None:
            return window.id
        pending += window.query_tree().children
    return 0


def _end_process_group(leader, grace=5):
    """Ends a process started with a session of its own and every process it
    started there: asks them all, kills whoever is left after `grace` seconds."""

    def group_alive():
        try:
            os.killpg(leader.pid, 0)
            return True
        except ProcessLookupError:
            return False

    if group_alive():
        os.killpg(leader.pid, signal.SIGTERM)
        try:
            leader.wait(grace)
            wait_until(lambda: not group_alive(), timeout=grace, message="the window manager's helpers ending")
        except (subprocess.TimeoutExpired, TimeoutError):
            if group_alive():
                os.killpg(leader.pid, signal.SIGKILL)
    leader.wait()


def _visible_windows(server, pid, title=None):
    """Ids of the mapped windows of process `pid`, with exactly this title if given."""
    args = ["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid)]
    if title is not None:
        args += ["--name", f"^{re.escape(title)}$"]
    result = subprocess.run(args, env=server.env, capture_output=True, timeout=TOOL_TIMEOUT)
    return result.stdout.decode().split() if result.returncode == 0 else []


def _query_extension(connection, name):
    """The major opcode of extension `name`, or None when the server lacks it."""
    encoded = name.encode("ascii")
    padding = -len(encoded) % 4
    query = struct.pack("<BxHHxx", 98, 2 + (len(encoded) + padding) // 4, len(encoded))
    connection.sendall(query + encoded + bytes(padding))
    reply = _receive(connection, 32)
    return reply[9] if reply[0] == 1 and reply[8] == 1 else None


def _receive(connection, size):
    data = b""
    while len(data) < size:
        chunk = connection.recv(size - len(data))
        if not chunk:
            raise RuntimeError("X server closed the connection")
        data += chunk
    return data


def _xbm(rows):
    """An X bitmap file for rows of '#' (set) and other characters (clear)."""
    width = len(rows[0])
    data = []
    for row in rows:
        if len(row) != width:
            raise ValueError("bitmap rows differ in length")
        for start in range(0, width, 8):
            byte = 0
            for bit, char in enumerate(row[start : start + 8]):
                if char == "#":
                    byte |= 1 << bit
            data.append(f"0x{byte:02x}")
    return (
        f"#define pattern_width {width}\n#define pattern_height {len(rows)}\n"
        f"static unsigned char pattern_bits[] = {{\n{', '.join(data)} }};\n"
    )
