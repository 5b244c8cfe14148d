"""How the program starts and ends on whatever desktop it finds: ended from
outside (its window destroyed by another client, a termination signal, a
request to close it, also while a modal window is open), run with
QT_QPA_PLATFORM set, and refused on screens it cannot draw on. The tests that
show a window run on a bare server and under each window manager."""

import itertools
import signal
import subprocess
import unittest

from Xlib import X
from Xlib.protocol import event as xevent

from harness import (
    TOOL_TIMEOUT,
    Pipetto,
    XServer,
    pipetto_exe,
    under_each_window_manager,
    wait_until,
)
from windows import ABOUT_BUTTON, GENERATOR_BUTTON, open_window

ROOT_SPOT = (20, 20)
# "Beenden": client (312, 312), 73 x 25.
QUIT_BUTTON_CENTRE = (312 + 73 // 2, 312 + 25 // 2)

TERMINATION_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)

# A runner started in the background or under nohup hands these on ignored,
# and the program rightly leaves ignored signals alone.
for _number in TERMINATION_SIGNALS:
    if signal.getsignal(_number) == signal.SIG_IGN:
        signal.signal(_number, signal.SIG_DFL)


def copied_text(x):
    x.key("ctrl+a")
    return x.clipboard()


def wait_for_copy(x, text):
    """Presses Ctrl+A until the clipboard holds `text`: the program runs and
    holds the hot key."""
    wait_until(lambda: copied_text(x) == text, message=f"Ctrl+A copying {text!r}")


def destroy_window(app):
    app.server.run("xdotool", "windowclose", app.window)


