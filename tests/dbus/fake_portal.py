#!/usr/bin/python3
"""A stand-in for the desktop's GlobalShortcuts portal on a private session bus.

    fake_portal.py [--mode MODE] [--registry REGISTRY]

Owns org.freedesktop.portal.Desktop on the bus in DBUS_SESSION_BUS_ADDRESS and
answers CreateSession and BindShortcuts through Request objects as the real
portal does. MODE:
  shortcuts      the interface, version 1, every request granted (default)
  no-interface   the portal without the GlobalShortcuts interface
  deny-session   CreateSession answered with response 1 (cancelled by the user)
  deny-bind      BindShortcuts answered with response 1
  fail-bind      BindShortcuts returns a D-Bus error
  bound-but-other  BindShortcuts binds and announces the shortcuts
                 (ShortcutsChanged), then answers with response 2, as GNOME 48.0 does
REGISTRY, how the portal takes a program's name (Register of
org.freedesktop.host.portal.Registry), which it must hear before any other
method call of that connection:
  none           not at all, as portals before 1.19 (the default)
  accept         it takes any name
  refuse         it refuses every name, as for a program whose desktop entry
                 it cannot find

Tests drive it through the interface example.FakePortal of the same object:
  Bindings() -> s       every BindShortcuts call so far, as JSON, each with
                        the app id the portal knew its caller by
  OpenSessions() -> as  the sessions neither side has closed
  Activate(o session, s shortcut)   emits Activated; the session path "/"
                        means the last session created
  CloseSession()        the last session ends (its Closed signal)
Needs /usr/bin/python3 with python3-dbus and python3-gi.
"""

import argparse
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

PORTAL_NAME = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
REQUEST = "org.freedesktop.portal.Request"
CONTROL = "example.FakePortal"
REGISTRY = "org.freedesktop.host.portal.Registry"
MODES = ("shortcuts", "no-interface", "deny-session", "deny-bind", "fail-bind", "bound-but-other")
REGISTRY_MODES = ("none", "accept", "refuse")


def request_path(sender, token):
    return f"{PORTAL_PATH}/request/{sender[1:].replace('.', '_')}/{token}"


class Request(dbus.service.Object):
    """Sends its one Response from the main loop, after the method returned,
    as a real portal does."""

    def __init__(self, bus, path, response, results):
        super().__init__(bus, path)
        GLib.idle_add(self._respond, response, results)

    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, response, results):
        pass

    def _respond(self, response, results):
        self.Response(dbus.UInt32(response), dbus.Dictionary(results, signature="sv"))
        self.remove_from_connection()
        return False


class Session(dbus.service.Object):
    def __init__(self, bus, path, sessions):
        super().__init__(bus, path)
        self.path = path
        self.sessions = sessions

    @dbus.service.signal("org.freedesktop.portal.Session", signature="a{sv}")
    def Closed(self, details):
        pass

    @dbus.service.method("org.freedesktop.portal.Session", in_signature="", out_signature="")
    def Close(self):
        self.sessions.pop(self.path, None)
        self.remove_from_connection()


