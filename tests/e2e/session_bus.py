"""A private session D-Bus for end-to-end tests, and the fake desktop portal.

    with SessionBus() as bus, XServer() as x, Pipetto(x, env=bus.env) as app:
        portal = bus.start_fake_portal("shortcuts")

The bus (tests/dbus/session.conf) starts no installed service by activation,
so a test sees only the services it starts itself. Needs dbus-daemon and, for
the fake portal, /usr/bin/python3 with python3-dbus and python3-gi.
"""

import json
import os
import select
import subprocess
import sys
import tempfile

import dbus

from harness import WAIT_TIMEOUT, _end_process, source_dir, wait_until

PORTAL_NAME = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"


def _read_line(process, what):
    """The first line `process` writes to its stdout, waiting at most WAIT_TIMEOUT."""
    ready, _, _ = select.select([process.stdout], [], [], WAIT_TIMEOUT)
    line = process.stdout.readline().decode().strip() if ready else ""
    if not line:
        raise RuntimeError(f"{what} did not start (status {process.poll()})")
    return line


class SessionBus:
    def __init__(self):
        self.address = None
        self._folder = None
        self._daemon = None
        self._services = []
        self._connection = None

    def __enter__(self):
        # A socket at a path of its own, as a user's bus has, so that a
        # restarted bus comes back at the same address.
        self._folder = tempfile.TemporaryDirectory(prefix="pipetto-bus-")
        self.address = f"unix:path={self._folder.name}/bus"
        try:
            self._start_daemon()
        except Exception:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _start_daemon(self):
        config = source_dir() / "tests" / "dbus" / "session.conf"
        self._daemon = subprocess.Popen(
            ["dbus-daemon", f"--config-file={config}", "--nofork", f"--address={self.address}",
             "--print-address=1"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        # It prints the address once it listens.
        _read_line(self._daemon, "dbus-daemon")

    def _stop_daemon(self):
        if self._connection is not None:
            self._connection.close()
            self._connection = None
        if self._daemon is not None:
            _end_process(self._daemon)
            self._daemon.stdout.close()
            self._daemon = None

    def stop(self):
        """Ends the bus, as a crash or a restart of the user's bus does; the
        services started on it go with it."""
        for process in reversed(self._services):
            _end_process(process)
        self._services.clear()
        self._stop_daemon()

    def start(self):
        """Starts a new bus at the same address after stop()."""
        self._start_daemon()

    def close(self):
        self.stop()
        if self._folder is not None:
            self._folder.cleanup()
            self._folder = None

    @property
    def env(self):
        """Variables that point a program at this bus."""
        return {"DBUS_SESSION_BUS_ADDRESS": self.address}

    @property
    def connection(self):
        if self._connection is None:
            self._connection = dbus.bus.BusConnection(self.address)
        return self._connection

    def owner_pid(self, name):
        """The process that owns `name`, or None."""
        bus = self.connection.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        try:
            return int(bus.GetConnectionUnixProcessID(name, dbus_interface="org.freedesktop.DBus"))
        except dbus.exceptions.DBusException:
            return None

    def start_fake_portal(self, mode="shortcuts", registry="none"):
        """Starts tests/dbus/fake_portal.py in `mode`, taking programs' names as
        `registry` says, on this bus; returns its control interface."""
        script = source_dir() / "tests" / "dbus" / "fake_portal.py"
        process = subprocess.Popen(
            [sys.executable, str(script), "--mode", mode, "--registry", registry], env={**os.environ, **self.env},
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        self._services.append(process)
        if _read_line(process, "the fake portal") != "ready":
            raise RuntimeError("the fake portal did not say it was ready")
        return FakePortal(self.connection.get_object(PORTAL_NAME, PORTAL_PATH))


class FakePortal:
    def __init__(self, proxy):
        self._control = dbus.Interface(proxy, "example.FakePortal")

    def bindings(self):
        """Every BindShortcuts call so far: dicts of app_id (the caller's as the
        portal knew it), session, parent_window, shortcuts."""
        return json.loads(self._control.Bindings())

    def wait_for_binding(self):
        return wait_until(self.bindings, message="a BindShortcuts call")[0]

    def activate(self, shortcut, session="/"):
        """Emits Activated for `shortcut`; "/" is the last session the portal opened."""
        self._control.Activate(dbus.ObjectPath(session), shortcut)

    def close_session(self):
        """The desktop ends the last session, and with it its shortcuts."""
        self._control.CloseSession()
