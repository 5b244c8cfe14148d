"""The Windows program, Pipetto.exe from the shipped folder, under Wine on a
private Xvfb: Wine's screen device context reads the X screen, its windows are
X windows and its clipboard is the X clipboard."""

import os
import subprocess
import unittest
from xml.etree import ElementTree

from harness import WINE_START_TIMEOUT, Pipetto, program_command, wait_for, wait_until
from test_about import display_values, read_text
from test_hotkey import ROOT_SPOT, check_every_notation
from test_lifecycle import MODAL_WINDOWS
from test_magnifier import BACKGROUND, FOREGROUND, PAINT_BOX, PATTERN, POINTER, expected_magnifier
from windows import ABOUT_BUTTON, open_window, wait_for_main_loop
from wine import wine_desktop

# Label6 in "Hotkey für Clipboard:", and the "Beenden" button.
HOTKEY_LABEL = (232 + 8, 240 + 32, 107, 13)
BEENDEN_BUTTON = (312 + 36, 312 + 12)


def probe(server, *args):
    """What winprobe prints (on `server`'s display, if given), as a dict of its
    name=value lines."""
    command = program_command(os.environ["PIPETTO_WINPROBE"], args)
    if server is None:
        output = subprocess.run(command, capture_output=True, timeout=60, check=True).stdout
    else:
        output = server.run(*command, timeout=60)
    return dict(line.split("=", 1) for line in output.decode().splitlines() if "=" in line)


def probe_lines(server, *args):
    """What winprobe prints on `server`'s display, as (name, value) pairs in order."""
    output = server.run(*program_command(os.environ["PIPETTO_WINPROBE"], args), timeout=60)
    return [tuple(line.split("=", 1)) for line in output.decode().splitlines() if "=" in line]


def copied_text(x):
    """Ctrl+A, then the clipboard's text. Wine's bridge to the X clipboard now
    and then leaves a request unanswered that comes while it changes owner;
    such a read counts as no text, and the next one asks again."""
    x.key("ctrl+a")
    try:
        return x.clipboard(timeout=2)
    except subprocess.TimeoutExpired:
        return None


def focus(app):
    """Gives the picker the keyboard focus: under Wine WM_HOTKEY arrives only
    while one of its windows has it (on Windows the key is global)."""
    app.server.run("xdotool", "windowfocus", "--sync", app.window)


# The application manifest's namespaces.
MANIFEST_NAMESPACES = {
    "asm": "urn:schemas-microsoft-com:asm.v1", "asm3": "urn:schemas-microsoft-com:asm.v3",
    "compat": "urn:schemas-microsoft-com:compatibility.v1",
    "ws2005": "http://schemas.microsoft.com/SMI/2005/WindowsSettings",
    "ws2016": "http://schemas.microsoft.com/SMI/2016/WindowsSettings",
    "ws2019": "http://schemas.microsoft.com/SMI/2019/WindowsSettings",
}
SETTINGS = "asm3:application/asm3:windowsSettings/"
# (what, the element, its attribute or None for its text, the value)
MANIFEST_ENTRIES = [
    ("no elevation", "asm3:trustInfo/asm3:security/asm3:requestedPrivileges/asm3:requestedExecutionLevel",
     "level", "asInvoker"),
    ("no UI access", "asm3:trustInfo/asm3:security/asm3:requestedPrivileges/asm3:requestedExecutionLevel",
     "uiAccess", "false"),
    ("Windows 10 and 11", "compat:compatibility/compat:application/compat:supportedOS", "Id",
     "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"),
    ("per-monitor scaling", SETTINGS + "ws2016:dpiAwareness", None, "PerMonitorV2"),
    ("per-monitor scaling before Windows 10 1703", SETTINGS + "ws2005:dpiAware", None, "true/pm"),
    ("UTF-8 code page", SETTINGS + "ws2019:activeCodePage", None, "UTF-8"),
    ("common controls 6", "asm:dependency/asm:dependentAssembly/asm:assemblyIdentity", "name",
     "Microsoft.Windows.Common-Controls"),
    ("common controls 6", "asm:dependency/asm:dependentAssembly/asm:assemblyIdentity", "version", "6.0.0.0"),
    ("common controls 6", "asm:dependency/asm:dependentAssembly/asm:assemblyIdentity", "publicKeyToken",
     "6595b64144ccf1df"),
]


