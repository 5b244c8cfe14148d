"""A stand-in for a desktop's ScreenCast portal backend, for the failures a
GNOME rig cannot show by itself: a portal without the pointer as metadata (as
on wlroots desktops) and a person who refuses the screen-sharing dialog.

    /usr/bin/python3 wayland_portal_standin.py BUS_NAME CURSOR_MODES

xdg-desktop-portal forwards the ScreenCast calls to it (see
WaylandSession(portal=...)). It answers every Start with "cancelled", as the
dialog does when it is refused. Prints "ready" once it owns BUS_NAME.
"""

import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

INTERFACE = "org.freedesktop.impl.portal.ScreenCast"
PATH = "/org/freedesktop/portal/desktop"
RESPONSE_SUCCESS, RESPONSE_CANCELLED = 0, 1


class ScreenCast(dbus.service.Object):
    def __init__(self, bus, cursor_modes):
        super().__init__(bus, PATH)
        self.properties = {
            "AvailableSourceTypes": dbus.UInt32(1),
            "AvailableCursorModes": dbus.UInt32(cursor_modes),
            "version": dbus.UInt32(4),
        }

    @dbus.service.method(INTERFACE, in_signature="oosa{sv}", out_signature="ua{sv}")
    def CreateSession(self, handle, session_handle, app_id, options):
        return RESPONSE_SUCCESS, {"session_id": dbus.String("standin", variant_level=1)}

    @dbus.service.method(INTERFACE, in_signature="oosa{sv}", out_signature="ua{sv}")
    def SelectSources(self, handle, session_handle, app_id, options):
        return RESPONSE_SUCCESS, {}

    @dbus.service.method(INTERFACE, in_signature="oossa{sv}", out_signature="ua{sv}")
    def Start(self, handle, session_handle, app_id, parent_window, options):
        return RESPONSE_CANCELLED, {}

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties if interface == INTERFACE else {}


def main():
    bus_name, cursor_modes = sys.argv[1], int(sys.argv[2])
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    ScreenCast(bus, cursor_modes)
    owned = dbus.service.BusName(bus_name, bus, do_not_queue=True)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del owned


if __name__ == "__main__":
    main()
