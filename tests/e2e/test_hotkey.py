"""Ctrl+A copies the current notation text, from any application."""

import contextlib
import unittest

import Xlib.display
import Xlib.X
import Xlib.XK
import Xlib.Xatom
from Xlib.ext import xtest

from harness import Pipetto, XServer, under_each_window_manager, wait_for, wait_until
from test_generator import CLIPBOARD_BUTTON
from windows import GENERATOR_BUTTON, MAGNIFIER_CORNER, open_window, wait_for_main_loop

ROOT_SPOT = (20, 20)
# Radio boxes in "Farbformat:" (group at client 232, 16; boxes at 8, top; 121 x 25).
RADIO_TOP = {"C++": 24, "Chat": 48, "Delphi (TColor)": 72, "Dezimal HSL": 96, "Dezimal RGB": 120, "Hex": 144,
             "HTML": 168}
NAMES = {(0, 0, 0): "clBlack", (255, 0, 0): "clRed", (128, 128, 128): "clGray", (192, 220, 192): "clMoneyGreen"}


def radio_centre(caption):
    return 232 + 8 + 60, 16 + RADIO_TOP[caption] + 12


def hsl(r, g, b):
    """Hue, saturation, lightness on the 0..240 scale, from exact fractions."""
    from fractions import Fraction as F
    hi, lo = max(r, g, b), min(r, g, b)
    light = int(F((hi + lo) * 240 + 255, 510))
    if hi == lo:
        return 160, 0, light
    if light <= 120:
        sat = int((F((hi - lo) * 240) + F(hi + lo, 2)) / (hi + lo))
    else:
        sat = int((F((hi - lo) * 240) + F(510 - hi - lo, 2)) / (510 - hi - lo))
    delta = [int((F((hi - c) * 40) + F(hi - lo, 2)) / (hi - lo)) for c in (r, g, b)]
    if r == hi:
        hue = delta[2] - delta[1]
    elif g == hi:
        hue = 80 + delta[0] - delta[2]
    else:
        hue = 160 + delta[1] - delta[0]
    return hue % 240, sat, light


def expected_text(notation, rgb):
    r, g, b = rgb
    hex6 = "%02X%02X%02X" % rgb
    if notation == "HTML":
        return "#" + hex6
    if notation == "Hex":
        return hex6
    if notation == "Dezimal RGB":
        return f"Rot: {r} / Grün: {g} / Blau: {b}"
    if notation == "Dezimal HSL":
        return "Farbe: %d / Sättigung: %d / Helligkeit: %d" % hsl(r, g, b)
    if notation == "Delphi (TColor)":
        return NAMES.get(rgb, "$00%02X%02X%02X" % (b, g, r))
    if notation == "C++":
        return "0x00%02X%02X%02X" % (b, g, r)
    return "/color " + hex6


def copied_text(x):
    x.key("ctrl+a")
    return x.clipboard()


def check_every_notation(test, app, colours, after_choosing=lambda: None, copy=copied_text):
    """Chooses each notation in turn and checks what Ctrl+A copies over a root
    of each colour; `after_choosing` runs once the notation is clicked, `copy`
    presses Ctrl+A and reads the clipboard."""
    x = app.server
    for notation in RADIO_TOP:
        x.click(*app.client_to_screen(*radio_centre(notation)))
        after_choosing()
        x.move_pointer(*ROOT_SPOT)
        for rgb in colours:
            with test.subTest(notation=notation, colour=rgb):
                x.set_root_solid("#%02X%02X%02X" % rgb)
                want = expected_text(notation, rgb)
                got = wait_until(lambda: (t := copy(x)) == want and t, message=f"{notation} text {want!r}")
                test.assertEqual(got, want)


# Plain text and the selection protocol's own targets, nothing richer.
PLAIN_TEXT_TARGETS = {"TARGETS", "TIMESTAMP", "MULTIPLE", "UTF8_STRING", "STRING", "TEXT",
                      "text/plain;charset=utf-8", "text/plain"}
# Keycodes of Xvfb's evdev keymap.
KEYCODE_CONTROL_L = 37
KEYCODE = {"AD01": 24, "AC01": 38}


