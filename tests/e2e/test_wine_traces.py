"""What the Windows program leaves behind, under Wine in a prefix of its own:
nothing in the registry and nothing in the user's folders, even after the
colour dialog took a custom colour."""

import os
import unittest

from harness import CLOSE_BUTTON, Pipetto, wait_for, wait_until
from test_color_dialog import PALETTE_BUTTON, RED, SCHLIESSEN_BUTTON, SQUARE_CENTRE
from wine import WinePrefix, differences, wine_desktop
from windows import GENERATOR_BUTTON, open_window, wait_for_main_loop


def red_pixels(x, dialog):
    left, top, width, height = dialog.geometry()
    shot = x.screenshot().crop((left, top, left + width // 2, top + height))
    return sum(1 for pixel in shot.getdata() if pixel == RED)


# Another Qt program's settings, beside where the colour dialog keeps its colours.
OTHER_PROGRAM = r"HKCU\Software\QtProject\OrganizationDefaults\Qt\filedialog"
OTHER_COLOURS = r"HKCU\Software\QtProject\OrganizationDefaults\Qt\customColors"


def reg_add(prefix, x, key, name, data):
    prefix.run(x, "reg.exe", "add", key, "/v", name, "/t", "REG_SZ", "/d", data, "/f")


class TracesTest(unittest.TestCase):
    maxDiff = None

    def run_with_a_custom_colour(self, x, prefix, while_open=lambda: None):
        """The program run to its end, with a red custom colour added in the
        colour dialog and confirmed; `while_open` runs while the dialog is up."""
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
            while_open()
            # Focus away from the button that adds, then confirm.
            x.click(spot[0] + 4, spot[1] + 4)
            x.key("Return")
            wait_until(lambda: not dialog.is_visible(), message="the dialog closed")
            wait_for(lambda: generator.client_pixel(*SQUARE_CENTRE), RED, message="the square")
            generator.click_client(*SCHLIESSEN_BUTTON)
            wait_until(lambda: not generator.is_visible(), message="the generator closed")
            app.click_caption_button(CLOSE_BUTTON)
            self.assertEqual(app.wait_exit(), 0, app.output())

    def test_a_run_with_a_custom_colour_leaves_nothing(self):
        with wine_desktop(1280, 800) as x:
            prefix = WinePrefix(x.scratch_dir / "prefix")
            # Made, and Wine's own entries for this display written, so that
            # only the program's traces differ.
            prefix.run(x, os.environ["PIPETTO_WINPROBE"], "display")
            before = prefix.state()
            self.run_with_a_custom_colour(x, prefix)
            self.assertEqual(differences(before, prefix.state()), [])

    def test_other_programs_qt_settings_are_kept(self):
        with wine_desktop(1280, 800) as x:
            prefix = WinePrefix(x.scratch_dir / "prefix")
            prefix.run(x, os.environ["PIPETTO_WINPROBE"], "display")
            reg_add(prefix, x, OTHER_COLOURS, "0", "@Variant(other)")
            before = prefix.state()
            # Written by the other program while our dialog is open: it stays.
            self.run_with_a_custom_colour(
                x, prefix, while_open=lambda: reg_add(prefix, x, OTHER_PROGRAM, "history", "C:\\Bilder"))
            after = prefix.state()
            # Wine's registry files double each backslash.
            written = "user.reg [Software\\\\QtProject\\\\OrganizationDefaults\\\\Qt\\\\filedialog]"
            self.assertEqual(differences(before, after), [f"registry {written}: new"])
            self.assertIn('"history"="C:\\\\Bilder"', after[0][written])


if __name__ == "__main__":
    unittest.main()
