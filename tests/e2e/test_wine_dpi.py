"""The Windows program's magnifier on a scaled display, under Wine in a prefix
of its own: Windows' scale (LogPixels, 96 to the 100 %) set in the prefix,
a one-pixel checkerboard under the pointer, and the magnifier's picture read
back pixel for pixel. Each screen pixel must be a zoom x zoom square of whole
screen pixels, 1:1 at 100 %."""

import math
import unittest

from harness import Pipetto, wait_until
from test_magnifier import W, check_scaled_picture, paint_box_origins
from wine import WinePrefix, wine_desktop

CHECKERBOARD = ["#.", ".#"]
FOREGROUND, BACKGROUND = (0xC0, 0x10, 0x20), (0x10, 0xA0, 0xF0)
# Right of the centred window at every scale, its capture area (up to
# 304 x 192 around it) clear of the window.
SCREEN = (1920, 1080)
POINTER = (1700, 540)
# The zoom menu's items, from the top: 100 %, 200 %, 300 %, 400 %.
ZOOMS = (1, 2, 3, 4)


class WineScaledMagnifierTest(unittest.TestCase):
    # (LogPixels, the display's scale)
    CASES = [(96, 1), (120, 1.25), (144, 1.5), (168, 1.75)]

    def test_magnifier_pixel_exact_at_each_scale(self):
        with wine_desktop(*SCREEN) as x:
            prefix = WinePrefix(x.scratch_dir / "prefix")
            try:
                x.set_root_pattern(CHECKERBOARD, "#%02X%02X%02X" % FOREGROUND, "#%02X%02X%02X" % BACKGROUND)
                for log_pixels, scale in self.CASES:
                    # The first run makes the prefix.
                    prefix.run(x, "reg.exe", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t",
                               "REG_DWORD", "/d", str(log_pixels), "/f")
                    # As on Windows, the new scale holds from the next session
                    # on: Wine 10 reads it once, when its server starts.
                    prefix.settle()
                    app = Pipetto(x, env=prefix.env())
                    try:
                        with self.subTest(log_pixels=log_pixels):
                            app.start()
                            self.check_window_scaled(app, scale)
                            for zoom in (1, 3):
                                self.choose_zoom(x, app, scale, zoom)
                                self.check_magnifier(x, app, scale, zoom)
                                x.save_screenshot(f"wine-dpi-{log_pixels}-zoom-{zoom * 100}")
                    finally:
                        app.stop()
            finally:
                prefix.settle()

    def check_window_scaled(self, app, scale):
        # Windows draws the program in its own pixels: the window is its size times the scale.
        _, _, width, height = app.geometry()
        client = app.frame.window_size(395, 407)
        self.assertLessEqual(abs(width - client[0] * scale), 1, (width, height))
        self.assertLessEqual(abs(height - client[1] * scale), 1, (width, height))

    def choose_zoom(self, x, app, scale, zoom):
        origin = min(paint_box_origins(app, scale))
        x.click(origin[0] + 20, origin[1] + 20, button=3)
        # Keys pressed before the menu is up would be lost.
        menu = app.find_window(exclude=[app])
        x.key(*["Down"] * (ZOOMS.index(zoom) + 1), "Return")
        wait_until(lambda: not menu.is_visible(), message="the zoom menu closed")
        x.move_pointer(*POINTER)

    def check_magnifier(self, x, app, scale, zoom):
        left, _, width, _ = app.geometry()
        self.assertLess(left + width, POINTER[0] - math.ceil(W * scale) // 2, "the capture area overlaps the window")
        check_scaled_picture(self, app, POINTER, scale, zoom)


if __name__ == "__main__":
    unittest.main()
