"""The magnifier on a real X server: the enlarged picture around the pointer,
pixel for pixel, and the zoom menu."""

import math
import unittest

from harness import Pipetto, XServer, wait_until

# PaintBox1: group box (8, 16) + frame (16, 160) + frame border 2.
PAINT_BOX = (26, 178)
W, H = 173, 109
# A spot whose capture area (172 x 108 around it) stays clear of the window.
POINTER = (200, 200)
PATTERN = ["##..#..", "#...##.", "..#....", ".#..###", "#......"]
FOREGROUND, BACKGROUND = (0xC0, 0x10, 0x20), (0x10, 0xA0, 0xF0)

ARROW = [
    "KK..........", "KYK.........", "KYYK........", "KYYYK.......", "KYYYYK......",
    "KYYYYYK.....", "KYYYYYYK....", "KYYYYYYYK...", "KYYYYYYYYK..", "KYYYYYYYYYK.",
    "KYYYYYYKKKKK", "KYYYKYYK....", "KYYKKYYK....", "KYK..KYYK...", "KK...KYYK...",
    "K.....KYYK..", "......KYYK..", ".......KYYK.", ".......KYYK.", "........KK..",
]
GLYPH = {"K": (0, 0, 0), "Y": (255, 255, 0)}


def expected_magnifier(screen, pointer, zoom, size=(W, H)):
    """The picture the magnifier must show, built from the screen itself;
    `size` is the paint box's in the window's own pixels."""
    w, h = size
    px, py = pointer
    zoom_left = w // 2 - (w * zoom) // 2
    zoom_top = h // 2 - (h * zoom) // 2
    picture = {}
    for y in range(h):
        for x in range(w):
            cell = "."
            gx, gy = x - w // 2, y - h // 2
            if 0 <= gx < 12 and 0 <= gy < 20:
                cell = ARROW[gy][gx]
            if cell != ".":
                picture[x, y] = GLYPH[cell]
                continue
            sx = (x - zoom_left) // zoom
            sy = (y - zoom_top) // zoom
            # The copy is 2 * (w div 2) by 2 * (h div 2): the last column and row stay white.
            if sx >= 2 * (w // 2) or sy >= 2 * (h // 2):
                picture[x, y] = (255, 255, 255)
            else:
                picture[x, y] = screen.getpixel((px - w // 2 + sx, py - h // 2 + sy))
    return picture


def paint_box_origins(app, scale):
    """Where the paint box's top-left may be on the screen when the display
    is scaled: Qt places it at its place in the window times the scale,
    rounded either way."""
    left, top, _, _ = app.geometry()
    cx, cy = app.frame.client_origin()
    x, y = (cx + PAINT_BOX[0]) * scale, (cy + PAINT_BOX[1]) * scale
    return {(left + ox, top + oy) for ox in {math.floor(x), math.ceil(x)} for oy in {math.floor(y), math.ceil(y)}}


def check_scaled_picture(test, app, pointer, scale, zoom):
    """Waits until the magnifier shows the screen around `pointer` with each
    screen pixel a zoom x zoom square, the paint box being its size times the
    scale in screen pixels; fails `test` with the first differences if not."""
    size = (math.ceil(W * scale), math.ceil(H * scale))

    def mismatches():
        """The differing pixels (where, got, want), fewest at the places the box may be."""
        shot = app.server.screenshot()
        want = expected_magnifier(shot, pointer, zoom, size)
        found = []
        for ox, oy in paint_box_origins(app, scale):
            # The last column and row may be cut by the box's edge.
            found.append([((px, py), shot.getpixel((ox + px, oy + py)), colour)
                          for (px, py), colour in want.items()
                          if px < size[0] - 1 and py < size[1] - 1 and shot.getpixel((ox + px, oy + py)) != colour])
        return min(found, key=len)

    try:
        wait_until(lambda: not mismatches(), message=f"magnifier at {zoom * 100} % on a {scale * 100} % display")
    except TimeoutError:
        found = mismatches()
        test.fail(f"{len(found)} pixels differ at zoom {zoom * 100} %, scale {scale * 100} %, "
                  f"first (x, y), got, want: {found[:5]}")


class MagnifierTest(unittest.TestCase):
    def magnifier_mismatches(self, app, zoom):
        shot = self.x.screenshot()
        want = expected_magnifier(shot, POINTER, zoom)
        left, top = app.client_to_screen(*PAINT_BOX)
        return [(xy, shot.getpixel((left + xy[0], top + xy[1])), colour)
                for xy, colour in want.items() if shot.getpixel((left + xy[0], top + xy[1])) != colour]

    def wait_for_picture(self, app, zoom):
        try:
            wait_until(lambda: not self.magnifier_mismatches(app, zoom), message=f"magnifier at {zoom * 100} %")
        except TimeoutError:
            mismatches = self.magnifier_mismatches(app, zoom)
            self.fail(f"{len(mismatches)} pixels differ at {zoom * 100} %, first: {mismatches[:5]}")

    def test_enlarged_picture_at_200_and_400_percent(self):
        with XServer(1280, 800, 24) as x, Pipetto(x) as app:
            self.x = x
            x.set_root_pattern(PATTERN, "#%02X%02X%02X" % FOREGROUND, "#%02X%02X%02X" % BACKGROUND)
            x.move_pointer(*POINTER)
            self.wait_for_picture(app, 2)
            x.save_screenshot("magnifier-200")

            # Right click on the magnifier, then the fourth item, "400 %".
            x.click(*app.client_to_screen(PAINT_BOX[0] + 20, PAINT_BOX[1] + 20), button=3)
            x.key("Down", "Down", "Down", "Down", "Return")
            x.move_pointer(*POINTER)
            self.wait_for_picture(app, 4)
            x.save_screenshot("magnifier-400")

    def test_beenden_ends_the_program_with_status_0(self):
        with XServer(1280, 800, 24) as x, Pipetto(x) as app:
            x.move_pointer(*POINTER)
            x.click(*app.client_to_screen(312 + 36, 312 + 12))
            self.assertEqual(app.wait_exit(), 0, app.output())


if __name__ == "__main__":
    unittest.main()
