"""The generator's colour dialog on a private Xvfb: German, and nothing of it
kept on disk between runs."""

import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness import CLOSE_BUTTON, TOOL_TIMEOUT, Pipetto, XServer, pipetto_exe, wait_for, wait_until
from windows import GENERATOR_BUTTON, open_window, wait_for_main_loop

# Generator client coordinates: "Farbe aus Palette" and the square's centre.
PALETTE_BUTTON = (416 + 64, 56 + 12)
SCHLIESSEN_BUTTON = (416 + 64, 136 + 20)
SQUARE_CENTRE = (16 + 280 + 40, 16 + 16 + 40)
RED = (255, 0, 0)

# What a run may leave in an empty home, none of it the program's own: the
# font cache fontconfig builds for any program that draws text, and the
# address of the session bus that D-Bus starts for an X display without one
# (a desktop session always has one).
ALLOWED = ("cache/fontconfig/", ".dbus/session-bus/")


def files_below(folder):
    return sorted(str(path.relative_to(folder)) for path in Path(folder).rglob("*") if not path.is_dir())


class ColorDialogTest(unittest.TestCase):
    def setUp(self):
        self.x = XServer(1280, 800, 24)
        self.x.start()
        self.addCleanup(self.x.close)
        home = tempfile.TemporaryDirectory(prefix="pipetto-home-")
        self.addCleanup(home.cleanup)
        self.home = Path(home.name)
        runtime = self.x.scratch_dir / "runtime"
        runtime.mkdir(mode=0o700)
        self.env = {
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.home / "config"),
            "XDG_DATA_HOME": str(self.home / "data"),
            "XDG_CACHE_HOME": str(self.home / "cache"),
            "XDG_STATE_HOME": str(self.home / "state"),
            "XDG_RUNTIME_DIR": str(runtime),
        }

    def program_copy(self, translation_beside):
        """A copy of the program whose Qt looks for its translations in an
        empty folder; with `translation_beside`, Qt's German translation lies
        in the folder "translations" next to it."""
        folder = self.x.scratch_dir / "program"
        folder.mkdir()
        exe = folder / "pipetto"
        shutil.copy2(pipetto_exe(), exe)
        query = lambda name: subprocess.run(["qtpaths6", "--query", name], capture_output=True, text=True,
                                            timeout=TOOL_TIMEOUT, check=True).stdout.strip()
        (folder / "qt.conf").write_text(
            f"[Paths]\nPlugins={query('QT_INSTALL_PLUGINS')}\nTranslations={folder / 'nowhere'}\n")
        if translation_beside:
            (folder / "translations").mkdir()
            shutil.copy2(Path(query("QT_INSTALL_TRANSLATIONS"), "qtbase_de.qm"), folder / "translations")
        return str(exe)

    def open_dialog(self, app, title="Farbauswahl"):
        """Opens the generator and its colour dialog; returns both."""
        wait_for_main_loop(app)
        generator = open_window(app, GENERATOR_BUTTON)
        generator.click_client(*PALETTE_BUTTON)
        return generator, app.find_window(title)

    def red_pixels(self, dialog):
        """Pure red pixels in the dialog's left half, where the basic and the
        custom colours are."""
        left, top, width, height = dialog.geometry()
        shot = self.x.screenshot().crop((left, top, left + width // 2, top + height))
        return sum(1 for pixel in shot.getdata() if pixel == RED)

    def first_red_pixel(self, dialog):
        left, top, width, height = dialog.geometry()
        shot = self.x.screenshot()
        for y in range(top, top + height):
            for x in range(left, left + width // 2):
                if shot.getpixel((x, y)) == RED:
                    return x, y
        self.fail("the dialog shows no red basic colour")

    def end(self, app, generator):
        """Closes the generator, then the program."""
        generator.click_client(*SCHLIESSEN_BUTTON)
        wait_until(lambda: not generator.is_visible(), message="the generator closed")
        app.click_caption_button(CLOSE_BUTTON)
        self.assertEqual(app.wait_exit(), 0)

    def test_custom_colour_lasts_for_the_run_only(self):
        with Pipetto(self.x, env=self.env) as app:
            generator, dialog = self.open_dialog(app)
            wait_until(lambda: self.red_pixels(dialog), message="the basic colours drawn")
            self.x.save_screenshot("color-dialog")
            without_custom = self.red_pixels(dialog)

            # Red taken from the basic colours, added as a custom colour
            # (the third control after the basic colours), confirmed.
            x, y = self.first_red_pixel(dialog)
            self.x.click(x + 4, y + 4)
            chosen = wait_until(lambda: (count := self.red_pixels(dialog)) > without_custom and count,
                                message="red chosen")
            self.x.key("Tab", "Tab", "Tab", "space")
            wait_until(lambda: self.red_pixels(dialog) > chosen, message="red among the custom colours")
            self.x.click(x + 4, y + 4)
            self.x.key("Return")
            wait_until(lambda: not dialog.is_visible(), message="the dialog closed")
            wait_for(lambda: generator.client_pixel(*SQUARE_CENTRE), RED, message="the square")
            self.end(app, generator)

        written = [path for path in files_below(self.home) if not path.startswith(ALLOWED)]
        self.assertEqual(written, [])

        # The next run starts without it.
        with Pipetto(self.x, env=self.env) as app:
            generator, dialog = self.open_dialog(app)
            wait_for(lambda: self.red_pixels(dialog), without_custom, message="red pixels in the dialog")
            self.x.key("Escape")
            wait_until(lambda: not dialog.is_visible(), message="the dialog closed")
            self.end(app, generator)

    def test_qts_translation_missing_or_next_to_the_program(self):
        for beside, title in ((False, "Select Color"), (True, "Farbauswahl")):
            with self.subTest(translation_beside=beside):
                with Pipetto(self.x, exe=self.program_copy(beside)) as app:
                    generator, dialog = self.open_dialog(app, title)
                    self.x.key("Escape")
                    wait_until(lambda: not dialog.is_visible(), message="the dialog closed")
                    self.end(app, generator)
                    warnings = [line for line in app.output().splitlines() if "qtbase_de.qm" in line]
                    self.assertEqual(len(warnings), 0 if beside else 1, app.output())
                shutil.rmtree(self.x.scratch_dir / "program")


if __name__ == "__main__":
    unittest.main()
