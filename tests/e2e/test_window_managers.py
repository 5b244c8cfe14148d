"""The program under real window managers (openbox; xfwm4 compositing):
modal windows above the picker, the window's position from the first moment,
caption drags, the magnifier after a modal window closes, and the hint line
after the zoom menu."""

from harness import CLOSE_BUTTON, Pipetto, under_each_window_manager, wait_for, wait_until
from windows import ABOUT_BUTTON, CLEAR_SPOT, GENERATOR_BUTTON, MAGNIFIER_CORNER, open_window, wait_for_main_loop

# Picker client coordinates: the magnifier picture (PaintBox1) at (26, 178),
# 173 x 109, its glyph tip at (86, 54); the option "HTML" around (300, 196);
# the status lines (Status, Status2) at (8, 348) and (8, 376), 377 x 21.
PAINT_BOX = (26, 178)
GLYPH_TIP = (86, 54)
MAGNIFIER_CENTRE = (26 + 86, 178 + 54)
HTML_OPTION = (300, 196)
STATUS_LINE = (100, 348 + 10)
HINT_LINE = (8 + 2, 376 + 2, 8 + 377 - 2, 376 + 21 - 2)
STARTS = 10


def hint_line(app):
    """The inside of the second status line, as an image."""
    left, top = app.client_to_screen(*HINT_LINE[:2])
    right, bottom = app.client_to_screen(*HINT_LINE[2:])
    return app.server.screenshot().crop((left, top, right, bottom))


def has_text(image):
    return any(sum(pixel) < 3 * 128 for pixel in image.getdata())


def rectangle(window):
    left, top, width, height = window.geometry()
    return left, top, left + width, top + height


class WindowManagerCases:
    def test_modal_windows_open_above_the_picker_and_can_be_closed(self):
        with self.server() as x, Pipetto(x) as app:
            wait_for_main_loop(app)
            picker = int(app.window)
            for name, button in (("About", ABOUT_BUTTON), ("generator", GENERATOR_BUTTON)):
                with self.subTest(window=name):
                    modal = open_window(app, button)
                    wait_for(lambda: x.stacking()[-2:], [picker, int(modal.window)], message="the stacking order")
                    # Where the two overlap, the pointer is over the modal window.
                    outer, inner = rectangle(app), rectangle(modal)
                    overlap = (max(outer[0], inner[0]), max(outer[1], inner[1]),
                               min(outer[2], inner[2]), min(outer[3], inner[3]))
                    self.assertLess(overlap[0], overlap[2])
                    self.assertLess(overlap[1], overlap[3])
                    x.move_pointer((overlap[0] + overlap[2]) // 2, (overlap[1] + overlap[3]) // 2)
                    self.assertEqual(x.window_at_pointer(), int(modal.window))
                    x.save_screenshot(f"modal-{name}-{self.window_manager}")
                    modal.click_caption_button(CLOSE_BUTTON)
                    wait_until(lambda: not modal.is_visible(), message=f"the {name} window closed")

    def test_position_is_true_from_every_start(self):
        # Seen wrong in about one start of three: Qt's idea of the window's
        # place stayed at (0, 0) while the window manager had centred it.
        for start in range(STARTS):
            with self.subTest(start=start), self.server() as x, Pipetto(x) as app:
                wait_for_main_loop(app)
                origin = app.geometry()[:2]
                # Out on the desktop where the magnifier would sit if the window
                # were at (0, 0), the magnifier shows the desktop...
                client_x, client_y = app.frame.client_origin()
                x.move_pointer(client_x + PAINT_BOX[0] + 60, client_y + PAINT_BOX[1] + 40)
                wait_for(lambda: app.client_pixel(*MAGNIFIER_CORNER), x.pixel(*CLEAR_SPOT),
                         message="the magnifier showing the desktop")
                # ... and over its own frame, white.
                app.move_to_client(MAGNIFIER_CENTRE[0] + 30, MAGNIFIER_CENTRE[1] + 20)
                wait_for(lambda: app.client_pixel(*MAGNIFIER_CORNER), (255, 255, 255),
                         message="the magnifier over itself")
                # Hover hints reach the control under the pointer.
                app.move_to_client(*STATUS_LINE)
                wait_until(lambda: not has_text(hint_line(app)), message="the hint line emptied")
                app.move_to_client(*HTML_OPTION)
                wait_until(lambda: has_text(hint_line(app)), message="the hint for HTML")
                # A caption drag moves the window by exactly the drag.
                start_x, start_y = origin[0] + 100, origin[1] + 12
                x.move_pointer(start_x, start_y)
                x.run("xdotool", "mousedown", "1")
                for step in range(1, 5):
                    x.move_pointer(start_x + 15 * step, start_y + 10 * step)
                x.run("xdotool", "mouseup", "1")
                wait_for(lambda: app.geometry()[:2], (origin[0] + 60, origin[1] + 40), message="the dragged window")

    def test_magnifier_drops_a_closed_window_without_a_pointer_move(self):
        with self.server() as x, Pipetto(x) as app:
            wait_for_main_loop(app)
            about = open_window(app, ABOUT_BUTTON)
            close = about.caption_button(CLOSE_BUTTON)
            x.move_pointer(*close)
            about.click_caption_button(CLOSE_BUTTON)
            wait_until(lambda: not about.is_visible(), message="the About window closed")

            # Left of the glyph, along the closed window's caption bar: the
            # magnifier (200 %) must show what is there now.
            def ghost_pixels():
                shot = x.screenshot()
                pairs = []
                for dx in (-40, -30, -20):
                    magnified = app.client_pixel(PAINT_BOX[0] + GLYPH_TIP[0] + 2 * dx, PAINT_BOX[1] + GLYPH_TIP[1],
                                                 image=shot)
                    pairs.append(magnified == shot.getpixel((close[0] + dx, close[1])))
                return pairs

            wait_for(ghost_pixels, [True, True, True], message="the magnifier without the closed window")

    def test_hint_line_follows_the_pointer_after_the_zoom_menu(self):
        with self.server() as x, Pipetto(x) as app:
            wait_for_main_loop(app)
            app.move_to_client(*HTML_OPTION)
            wait_until(lambda: has_text(hint_line(app)), message="the hint for HTML")
            html_hint = hint_line(app)
            for way in ("Escape", "a choice", "a click elsewhere"):
                with self.subTest(way=way):
                    app.move_to_client(*MAGNIFIER_CENTRE)
                    wait_until(lambda: hint_line(app) != html_hint, message="the magnifier's hint")
                    x.run("xdotool", "click", "3")
                    menu = app.find_window(exclude=[app])
                    if way == "Escape":
                        x.key("Escape")
                    elif way == "a choice":
                        left, top, width, height = menu.geometry()
                        x.click(left + width // 2, top + height // 8)  # "100 %"
                    else:
                        x.click(*CLEAR_SPOT)
                    wait_until(lambda: not menu.is_visible(), message="the zoom menu closed")
                    app.move_to_client(*HTML_OPTION)
                    wait_for(lambda: hint_line(app), html_hint, message="the hint for HTML again")


WindowManagerCases_openbox, WindowManagerCases_xfwm4 = under_each_window_manager(
    WindowManagerCases, ("openbox", "xfwm4"))
