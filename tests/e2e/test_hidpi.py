"""Mixed scale factors on two monitors (RandR monitors on one Xvfb screen),
under openbox: the window shows whole on the monitor it is on, the
magnifier's "pointer over me" area is exactly its frame as drawn, in
physical pixels, and its picture has each screen pixel as a whole square
after the window moved to a monitor of another scale."""

import itertools
import unittest

from harness import Pipetto, XServer, wait_until
from test_magnifier import check_scaled_picture
from windows import CLEAR_SPOT

# Two monitors side by side; the window is moved onto the right one.
SCREEN = (2400, 1000)
RIGHT_MONITOR_LEFT = 1200
WINDOW_SIZE = (397, 433)
# The magnifier's frame (Panel1) in the window, in Qt's units, with its
# 2-unit border; the group box face lies around it.
PANEL = (2 + 24, 26 + 176, 177, 113)
PANEL_BORDER = 2
DESKTOP = "#3C5A78"
WHITE = (255, 255, 255)
CHECKERBOARD = ["#.", ".#"]
# On the left monitor, clear of the window on the right one.
CHECKERBOARD_SPOT = (600, 500)


def edge(image, start, step, face, limit=100):
    """The first pixel from `start` in direction `step` that is not `face`,
    within `limit` steps (else the last one looked at)."""
    x, y = start
    for _ in range(limit):
        if image.getpixel((x, y)) != face:
            break
        x, y = x + step[0], y + step[1]
    return x, y


class MixedScaleTest(unittest.TestCase):
    CASES = [
        # (name, environment, scale of the right monitor)
        ("QT_SCREEN_SCALE_FACTORS 1 and 2", {"QT_SCREEN_SCALE_FACTORS": "L=1;R=2"}, 2),
        ("QT_SCALE_FACTOR 2", {"QT_SCALE_FACTOR": "2"}, 2),
        ("1.25 on the right", {"QT_SCREEN_SCALE_FACTORS": "L=1;R=1.25"}, 1.25),
        ("1.5 on the right", {"QT_SCREEN_SCALE_FACTORS": "L=1;R=1.5"}, 1.5),
        ("1.75 on the right", {"QT_SCREEN_SCALE_FACTORS": "L=1;R=1.75"}, 1.75),
    ]

    def test_window_whole_and_magnifier_area_exact(self):
        for name, environment, scale in self.CASES:
            with self.subTest(name), XServer(*SCREEN, window_manager="openbox") as x:
                x.run("xrandr", "--setmonitor", "L", "1200/300x1000/250+0+0", "screen")
                x.run("xrandr", "--setmonitor", "R", "1200/300x1000/250+1200+0", "none")
                with Pipetto(x, env=environment) as app:
                    x.run("xdotool", "windowmove", app.window, str(RIGHT_MONITOR_LEFT + 60), "40")
                    want = (round(WINDOW_SIZE[0] * scale), round(WINDOW_SIZE[1] * scale))

                    def whole():
                        left, top, width, height = app.geometry()
                        return left >= RIGHT_MONITOR_LEFT and abs(width - want[0]) <= 1 and abs(height - want[1]) <= 1

                    wait_until(whole, message=f"the window {want} on the right monitor")
                    x.set_root_solid(DESKTOP)
                    left, top, width, height = app.geometry()
                    # Painted to its bottom-right corner (the frame's border, not the
                    # desktop), and at its new scale: a window moved to the other
                    # monitor is first resized, then repainted.
                    drawn = wait_until(lambda: self.drawn_at_scale(x, app, scale),
                                       message=f"the window painted whole at scale {scale}")
                    x.save_screenshot(f"hidpi-{name.replace(' ', '-')}")
                    self.check_magnifier_area(x, app, drawn, scale)
                    x.set_root_pattern(CHECKERBOARD, "#C01020", "#10A0F0")
                    x.move_pointer(*CHECKERBOARD_SPOT)
                    check_scaled_picture(self, app, CHECKERBOARD_SPOT, scale, 2)

    @staticmethod
    def drawn_at_scale(x, app, scale):
        """The magnifier's frame as drawn (left, top, right, bottom on the screen),
        found from the face around it, once the window is painted whole and the
        frame lies where the scale puts it; None before."""
        left, top, width, height = app.geometry()
        shot = x.screenshot()
        if shot.getpixel((left + width - 1, top + height - 1)) == shot.getpixel((10, 10)):
            return None
        px, py, pw, ph = (round(v * scale) for v in PANEL)
        middle_y = top + py + ph // 2
        right_third_x = left + px + 2 * pw // 3
        start_left = (left + px - round(4 * scale), middle_y)
        start_right = (left + px + pw + round(4 * scale), middle_y)
        start_top = (right_third_x, top + py - round(4 * scale))
        start_bottom = (right_third_x, top + py + ph + round(4 * scale))
        drawn_left = edge(shot, start_left, (1, 0), shot.getpixel(start_left))[0]
        drawn_right = edge(shot, start_right, (-1, 0), shot.getpixel(start_right))[0]
        drawn_top = edge(shot, start_top, (0, 1), shot.getpixel(start_top))[1]
        drawn_bottom = edge(shot, start_bottom, (0, -1), shot.getpixel(start_bottom))[1]
        # Each edge within the frame's border and rounding of where the scale puts it.
        expected = (left + px, top + py, left + px + pw - 1, top + py + ph - 1)
        drawn = (drawn_left, drawn_top, drawn_right, drawn_bottom)
        slack = round(PANEL_BORDER * scale) + 2
        return drawn if all(abs(d - e) <= slack for d, e in zip(drawn, expected)) else None

    def check_magnifier_area(self, x, app, drawn, scale):
        drawn_left, drawn_top, drawn_right, drawn_bottom = drawn
        left, top, _, _ = app.geometry()
        # The magnifier picture inside the border: all white while the pointer is over the frame.
        inset = round(PANEL_BORDER * scale) + 4
        samples = [(drawn_left + inset, drawn_top + inset), (drawn_right - inset, drawn_top + inset),
                   (drawn_left + inset, drawn_bottom - inset), (drawn_right - inset, drawn_bottom - inset)]

        def all_white():
            image = x.screenshot()
            return all(image.getpixel(p) == WHITE for p in samples)

        # Out on the left monitor's desktop the magnifier shows the desktop
        # (moved on every look: the magnifier draws on motion).
        spots = itertools.cycle([CLEAR_SPOT, (CLEAR_SPOT[0] + 1, CLEAR_SPOT[1])])

        def shows_desktop():
            x.move_pointer(*next(spots))
            image = x.screenshot()
            return all(image.getpixel(p) == image.getpixel(CLEAR_SPOT) for p in samples)

        wait_until(shows_desktop, message="the magnifier showing the desktop")

        corners = [((drawn_left, drawn_top), (-1, -1)), ((drawn_right, drawn_top), (1, -1)),
                   ((drawn_left, drawn_bottom), (-1, 1)), ((drawn_right, drawn_bottom), (1, 1))]
        for (cx, cy), (ox, oy) in corners:
            with self.subTest(corner=(cx - left, cy - top)):
                x.move_pointer(cx + ox, cy + oy)
                wait_until(lambda: not all_white(), message=f"the magnifier showing the screen at {(cx + ox, cy + oy)}")
                x.move_pointer(cx, cy)
                wait_until(all_white, message=f"the magnifier white at {(cx, cy)}")


if __name__ == "__main__":
    unittest.main()
