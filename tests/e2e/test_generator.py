"""The generator window on a private Xvfb: copying and the random colour."""

import re
import unittest

from harness import Pipetto, XServer, parse_color, wait_for, wait_until
from windows import GENERATOR_BUTTON, open_window, wait_for_main_loop

# Generator client coordinates: the panel at (16, 16) holds the square at
# (280, 16), 81 x 81; the buttons are 129 wide at x 416.
SQUARE_CENTRE = (16 + 280 + 40, 16 + 16 + 40)
RANDOM_BUTTON = (416 + 64, 16 + 12)
CLIPBOARD_BUTTON = (416 + 64, 96 + 12)
CLOSE_BUTTON = (416 + 64, 136 + 20)


class GeneratorTest(unittest.TestCase):
    def setUp(self):
        self.x = XServer(1280, 800, 24)
        self.x.start()
        self.addCleanup(self.x.close)
        self.app = Pipetto(self.x)
        self.app.start()
        self.addCleanup(self.app.stop)
        wait_for_main_loop(self.app)
        self.generator = open_window(self.app, GENERATOR_BUTTON)

    def copy_text(self):
        """Clicks "Zwischenablage" and returns what the clipboard then holds."""
        self.x.set_clipboard("stale")
        self.generator.click_client(*CLIPBOARD_BUTTON)
        return wait_until(lambda: (text := self.x.clipboard()) != "stale" and text, message="a copied text")

    def test_first_showing_is_black_and_copies_exactly_seven_characters(self):
        self.assertEqual(self.generator.client_pixel(*SQUARE_CENTRE), (0, 0, 0))
        self.assertEqual(self.copy_text(), "#000000")

    def test_copied_random_colour_is_the_colour_of_the_square(self):
        seen = set()
        for round_ in range(3):
            with self.subTest(round=round_):
                self.generator.click_client(*RANDOM_BUTTON)
                text = self.copy_text()
                self.assertRegex(text, re.compile(r"\A#[0-9A-F]{6}\Z"))
                wait_for(lambda: self.generator.client_pixel(*SQUARE_CENTRE), parse_color(text),
                         message="the square")
                seen.add(text)
        self.x.save_screenshot("generator-random")
        self.assertGreater(len(seen), 1)

        # Closed and opened again, it still holds the last colour.
        self.generator.click_client(*CLOSE_BUTTON)
        wait_until(lambda: not self.generator.is_visible(), message="the generator hidden")
        self.generator = open_window(self.app, GENERATOR_BUTTON)
        wait_for(lambda: self.generator.client_pixel(*SQUARE_CENTRE), parse_color(text), message="the square")
        self.assertEqual(self.copy_text(), text)


if __name__ == "__main__":
    unittest.main()
