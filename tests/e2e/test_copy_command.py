"""`pipetto --copy` asks the running program to copy, as Ctrl+A does; the
program's other arguments."""

import subprocess
import unittest

import dbus

from harness import TOOL_TIMEOUT, Pipetto, XServer, parse_color, pipetto_exe, wait_for, wait_until
from session_bus import SessionBus
from test_hotkey import ROOT_SPOT, copied_text, radio_centre

SERVICE_NAME = "example.pipetto.Pipetto"
# The swatch pnColor: client (24, 64), 177 x 81.
SWATCH_CENTRE = (24 + 177 // 2, 64 + 81 // 2)


def run_pipetto(args, env):
    """Runs the program to its end; a program that does not end fails the test."""
    return subprocess.run([pipetto_exe(), *args], env=env, capture_output=True, timeout=TOOL_TIMEOUT, text=True)


class CopyCommandTest(unittest.TestCase):
    def assertFailsInOneLine(self, result, *words):
        self.assertEqual(result.returncode, 1, result)
        self.assertEqual(result.stdout, "")
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertTrue(result.stderr.startswith("pipetto: "), result.stderr)
        for word in words:
            self.assertIn(word, result.stderr)

    def test_copies_the_current_notation_text(self):
        with SessionBus() as bus, XServer() as x, Pipetto(x, env=bus.env) as app:
            env = {**x.env, **bus.env}
            x.set_root_solid("#123456")
            for notation, want in (("HTML", "#123456"), ("Dezimal RGB", "Rot: 18 / Grün: 52 / Blau: 86")):
                with self.subTest(notation=notation):
                    app.click_client(*radio_centre(notation))
                    x.move_pointer(*ROOT_SPOT)
                    x.set_clipboard("vorher")

                    def copied():
                        result = run_pipetto(["--copy"], env)
                        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
                        return x.clipboard() == want

                    wait_until(copied, message=f"--copy putting {want!r} on the clipboard")

    def test_no_copy_is_lost_to_a_program_that_took_the_clipboard_just_before(self):
        with SessionBus() as bus, XServer() as x, Pipetto(x, env=bus.env):
            env = {**x.env, **bus.env}
            x.set_root_solid("#123456")
            x.move_pointer(*ROOT_SPOT)
            # A Ctrl+A first: the copy must claim the clipboard with a time of
            # its own, not that of an earlier key press, or it loses to every
            # program that took the clipboard since.
            wait_until(lambda: copied_text(x) == "#123456", message="Ctrl+A copying")
            lost = []
            for attempt in range(20):
                x.set_clipboard(f"other {attempt}")
                if run_pipetto(["--copy"], env).returncode != 0 or x.clipboard() != "#123456":
                    lost.append(attempt)
            self.assertEqual(lost, [])

    def test_without_a_running_program_fails_in_one_line(self):
        with SessionBus() as bus, XServer() as x:
            cases = {
                "bus without the program": ({**x.env, **bus.env}, "no running Pipetto"),
                "no session bus": ({**x.env, "DBUS_SESSION_BUS_ADDRESS": f"unix:path={x.scratch_dir}/no-bus"},
                                   "no session D-Bus"),
            }
            for case, (env, reason) in cases.items():
                with self.subTest(case):
                    self.assertFailsInOneLine(run_pipetto(["--copy"], env), reason)

    def test_unknown_arguments_fail_in_one_line(self):
        # With a display and a bus at hand, so that a program that started
        # anyway would show a window and not end.
        with SessionBus() as bus, XServer() as x:
            env = {**x.env, **bus.env}
            for args, named in ((["--bogus"], "--bogus"), (["--COPY"], "--COPY"), (["--copy", "now"], "now"),
                                (["-platform", "offscreen"], "-platform"), (["-session"], "-session"),
                                (["a", "b", "c"], "a")):
                with self.subTest(args=args):
                    self.assertFailsInOneLine(run_pipetto(args, env), f'"{named}"', "usage: pipetto")

    def test_reports_no_copy_when_nothing_was_copied(self):
        # Screen 1 is a palette screen, whose pixels carry no colour to read.
        with SessionBus() as bus, XServer(640, 480, extra_screens=("320x240x8",)) as x, \
                Pipetto(x, env=bus.env) as app:
            env = {**x.env, **bus.env}
            x.set_root_solid("#123456")
            x.move_pointer(*ROOT_SPOT)
            wait_for(lambda: app.client_pixel(*SWATCH_CENTRE), parse_color("#123456"), message="the swatch")
            x.move_pointer_to_screen(1, 10, 10)
            # "Farbe: nicht lesbar" shows a black swatch.
            wait_for(lambda: app.client_pixel(*SWATCH_CENTRE), (0, 0, 0), message="the unreadable colour's swatch")
            x.set_clipboard("vorher")
            self.assertFailsInOneLine(run_pipetto(["--copy"], env), "nothing was copied", "cannot be read")
            self.assertEqual(x.clipboard(), "vorher")

    def test_takes_the_name_when_its_holder_lets_it_go(self):
        """Whoever holds the name when the program starts, it answers
        "pipetto --copy" once the holder lets the name go."""

        def foreign_holder(bus, x):
            connection = dbus.bus.BusConnection(bus.address)
            self.assertEqual(connection.request_name(SERVICE_NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE),
                             dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER)
            return connection.close

        def pipetto_holder(bus, x):
            first = Pipetto(x, env=bus.env)
            first.start()
            wait_until(lambda: bus.owner_pid(SERVICE_NAME) == first.pid, message="the first owning the name")
            return first.stop

        for holder, hold in (("another program", foreign_holder), ("another Pipetto", pipetto_holder)):
            with self.subTest(holder=holder), SessionBus() as bus, XServer() as x:
                env = {**x.env, **bus.env}
                let_go = hold(bus, x)
                with Pipetto(x, env=bus.env) as app:
                    wait_until(lambda: "already answers" in app.output(), message="the notice of the name's holder")
                    own_lines = [line for line in app.output().splitlines() if line.startswith("pipetto:")]
                    self.assertEqual(len(own_lines), 1, app.output())
                    let_go()
                    wait_until(lambda: bus.owner_pid(SERVICE_NAME) == app.pid, message="the program taking the name")
                    x.set_root_solid("#123456")
                    x.move_pointer(*ROOT_SPOT)
                    x.set_clipboard("vorher")
                    wait_until(lambda: run_pipetto(["--copy"], env).returncode == 0 and x.clipboard() == "#123456",
                               message="--copy reaching the program")

    def test_second_instance_leaves_the_bus_name_to_the_first(self):
        with SessionBus() as bus, XServer() as x, Pipetto(x, env=bus.env) as first:
            env = {**x.env, **bus.env}
            x.set_root_solid("#123456")
            first.click_client(*radio_centre("Hex"))
            x.move_pointer(*ROOT_SPOT)
            wait_until(lambda: bus.owner_pid(SERVICE_NAME) == first.pid, message="the first owning the name")
            with Pipetto(x, env=bus.env) as second:
                wait_until(lambda: "already answers" in second.output(), message="the second's notice")
                own_lines = [line for line in second.output().splitlines() if line.startswith("pipetto:")]
                self.assertEqual(len(own_lines), 1, second.output())
                self.assertEqual(bus.owner_pid(SERVICE_NAME), first.pid)
                # The second shows HTML, the first Hex: the text tells who copied.
                x.set_clipboard("vorher")
                wait_until(lambda: run_pipetto(["--copy"], env).returncode == 0 and x.clipboard() == "123456",
                           message="the first copying its Hex text")

    def test_reaches_the_program_again_after_the_bus_restarts(self):
        """The user's session bus restarted under the running program, at the
        same address: the program says so, owns the name on the new bus, and
        "pipetto --copy" there copies."""

        def at_once(bus, app):
            bus.start()

        def after_the_program_noticed(bus, app):
            wait_until(lambda: "lost the session D-Bus" in app.output(), message="the notice of the lost bus")
            bus.start()

        for case, restart in (("at once", at_once), ("after the program noticed", after_the_program_noticed)):
            with self.subTest(case), SessionBus() as bus, XServer() as x, Pipetto(x, env=bus.env) as app:
                env = {**x.env, **bus.env}
                x.set_root_solid("#123456")
                x.move_pointer(*ROOT_SPOT)
                wait_for(lambda: app.client_pixel(*SWATCH_CENTRE), parse_color("#123456"), message="the swatch")
                wait_until(lambda: bus.owner_pid(SERVICE_NAME) == app.pid, message="the program owning the name")
                bus.stop()
                restart(bus, app)
                wait_until(lambda: bus.owner_pid(SERVICE_NAME) == app.pid, message="the name owned on the new bus")
                x.set_clipboard("vorher")
                result = run_pipetto(["--copy"], env)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertEqual(x.clipboard(), "#123456")
                said = [line for line in app.output().splitlines() if "session D-Bus" in line]
                self.assertEqual(len(said), 2, app.output())
                self.assertTrue(said[0].startswith("pipetto: lost the session D-Bus"), said)
                self.assertTrue(said[1].startswith("pipetto: the session D-Bus is back"), said)
                self.assertIsNone(app.process.poll(), app.output())


if __name__ == "__main__":
    unittest.main()