class Portal(dbus.service.Object):
    def __init__(self, bus, mode, registry):
        super().__init__(bus, PORTAL_PATH)
        self.bus = bus
        self.mode = mode
        self.registry = registry
        self.app_ids = {}  # each caller's app id, fixed by its first call
        self.bindings = []
        self.last_session = None
        self.sessions = {}

    def _interfaces(self):
        return {} if self.mode == "no-interface" else {SHORTCUTS: {"version": dbus.UInt32(1)}}

    def _app_id(self, sender):
        """The caller's app id; its first call fixes it, as with the real portal."""
        return self.app_ids.setdefault(sender, "")

    # Reading a property fixes no app id, as with the real portal (Qt 6.8
    # reads one of the portal's on its own at start).
    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        properties = self._interfaces().get(interface)
        if properties is None or name not in properties:
            raise dbus.exceptions.DBusException(
                f"No such interface or property {interface}.{name}",
                name="org.freedesktop.DBus.Error.InvalidArgs")
        return properties[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dbus.Dictionary(self._interfaces().get(interface, {}), signature="sv")

    def _require_interface(self):
        if self.mode == "no-interface":
            raise dbus.exceptions.DBusException(
                f"No such interface {SHORTCUTS}", name="org.freedesktop.DBus.Error.UnknownMethod")

    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender):
        self._app_id(sender)
        self._require_interface()
        path = request_path(sender, options["handle_token"])
        session = f"{PORTAL_PATH}/session/{sender[1:].replace('.', '_')}/{options['session_handle_token']}"
        if self.mode == "deny-session":
            Request(self.bus, path, 1, {})
        else:
            self.last_session = session
            self.sessions[session] = Session(self.bus, session, self.sessions)
            Request(self.bus, path, 0, {"session_handle": dbus.String(session)})
        return dbus.ObjectPath(path)

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent_window, options, sender):
        self._require_interface()
        if self.mode == "fail-bind":
            raise dbus.exceptions.DBusException("binding refused", name="org.freedesktop.DBus.Error.AccessDenied")
        self.bindings.append({
            "app_id": self._app_id(sender),
            "session": str(session),
            "parent_window": str(parent_window),
            "shortcuts": [[str(id), {str(k): str(v) for k, v in props.items()}] for id, props in shortcuts],
        })
        path = request_path(sender, options["handle_token"])
        if self.mode == "deny-bind":
            Request(self.bus, path, 1, {})
        else:
            bound = dbus.Array([dbus.Struct((id, dbus.Dictionary(
                {"description": props["description"], "trigger_description": "Strg+A"}, signature="sv")))
                for id, props in shortcuts], signature="(sa{sv})")
            if self.mode == "bound-but-other":
                self.ShortcutsChanged(session, bound)
                Request(self.bus, path, 2, {})
            else:
                Request(self.bus, path, 0, {"shortcuts": bound})
        return dbus.ObjectPath(path)

    @dbus.service.method(REGISTRY, in_signature="sa{sv}", out_signature="", sender_keyword="sender")
    def Register(self, app_id, options, sender):
        if self.registry == "none":
            raise dbus.exceptions.DBusException(f"No such interface {REGISTRY}",
                                                name="org.freedesktop.DBus.Error.UnknownMethod")
        if self.registry == "refuse":
            raise dbus.exceptions.DBusException(f"Could not register app ID: App info not found for '{app_id}'",
                                                name="org.freedesktop.portal.Error.Failed")
        if sender in self.app_ids:
            raise dbus.exceptions.DBusException("Registered too late",
                                                name="org.freedesktop.portal.Error.InvalidArgument")
        self.app_ids[sender] = str(app_id)

    @dbus.service.signal(SHORTCUTS, signature="oa(sa{sv})")
    def ShortcutsChanged(self, session, shortcuts):
        pass

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session, shortcut_id, timestamp, options):
        pass

    @dbus.service.method(CONTROL, in_signature="", out_signature="s")
    def Bindings(self):
        return json.dumps(self.bindings)

    @dbus.service.method(CONTROL, in_signature="", out_signature="as")
    def OpenSessions(self):
        return dbus.Array(sorted(self.sessions), signature="s")

    @dbus.service.method(CONTROL, in_signature="os", out_signature="")
    def Activate(self, session, shortcut_id):
        session = self.last_session if session == "/" else session
        self.Activated(dbus.ObjectPath(session), shortcut_id, dbus.UInt64(0), dbus.Dictionary({}, signature="sv"))

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def CloseSession(self):
        session = self.sessions.pop(self.last_session)
        session.Closed(dbus.Dictionary({}, signature="sv"))
        session.remove_from_connection()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=MODES, default="shortcuts")
    parser.add_argument("--registry", choices=REGISTRY_MODES, default="none")
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus, args.mode, args.registry)
    name = dbus.service.BusName(PORTAL_NAME, bus, do_not_queue=True)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, portal


if __name__ == "__main__":
    sys.exit(main())
