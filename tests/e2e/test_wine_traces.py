"""What the Windows program leaves behind, under Wine in a prefix of its own:
nothing in the registry and nothing in the user's folders, even after the
colour dialog took a custom colour."""

import os
import unittest

from harness import CLOSE_BUTTON, Pipetto, XServer, wait_for, wait_until
from test_color_dialog import PALETTE_BUTTON, RED, SCHLIESSEN_BUTTON, SQUARE_CENTRE
from wine import WinePrefix, differences
from windows import GENERATOR_BUTTON, open_window, wait_for_main_loop


def red_pixels(x, dialog):
    left, top, width, height = dialog.geometry()
    shot = x.screenshot().crop((left, top, left + width // 2, top + height))
    return sum(1 for pixel in shot.getdata() if pixel == RED)


class TracesTest(unittest.TestCase):
    maxDiff = None

    def test_a_run_with_a_custom_colour_leaves_nothing(self):
        with XServer(1280, 800, 24) as x:
            prefix = WinePrefix(x.scratch_dir / "prefix")
            # Made, and Wine's own entries for this display written, so that
            # only the program's traces differ.
            prefix.run(x, os.environ["PIPETTO_WINPROBE"], "display")
            before = prefix.state()
            with Pipetto(x, env=prefix.env()) as app:
                wait_for_main_loop(app)
                generator = open_window(app, GENERATOR_BUTTON)
                generator.click_client(*PALETTE_BUTTON)
                dialog = app.find_window("Farbauswahl")
                wait_until(lambda: red_pixels(x, dialog), message="the basic colours drawn")
                without_custom = red_pixels(x, dialog)
                left, top, width, height = dialog.geometry()
                shot = x.screenshot()
                spot = next((px, py) for py in range(top, top + height) for px in range(left, left + width // 2)
                            if shot.getpixel((px, py)) == RED)
                x.click(spot[0] + 4, spot[1] + 4)
                chosen = wait_until(lambda: (count := red_pixels(x, dialog)) > without_custom and count,
                                    message="red chosen")
                x.key("Tab", "Tab", "Tab", "space")
                wait_until(lambda: red_pixels(x, dialog) > chosen, message="red among the custom colours")
                x.save_screenshot("wine-custom-colour")
                # Focus away from the button that adds, then confirm.
                x.click(spot[0] + 4, spot[1] + 4)
                x.key("Return")
                wait_until(lambda: not dialog.is_visible(), message="the dialog closed")
                wait_for(lambda: generator.client_pixel(*SQUARE_CENTRE), RED, message="the square")
                generator.click_client(*SCHLIESSEN_BUTTON)
                wait_until(lambda: not generator.is_visible(), message="the generator closed")
                app.click_caption_button(CLOSE_BUTTON)
                self.assertEqual(app.wait_exit(), 0, app.output())
            self.assertEqual(differences(before, prefix.state()), [])


if __name__ == "__main__":
    unittest.main()
