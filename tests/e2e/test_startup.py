"""Start, live readout and the ways the program ends, on a private Xvfb."""

import subprocess
import unittest

from harness import (
    CLIENT_HEIGHT,
    CLIENT_WIDTH,
    CLOSE_BUTTON,
    Pipetto,
    XServer,
    parse_color,
    pipetto_exe,
    program_env,
    unused_display,
    wait_for,
)

# The swatch pnColor: client (24, 64), 177 x 81.
SWATCH_CENTRE = (24 + 177 // 2, 64 + 81 // 2)
# "Beenden": client (312, 312), 73 x 25.
QUIT_BUTTON_CENTRE = (312 + 73 // 2, 312 + 25 // 2)
# A spot of the root window well away from the centred picker window.
ROOT_SPOT = (20, 20)


def wait_for_swatch(app, color):
    wait_for(lambda: app.client_pixel(*SWATCH_CENTRE), parse_color(color), message="the swatch")


class RunningProgramTest(unittest.TestCase):
    def setUp(self):
        self.x = XServer(1280, 800, 24)
        self.x.start()
        self.addCleanup(self.x.close)
        self.app = Pipetto(self.x)
        self.addCleanup(self.app.stop)
        self.app.start()

    def test_window_is_the_skinned_frame_around_the_client_centred(self):
        left, top, width, height = self.app.geometry()
        self.assertEqual((width, height), self.app.frame.window_size(CLIENT_WIDTH, CLIENT_HEIGHT))
        self.assertAlmostEqual(left, (1280 - width) // 2, delta=1)
        self.assertAlmostEqual(top, (800 - height) // 2, delta=1)

    def test_only_the_picker_window_is_visible_at_start(self):
        self.assertEqual(self.app.find_window(title="Pipetto").window, self.app.window)
        self.assertTrue(self.app.is_visible())
        with self.assertRaises(TimeoutError):
            self.app.find_window(exclude=[self.app], timeout=1)

    def test_swatch_shows_the_root_colour_under_the_pointer(self):
        left, top, width, height = self.app.geometry()
        self.assertFalse(left <= ROOT_SPOT[0] < left + width and top <= ROOT_SPOT[1] < top + height)
        self.x.move_pointer(*ROOT_SPOT)
        for color in ("#123456", "#FFFFFF", "#000000", "#FF0000", "#00FF00", "#0000FF", "#FEDCBA"):
            with self.subTest(color=color):
                self.x.set_root_solid(color)
                wait_for_swatch(self.app, color)


def choose_schliessen_from_system_menu(app):
    """Clicks the window icon at the caption's left, then the menu's one item."""
    left, top, _, _ = app.geometry()
    frame = app.frame
    app.server.click(left + frame.border_width + frame.button_margin + frame.button_size // 2,
                     top + frame.border_width + frame.caption_height // 2)
    app.server.key("Down", "Return")


class EndingTest(unittest.TestCase):
    def test_closing_ends_the_program_with_status_0(self):
        ways = {
            "frame close button": lambda app: app.click_caption_button(CLOSE_BUTTON),
            "Beenden": lambda app: app.click_client(*QUIT_BUTTON_CENTRE),
            "system menu Schliessen": choose_schliessen_from_system_menu,
        }
        for way, close in ways.items():
            with self.subTest(way=way), XServer(1280, 800, 24) as x, Pipetto(x) as app:
                x.set_root_solid("#123456")
                x.move_pointer(*ROOT_SPOT)
                # The readout running means the program is past its start-up.
                wait_for_swatch(app, "#123456")
                close(app)
                self.assertEqual(app.wait_exit(), 0, app.output())

    def test_without_a_display_one_line_on_stderr_and_status_1(self):
        for case, display in (("display that does not exist", unused_display()), ("DISPLAY not set", None)):
            with self.subTest(case):
                result = subprocess.run(
                    [pipetto_exe()], env=program_env(display), capture_output=True, timeout=30
                )
                # A negative status would be a signal, such as an abort with a core.
                self.assertEqual(result.returncode, 1)
                lines = result.stderr.decode(errors="replace").splitlines()
                self.assertEqual(len(lines), 1, lines)
                self.assertTrue(lines[0].strip(), lines)


if __name__ == "__main__":
    unittest.main()
