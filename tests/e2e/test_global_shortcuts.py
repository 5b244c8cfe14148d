"""On a Wayland session the hot key comes through the desktop's GlobalShortcuts
portal where it has one (here a fake on a private bus), else from the X11 key
grab as before.

The fake desktop here has no ScreenCast portal, so the readout stays
unreadable and a copy has no text to copy: that the key copies the colour
on a real Wayland session is shown on the GNOME rig (test_wayland)."""

import tempfile
import unittest
from pathlib import Path

from Xlib import X, XK, error
from Xlib import display as xdisplay

from compositor_standin import CompositorStandIn
from harness import APP_ID, Pipetto, XServer, wait_until
from session_bus import SessionBus

# The program takes a session for Wayland only where a compositor answers on
# its socket: a stand-in that answers its round trip, nothing more.
WAYLAND_SESSION = {}
_compositor_folder = None
_compositor = None


def setUpModule():
    global _compositor_folder, _compositor
    _compositor_folder = tempfile.TemporaryDirectory(prefix="pipetto-runtime-")
    _compositor = CompositorStandIn(Path(_compositor_folder.name, "wayland-0"))
    WAYLAND_SESSION.update(XDG_SESSION_TYPE="wayland", XDG_RUNTIME_DIR=_compositor_folder.name)


def tearDownModule():
    _compositor.close()
    _compositor_folder.cleanup()


def ctrl_a_grabbed(server):
    """Whether some client holds the key grab of Ctrl+A on the root window."""
    connection = xdisplay.Display(server.display)
    try:
        root = connection.screen().root
        keycode = connection.keysym_to_keycode(XK.string_to_keysym("a"))
        refused = error.CatchError(error.BadAccess)
        root.grab_key(keycode, X.ControlMask, False, X.GrabModeAsync, X.GrabModeAsync, onerror=refused)
        connection.sync()
        if refused.get_error():
            return True
        root.ungrab_key(keycode, X.ControlMask)
        connection.sync()
        return False
    finally:
        connection.close()


class GlobalShortcutsTest(unittest.TestCase):
    def test_portal_shortcut_is_bound_and_frees_ctrl_a(self):
        with SessionBus() as bus, XServer() as x:
            portal = bus.start_fake_portal("shortcuts")
            with Pipetto(x, env={**bus.env, **WAYLAND_SESSION}) as app:
                binding = portal.wait_for_binding()
                self.assertEqual([shortcut[0] for shortcut in binding["shortcuts"]], ["copy"])
                self.assertEqual(binding["shortcuts"][0][1]["preferred_trigger"], "CTRL+a")
                self.assertEqual(binding["parent_window"], "x11:%x" % int(app.window))
                # Bound: the X11 grab would only keep Ctrl+A from other programs.
                wait_until(lambda: not ctrl_a_grabbed(x), message="Ctrl+A given back")

    def test_program_names_itself_to_the_portal_where_it_can(self):
        refused = f"the desktop portal does not know the program as {APP_ID}"
        cases = {
            # (how the portal takes names, the app id it binds for, whether the program says so)
            "portal before 1.19": ("none", "", False),
            "portal takes the name": ("accept", APP_ID, False),
            "portal refuses the name": ("refuse", "", True),
        }
        for case, (registry, app_id, said) in cases.items():
            with self.subTest(case), SessionBus() as bus, XServer() as x:
                # The fake, as the real portal, takes a name only before any
                # other call of the connection (the screen cast's too).
                portal = bus.start_fake_portal("shortcuts", registry)
                with Pipetto(x, env={**bus.env, **WAYLAND_SESSION}) as app:
                    self.assertEqual(portal.wait_for_binding()["app_id"], app_id)
                    wait_until(lambda: not ctrl_a_grabbed(x), message="Ctrl+A given back")
                    self.assertEqual(app.output().count(refused), int(said), app.output())

    def test_key_grab_returns_when_the_desktop_ends_the_shortcut(self):
        with SessionBus() as bus, XServer() as x:
            portal = bus.start_fake_portal("shortcuts")
            with Pipetto(x, env={**bus.env, **WAYLAND_SESSION}) as app:
                portal.wait_for_binding()
                wait_until(lambda: not ctrl_a_grabbed(x), message="Ctrl+A given back")
                portal.close_session()
                wait_until(lambda: ctrl_a_grabbed(x), message="Ctrl+A grabbed again")
                self.assertIn("the desktop ended the global shortcut", app.output())

    def test_without_portal_shortcut_the_key_grab_stays(self):
        cases = {
            "no portal": (None, "offers no global shortcuts"),
            "portal without the interface": ("no-interface", "offers no global shortcuts"),
            "shortcut refused": ("deny-bind", "not allowed"),
        }
        for case, (mode, reason) in cases.items():
            with self.subTest(case), SessionBus() as bus, XServer() as x:
                if mode:
                    bus.start_fake_portal(mode)
                with Pipetto(x, env={**bus.env, **WAYLAND_SESSION}) as app:
                    wait_until(lambda: reason in app.output(), message=f"the notice {reason!r}")
                    self.assertIn("Ctrl+A works only while an X11 window has the focus", app.output())
                    self.assertTrue(ctrl_a_grabbed(x))


if __name__ == "__main__":
    unittest.main()
