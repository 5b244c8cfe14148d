"""The end-to-end harness itself, on Xvfb without the program."""

import os
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness import (
    WINDOW_MANAGERS,
    FrameMetrics,
    XServer,
    parse_color,
    under_each_window_manager,
    wait_for,
    wait_until,
)


class XServerTest(unittest.TestCase):
    def setUp(self):
        self.x = XServer(width=640, height=480)
        self.x.start()
        self.addCleanup(self.x.close)

    def test_root_colour_reads_back_exactly(self):
        for color in ("#123456", "#000000", "#FFFFFF", "#FF0000", "#01FE80"):
            with self.subTest(color=color):
                self.x.set_root_solid(color)
                image = self.x.screenshot()
                self.assertEqual(image.size, (640, 480))
                for point in ((0, 0), (320, 240), (639, 479)):
                    self.assertEqual(image.getpixel(point), parse_color(color), point)

    def test_root_pattern_tiles_the_screen(self):
        self.x.set_root_pattern(["#..", "..#"], "#FF0000", "#0000FF")
        image = self.x.screenshot()
        red, blue = (255, 0, 0), (0, 0, 255)
        expected = {(0, 0): red, (1, 0): blue, (2, 0): blue, (2, 1): red, (3, 0): red, (5, 3): red}
        for point, color in expected.items():
            self.assertEqual(image.getpixel(point), color, point)

    def test_clipboard_round_trip_keeps_utf8(self):
        self.assertIsNone(self.x.clipboard())
        for text in ("Rot: 18 / Grün: 52 / Blau: 86", "#123456"):
            with self.subTest(text=text):
                self.x.set_clipboard(text)
                self.assertEqual(self.x.clipboard(), text)

    def test_pointer_moves_absolute_and_relative(self):
        self.x.move_pointer(100, 200)
        self.assertEqual(self.x.pointer_position(), (100, 200))
        self.x.move_pointer_by(-30, 25)
        self.assertEqual(self.x.pointer_position(), (70, 225))
        # Moves that do not move the pointer return at once.
        self.x.move_pointer(100, 200)
        self.x.move_pointer_by(0, 0)
        self.x.move_pointer(0, 479)
        self.x.move_pointer_by(-5, 5)
        self.assertEqual(self.x.pointer_position(), (0, 479))
        self.x.move_pointer_by(-5, -9)
        self.assertEqual(self.x.pointer_position(), (0, 470))
        self.x.click(10, 20)
        self.assertEqual(self.x.pointer_position(), (10, 20))

    def test_close_ends_server_and_spawned_programs(self):
        server = XServer(width=320, height=200)
        server.start()
        child = server.spawn(["sleep", "600"])
        process = server._server
        display_env = server.env
        server.close()
        self.assertIsNotNone(child.poll())
        self.assertIsNotNone(process.poll())
        probe = subprocess.run(["xset", "q"], env=display_env, capture_output=True, timeout=10)
        self.assertNotEqual(probe.returncode, 0)


class ServerOptionsTest(unittest.TestCase):
    def test_size_depth_and_extensions(self):
        cases = [
            # (width, height, depth, left-out extensions, colour read back for #123456)
            (800, 600, 24, (), (0x12, 0x34, 0x56)),
            (640, 480, 16, ("MIT-SHM", "RANDR"), None),
        ]
        for width, height, depth, without, exact in cases:
            with self.subTest(depth=depth, without=without), XServer(width, height, depth, without) as x:
                self.assertEqual(x.display_size(), (width, height))
                self.assertTrue(x.has_extension("XInputExtension"))
                for name in ("MIT-SHM", "RANDR"):
                    self.assertEqual(x.has_extension(name), name not in without, name)
                x.set_root_solid("#123456")
                color = x.pixel(5, 5)
                if exact:
                    self.assertEqual(color, exact)
                else:
                    # 5-6-5 bits per channel: close, not exact.
                    self.assertNotEqual(color, (0x12, 0x34, 0x56))
                    for got, wanted in zip(color, (0x12, 0x34, 0x56)):
                        self.assertLessEqual(abs(got - wanted), 8)

    def test_parallel_servers_get_their_own_displays(self):
        with XServer(320, 200) as first, XServer(320, 200) as second:
            self.assertNotEqual(first.display, second.display)
            first.set_root_solid("#FF0000")
            second.set_root_solid("#00FF00")
            self.assertEqual(first.pixel(1, 1), (255, 0, 0))
            self.assertEqual(second.pixel(1, 1), (0, 255, 0))


