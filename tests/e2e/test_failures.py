"""Failure paths of the running program, each with a clear outcome: the X
server going away, another client taking the clipboard or the hot key."""

import socket
import struct
import subprocess
import unittest

from harness import TOOL_TIMEOUT, Pipetto, XServer, parse_color, wait_for, wait_until

ROOT_SPOT = (20, 20)
# The swatch pnColor: client (24, 64), 177 x 81.
SWATCH_CENTRE = (24 + 177 // 2, 64 + 81 // 2)
# "Beenden": client (312, 312), 73 x 25.
QUIT_BUTTON_CENTRE = (312 + 73 // 2, 312 + 25 // 2)
# Label6 in "Hotkey für Clipboard:": client (240, 272), 107 x 13.
HOTKEY_LABEL = (232 + 8, 240 + 32, 107, 13)
# Radio box "Hex" in "Farbformat:".
HEX_RADIO_CENTRE = (232 + 8 + 60, 16 + 144 + 12)


def copied_text(x):
    x.key("ctrl+a")
    return x.clipboard()


def wait_for_copy(x, text):
    """Presses Ctrl+A until the clipboard holds `text`."""
    wait_until(lambda: copied_text(x) == text, message=f"Ctrl+A copying {text!r}")


def hotkey_label_pixels(app):
    left, top = app.client_to_screen(HOTKEY_LABEL[0], HOTKEY_LABEL[1])
    box = (left, top, left + HOTKEY_LABEL[2], top + HOTKEY_LABEL[3])
    return app.server.screenshot().crop(box).tobytes()


class KillableXServer(XServer):
    def kill_server(self):
        """Ends the X server at once, as a crash or a closed session would."""
        self._server.kill()
        self._server.wait(TOOL_TIMEOUT)


class ForeignKeyGrab:
    """Another X client holding Ctrl+<key> on the root window, speaking the
    core protocol over the display's socket; the grab lasts while it is open."""

    CONTROL_MASK = 4

    def __init__(self, server, keysym_name):
        self.server = server
        self.keysym_name = keysym_name
        self.connection = None

    def __enter__(self):
        keycode = self._keycode()
        number = self.server.display.lstrip(":")
        self.connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.connection.settimeout(TOOL_TIMEOUT)
        self.connection.connect(f"/tmp/.X11-unix/X{number}")
        self.connection.sendall(struct.pack("<BxHHHHxx", ord("l"), 11, 0, 0, 0))
        head = self._receive(8)
        if head[0] != 1:
            raise RuntimeError("X server refused the connection")
        setup = self._receive(4 * struct.unpack_from("<H", head, 6)[0])
        vendor_length, _, _, format_count = struct.unpack_from("<HHBB", setup, 16)
        root = struct.unpack_from("<I", setup, 32 + (vendor_length + 3) // 4 * 4 + 8 * format_count)[0]
        # GrabKey, asynchronous; then GetInputFocus so that a refused grab's
        # error arrives before its reply.
        self.connection.sendall(
            struct.pack("<BBHIHBBBxxx", 33, 0, 4, root, self.CONTROL_MASK, keycode, 1, 1) + struct.pack("<BxH", 43, 1)
        )
        answer = self._receive(32)
        if answer[0] == 0:
            raise RuntimeError(f"X server refused the key grab (error {answer[1]})")
        return self

    def __exit__(self, *exc):
        self.connection.close()

    def _keycode(self):
        for line in self.server.run("xmodmap", "-pke").decode().splitlines():
            name, _, keysyms = line.partition("=")
            if self.keysym_name in keysyms.split():
                return int(name.split()[1])
        raise RuntimeError(f"no keycode yields {self.keysym_name}")

    def _receive(self, size):
        data = b""
        while len(data) < size:
            chunk = self.connection.recv(size - len(data))
            if not chunk:
                raise RuntimeError("X server closed the connection")
            data += chunk
        return data


class XServerGoneTest(unittest.TestCase):
    # A logout takes the X server with it: an ordinary ending, status 0, and
    # one line of the program's own (not Qt's line and status 1).
    def test_program_ends_promptly_with_status_0_and_one_line_of_its_own(self):
        with KillableXServer(1280, 800, 24) as x, Pipetto(x) as app:
            x.set_root_solid("#123456")
            x.move_pointer(*ROOT_SPOT)
            # Past start-up, with the magnifier loop running.
            wait_for_copy(x, "#123456")
            # Start-up may warn about the environment (XDG_RUNTIME_DIR); only what follows counts.
            before = len(app.output())
            x.kill_server()
            try:
                status = app.wait_exit(timeout=5)
            except subprocess.TimeoutExpired:
                self.fail(f"still running 5 s after the X server went away: {app.output()!r}")
            output = app.output()[before:]
            # A negative status would be the signal that ended it (an abort, a crash).
            self.assertEqual(status, 0, output)
            lines = [line for line in output.splitlines() if line.strip()]
            self.assertEqual(len(lines), 1, output)
            self.assertTrue(lines[0].startswith(f'pipetto: lost the connection to the X display "{x.display}"'), lines)


class ClipboardTakenTest(unittest.TestCase):
    def test_ctrl_a_takes_the_clipboard_back_from_another_client(self):
        with XServer(1280, 800, 24) as x, Pipetto(x) as app:
            x.set_root_solid("#123456")
            x.move_pointer(*ROOT_SPOT)
            wait_for_copy(x, "#123456")
            for case in ("owner still running", "owner gone", "owner still running again"):
                with self.subTest(case):
                    owner = x.spawn(
                        ["xclip", "-i", "-quiet", "-selection", "clipboard"],
                        stdin=subprocess.PIPE,
                        stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL,
                    )
                    owner.stdin.write(case.encode())
                    owner.stdin.close()
                    wait_for(x.clipboard, case, message="the other client's text")
                    if case == "owner gone":
                        owner.terminate()
                        owner.wait(TOOL_TIMEOUT)
                        wait_for(x.clipboard, None, message="the clipboard without an owner")
                    x.set_root_solid("#ABCDEF")
                    wait_for_copy(x, "#ABCDEF")
                    x.set_root_solid("#123456")
                    wait_for_copy(x, "#123456")
                    owner.terminate()
                    owner.wait(TOOL_TIMEOUT)
            self.assertIsNone(app.process.poll(), app.output())


class HotkeyTakenTest(unittest.TestCase):
    def test_program_runs_without_the_key_and_leaves_it_to_its_holder(self):
        with XServer(1280, 800, 24) as x:
            x.set_root_solid("#123456")
            x.move_pointer(*ROOT_SPOT)
            with Pipetto(x) as free:
                wait_for_copy(x, "#123456")
                free_label = hotkey_label_pixels(free)
            with ForeignKeyGrab(x, "a"), Pipetto(x) as app:
                x.move_pointer(*ROOT_SPOT)
                wait_for(lambda: app.client_pixel(*SWATCH_CENTRE), parse_color("#123456"), message="the swatch")
                self.assertNotEqual(hotkey_label_pixels(app), free_label)
                app.click_client(*HEX_RADIO_CENTRE)
                x.move_pointer(*ROOT_SPOT)
                x.set_clipboard("unchanged")
                for _ in range(5):
                    x.key("ctrl+a")
                # A new reading after the presses: the program has had its chance to copy.
                x.set_root_solid("#FEDCBA")
                wait_for(lambda: app.client_pixel(*SWATCH_CENTRE), parse_color("#FEDCBA"), message="the swatch")
                self.assertEqual(x.clipboard(), "unchanged")
                app.click_client(*QUIT_BUTTON_CENTRE)
                self.assertEqual(app.wait_exit(), 0, app.output())


if __name__ == "__main__":
    unittest.main()
