"""The program on a headless GNOME Wayland session (wayland_session.py): its
window on Xwayland, the screen and pointer through the ScreenCast portal, over
a native Wayland window whose every pixel tells its own position."""

import os
import stat
import subprocess
import unittest
from pathlib import Path

from harness import TOOL_TIMEOUT, Pipetto, WAIT_TIMEOUT, pipetto_exe, wait_for, wait_until
from test_magnifier import PAINT_BOX, expected_magnifier
from test_startup import QUIT_BUTTON_CENTRE, SWATCH_CENTRE
from wayland_session import WaylandSession
from wayland_window import pattern_colour

# The portal starts on demand and the first frames need the compositor's software renderer.
PORTAL_TIMEOUT = 3 * WAIT_TIMEOUT
# Spots clear of the picker window (centred), each with room for the magnifier's
# capture of 172 x 108 around it where the magnifier is checked.
POINTS = [(300, 200), (20, 20), (1000, 700), (0, 0), (1279, 799)]
MAGNIFIER_POINT = (200, 200)
CONTROL_L, KEY_A = 0xFFE3, 0x61  # X keysyms


class PatternScreen:
    """The screen as the pattern window paints it, for expected_magnifier."""

    @staticmethod
    def getpixel(point):
        return pattern_colour(*point)


def token_file(session):
    return session.home / ".local" / "state" / "pipetto" / "screencast-token"


def grant_screencast(session):
    """Gives the program a stored grant, as after a person allowed it once."""
    path = token_file(session)
    path.parent.mkdir(parents=True, mode=0o700)
    path.write_text(session.seed_screencast_permission())
    path.chmod(0o600)
    return path


def client_pixel(session, app, x, y):
    """A pixel of the picker's client area, from the window's own contents."""
    left, top = app.frame.client_origin()
    return session.window_image(app.window).getpixel((left + x, top + y))


def wait_for_swatch(session, app, colour, timeout=WAIT_TIMEOUT):
    wait_for(lambda: client_pixel(session, app, *SWATCH_CENTRE), colour, timeout=timeout, message="the swatch")


def wait_for_capture(session, app):
    """Waits until the program reads the screen. The portal starts on demand
    and tells where the pointer is only once it moves after that, so the
    pointer goes back and forth meanwhile, as a person's would."""
    spots = [(150, 150), (151, 150)]
    step = []

    def reads():
        spot = spots[len(step) % 2]
        step.append(spot)
        session.move_pointer(*spot)
        return client_pixel(session, app, *SWATCH_CENTRE) in (pattern_colour(*spots[0]), pattern_colour(*spots[1]))

    wait_until(reads, timeout=PORTAL_TIMEOUT, interval=0.2, message="the first reading")


def assert_magnifier_shows(test, session, app, point, screenshot):
    """Waits until the magnifier shows the pattern around `point` at 200 %,
    pixel for pixel, and saves the window as `screenshot`."""
    want = expected_magnifier(PatternScreen, point, 2)
    left, top = app.frame.client_origin()

    def mismatches():
        image = session.window_image(app.window)
        return [(xy, colour) for xy, colour in want.items()
                if image.getpixel((left + PAINT_BOX[0] + xy[0], top + PAINT_BOX[1] + xy[1])) != colour]

    try:
        wait_until(lambda: not mismatches(), timeout=PORTAL_TIMEOUT, message="the magnifier's picture")
    except TimeoutError:
        wrong = mismatches()
        test.fail(f"{len(wrong)} magnifier pixels differ, first: {wrong[:5]}")
    output = Path(os.environ.get("PIPETTO_E2E_OUTPUT", session.scratch_dir))
    output.mkdir(parents=True, exist_ok=True)
    session.window_image(app.window).save(output / screenshot)


def capture_notices(app):
    """The program's lines about reading the screen."""
    return [line for line in app.output().splitlines() if line.endswith("; colours cannot be read")]


