"""The Windows program loads no DLL from the folder it is started from, under
Wine in a prefix of its own. A DLL planted there under the name of one that
Qt's platform plugin imports (the plugin is loaded at run time, by its full
path) must never run, while the plugin itself still loads from the
program's folder.

System32 is searched before the current folder, so a planted copy of a DLL
that System32 holds is never reached anyway; the attack works on a DLL the
system lacks. The prefix stands in for such a system: the DLL is taken out
of its System32 (Wine then falls back to its own built-in copy, which it
finds without a search), and Wine is told to load a DLL file it finds in
place of its built-in one, as Windows does."""

import os
import shutil
import unittest

from harness import Pipetto
from wine import WinePrefix, wine_desktop

# Imported by qwindows.dll, and loaded by nothing before it.
PLANTED_NAMES = ("d3d9.dll", "wtsapi32.dll")


class LibrarySearchTest(unittest.TestCase):
    def test_planted_dll_never_runs(self):
        with wine_desktop(1280, 800) as x:
            prefix = WinePrefix(x.scratch_dir / "prefix")
            try:
                prefix.run(x, os.environ["PIPETTO_WINPROBE"], "display")
                system32 = prefix.path / "drive_c" / "windows" / "system32"
                for name in PLANTED_NAMES:
                    # One missing at a time: with both missing, Wine 8 loaded
                    # neither planted copy even where the folder was searched.
                    aside = x.scratch_dir / name
                    (system32 / name).rename(aside)
                    with self.subTest(name):
                        start = x.scratch_dir / f"start-{name}"
                        start.mkdir()
                        shutil.copy(os.environ["PIPETTO_PLANTED"], start / name)
                        mark = start / "ran"
                        # No debugger waiting on a program the planted code made crash.
                        env = {**prefix.env(), "PIPETTO_PLANTED_MARK": f"Z:{mark}",
                               "PIPETTO_WINE_DLL_OVERRIDES": f"{name.removesuffix('.dll')}=n,b;winedbg.exe=d"}
                        app = Pipetto(x, env=env, cwd=start)
                        try:
                            try:
                                # Up with its window: Qt's platform plugin and its imports are loaded.
                                app.start()
                            finally:
                                self.assertFalse(mark.exists(),
                                                 f"the {name} planted in the folder it was started from ran")
                            self.assertIsNone(app.process.poll(), app.output())
                            x.save_screenshot(f"wine-planted-{name}")
                        finally:
                            app.stop()
                            prefix.settle()
                            aside.rename(system32 / name)
            finally:
                prefix.settle()


if __name__ == "__main__":
    unittest.main()
