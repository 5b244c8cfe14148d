"""The program under real window managers. Under openbox and xfwm4
(compositing): modal windows above the picker, the window's position from the
first moment, caption drags, the magnifier after a modal window closes, and
the hint line after the zoom menu. Under every window manager of the harness,
also those that frame a window without decorations and the tiling one: caption
drags, roll-up, where the windows are shown, their fixed size and the taskbar."""

from Xlib import X, Xutil
from Xlib.protocol import event as xevent

from harness import (CLIENT_HEIGHT, CLIENT_WIDTH, CLOSE_BUTTON, ROLL_UP_BUTTON, Pipetto, parse_color,
                     under_each_window_manager, wait_for, wait_until)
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

# The skin's frame colour (skin.ini, [Colors] Border).
SKIN_BORDER = parse_color("#2a3848")
WIGGLES = 5


def drag_caption(window, path):
    """Presses on the caption bar of `window`, moves the pointer along `path`
    (offsets from the press) and releases."""
    x = window.server
    left, top = window.geometry()[:2]
    start_x, start_y = left + 100, top + window.frame.border_width + window.frame.caption_height // 2
    x.move_pointer(start_x, start_y)
    x.run("xdotool", "mousedown", "1")
    for dx, dy in path:
        x.move_pointer(start_x + dx, start_y + dy)
    x.run("xdotool", "mouseup", "1")


def origin(window):
    return window.geometry()[:2]


def centred(x, window):
    _, _, width, height = window.geometry()
    return (x.width - width) // 2, (x.height - height) // 2


def settled(window, expected, message):
    """Waits until `window` is at `expected` and stays there while the window
    manager answers: a window that creeps moves again after a while."""
    wait_for(lambda: origin(window), expected, message=message)
    window.server.xlib().sync()
    wait_for(lambda: origin(window), expected, message=f"{message}, still")


