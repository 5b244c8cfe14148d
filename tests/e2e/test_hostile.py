"""Hostile neighbours and broken environments: another X client sending
made-up events, asking for the clipboard in requests of hostile sizes or
cutting the program's connections, signals while it starts, variables left
over from a Wayland session. The program believes only the X server, keeps
reading while it answers, ends in order (status 0, one line) when a
connection is lost, and reads through X11 where no Wayland compositor
answers."""

import contextlib
import signal
import socket
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import Xlib.X
import Xlib.XK
import Xlib.display
import Xlib.protocol.event
from Xlib.ext import res

from harness import TOOL_TIMEOUT, WAIT_TIMEOUT, Pipetto, XServer, parse_color, pipetto_exe, wait_for, wait_until
from session_bus import SessionBus
from test_lifecycle import ROOT_SPOT, TERMINATION_SIGNALS, wait_for_copy

# The swatch pnColor: client (24, 64), 177 x 81.
SWATCH_CENTRE = (24 + 177 // 2, 64 + 81 // 2)


def wait_for_swatch(app, color):
    wait_for(lambda: app.client_pixel(*SWATCH_CENTRE), parse_color(color), message=f"the swatch showing {color}")


class HostileClient:
    """Another client of the display, which sends events it makes up and
    kills other clients' connections."""

    def __init__(self, server):
        self.display = Xlib.display.Display(server.display)
        self.root = self.display.screen().root

    def close(self):
        self.display.close()

    def clipboard_owner(self):
        owner = self.display.get_selection_owner(self.display.intern_atom("CLIPBOARD"))
        return owner if owner != Xlib.X.NONE else None

    def window(self, window_id):
        return self.display.create_resource_object("window", int(window_id))

    def send(self, destination, event, mask):
        """Sends `event` to `destination`: with no mask, to the client that made the window."""
        destination.send_event(event, event_mask=mask, propagate=False)
        self.display.sync()

    def keycode(self, name):
        return self.display.keysym_to_keycode(Xlib.XK.string_to_keysym(name))

    def kill_client(self, window_id):
        self.window(window_id).kill_client()
        self.display.sync()

    def connections_of(self, pid):
        """How many connections process `pid` has to the server (X-Resource)."""
        ids = self.display.res_query_client_ids([{"client": 0, "mask": res.LocalClientPIDMask}]).ids
        return sum(1 for client in ids if list(client.value) == [pid])


def made_up_key_press(hostile):
    """Ctrl+A as another client invents it, for the clipboard owner's window."""
    return Xlib.protocol.event.KeyPress(
        time=Xlib.X.CurrentTime, root=hostile.root, window=hostile.root, same_screen=1, child=Xlib.X.NONE,
        root_x=ROOT_SPOT[0], root_y=ROOT_SPOT[1], event_x=ROOT_SPOT[0], event_y=ROOT_SPOT[1],
        state=Xlib.X.ControlMask, detail=hostile.keycode("a"))


@contextlib.contextmanager
def copied_once():
    """A display, the program on it, and a hostile client, once Ctrl+A has
    copied "#123456" from the root: the state every attack starts from."""
    with XServer(640, 480) as x, Pipetto(x) as app:
        hostile = HostileClient(x)
        try:
            x.set_root_solid("#123456")
            x.move_pointer(*ROOT_SPOT)
            wait_for_copy(x, "#123456")
            yield x, app, hostile
        finally:
            hostile.close()


class MadeUpEventsTest(unittest.TestCase):
    """Events another client sends (SendEvent) are not the server's: none of
    them changes what the program does."""

    def test_the_clipboard_stays_as_it_was(self):
        cases = {
            "a key press of Ctrl+A": lambda hostile, owner: hostile.send(owner, made_up_key_press(hostile), 0),
            "the loss of the clipboard": lambda hostile, owner: hostile.send(
                owner,
                Xlib.protocol.event.SelectionClear(
                    time=Xlib.X.CurrentTime, window=owner, atom=hostile.display.intern_atom("CLIPBOARD")),
                0),
        }
        for case, attack in cases.items():
            with self.subTest(case), copied_once() as (x, app, hostile):
                owner = hostile.clipboard_owner()
                self.assertIsNotNone(owner)
                # The readout moves on; a copy now would change the clipboard.
                x.set_root_solid("#ABCDEF")
                wait_for_swatch(app, "#ABCDEF")
                attack(hostile, owner)
                # xclip's request reaches the program after the made-up event.
                self.assertEqual(x.clipboard(), "#123456")
                self.assertEqual(hostile.clipboard_owner(), owner)

    def test_reading_and_running_go_on(self):
        def root_resized_to_1x1(hostile, app):
            event = Xlib.protocol.event.ConfigureNotify(
                event=hostile.root, window=hostile.root, above_sibling=Xlib.X.NONE, x=0, y=0, width=1, height=1,
                border_width=0, override=0)
            hostile.send(hostile.root, event, Xlib.X.StructureNotifyMask)

        def picker_destroyed(hostile, app):
            picker = hostile.window(app.window)
            hostile.send(picker, Xlib.protocol.event.DestroyNotify(event=picker, window=picker),
                         Xlib.X.StructureNotifyMask)

        cases = {"the root window resized to 1 x 1": root_resized_to_1x1, "the picker destroyed": picker_destroyed}
        for case, attack in cases.items():
            with self.subTest(case), copied_once() as (x, app, hostile):
                attack(hostile, app)
                # The key presses reach the program after the made-up event.
                x.set_root_solid("#ABCDEF")
                wait_for_copy(x, "#ABCDEF")
                self.assertIsNone(app.process.poll(), app.output())


class HostileClipboardRequestTest(unittest.TestCase):
    """Another client asks for the clipboard in a MULTIPLE request of a
    hostile size: the readout goes on while the program answers, the
    request is refused, and a requestor's usual request is answered right
    after."""

    # A list of (target, property) atom pairs is appended in parts, each
    # within the core protocol's request size.
    PART = 16_000

    def request(self, hostile, window, pairs):
        """Asks for the clipboard's conversion of `pairs` (a list of atoms,
        target and property in turns) into `window`'s properties; returns the
        property naming the pairs."""
        display = hostile.display
        pairs_property = display.intern_atom("HOSTILE_PAIRS")
        atom_pair = display.intern_atom("ATOM_PAIR")
        window.delete_property(pairs_property)
        for start in range(0, len(pairs), 2 * self.PART):
            window.change_property(pairs_property, atom_pair, 32, pairs[start:start + 2 * self.PART],
                                   Xlib.X.PropModeAppend)
        window.convert_selection(display.intern_atom("CLIPBOARD"), display.intern_atom("MULTIPLE"),
                                 pairs_property, Xlib.X.CurrentTime)
        display.flush()
        return pairs_property

    def selection_notify(self, hostile):
        display = hostile.display

        def arrived():
            while display.pending_events():
                event = display.next_event()
                if event.type == Xlib.X.SelectionNotify:
                    return event
            return None

        return wait_until(arrived, message="the answer to the clipboard request")

    def test_the_readout_goes_on_and_the_request_is_refused(self):
        for pair_count in (200_000, 2_000_000):
            with self.subTest(pairs=pair_count), copied_once() as (x, app, hostile):
                display = hostile.display
                window = hostile.root.create_window(0, 0, 1, 1, 0, Xlib.X.CopyFromParent)
                utf8 = display.intern_atom("UTF8_STRING")
                target = display.intern_atom("HOSTILE_TEXT")
                window.delete_property(target)
                self.request(hostile, window, [utf8, target] * pair_count)
                # Changed while the program has the request in hand.
                x.set_root_solid("#ABCDEF")
                wait_for_swatch(app, "#ABCDEF")
                answer = self.selection_notify(hostile)
                self.assertEqual(answer.property, Xlib.X.NONE)
                self.assertIsNone(window.get_full_property(target, Xlib.X.AnyPropertyType))

                # A requestor's usual request: each pair converted or answered None.
                wanted = {name: display.intern_atom(f"HOSTILE_{number}")
                          for number, name in enumerate(("UTF8_STRING", "STRING", "text/html", "TIMESTAMP"))}
                pairs = [atom for name, into in wanted.items() for atom in (display.intern_atom(name), into)]
                pairs_property = self.request(hostile, window, pairs)
                answer = self.selection_notify(hostile)
                self.assertEqual(answer.property, pairs_property)
                expected = []
                for name, into in wanted.items():
                    expected += [display.intern_atom(name), Xlib.X.NONE if name == "text/html" else into]
                answered = window.get_full_property(pairs_property, Xlib.X.AnyPropertyType).value
                self.assertEqual(list(answered), expected)
                for name in ("UTF8_STRING", "STRING"):
                    self.assertEqual(window.get_full_property(wanted[name], Xlib.X.AnyPropertyType).value, b"#123456")
                self.assertIsNone(app.process.poll(), app.output())


class CutConnectionTest(unittest.TestCase):
    """Another client kills one of the program's two connections to the X
    server (KillClient), its own or Qt's: the program ends in order with
    status 0 and one line, gives the key back, and `pipetto --copy` reports
    no copy."""

    def test_either_connection_cut_ends_the_program_in_order(self):
        cases = {
            # The clipboard owner's window is the program's own connection's.
            "its own connection": lambda hostile, app: hostile.clipboard_owner().id,
            "Qt's connection": lambda hostile, app: app.window,
        }
        for case, window_of in cases.items():
            with self.subTest(case), SessionBus() as bus, XServer(640, 480) as x:
                hostile = HostileClient(x)
                try:
                    x.set_root_solid("#123456")
                    x.move_pointer(*ROOT_SPOT)
                    with Pipetto(x, env=bus.env) as app:
                        wait_for_copy(x, "#123456")
                        before = len(app.output())
                        hostile.kill_client(window_of(hostile, app))
                        copy = subprocess.run([pipetto_exe(), "--copy"], env={**x.env, **bus.env},
                                              capture_output=True, text=True, timeout=TOOL_TIMEOUT)
                        self.assertNotEqual(copy.returncode, 0, copy)
                        try:
                            status = app.wait_exit()
                        except subprocess.TimeoutExpired:
                            self.fail(f"still running with a cut connection: {app.output()!r}")
                        output = app.output()[before:]
                        self.assertEqual(status, 0, output)
                        lines = output.splitlines()
                        self.assertEqual(len(lines), 1, output)
                        self.assertTrue(lines[0].startswith("pipetto: lost the connection to the X display"), lines)
                    # The key came back with the connection: a new instance holds it.
                    x.set_root_solid("#ABCDEF")
                    with Pipetto(x, env=bus.env):
                        wait_for_copy(x, "#ABCDEF")
                finally:
                    hostile.close()


class SignalWhileStartingTest(unittest.TestCase):
    """A termination signal that comes while the program is starting ends it
    in order, as later ones do: status 0, not the signal."""

    def test_signal_once_the_program_talks_to_the_display(self):
        # The program's first connection is its own, the second Qt's: the
        # moments between them and the window are its start-up.
        for number in TERMINATION_SIGNALS:
            for connections in (1, 2):
                name = signal.Signals(number).name
                with self.subTest(signal=name, connections=connections), XServer(640, 480) as x:
                    hostile = HostileClient(x)
                    try:
                        process = x.spawn([pipetto_exe()], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                        wait_until(lambda: process.poll() is not None
                                   or hostile.connections_of(process.pid) >= connections,
                                   interval=0.001, message=f"the program's connection {connections}")
                        self.assertIsNone(process.poll(), "ended before it was signalled")
                        process.send_signal(number)
                        try:
                            status = process.wait(WAIT_TIMEOUT)
                        except subprocess.TimeoutExpired:
                            self.fail(f"still running after {name}")
                        errors = process.stderr.read().decode(errors="replace")
                        process.stderr.close()
                        self.assertEqual(status, 0, f"ended by {name} (status {status}): {errors}")
                    finally:
                        hostile.close()


    def test_a_stream_of_signals_ends_it_in_order(self):
        # Signals keep coming while the program ends, up to its last moment.
        with XServer(640, 480) as x:
            hostile = HostileClient(x)
            try:
                process = x.spawn([pipetto_exe()], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                wait_until(lambda: hostile.connections_of(process.pid) > 0, interval=0.001,
                           message="the program connecting to the display")
                deadline = time.monotonic() + WAIT_TIMEOUT
                while process.poll() is None and time.monotonic() < deadline:
                    process.send_signal(signal.SIGTERM)
                    time.sleep(0.001)
                errors = process.stderr.read().decode(errors="replace")
                process.stderr.close()
                self.assertEqual(process.wait(WAIT_TIMEOUT), 0, errors)
            finally:
                hostile.close()


class StaleWaylandVariablesTest(unittest.TestCase):
    """On an X session, variables left over from a Wayland session name a
    compositor that does not answer: the program reads through X11, and says
    so in one line."""

    def test_reads_through_x11_and_says_so(self):
        with (tempfile.TemporaryDirectory(prefix="pipetto-runtime-") as runtime,
              socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as silent):
            # A compositor that crashed leaves its socket behind, with no one listening.
            stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            stale.bind(str(Path(runtime, "wayland-1")))
            stale.close()
            # One that takes connections and never says a word.
            silent.bind(str(Path(runtime, "wayland-2")))
            silent.listen(16)
            cases = {
                "WAYLAND_DISPLAY names no socket": {"WAYLAND_DISPLAY": "wayland-0"},
                "WAYLAND_DISPLAY names a dead socket": {"WAYLAND_DISPLAY": "wayland-1"},
                "WAYLAND_DISPLAY names a dead socket by its path": {"WAYLAND_DISPLAY": str(Path(runtime, "wayland-1"))},
                "WAYLAND_DISPLAY names a socket that never answers": {"WAYLAND_DISPLAY": "wayland-2"},
                "XDG_SESSION_TYPE is wayland": {"XDG_SESSION_TYPE": "wayland"},
            }
            for case, variables in cases.items():
                env = {"XDG_RUNTIME_DIR": runtime, **variables}
                with self.subTest(case), XServer(640, 480) as x, Pipetto(x, env=env) as app:
                    x.set_root_solid("#123456")
                    x.move_pointer(*ROOT_SPOT)
                    wait_for_copy(x, "#123456")
                    said = [line for line in app.output().splitlines() if "Wayland" in line]
                    self.assertEqual(len(said), 1, app.output())
                    self.assertIn("through X11", said[0])
                    self.assertTrue(said[0].startswith("pipetto: "), said)


if __name__ == "__main__":
    unittest.main()