class XClient:
    """Another X client with a window of its own, pressing keys through XTest."""

    def __init__(self, x):
        self.display = Xlib.display.Display(x.display)
        root = self.display.screen().root
        # Far from the spots the tests read, so that it never shows under the pointer.
        self.window = root.create_window(x.width - 60, x.height - 60, 50, 50, 0, Xlib.X.CopyFromParent,
                                         event_mask=Xlib.X.PropertyChangeMask | Xlib.X.KeyPressMask
                                         | Xlib.X.StructureNotifyMask)
        self.clipboard = self.display.intern_atom("CLIPBOARD")
        self.stamp = self.display.intern_atom("TEST_STAMP")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.display.close()

    def next_event(self, wanted, timeout=5):
        """The next event for which wanted(event) holds, or None after `timeout` s."""
        def arrived():
            while self.display.pending_events():
                event = self.display.next_event()
                if wanted(event):
                    return event
            return None

        try:
            return wait_until(arrived, timeout=timeout, interval=0.01, message="an event")
        except TimeoutError:
            return None

    def fresh_time(self):
        """The server's time now, from an empty property append."""
        self.window.change_property(self.stamp, Xlib.Xatom.INTEGER, 32, [], Xlib.X.PropModeAppend)
        self.display.flush()
        event = self.next_event(lambda e: e.type == Xlib.X.PropertyNotify and e.atom == self.stamp)
        return event.time

    def take_clipboard(self):
        self.window.set_selection_owner(self.clipboard, self.fresh_time())

    def owns_clipboard(self):
        return self.display.get_selection_owner(self.clipboard) == self.window

    def press_ctrl(self, keycode):
        """Ctrl + the key with this keycode, sent with no pause after what came before."""
        for kind, code in ((Xlib.X.KeyPress, KEYCODE_CONTROL_L), (Xlib.X.KeyPress, keycode),
                           (Xlib.X.KeyRelease, keycode), (Xlib.X.KeyRelease, KEYCODE_CONTROL_L)):
            xtest.fake_input(self.display, kind, code)
        self.display.sync()

    def take_focus(self):
        """Maps the window and gives it the keyboard focus: keys nobody grabs come here."""
        self.window.map()
        self.display.flush()
        self.next_event(lambda e: e.type == Xlib.X.MapNotify)
        self.window.set_input_focus(Xlib.X.RevertToParent, Xlib.X.CurrentTime)
        self.display.sync()