def ask_to_close(app):
    """WM_DELETE_WINDOW to the picker, as a window manager sends it."""
    display = app.server.xlib()
    window = display.create_resource_object("window", int(app.window))
    message = xevent.ClientMessage(window=window, client_type=display.intern_atom("WM_PROTOCOLS"),
                                   data=(32, [display.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
    window.send_event(message)
    display.flush()


def close_from_taskbar(app):
    """Asks the window manager to close the picker (_NET_CLOSE_WINDOW), as a
    taskbar's or pager's Close does."""
    display = app.server.xlib()
    window = display.create_resource_object("window", int(app.window))
    pager = 2
    message = xevent.ClientMessage(window=window, client_type=display.intern_atom("_NET_CLOSE_WINDOW"),
                                   data=(32, [X.CurrentTime, pager, 0, 0, 0]))
    display.screen().root.send_event(message, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
    display.flush()


def send(number):
    return lambda app: app.process.send_signal(number)


WAYS_TO_END = {
    "window destroyed by another client": destroy_window,
    **{signal.Signals(number).name: send(number) for number in TERMINATION_SIGNALS},
}


# The requests to close the picker; the taskbar's needs a window manager to carry it out.
CLOSE_REQUESTS = {
    "WM_DELETE_WINDOW": ask_to_close,
    "window destroyed by another client": destroy_window,
    "taskbar's Close": close_from_taskbar,
}
MODAL_WINDOWS = {"About": ABOUT_BUTTON, "generator": GENERATOR_BUTTON}


class BareServer:
    window_manager = None

    def server(self, *args, **kwargs):
        return XServer(*args, **kwargs)


class EndedFromOutside:
    def assert_ends_in_order(self, app, end):
        """Ends the running program with `end`; it must exit with status 0
        and print nothing on the way out."""
        before = len(app.output())
        end(app)
        try:
            status = app.wait_exit()
        except subprocess.TimeoutExpired:
            self.fail(f"still running after being asked to end: {app.output()!r}")
        self.assertEqual(status, 0, app.output())
        self.assertEqual(app.output()[before:], "")

    def test_each_way_ends_in_order_and_gives_the_key_back(self):
        for way, end in WAYS_TO_END.items():
            with self.subTest(way=way), self.server() as x:
                x.set_root_solid("#123456")
                x.move_pointer(*ROOT_SPOT)
                with Pipetto(x) as first:
                    wait_for_copy(x, "#123456")
                    self.assert_ends_in_order(first, end)
                # A second instance gets the key only if the first gave it back.
                x.set_root_solid("#ABCDEF")
                with Pipetto(x):
                    wait_for_copy(x, "#ABCDEF")

    def test_each_close_request_ends_it_while_a_modal_window_is_open(self):
        for (way, close), (name, button) in itertools.product(CLOSE_REQUESTS.items(), MODAL_WINDOWS.items()):
            if close is close_from_taskbar and not self.window_manager:
                continue
            with self.subTest(way=way, window=name), self.server() as x:
                x.set_root_solid("#123456")
                x.move_pointer(*ROOT_SPOT)
                with Pipetto(x) as first:
                    wait_for_copy(x, "#123456")
                    open_window(first, button)
                    x.move_pointer(*ROOT_SPOT)
                    self.assert_ends_in_order(first, close)
                # A second instance gets the key only if the first gave it back.
                x.set_root_solid("#ABCDEF")
                with Pipetto(x):
                    wait_for_copy(x, "#ABCDEF")

    def test_signal_ends_it_while_a_modal_window_is_open(self):
        with self.server() as x:
            x.set_root_solid("#123456")
            x.move_pointer(*ROOT_SPOT)
            with Pipetto(x) as app:
                wait_for_copy(x, "#123456")
                app.click_client(*ABOUT_BUTTON)
                app.find_window(title="Über...", exclude=[app])
                self.assert_ends_in_order(app, send(signal.SIGTERM))


class ToolkitPlatform:
    def test_program_shows_on_x_whatever_qt_qpa_platform_names(self):
        for value in ("wayland", "offscreen", "minimal", "no-such-platform"):
            with self.subTest(QT_QPA_PLATFORM=value), self.server() as x:
                x.set_root_solid("#123456")
                x.move_pointer(*ROOT_SPOT)
                # Starting waits for the picker window to be mapped on this server.
                with Pipetto(x, env={"QT_QPA_PLATFORM": value}) as app:
                    wait_for_copy(x, "#123456")
                    app.click_client(*QUIT_BUTTON_CENTRE)
                    self.assertEqual(app.wait_exit(), 0, app.output())


class EndedFromOutside_bare(BareServer, EndedFromOutside, unittest.TestCase):
    pass


class ToolkitPlatform_bare(BareServer, ToolkitPlatform, unittest.TestCase):
    pass


EndedFromOutside_openbox, EndedFromOutside_xfwm4, EndedFromOutside_matchbox = under_each_window_manager(
    EndedFromOutside, ("openbox", "xfwm4", "matchbox"))
ToolkitPlatform_openbox, ToolkitPlatform_xfwm4 = under_each_window_manager(ToolkitPlatform, ("openbox", "xfwm4"))


class ScreenColoursTest(unittest.TestCase):
    def test_screens_the_toolkit_cannot_draw_on_are_refused_in_one_line(self):
        for depth, visual_class in ((8, None), (8, "TrueColor"), (24, "DirectColor"), (16, "DirectColor")):
            with self.subTest(depth=depth, visual_class=visual_class), XServer(
                640, 480, depth, visual_class=visual_class
            ) as x:
                result = subprocess.run(
                    [pipetto_exe()], env=x.env, capture_output=True, timeout=3 * TOOL_TIMEOUT
                )
                # A negative status would be a signal, such as an abort with a core.
                self.assertEqual(result.returncode, 1)
                lines = result.stderr.decode(errors="replace").splitlines()
                self.assertEqual(len(lines), 1, lines)
                self.assertIn(f"{depth}-bit", lines[0])

    def test_true_colour_screens_still_work(self):
        for depth in (15, 16, 24):
            with self.subTest(depth=depth), XServer(640, 480, depth) as x:
                # Pure red and blue survive every depth's rounding.
                x.set_root_solid("#FF0000")
                x.move_pointer(*ROOT_SPOT)
                with Pipetto(x) as app:
                    wait_for_copy(x, "#FF0000")
                    x.set_root_solid("#0000FF")
                    wait_for_copy(x, "#0000FF")
                    app.click_client(*QUIT_BUTTON_CENTRE)
                    self.assertEqual(app.wait_exit(), 0, app.output())


if __name__ == "__main__":
    unittest.main()
