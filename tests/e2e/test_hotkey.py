"""Ctrl+A copies the current notation text, from any application."""

import unittest

from harness import Pipetto, XServer, wait_until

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


if __name__ == "__main__":
    unittest.main()
