"""The About window on a private Xvfb shows the display it runs on."""

import subprocess
import tempfile
import unittest
from pathlib import Path

from PIL import Image

from harness import Pipetto, XServer
from windows import ABOUT_BUTTON, open_window, wait_for_main_loop

# The value labels of "Anzeige:" (group at client 8, 152; labels at 104 and
# y 32, 56, 80, 104 inside it), as rows of the window's client area.
VALUE_LEFT, VALUE_RIGHT = 8 + 104, 8 + 217 - 2
VALUE_TOPS = {"depth": 152 + 32, "resolution": 152 + 56, "colours": 152 + 80, "rate": 152 + 104}
ROW_HEIGHT = 14


def read_text(image):
    """The one line of text in `image`, read by OCR."""
    # Scaled up the small window font reads reliably.
    large = image.convert("L").resize((image.width * 4, image.height * 4), Image.LANCZOS)
    with tempfile.TemporaryDirectory() as scratch:
        path = Path(scratch) / "line.png"
        large.save(path)
        result = subprocess.run(["tesseract", str(path), "stdout", "--psm", "7"],
                                capture_output=True, timeout=30, check=True)
    return result.stdout.decode("utf-8").strip()


def display_values(about, shot):
    """The value texts of "Anzeige:" in the About window, read off `shot`."""
    rows = {}
    for name, top in VALUE_TOPS.items():
        left, upper = about.client_to_screen(VALUE_LEFT - 2, top - 2)
        right, lower = about.client_to_screen(VALUE_RIGHT, top + ROW_HEIGHT + 1)
        rows[name] = read_text(shot.crop((left, upper, right, lower)))
    return rows


class AboutTest(unittest.TestCase):
    def shown_values(self, width, height, depth):
        with XServer(width, height, depth) as x, Pipetto(x) as app:
            wait_for_main_loop(app)
            about = open_window(app, ABOUT_BUTTON)
            x.save_screenshot(f"about-{depth}bit")
            return display_values(about, x.screenshot())

    def test_shows_the_display_it_runs_on(self):
        for width, height, depth, depth_text, colours in (
            (1280, 800, 24, "24-Bit", "16777216"),
            (1024, 768, 16, "16-Bit", "65536"),
        ):
            with self.subTest(depth=depth):
                rows = self.shown_values(width, height, depth)
                self.assertEqual(rows["depth"], depth_text, rows)
                self.assertEqual(rows["colours"], colours, rows)
                self.assertEqual(rows["resolution"], f"{width} * {height}", rows)
                self.assertRegex(rows["rate"], r"\A\d+ Hertz\Z", rows)


if __name__ == "__main__":
    unittest.main()
