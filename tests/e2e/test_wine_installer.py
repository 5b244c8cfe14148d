"""The installer under Wine, in a prefix of its own: its version resource, its
refusal of Windows 7, a silent install with the Uninstall entry Windows shows,
and a silent uninstall after which the registry and the user's folders are as
before."""

import os
import unittest

from test_wine import probe
from wine import WinePrefix, differences, wine_desktop

UNINSTALL_KEY = "system.reg [Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Pipetto]"
INSTALL_FOLDER = "C:\\Program Files\\Pipetto"


def values(registry, key):
    """A key's values as {name: data} from WinePrefix.state()'s registry."""
    found = {}
    for line in registry.get(key, ()):
        name, _, data = line.partition("=")
        found[name.strip('"')] = data
    return found


class InstallerTest(unittest.TestCase):
    maxDiff = None

    def test_version_resource(self):
        found = probe(None, "version", "Z:" + os.environ["PIPETTO_SETUP"])
        self.assertEqual({name: found.get(name) for name in ("PRODUCTVERSION", "CompanyName", "ProductName",
                                                             "ProductVersion", "LegalCopyright", "iconsizes")},
                         {"PRODUCTVERSION": "1.1.0.0", "CompanyName": "Pipetto-Projekt", "ProductName": "Pipetto",
                          "ProductVersion": "1.1.0.0", "LegalCopyright": "Pipetto-Projekt",
                          "iconsizes": "16,24,32,48,256"})

    def test_silent_install_and_uninstall(self):
        with wine_desktop(1024, 768) as x:
            prefix = WinePrefix(x.scratch_dir / "prefix")
            prefix.run(x, os.environ["PIPETTO_WINPROBE"], "display")
            before = prefix.state()

            # Debian's Wine passes for Windows 7, which the installer refuses.
            refused = prefix.run(x, os.environ["PIPETTO_SETUP"], "/S", check=False)
            self.assertEqual(refused.returncode, 2)
            self.assertEqual(differences(before, prefix.state()), [])
            self.assertFalse((prefix.path / "drive_c" / "Program Files" / "Pipetto").exists())

            prefix.run(x, "winecfg.exe", "-v", "win10")
            before = prefix.state()
            prefix.run(x, os.environ["PIPETTO_SETUP"], "/S")
            registry, _ = prefix.state()
            entry = values(registry, UNINSTALL_KEY)
            self.assertEqual(entry.get("InstallLocation"), '"C:\\\\Program Files\\\\Pipetto"', entry)
            self.assertEqual(entry.get("DisplayVersion"), '"1.1.0"', entry)
            self.assertEqual(entry.get("Publisher"), '"Pipetto-Projekt"', entry)
            # Kilobytes, about those of the shipped folder (Qt's libraries make most of it).
            size = int(entry["EstimatedSize"].removeprefix("dword:"), 16)
            shipped = sum(path.stat().st_size for path in (prefix.path / "drive_c" / "Program Files" / "Pipetto")
                          .rglob("*") if path.is_file()) // 1024
            self.assertLessEqual(abs(size - shipped), shipped // 10, (size, shipped))
            self.assertFalse(any("Wow6432Node" in key and "Pipetto" in key for key in registry))

            # The uninstaller runs as a copy of itself in the temporary folder,
            # which Windows deletes at the next start; settling waits for it.
            prefix.run(x, INSTALL_FOLDER + "\\Uninstall.exe", "/S")
            left = differences(before, prefix.state())
            own_copy = [line for line in left if "~nsu" in line and ("Un.exe" in line or "PendingFileRename" in line)]
            self.assertEqual(len(own_copy), 2, left)
            self.assertEqual([line for line in left if line not in own_copy], [])
            self.assertFalse((prefix.path / "drive_c" / "Program Files" / "Pipetto").exists())


if __name__ == "__main__":
    unittest.main()
