"""The program under every window manager of the harness, also those that
frame a window without decorations (awesome, fvwm3, twm, icewm, fluxbox,
evilwm, jwm, matchbox) and tiling ones (i3, bspwm, xmonad, herbstluftwm):
caption drags, roll-up, where the windows are shown, their fixed size, the
taskbar, staying on top, and the program going on (and ending) while a modal
window is open."""

import signal

from Xlib import X, Xutil
from Xlib.protocol import event as xevent

from harness import (CLIENT_HEIGHT, CLIENT_WIDTH, CLOSE_BUTTON, ROLL_UP_BUTTON, Pipetto, parse_color,
                     under_each_window_manager, wait_for, wait_until)
from windows import ABOUT_BUTTON, CLEAR_SPOT, GENERATOR_BUTTON, open_window, wait_for_main_loop

# The skin's frame colour (skin.ini, [Colors] Border).
SKIN_BORDER = parse_color("#2a3848")
WIGGLES = 5
# The modal windows and the buttons that open them.
MODAL_WINDOWS = {"About": ABOUT_BUTTON, "generator": GENERATOR_BUTTON}
# The states that take a window of a fixed size out of it.
FORCED_STATES = {"_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}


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


def wait_for_copy(x, text):
    """Presses Ctrl+A until the clipboard holds `text`: the readout ticks and
    the hot key copies."""

    def copied():
        x.key("ctrl+a")
        return x.clipboard() == text

    wait_until(copied, message=f"Ctrl+A copying {text!r}")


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

    def test_about_is_centred_at_every_showing(self):
        with self.server() as x, Pipetto(x) as app:
            wait_for_main_loop(app)
            for showing in range(3):
                with self.subTest(showing=showing):
                    about = open_window(app, ABOUT_BUTTON)
                    place = centred(x, about)
                    settled(about, place, "the About window centred")
                    # Moved by the user, farther than a frame could shift it, it
                    # is centred again at the next showing.
                    drag_caption(about, [(50, 40), (100, 80)])
                    settled(about, (place[0] + 100, place[1] + 80), "the About window dragged")
                    about.click_caption_button(CLOSE_BUTTON)
                    wait_until(lambda: not about.is_visible(), message="the About window closed")

    def test_generator_returns_where_it_was_left(self):
        with self.server() as x, Pipetto(x) as app:
            wait_for_main_loop(app)
            places = []
            for showing in range(3):
                with self.subTest(showing=showing):
                    generator = open_window(app, GENERATOR_BUTTON)
                    expected = centred(x, generator) if showing == 0 else places[-1]
                    settled(generator, expected, "the generator where it was left")
                    if showing == 1:
                        drag_caption(generator, [(-20, 15), (-30, 25)])
                        settled(generator, (expected[0] - 30, expected[1] + 25), "the generator dragged")
                    places.append(origin(generator))
                    generator.click_caption_button(CLOSE_BUTTON)
                    wait_until(lambda: not generator.is_visible(), message="the generator closed")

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
                "resized": lambda: x.run("xdotool", "windowsize", app.window, "600", "600"),
                "maximised": lambda: self.change_state(window, "_NET_WM_STATE_MAXIMIZED_VERT",
                                                       "_NET_WM_STATE_MAXIMIZED_HORZ"),
            }

            for name, request in requests.items():
                with self.subTest(request=name):
                    # Back where it was before the request (its start, if the one before came back).
                    before = origin(app)
                    request()
                    # Not before the window manager has done what it does with the request.
                    x.window_manager_caught_up()
                    states, place = set(), before
                    if name == "maximised" and self.window_manager == "awesome":
                        # awesome 4.3 takes no request to leave its maximised
                        # state (not even a pager's) and holds the window at
                        # its place for it: only the size comes back.
                        states, place = FORCED_STATES - {"_NET_WM_STATE_FULLSCREEN"}, None

                    def shape():
                        return (tuple(app.geometry()[2:]), self.states(window) & FORCED_STATES,
                                place and origin(app))

                    expected = (tuple(size), states, place)
                    wait_for(shape, expected, message=f"the window after it was {name}")
                    display.sync()
                    wait_for(shape, expected, message=f"the window after it was {name}, still")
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

    def test_program_goes_on_while_a_modal_window_is_open(self):
        # However the window manager hands the focus around between a modal
        # window and the picker, the readout ticks, Ctrl+A copies and the
        # modal window closes at a click.
        with self.server() as x, Pipetto(x) as app:
            wait_for_main_loop(app)
            colours = iter(("#204060", "#209060", "#504060", "#509060", "#804060", "#809060"))
            for showing in range(3):
                for name, button in MODAL_WINDOWS.items():
                    with self.subTest(window=name, showing=showing):
                        modal = open_window(app, button)
                        x.move_pointer(*CLEAR_SPOT)
                        colour = next(colours)
                        x.set_root_solid(colour)
                        wait_for_copy(x, colour)
                        modal.click_caption_button(CLOSE_BUTTON)
                        wait_until(lambda: not modal.is_visible(), message=f"the {name} window closed")
            self.assertTrue(app.is_visible())

    def test_signal_ends_the_program_while_a_modal_window_is_open(self):
        for name, button in MODAL_WINDOWS.items():
            with self.subTest(window=name), self.server() as x, Pipetto(x) as app:
                wait_for_main_loop(app)
                open_window(app, button)
                app.process.send_signal(signal.SIGTERM)
                self.assertEqual(app.wait_exit(), 0, app.output())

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


(FrameCases_openbox, FrameCases_xfwm4, FrameCases_awesome, FrameCases_fvwm3, FrameCases_twm, FrameCases_i3,
 FrameCases_bspwm, FrameCases_xmonad, FrameCases_icewm, FrameCases_fluxbox, FrameCases_herbstluftwm, FrameCases_evilwm,
 FrameCases_jwm, FrameCases_matchbox) = under_each_window_manager(FrameCases)