class WineTest(unittest.TestCase):
    def test_version_resource_and_icon(self):
        values = probe(None, "version", "Z:" + os.environ["PIPETTO_EXE"])
        self.assertEqual(values.pop("icons"), "1")
        self.assertEqual(values.pop("iconsizes"), "16,24,32,48,256")
        self.assertEqual(values, {
            "FILEVERSION": "1.0.0.0", "PRODUCTVERSION": "1.1.0.0", "Translation": "040704e4",
            "CompanyName": "Pipetto-Projekt", "LegalCopyright": "Pipetto-Projekt",
            "FileDescription": "Pipetto", "InternalName": "Pipetto", "OriginalFilename": "Pipetto",
            "ProductName": "Pipetto", "FileVersion": "1.0.0.0", "ProductVersion": "1.1.0.0"})

    def test_manifest_declares_a_current_windows_program(self):
        # Read back as Windows finds it when it starts the program.
        command = program_command(os.environ["PIPETTO_WINPROBE"], ["manifest", "Z:" + os.environ["PIPETTO_EXE"]])
        manifest = ElementTree.fromstring(subprocess.run(command, capture_output=True, timeout=60, check=True).stdout)
        for what, path, attribute, value in MANIFEST_ENTRIES:
            with self.subTest(what, attribute=attribute):
                found = manifest.findall(path, MANIFEST_NAMESPACES)
                self.assertEqual([element.get(attribute) if attribute else element.text for element in found],
                                 [value])

    def test_readout_and_hotkey_copy_every_notation(self):
        colours = [(0x12, 0x34, 0x56), (255, 0, 0), (0x0C, 0x0B, 0x0A)]
        with wine_desktop(1280, 800) as x, Pipetto(x) as app:
            check_every_notation(self, app, colours, after_choosing=lambda: focus(app), copy=copied_text)
            x.save_screenshot("wine-picker")

    def test_second_instance_finds_the_key_taken(self):
        with wine_desktop(1280, 800) as x, Pipetto(x) as first:
            x.set_root_solid("#123456")
            focus(first)
            x.move_pointer(*ROOT_SPOT)
            wait_until(lambda: copied_text(x) == "#123456", message="first instance copying")

            def label_text(app):
                left, top = app.client_to_screen(HOTKEY_LABEL[0] - 2, HOTKEY_LABEL[1] - 2)
                shot = x.screenshot().crop((left, top, left + HOTKEY_LABEL[2] + 30, top + HOTKEY_LABEL[3] + 4))
                # OCR is unsure of the spaces around "+".
                return read_text(shot).replace(" ", "")

            # OCR takes Tahoma's bold "A" for a "4" now and then.
            self.assertRegex(label_text(first), r"^Hotkey:Strg\+[A4]$")
            with Pipetto(x) as second:
                wait_for(lambda: label_text(second), "Hotkey:belegt", message="second instance's label")
                x.save_screenshot("wine-second-instance")

    def test_magnifier_shows_the_enlarged_screen(self):
        with wine_desktop(1280, 800) as x, Pipetto(x) as app:
            x.set_root_pattern(PATTERN, "#%02X%02X%02X" % FOREGROUND, "#%02X%02X%02X" % BACKGROUND)
            x.move_pointer(*POINTER)

            def mismatches():
                shot = x.screenshot()
                left, top = app.client_to_screen(*PAINT_BOX)
                return [(xy, colour) for xy, colour in expected_magnifier(shot, POINTER, 2).items()
                        if shot.getpixel((left + xy[0], top + xy[1])) != colour]

            try:
                wait_until(lambda: not mismatches(), message="magnifier at 200 %")
            except TimeoutError:
                found = mismatches()
                self.fail(f"{len(found)} pixels differ, first: {found[:5]}")
            x.save_screenshot("wine-magnifier")

    def test_about_shows_the_display_windows_reports(self):
        # Xvfb's own modes carry no dot clock: Windows reports 0 Hz for them.
        # A mode of 1 Hz, as the basic display driver reports: its dot clock
        # is htotal * vtotal * 1 Hz.
        one_hertz = ("1024x768_1Hz", f"{1344 * 806 / 1e6:.6f}", "1024", "1048", "1184", "1344",
                     "768", "771", "777", "806")
        for mode, rate in ((None, "0"), (one_hertz, "1")):
            with self.subTest(rate=rate), wine_desktop(1024, 768) as x:
                if mode:
                    x.run("xrandr", "--newmode", *mode)
                    x.run("xrandr", "--addmode", "screen", mode[0])
                    x.run("xrandr", "--output", "screen", "--mode", mode[0])
                with Pipetto(x) as app:
                    wait_for_main_loop(app)
                    about = open_window(app, ABOUT_BUTTON)
                    x.save_screenshot(f"wine-about-{rate}Hz")
                    rows = display_values(about, x.screenshot())
                    display = probe(x, "display")
                self.assertEqual(display["frequency"], rate)
                # Wine reports a 24-bit X screen as 32 bits per pixel, as Windows does.
                self.assertEqual(rows["depth"], f"{display['bits']}-Bit", rows)
                self.assertEqual(rows["colours"], "16777216", rows)
                self.assertEqual(rows["resolution"], "1024 * 768", rows)
                self.assertEqual(rows["rate"], f"{rate} Hertz", rows)

    def test_bad_argument_shown_in_a_message_box_then_status_1(self):
        with wine_desktop(1024, 768) as x, Pipetto(x, args=["Bild.png"]) as app:
            self.assertEqual(x.run("xdotool", "getwindowname", app.window).decode().strip(), "Pipetto")
            texts = [value for name, value in probe_lines(x, "dialog", "Pipetto") if name == "text"]
            self.assertEqual(texts, ["Unbekanntes Argument „Bild.png“. Aufruf: pipetto [--copy | --help | --version]"])
            x.save_screenshot("wine-bad-argument")
            x.run("xdotool", "windowfocus", "--sync", app.window, "key", "Return")
            self.assertEqual(app.wait_exit(), 1)
            self.assertIn('unknown argument "Bild.png"', app.output())

    def test_taskkill_ends_it_while_a_modal_window_is_open(self):
        # Without /f, taskkill asks every top-level window of the program to
        # close (WM_CLOSE), as task managers do and Windows at logoff.
        for name, button in MODAL_WINDOWS.items():
            with self.subTest(window=name), wine_desktop(1280, 800) as x:
                with Pipetto(x) as first:
                    wait_for_main_loop(first)
                    open_window(first, button)
                    command = program_command("taskkill.exe", ["/im", "Pipetto.exe"])
                    taskkill = subprocess.run(command, env=x.env_for(command), capture_output=True,
                                              timeout=WINE_START_TIMEOUT)
                    self.assertEqual(taskkill.returncode, 0, taskkill.stdout + taskkill.stderr)
                    self.assertEqual(first.wait_exit(), 0, first.output())
                # A second instance gets the key only if the first gave it back.
                x.set_root_solid("#ABCDEF")
                with Pipetto(x) as second:
                    focus(second)
                    x.move_pointer(*ROOT_SPOT)
                    wait_until(lambda: copied_text(x) == "#ABCDEF", message="the second instance copying")

    def test_beenden_ends_the_program_with_status_0(self):
        with wine_desktop(1280, 800) as x, Pipetto(x) as app:
            x.move_pointer(*POINTER)
            x.click(*app.client_to_screen(*BEENDEN_BUTTON))
            self.assertEqual(app.wait_exit(), 0, app.output())


if __name__ == "__main__":
    unittest.main()