class WindowManagerRig:
    """The server with a window manager: it manages plain client windows,
    reports their stacking and the window under the pointer, and ends with
    the server, helpers included."""

    def test_manages_client_windows(self):
        with self.server(640, 480) as x:
            self.assertEqual(x.window_manager, self.window_manager)
            display = x.xlib()
            if self.window_manager == "xfwm4":
                self.assertNotEqual(display.get_selection_owner(display.intern_atom("_NET_WM_CM_S0")), 0)
            self.assertEqual(x.managed_windows(), [])
            # The desktop shows the root's background, through a compositor too.
            x.set_root_solid("#123456")
            wait_for(lambda: x.pixel(320, 240), (0x12, 0x34, 0x56), message="the solid desktop")
            x.set_root_pattern(["#."], "#FF0000", "#0000FF")
            wait_for(lambda: list(x.screenshot().crop((10, 10, 12, 11)).getdata()), [(255, 0, 0), (0, 0, 255)],
                     message="the tiled desktop")
            x.move_pointer(5, 5)
            self.assertEqual(x.window_at_pointer(), 0)

            root = display.screen().root
            lower = root.create_window(100, 100, 300, 250, 0, display.screen().root_depth)
            upper = root.create_window(200, 150, 100, 80, 0, display.screen().root_depth)
            for window in (lower, upper):
                window.map()
                display.flush()
                wait_until(lambda: window.id in x.managed_windows(), message="the probe window managed")
            # Managed: the window manager put them into frames of their own.
            self.assertNotEqual(lower.query_tree().parent, root)
            wait_for(x.stacking, [lower.id, upper.id], message="the stacking order")

            # The window manager chose where to place them: the upper one
            # anywhere in it, the lower one at a corner the upper one leaves free.
            upper_rect = _root_geometry(display, upper)
            x.move_pointer(*_inner_corners(upper_rect)[0])
            self.assertEqual(x.window_at_pointer(), upper.id)
            free = next(p for p in _inner_corners(_root_geometry(display, lower)) if not _inside(p, upper_rect))
            x.move_pointer(*free)
            self.assertEqual(x.window_at_pointer(), lower.id)

    def test_close_ends_the_window_manager_and_its_helpers(self):
        server = self.server(320, 200)
        server.start()
        manager = server._window_manager
        server.close()
        self.assertIsNotNone(manager.poll())
        with self.assertRaises(ProcessLookupError):
            os.killpg(manager.pid, 0)


WindowManagerRig_openbox, WindowManagerRig_xfwm4 = under_each_window_manager(WindowManagerRig, ("openbox", "xfwm4"))


class WindowManagerChoiceTest(unittest.TestCase):
    def test_bare_by_default_and_unknown_names_refused(self):
        self.assertEqual(WINDOW_MANAGERS,
                         ("openbox", "xfwm4", "awesome", "fvwm3", "twm", "i3", "bspwm", "xmonad", "icewm", "fluxbox",
                          "herbstluftwm", "evilwm", "jwm", "matchbox"))
        with XServer(320, 200) as x:
            self.assertIsNone(x.window_manager)
            self.assertEqual(x.stacking(), [])
        with self.assertRaisesRegex(ValueError, "metacity"):
            XServer(window_manager="metacity")


def _inner_corners(rect):
    left, top, width, height = rect
    return [(left + 5, top + 5), (left + width - 5, top + 5), (left + 5, top + height - 5), (left + width - 5, top + height - 5)]


def _inside(point, rect):
    left, top, width, height = rect
    return left <= point[0] < left + width and top <= point[1] < top + height


def _root_geometry(display, window):
    geometry = window.get_geometry()
    origin = window.translate_coords(display.screen().root, 0, 0)
    return -origin.x, -origin.y, geometry.width, geometry.height


class WaitUntilTest(unittest.TestCase):
    def test_returns_the_first_true_value(self):
        values = iter([0, None, "", "ready", "later"])
        self.assertEqual(wait_until(lambda: next(values), timeout=5, interval=0), "ready")

    def test_times_out_naming_the_condition_and_last_value(self):
        expected = r"^the swatch did not hold within 0\.2 s \(last value: \[\]\)$"
        with self.assertRaisesRegex(TimeoutError, expected):
            wait_until(lambda: [], timeout=0.2, message="the swatch")

    def test_wait_for_names_the_expected_and_last_value(self):
        reads = iter(range(100000))
        wait_for(lambda: next(reads), 3, timeout=5, interval=0)
        expected = r"^the swatch was not \(1, 2, 3\) within 0\.2 s \(last: \(0, 0, 0\)\)$"
        with self.assertRaisesRegex(TimeoutError, expected):
            wait_for(lambda: (0, 0, 0), (1, 2, 3), timeout=0.2, message="the swatch")


class FrameMetricsTest(unittest.TestCase):
    def test_geometry_from_skin_values(self):
        frame = FrameMetrics(
            border_width=2, caption_height=24, button_size=16, button_spacing=2, button_margin=4
        )
        self.assertEqual(frame.window_size(395, 407), (399, 435))
        self.assertEqual(frame.client_origin(), (2, 26))
        # Caption bar x 2..396 (exclusive 397), y 2..25; close button x 377..392, y 6..21.
        self.assertEqual(frame.caption_button_centre(399, 0), (385, 14))
        self.assertEqual(frame.caption_button_centre(399, 1), (367, 14))
        self.assertEqual(frame.caption_button_centre(399, 2), (349, 14))

    def test_reads_the_frame_section(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        path = Path(directory.name, "skin.ini")
        path.write_text(
            "; window = client + 2*BorderWidth\n[Colors]\nCaption=#1e293b\n"
            "[Frame]\nBorderWidth=1\nCaptionHeight=22\nButtonSize=14\nButtonSpacing=3\nButtonMargin=5\n"
        )
        frame = FrameMetrics.from_skin(path)
        expected = dict(border_width=1, caption_height=22, button_size=14, button_spacing=3, button_margin=5)
        self.assertEqual(vars(frame), expected)


if __name__ == "__main__":
    unittest.main()
