#!/usr/bin/python3
"""A stand-in for the desktop's GlobalShortcuts portal on a private session bus.

    fake_portal.py [--mode MODE]

Owns org.freedesktop.portal.Desktop on the bus in DBUS_SESSION_BUS_ADDRESS and
answers CreateSession and BindShortcuts through Request objects as the real
portal does. MODE:
  shortcuts      the interface, version 1, every request granted (default)
  no-interface   the portal without the GlobalShortcuts interface
  deny-session   CreateSession answered with response 1 (cancelled by the user)
  deny-bind      BindShortcuts answered with response 1
  fail-bind      BindShortcuts returns a D-Bus error

Tests drive it through the interface example.FakePortal of the same object:
  Bindings() -> s       every BindShortcuts call so far, as JSON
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
MODES = ("shortcuts", "no-interface", "deny-session", "deny-bind", "fail-bind")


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
    @dbus.service.signal("org.freedesktop.portal.Session", signature="a{sv}")
    def Closed(self, details):
        pass


class Portal(dbus.service.Object):
    def __init__(self, bus, mode):
        super().__init__(bus, PORTAL_PATH)
        self.bus = bus
        self.mode = mode
        self.bindings = []
        self.last_session = None
        self.sessions = {}

    def _interfaces(self):
        return {} if self.mode == "no-interface" else {SHORTCUTS: {"version": dbus.UInt32(1)}}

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
        self._require_interface()
        path = request_path(sender, options["handle_token"])
        session = f"{PORTAL_PATH}/session/{sender[1:].replace('.', '_')}/{options['session_handle_token']}"
        if self.mode == "deny-session":
            Request(self.bus, path, 1, {})
        else:
            self.last_session = session
            self.sessions[session] = Session(self.bus, session)
            Request(self.bus, path, 0, {"session_handle": dbus.String(session)})
        return dbus.ObjectPath(path)

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent_window, options, sender):
        self._require_interface()
        if self.mode == "fail-bind":
            raise dbus.exceptions.DBusException("binding refused", name="org.freedesktop.DBus.Error.AccessDenied")
        self.bindings.append({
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
            Request(self.bus, path, 0, {"shortcuts": bound})
        return dbus.ObjectPath(path)

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session, shortcut_id, timestamp, options):
        pass

    @dbus.service.method(CONTROL, in_signature="", out_signature="s")
    def Bindings(self):
        return json.dumps(self.bindings)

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
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus, args.mode)
    name = dbus.service.BusName(PORTAL_NAME, bus, do_not_queue=True)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, portal


if __name__ == "__main__":
    sys.exit(main())