class FrameCases:
    """Where the window manager frames a window without decorations, or tiles:
    every position the program asks for is the window's own, not a frame's."""

    def test_caption_drag_moves_the_window_by_the_pointer_path(self):
        with self.server() as x, Pipetto(x) as app:
            wait_for_main_loop(app)
            start = origin(app)
            drag_caption(app, [(15 * step, 10 * step) for step in range(1, 5)])
            moved = (start[0] + 60, start[1] + 40)
            settled(app, moved, "the dragged window")
            # A press with a wiggle that ends where it began moves nothing, however often.
            for press in range(WIGGLES):
                with self.subTest(press=press):
                    drag_caption(app, [(2, 0), (2, 2), (0, 0)])
                    settled(app, moved, "the window after a wiggle")
            x.save_screenshot(f"frames-drag-{self.window_manager}")

    def test_roll_up_and_down_keep_the_place_and_the_whole_skin(self):
        with self.server() as x, Pipetto(x) as app:
            wait_for_main_loop(app)
            start = origin(app)
            width, height = app.frame.window_size(CLIENT_WIDTH, CLIENT_HEIGHT)
            rolled_height = app.frame.window_size(CLIENT_WIDTH, 0)[1]
            for turn in range(2):
                with self.subTest(turn=turn):
                    app.click_caption_button(ROLL_UP_BUTTON)
                    wait_for(lambda: app.geometry()[2:], (width, rolled_height), message="the rolled-up window")
                    settled(app, start, "the rolled-up window's place")
                    app.click_caption_button(ROLL_UP_BUTTON)
                    wait_for(lambda: app.geometry()[2:], (width, height), message="the rolled-down window")
                    settled(app, start, "the rolled-down window's place")
            # The skin's frame shows on all four sides: nothing of the window is cut off.
            x.move_pointer(*CLEAR_SPOT)
            shot = x.screenshot()
            left, top = start
            edges = {"left": (left, top + height // 2), "right": (left + width - 1, top + height // 2),
                     "top": (left + width // 2, top), "bottom": (left + width // 2, top + height - 1)}
            x.save_screenshot(f"frames-rolled-{self.window_manager}")
            for edge, point in edges.items():
                self.assertEqual(shot.getpixel(point), SKIN_BORDER, edge)

    def test_about_is_centred_and_the_generator_returns_where_it_was_left(self):
        with self.server() as x, Pipetto(x) as app:
            wait_for_main_loop(app)
            about_places, generator_places = [], []
            for showing in range(3):
                about = open_window(app, ABOUT_BUTTON)
                settled(about, centred(x, about), "the About window centred")
                about_places.append(origin(about))
                # Moved by the user, farther than a frame could shift it, it
                # is centred again at the next showing.
                drag_caption(about, [(50, 40), (100, 80)])
                wait_until(lambda: origin(about) != about_places[-1], message="the About window dragged")
                about.click_caption_button(CLOSE_BUTTON)
                wait_until(lambda: not about.is_visible(), message="the About window closed")

                generator = open_window(app, GENERATOR_BUTTON)
                expected = centred(x, generator) if showing == 0 else generator_places[-1]
                settled(generator, expected, "the generator where it was left")
                if showing == 1:
                    drag_caption(generator, [(-20, 15), (-30, 25)])
                    wait_for(lambda: origin(generator), (expected[0] - 30, expected[1] + 25),
                             message="the generator dragged")
                generator_places.append(origin(generator))
                generator.click_caption_button(CLOSE_BUTTON)
                wait_until(lambda: not generator.is_visible(), message="the generator closed")
            self.assertEqual(len(set(about_places)), 1, about_places)

    def test_fixed_size_comes_back_when_the_window_manager_changes_it(self):
        with self.server() as x, Pipetto(x) as app:
            wait_for_main_loop(app)
            size = app.frame.window_size(CLIENT_WIDTH, CLIENT_HEIGHT)
            display = self.display = x.xlib()
            window = display.create_resource_object("window", int(app.window))
            # Moving, minimising and closing are offered; resizing and maximising not.
            motif = window.get_full_property(display.intern_atom("_MOTIF_WM_HINTS"), 0).value
            self.assertEqual((motif[0] & 3, motif[1], motif[2]), (3, 4 | 8 | 32, 0))
            requests = {
                # As a pager or a key binding of the window manager asks.
                "fullscreen": lambda: self.change_state(window, "_NET_WM_STATE_FULLSCREEN"),
                "maximised": lambda: self.change_state(window, "_NET_WM_STATE_MAXIMIZED_VERT",
                                                       "_NET_WM_STATE_MAXIMIZED_HORZ"),
                "resized": lambda: x.run("xdotool", "windowsize", app.window, "600", "600"),
            }
            for name, request in requests.items():
                with self.subTest(request=name):
                    request()
                    display.sync()
                    wait_for(lambda: app.geometry()[2:], size, message=f"the fixed size after the window was {name}")
                    states = self.states(window)
                    self.assertNotIn("_NET_WM_STATE_FULLSCREEN", states)
                    x.save_screenshot(f"frames-{name}-{self.window_manager}")

    def test_modal_windows_stay_off_the_taskbar(self):
        with self.server() as x, Pipetto(x) as app:
            wait_for_main_loop(app)
            display = self.display = x.xlib()
            supported = display.screen().root.get_full_property(display.intern_atom("_NET_SUPPORTED"), 0)
            supported = {display.get_atom_name(atom) for atom in supported.value} if supported else set()
            for button in (ABOUT_BUTTON, GENERATOR_BUTTON):
                modal = open_window(app, button)
                settled(modal, centred(x, modal), "the modal window centred")
                states = self.states(display.create_resource_object("window", int(modal.window)))
                for state in ("_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"):
                    # A window manager that keeps the state keeps what we set.
                    if state in supported or not supported:
                        self.assertIn(state, states)
                modal.click_caption_button(CLOSE_BUTTON)
                wait_until(lambda: not modal.is_visible(), message="the modal window closed")

    def test_picker_stays_above_an_ordinary_window(self):
        # Kept on top by the window manager where it honours "above", by the
        # picker raising itself where it does not.
        with self.server() as x, Pipetto(x) as app:
            wait_for_main_loop(app)
            display = x.xlib()
            left, top, width, height = app.geometry()
            cover = display.screen().root.create_window(
                left - 20, top - 20, width + 40, height + 40, 0, display.screen().root_depth,
                background_pixel=display.screen().black_pixel)
            cover.set_wm_name("cover")
            cover.set_wm_normal_hints(flags=Xutil.USPosition | Xutil.USSize, x=left - 20, y=top - 20,
                                      width=width + 40, height=height + 40)
            cover.map()
            display.sync()
            wm_state = display.intern_atom("WM_STATE")
            wait_until(lambda: cover.get_full_property(wm_state, 0) is not None, message="the cover managed")
            cover.configure(stack_mode=X.Above)
            display.sync()
            app.move_to_client(CLIENT_WIDTH // 2, CLIENT_HEIGHT // 2)
            wait_for(x.window_at_pointer, int(app.window), message="the picker above the cover")
            x.save_screenshot(f"frames-above-{self.window_manager}")

    def change_state(self, window, *names):
        """Asks the window manager to add _NET_WM_STATE states to `window`."""
        display = self.display
        atoms = [display.intern_atom(name) for name in names] + [0]
        message = xevent.ClientMessage(window=window, client_type=display.intern_atom("_NET_WM_STATE"),
                                       data=(32, [1, atoms[0], atoms[1], 1, 0]))
        display.screen().root.send_event(message, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        display.flush()

    def states(self, window):
        value = window.get_full_property(self.display.intern_atom("_NET_WM_STATE"), 0)
        return {self.display.get_atom_name(atom) for atom in value.value} if value else set()


(FrameCases_openbox, FrameCases_xfwm4, FrameCases_awesome, FrameCases_fvwm3, FrameCases_twm,
 FrameCases_i3) = under_each_window_manager(FrameCases)