class HotkeyTest(unittest.TestCase):
    def test_copies_every_notation_of_several_colours(self):
        colours = [(0x12, 0x34, 0x56), (255, 0, 0), (128, 128, 128), (192, 220, 192), (0x0C, 0x0B, 0x0A)]
        with XServer(1280, 800, 24) as x, Pipetto(x) as app:
            check_every_notation(self, app, colours)

    def test_second_instance_finds_the_key_taken_and_first_keeps_it(self):
        with XServer(1280, 800, 24) as x, Pipetto(x) as first:
            x.set_root_solid("#123456")
            x.move_pointer(*ROOT_SPOT)
            wait_until(lambda: copied_text(x) == "#123456", message="first instance copying")
            label = (232 + 8, 240 + 32, 107, 13)  # Label6 in "Hotkey für Clipboard:"

            def label_pixels(app):
                left, top = app.client_to_screen(label[0], label[1])
                return x.screenshot().crop((left, top, left + label[2], top + label[3])).tobytes()

            free_label = label_pixels(first)
            with Pipetto(x) as second:
                # Both windows sit at the centre; the newer one is on top.
                wait_until(lambda: label_pixels(second) != free_label, message="second label differs")
                x.click(*second.client_to_screen(*radio_centre("Hex")))
                x.move_pointer(*ROOT_SPOT)
                x.set_clipboard("unchanged")
                self.assertEqual(wait_until(lambda: copied_text(x) == "#123456" and "#123456"), "#123456")
                first.stop()
                # With the first gone the key is free: a new instance takes it.
                with Pipetto(x) as third:
                    x.move_pointer(*ROOT_SPOT)
                    wait_until(lambda: label_pixels(third) == free_label, message="third label free")
                    wait_until(lambda: copied_text(x) == "#123456", message="third instance copying")

    def test_no_copy_is_lost_to_a_claim_just_before_the_press(self):
        with XServer(1280, 800, 24) as x, Pipetto(x):
            x.set_root_solid("#123456")
            x.move_pointer(*ROOT_SPOT)
            wait_until(lambda: copied_text(x) == "#123456", message="the first copy")
            lost = 0
            with XClient(x) as rival:
                keycode_a = rival.display.keysym_to_keycode(Xlib.XK.string_to_keysym("a"))
                for _ in range(60):
                    # Takes the clipboard with a fresh time, then Ctrl+A at once.
                    rival.take_clipboard()
                    rival.press_ctrl(keycode_a)
                    try:
                        wait_until(lambda: not rival.owns_clipboard(), timeout=3, message="Pipetto taking it")
                    except TimeoutError:
                        lost += 1
            self.assertEqual(lost, 0, "copies lost out of 60")
            self.assertEqual(x.clipboard(), "#123456")

    def test_clipboard_holds_plain_text_only(self):
        with XServer(1280, 800, 24) as x, Pipetto(x) as app:
            x.set_root_solid("#123456")
            x.move_pointer(*ROOT_SPOT)
            wait_until(lambda: copied_text(x) == "#123456", message="the hot key's copy")
            self.assertEqual(set(x.clipboard("TARGETS").split("\n")) - {""}, PLAIN_TEXT_TARGETS)
            self.assertEqual(x.clipboard("STRING"), "#123456")

            wait_for_main_loop(app)
            generator = open_window(app, GENERATOR_BUTTON)
            x.set_clipboard("stale")
            generator.click_client(*CLIPBOARD_BUTTON)
            wait_until(lambda: x.clipboard() == "#000000", message="the generator's copy")
            self.assertEqual(set(x.clipboard("TARGETS").split("\n")) - {""}, PLAIN_TEXT_TARGETS)

    def test_second_screen_is_read_magnified_and_has_the_key(self):
        with XServer(1280, 800, 24, extra_screens=("640x480x24",)) as x, Pipetto(x) as app:
            wait_for_main_loop(app)
            x.set_root_solid("#123456")
            x.set_root_solid("#AB0000", screen=1)
            x.move_pointer_to_screen(1, 100, 100)
            wait_until(lambda: copied_text(x) == "#AB0000", message="screen 1's colour copied")
            wait_for(lambda: app.client_pixel(*MAGNIFIER_CORNER), (0xAB, 0, 0), message="the magnifier on screen 1")
            x.save_screenshot("hotkey-second-screen")
            x.move_pointer_to_screen(0, *ROOT_SPOT)
            wait_until(lambda: copied_text(x) == "#123456", message="screen 0's colour copied")

    def test_key_follows_the_keyboard_group(self):
        # (layouts, group, key, whether Ctrl + that key copies); within a group the
        # copying key comes first, so that the grab has surely moved by the other.
        cases = [
            ("us,fr", 1, "AD01", True),  # AZERTY: "a" sits where "q" is on US keyboards
            ("us,fr", 1, "AC01", False),
            ("us,fr", 0, "AC01", True),  # back to the first group
            ("us,fr", 0, "AD01", False),
            ("us,ru", 1, "AC01", True),  # no Latin "a": the key in the A place
            ("us,ru", 1, "AD01", False),
        ]
        with XServer(1280, 800, 24) as x, Pipetto(x), contextlib.ExitStack() as stack:
            x.set_root_solid("#123456")
            x.move_pointer(*ROOT_SPOT)
            wait_until(lambda: copied_text(x) == "#123456", message="the first copy")
            keyboard = stack.enter_context(XClient(x))
            keyboard.take_focus()

            def press(key):
                """'copied' when Pipetto took Ctrl + key, 'typed' when the focused window got it."""
                x.set_clipboard("sentinel")
                keyboard.press_ctrl(KEYCODE[key])
                typed = []

                def outcome():
                    while keyboard.display.pending_events():
                        event = keyboard.display.next_event()
                        if event.type == Xlib.X.KeyPress and event.detail == KEYCODE[key]:
                            typed.append(event)
                    if typed:
                        return "typed"
                    return "copied" if x.clipboard() == "#123456" else None

                return wait_until(outcome, message=f"Ctrl + {key} taken by someone")

            layouts_now = None
            for layouts, group, key, copies in cases:
                with self.subTest(layouts=layouts, group=group, key=key):
                    if layouts != layouts_now:
                        x.run("setxkbmap", "-layout", layouts)
                        layouts_now = layouts
                    x.lock_keyboard_group(group)
                    if copies:
                        # The grab moves when Pipetto hears of the new group; until then the key types.
                        wait_until(lambda: press(key) == "copied", message=f"Ctrl + {key} copying")
                    else:
                        self.assertEqual(press(key), "typed")


class PopupMenu:
    """A popup menu holds the keyboard while it is open; Ctrl+A must copy all the same."""

    def test_ctrl_a_copies_while_the_zoom_menu_is_open(self):
        with self.server(1280, 800, 24) as x, Pipetto(x) as app:
            wait_for_main_loop(app)
            x.set_root_solid("#123456")
            app.click_client(*MAGNIFIER_CORNER, button=3)
            menu = app.find_window(exclude=[app])
            # The menu stays open while the pointer reads the desktop.
            x.move_pointer(*ROOT_SPOT)
            x.set_clipboard("unchanged")
            wait_until(lambda: copied_text(x) == "#123456", message="Ctrl+A copying under the menu")
            self.assertTrue(menu.is_visible())
            x.save_screenshot(f"hotkey-zoom-menu-{self.window_manager or 'bare'}")


class PopupMenu_bare(PopupMenu, unittest.TestCase):
    window_manager = None

    def server(self, *args):
        return XServer(*args)


PopupMenu_openbox, PopupMenu_xfwm4 = under_each_window_manager(PopupMenu, ("openbox", "xfwm4"))


if __name__ == "__main__":
    unittest.main()