class WaylandReadoutTest(unittest.TestCase):
    def setUp(self):
        self.session = WaylandSession()
        self.session.start()
        self.addCleanup(self.session.close)
        self.token = grant_screencast(self.session)
        self.session.show_pattern_window()

    def start_program(self):
        app = Pipetto(self.session)
        self.addCleanup(app.stop)
        app.start()
        wait_for_capture(self.session, app)
        return app

    def test_readout_shows_the_pixel_under_the_pointer(self):
        app = self.start_program()
        for point in POINTS:
            with self.subTest(point=point):
                self.session.move_pointer(*point)
                wait_for_swatch(self.session, app, pattern_colour(*point))
        # "Beenden" ends the capture with the program, quietly.
        self.session.click(*app.client_to_screen(*QUIT_BUTTON_CENTRE))
        self.assertEqual(app.wait_exit(), 0)
        # Nothing but the program's own notices (no warnings from the shutdown).
        self.assertEqual(capture_notices(app), [])
        self.assertTrue(all(line.startswith("pipetto: ") for line in app.output().splitlines()), app.output())

    def test_ctrl_a_copies_while_an_x11_window_has_the_focus(self):
        app = self.start_program()
        # GNOME 43 has no global shortcuts portal: the X11 grab serves while
        # the focus is on an X11 window, here the program's own.
        self.session.click(*app.client_to_screen(*SWATCH_CENTRE))
        for point in POINTS[:2]:
            with self.subTest(point=point):
                self.session.move_pointer(*point)
                wait_for_swatch(self.session, app, pattern_colour(*point))
                self.session.set_clipboard("vorher")
                want = "#%02X%02X%02X" % pattern_colour(*point)

                def copied():
                    self.session.key(CONTROL_L, KEY_A)
                    return self.session.clipboard() == want

                wait_until(copied, message=f"Ctrl+A copying {want}")

    def test_copy_command_copies_over_a_wayland_window(self):
        app = self.start_program()
        # The focus on the native window, where the X11 grab sees no key: a
        # desktop shortcut running "pipetto --copy" copies all the same.
        self.session.click(*POINTS[0])
        for point in POINTS[:2]:
            with self.subTest(point=point):
                self.session.move_pointer(*point)
                wait_for_swatch(self.session, app, pattern_colour(*point))
                self.session.set_clipboard("vorher")
                want = "#%02X%02X%02X" % pattern_colour(*point)
                result = subprocess.run([pipetto_exe(), "--copy"], env=self.session.env, capture_output=True,
                                        text=True, timeout=TOOL_TIMEOUT)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                wait_until(lambda: self.session.clipboard() == want, message=f"--copy copying {want}")
        # GNOME 43's portal has no global shortcuts: the program says so once.
        notices = [line for line in app.output().splitlines() if "offers no global shortcuts" in line]
        self.assertEqual(len(notices), 1, app.output())

    def test_magnifier_shows_the_area_around_the_pointer(self):
        app = self.start_program()
        self.session.move_pointer(*MAGNIFIER_POINT)
        assert_magnifier_shows(self, self.session, app, MAGNIFIER_POINT, "wayland-magnifier.png")

    def test_permission_is_kept_private_and_used_again(self):
        written = self.token.stat().st_mtime_ns
        app = self.start_program()
        self.session.move_pointer(*POINTS[0])
        wait_for_swatch(self.session, app, pattern_colour(*POINTS[0]))
        # The portal's answer is stored again, in a private file in a private folder.
        wait_until(lambda: self.token.stat().st_mtime_ns != written, message="the token stored again")
        self.assertEqual(stat.S_IMODE(self.token.stat().st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(self.token.parent.stat().st_mode), 0o700)
        self.assertEqual(sorted(p.name for p in self.token.parent.iterdir()), ["screencast-token"])
        app.stop()

        # A second start asks nothing and reads at once with the stored token.
        again = self.start_program()
        self.session.move_pointer(*POINTS[1])
        wait_for_swatch(self.session, again, pattern_colour(*POINTS[1]))


class WaylandFailureTest(unittest.TestCase):
    def unreadable_program(self, session):
        """Starts the program, moves the pointer over the screen and waits for
        its one line on stderr; returns the program and the line."""
        session.show_pattern_window()  # never black: a black swatch is the unreadable state
        app = Pipetto(session)
        self.addCleanup(app.stop)
        app.start()
        line = wait_until(lambda: capture_notices(app), timeout=PORTAL_TIMEOUT, message="a line on stderr")[0]
        return app, line

    def assert_unreadable(self, session, app):
        # D4: black swatch; the program runs on and says nothing more.
        session.move_pointer(*POINTS[0])
        wait_for_swatch(session, app, (0, 0, 0), timeout=WAIT_TIMEOUT)
        session.move_pointer(*POINTS[2])
        wait_for_swatch(session, app, (0, 0, 0), timeout=WAIT_TIMEOUT)
        self.assertIsNone(app.process.poll())
        self.assertEqual(len(capture_notices(app)), 1, app.output())

    def test_refused_permission(self):
        with WaylandSession(standin_cursor_modes=7) as session:
            app, line = self.unreadable_program(session)
            self.assertEqual(line, "pipetto: screen capture was not allowed; colours cannot be read")
            self.assert_unreadable(session, app)
            self.assertFalse(token_file(session).exists())

    def test_portal_without_the_pointer_position(self):
        with WaylandSession(standin_cursor_modes=3) as session:
            app, line = self.unreadable_program(session)
            self.assertEqual(line, "pipetto: the desktop's screen-cast portal does not report the pointer's "
                                   "position; colours cannot be read")
            self.assert_unreadable(session, app)

    def test_capture_ended_by_the_desktop(self):
        with WaylandSession() as session:
            grant_screencast(session)
            session.show_pattern_window()
            app = Pipetto(session)
            self.addCleanup(app.stop)
            app.start()
            wait_for_capture(session, app)
            session.stop_service("org.freedesktop.impl.portal.desktop.gnome")
            line = wait_until(lambda: capture_notices(app), timeout=PORTAL_TIMEOUT, message="a line on stderr")[0]
            self.assertTrue(line.startswith("pipetto: ") and line.endswith("; colours cannot be read"), line)
            self.assert_unreadable(session, app)


if __name__ == "__main__":
    unittest.main()
