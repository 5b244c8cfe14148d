"""The program on a headless GNOME Wayland session (wayland_session.py): its
window on Xwayland, the screen and pointer through the ScreenCast portal, over
a native Wayland window whose every pixel tells its own position."""

import os
import stat
import subprocess
import unittest
import uuid
from pathlib import Path

from PIL import ImageChops

from harness import TOOL_TIMEOUT, Pipetto, WAIT_TIMEOUT, _visible_windows, pipetto_exe, wait_for, wait_until
from test_magnifier import PAINT_BOX, expected_magnifier
from test_startup import QUIT_BUTTON_CENTRE, SWATCH_CENTRE
from wayland_session import WaylandSession
from wayland_window import pattern_colour

# The portal starts on demand and the first frames need the compositor's software renderer.
PORTAL_TIMEOUT = 3 * WAIT_TIMEOUT
# The portal may start its GNOME backend afresh to show the dialog: a GTK
# program, slow to come up on a busy machine.
DIALOG_TIMEOUT = 3 * PORTAL_TIMEOUT
# Spots clear of the picker window (centred), each with room for the magnifier's
# capture of 172 x 108 around it where the magnifier is checked.
POINTS = [(300, 200), (20, 20), (1000, 700), (0, 0), (1279, 799)]
MAGNIFIER_POINT = (200, 200)
CONTROL_L, KEY_A = 0xFFE3, 0x61  # X keysyms


class PatternScreen:
    """The screen as the pattern window paints it, for expected_magnifier."""

    @staticmethod
    def getpixel(point):
        return pattern_colour(*point)


class WhiteScreen:
    """What the magnifier shows of its own area: nothing."""

    @staticmethod
    def getpixel(point):
        return (255, 255, 255)


def token_file(session):
    return session.home / ".local" / "state" / "pipetto" / "screencast-token"


def grant_screencast(session):
    """Gives the program a stored grant, as after a person allowed it once."""
    path = token_file(session)
    path.parent.mkdir(parents=True, mode=0o700)
    path.write_text(session.seed_screencast_permission())
    path.chmod(0o600)
    return path


def client_pixel(session, app, x, y):
    """A pixel of the picker's client area, from the window's own contents."""
    left, top = app.frame.client_origin()
    return session.window_image(app.window).getpixel((left + x, top + y))


def wait_for_swatch(session, app, colour, timeout=WAIT_TIMEOUT):
    wait_for(lambda: client_pixel(session, app, *SWATCH_CENTRE), colour, timeout=timeout, message="the swatch")


def reading(session, app):
    """A condition that holds once the program reads the screen. The portal
    starts on demand and tells where the pointer is only once it moves after
    that, so each check moves the pointer, back and forth as a person's would."""
    spots = [(150, 150), (151, 150)]
    step = []

    def reads():
        spot = spots[len(step) % 2]
        step.append(spot)
        session.move_pointer(*spot)
        return client_pixel(session, app, *SWATCH_CENTRE) in (pattern_colour(*spots[0]), pattern_colour(*spots[1]))

    return reads


def wait_for_capture(session, app):
    """Waits until the program reads the screen."""
    try:
        wait_until(reading(session, app), timeout=PORTAL_TIMEOUT, interval=0.2, message="the first reading")
    except TimeoutError as error:
        save_picture(session, session.screen_image(), "wayland-no-reading.png")
        raise TimeoutError(f"{error}; the picker at {app.geometry()}; the program said:\n{app.output()}") from None


def save_picture(session, image, name):
    output = Path(os.environ.get("PIPETTO_E2E_OUTPUT", session.scratch_dir))
    output.mkdir(parents=True, exist_ok=True)
    image.save(output / name)


class PermissionDialog:
    """GNOME's screen-sharing dialog as a person meets it: seen on a picture
    of the screen, its words read (tesseract), used with the pointer. Found
    by what it is on every release: a light window with a Cancel and a Share
    button, "Screen" and "Share" in its title, the choice to remember it,
    and an entry for each monitor, named after mutter's virtual monitors'
    vendor."""

    WORDS = ["Cancel", "Screen", "Remember"]
    MONITOR = "MetaVendor"

    def __init__(self, session):
        self.session = session
        self.image = None

    def words(self):
        """The dialog's words on the screen now, each with its centre; [] when
        no dialog shows. The dialog is what is light grey or white there: the
        pattern window has no such pixel."""
        self.image = self.session.screen_image()
        red, green, blue = self.image.split()
        darkest = ImageChops.darker(ImageChops.darker(red, green), blue)
        box = darkest.point(lambda value: 255 if value >= 0xE0 else 0).getbbox()
        if not box:
            return []
        scale = 3  # tesseract reads the dialog's small print when enlarged
        # The darkest channel: white on the accent colour (a default button)
        # stands out as much as dark text on the light dialog.
        crop = darkest.crop(box)
        crop = crop.resize((crop.width * scale, crop.height * scale))
        path = self.session.scratch_dir / "dialog.png"
        crop.save(path)
        found = []
        for row in self.session.run("tesseract", str(path), "stdout", "tsv").decode().splitlines()[1:]:
            cells = row.split("\t")
            if len(cells) == 12 and cells[11].strip() and float(cells[10]) > 50:
                left, top, width, height = (int(cell) for cell in cells[6:10])
                found.append((cells[11].strip(), box[0] + (left + width // 2) // scale,
                              box[1] + (top + height // 2) // scale))
        return found

    def wait_shown(self, app):
        """Waits until the whole dialog can be read (a picker on top would
        hide some of it), every monitor's entry too; returns its words. A
        timeout names the words read and what `app` said meanwhile."""
        found = []

        def whole():
            found[:] = self.words()
            texts = [text for text, _, _ in found]
            return found if all(word in texts for word in self.WORDS) and texts.count("Share") >= 2 and \
                texts.count(self.MONITOR) >= len(self.session.monitors) else None

        try:
            shown = wait_until(whole, timeout=DIALOG_TIMEOUT, interval=0.5, message="the whole dialog readable")
        except TimeoutError as error:
            if self.image is not None:
                save_picture(self.session, self.image, "wayland-permission-dialog-unreadable.png")
            raise TimeoutError(f"{error}; words read: {[text for text, _, _ in found]}; "
                               f"the program said:\n{app.output()}") from None
        save_picture(self.session, self.image, "wayland-permission-dialog.png")
        return shown

    def allow(self, app):
        """Chooses every monitor and shares them, as a person would with the
        mouse. A click on an entry takes it or gives it back; the Share
        button, enabled while any is chosen, tells where the choice stands."""
        found = self.wait_shown(app)
        entries = [(x, y) for text, x, y in found if text == self.MONITOR]
        # The button is the rightmost "Share" (the title has the word too).
        _, share_x, share_y = max((word for word in found if word[0] == "Share"), key=lambda word: word[1])

        def settled():
            # The dialog redraws after a click: two pictures in a row agree.
            first = self.session.screen_image()
            second = self.session.screen_image()
            return second if ImageChops.difference(first, second).getbbox() is None else None

        def share_enabled():
            # The default button takes the accent colour once it can be pressed.
            image = wait_until(settled, timeout=PORTAL_TIMEOUT, message="the dialog settled")
            return any(max(pixel) - min(pixel) > 120
                       for pixel in (image.getpixel((share_x + dx, share_y + dy))
                                     for dx in range(-30, 31, 3) for dy in range(-10, 11, 3)))

        def toggle(entry):
            self.session.click(*entry)
            return share_enabled()

        # The dialog takes its first click for the focus: on its title, not a choice.
        self.session.click(*next((x, y) for text, x, y in found if text == "Screen"))
        if share_enabled():
            # Some are chosen already (GNOME 48 chooses the first monitor).
            # The one whose click disables Share was the only one chosen.
            for entry in entries:
                if not toggle(entry):
                    break
                toggle(entry)
            else:
                if len(entries) > 2:
                    raise RuntimeError("cannot tell which of more than two chosen monitors are chosen")
                entries = []  # two chosen, none alone: both
        # Nothing chosen now: each click chooses one.
        for entry in entries:
            toggle(entry)
        if not share_enabled():
            save_picture(self.session, self.session.screen_image(), "wayland-permission-dialog-unchosen.png")
            raise TimeoutError("choosing the monitors did not enable the Share button")
        self.session.click(share_x, share_y)
        wait_until(lambda: not self.shown(), timeout=PORTAL_TIMEOUT, interval=0.5, message="the dialog gone")

    def shown(self):
        texts = [text for text, _, _ in self.words()]
        return "Cancel" in texts and "Share" in texts


def assert_magnifier_shows(test, session, app, point, screenshot):
    """Waits until the magnifier shows the pattern around `point` at 200 %,
    pixel for pixel, and saves the window as `screenshot`."""
    want = expected_magnifier(PatternScreen, point, 2)
    left, top = app.frame.client_origin()

    def mismatches():
        image = session.window_image(app.window)
        return [(xy, colour) for xy, colour in want.items()
                if image.getpixel((left + PAINT_BOX[0] + xy[0], top + PAINT_BOX[1] + xy[1])) != colour]

    try:
        wait_until(lambda: not mismatches(), timeout=PORTAL_TIMEOUT, message="the magnifier's picture")
    except TimeoutError:
        wrong = mismatches()
        test.fail(f"{len(wrong)} magnifier pixels differ, first: {wrong[:5]}")
    output = Path(os.environ.get("PIPETTO_E2E_OUTPUT", session.scratch_dir))
    output.mkdir(parents=True, exist_ok=True)
    session.window_image(app.window).save(output / screenshot)


def capture_notices(app):
    """The program's lines about reading the screen."""
    return [line for line in app.output().splitlines() if line.endswith("; colours cannot be read")]


def assert_readout_follows_the_pointer_and_ends_quietly(test, session, app):
    for point in POINTS:
        with test.subTest(point=point):
            session.move_pointer(*point)
            wait_for_swatch(session, app, pattern_colour(*point))
    # "Beenden" ends the capture with the program, quietly.
    session.click(*app.client_to_screen(*QUIT_BUTTON_CENTRE))
    test.assertEqual(app.wait_exit(), 0)
    # Nothing but the program's own notices (no warnings from the shutdown).
    test.assertEqual(capture_notices(app), [])
    test.assertTrue(all(line.startswith("pipetto: ") for line in app.output().splitlines()), app.output())


class WaylandReadoutTest(unittest.TestCase):
    def setUp(self):
        self.session = WaylandSession()
        self.addCleanup(self.session.close)
        self.session.start()
        self.token = grant_screencast(self.session)
        self.session.show_pattern_window()

    def start_program(self):
        app = Pipetto(self.session)
        self.addCleanup(app.stop)
        app.start()
        wait_for_capture(self.session, app)
        return app

    def test_readout_shows_the_pixel_under_the_pointer(self):
        assert_readout_follows_the_pointer_and_ends_quietly(self, self.session, self.start_program())

    def test_ctrl_a_copies_while_an_x11_window_has_the_focus(self):
        app = self.start_program()
        # Without a global shortcut (no such portal on GNOME 43, no shell to
        # grab the key here) the X11 grab serves while the focus is on an X11
        # window, here the program's own.
        self.session.click(*app.client_to_screen(*SWATCH_CENTRE))
        for point in POINTS[:2]:
            with self.subTest(point=point):
                self.session.move_pointer(*point)
                wait_for_swatch(self.session, app, pattern_colour(*point))
                self.session.set_clipboard("vorher")
                want = "#%02X%02X%02X" % pattern_colour(*point)

                def copied():
                    self.session.key(CONTROL_L, KEY_A)
                    return self.session.clipboard() == want

                wait_until(copied, message=f"Ctrl+A copying {want}")

    def test_copy_command_copies_over_a_wayland_window(self):
        app = self.start_program()
        # The focus on the native window, where the X11 grab sees no key: a
        # desktop shortcut running "pipetto --copy" copies all the same.
        self.session.click(*POINTS[0])
        for point in POINTS[:2]:
            with self.subTest(point=point):
                self.session.move_pointer(*point)
                wait_for_swatch(self.session, app, pattern_colour(*point))
                self.session.set_clipboard("vorher")
                want = "#%02X%02X%02X" % pattern_colour(*point)
                result = subprocess.run([pipetto_exe(), "--copy"], env=self.session.env, capture_output=True,
                                        text=True, timeout=TOOL_TIMEOUT)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                wait_until(lambda: self.session.clipboard() == want, message=f"--copy copying {want}")
        # No global shortcut here (GNOME 43 has no such portal; GNOME 48's
        # needs the shell to grab the key): the program says so once.
        notices = [line for line in app.output().splitlines()
                   if "Ctrl+A works only while an X11 window has the focus" in line]
        self.assertEqual(len(notices), 1, app.output())

    def test_magnifier_shows_the_area_around_the_pointer(self):
        app = self.start_program()
        self.session.move_pointer(*MAGNIFIER_POINT)
        assert_magnifier_shows(self, self.session, app, MAGNIFIER_POINT, "wayland-magnifier.png")

    def test_hidden_pointer_keeps_the_reading(self):
        app = self.start_program()
        self.session.move_pointer(*POINTS[0])
        wait_for_swatch(self.session, app, pattern_colour(*POINTS[0]))
        # A video player hides the pointer: it is still where it was.
        self.session.hide_pointer()
        for _ in range(10):
            self.assertEqual(client_pixel(self.session, app, *SWATCH_CENTRE), pattern_colour(*POINTS[0]))
        self.assertEqual(capture_notices(app), [])

    def test_permission_is_kept_private_and_used_again(self):
        written = self.token.stat().st_mtime_ns
        app = self.start_program()
        self.session.move_pointer(*POINTS[0])
        wait_for_swatch(self.session, app, pattern_colour(*POINTS[0]))
        # The portal's answer is stored again, in a private file in a private folder.
        wait_until(lambda: self.token.stat().st_mtime_ns != written, message="the token stored again")
        self.assertEqual(stat.S_IMODE(self.token.stat().st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(self.token.parent.stat().st_mode), 0o700)
        self.assertEqual(sorted(p.name for p in self.token.parent.iterdir()), ["screencast-token"])
        app.stop()

        # A second start asks nothing and reads at once with the stored token.
        again = self.start_program()
        self.session.move_pointer(*POINTS[1])
        wait_for_swatch(self.session, again, pattern_colour(*POINTS[1]))


class WaylandFirstStartTest(unittest.TestCase):
    """No token, no grant: the desktop asks, and a person answers with the mouse."""

    def setUp(self):
        self.session = WaylandSession()
        self.addCleanup(self.session.close)
        self.session.start()
        self.session.show_pattern_window()
        self.dialog = PermissionDialog(self.session)

    def start_through_the_dialog(self):
        """Starts the program, answers the dialog and waits for a reading."""
        app = Pipetto(self.session)
        self.addCleanup(app.stop)
        app.start(find_window=False)
        self.dialog.wait_shown(app)
        # The picker stays on top of everything, but not of the dialog it waits for.
        self.assertEqual(_visible_windows(self.session, app.pid), [])
        self.dialog.allow(app)
        app.window = app.find_window().window
        # Back where it was going when it made way: centred on the monitor.
        _, _, width, height = app.geometry()
        centre = ((self.session.width - width) // 2, (self.session.height - height) // 2)
        wait_for(lambda: app.geometry()[:2], centre, message="the picker back in its place")
        wait_for_capture(self.session, app)
        return app

    def test_first_start_asks_above_the_picker_and_keeps_the_grant(self):
        app = self.start_through_the_dialog()
        self.session.move_pointer(*POINTS[0])
        wait_for_swatch(self.session, app, pattern_colour(*POINTS[0]))
        path = token_file(self.session)
        self.assertEqual(stat.S_IMODE(path.stat().st_mode), 0o600)
        app.stop()

        # The grant is used again: no dialog, readings at once.
        again = Pipetto(self.session)
        self.addCleanup(again.stop)
        again.start()
        wait_for_capture(self.session, again)
        self.session.move_pointer(*POINTS[2])
        wait_for_swatch(self.session, again, pattern_colour(*POINTS[2]))
        self.assertFalse(self.dialog.shown())
        self.assertEqual(capture_notices(again), [])

    def test_damaged_or_unknown_tokens_end_readable_after_at_most_one_dialog(self):
        path = token_file(self.session)
        path.parent.mkdir(parents=True, mode=0o700)
        cases = [
            # (what, the file's bytes, whether the dialog comes, the line that names the file)
            ("final newline", (self.session.seed_screencast_permission() + "\n").encode(), False, None),
            ("garbage", b"\x00\xffgarbage\n", True, f"the screen-cast permission in {path} is not used: "
                                                   "it holds no token"),
            ("refused by the portal", b"not-a-uuid", True, f"the desktop refused the screen-cast permission "
                                                           f"in {path}"),
            ("unknown to the portal", str(uuid.uuid4()).encode(), True, None),
            # Kept by a version that did not name itself to the portal: the
            # portal that knows the program by its name asks once more.
            ("granted under no name", self.session.seed_screencast_permission(app_id="").encode(),
             self.session.portal_app_id() != "", None),
        ]
        for what, contents, asks, line in cases:
            with self.subTest(what):
                path.write_bytes(contents)
                path.chmod(0o600)
                app = Pipetto(self.session)
                app.start(find_window=not asks)
                try:
                    if asks:
                        self.dialog.allow(app)
                        app.window = app.find_window().window
                    wait_for_capture(self.session, app)
                    self.session.move_pointer(*POINTS[1])
                    wait_for_swatch(self.session, app, pattern_colour(*POINTS[1]))
                    self.assertFalse(self.dialog.shown())
                    lines = app.output().splitlines()
                    if line:
                        self.assertEqual(len([text for text in lines if line in text]), 1, app.output())
                    self.assertEqual(capture_notices(app), [])
                    # A fresh grant is stored in place of what was there.
                    self.assertRegex(path.read_text(), r"^[0-9a-f-]{36}$")
                finally:
                    app.stop()


def start_granted(test, session):
    """The program with a stored grant, reading."""
    grant_screencast(session)
    session.show_pattern_window()
    app = Pipetto(session)
    test.addCleanup(app.stop)
    app.start()
    wait_for_capture(session, app)
    return app


class WaylandGlobalShortcutTest(unittest.TestCase):
    """Ctrl+A through the desktop's GlobalShortcuts portal, which sees the
    key wherever the focus is; GNOME Shell serves it."""

    def test_ctrl_a_copies_while_a_wayland_window_has_the_focus(self):
        session = WaylandSession(shell=True, shortcut_grants={"copy": "<Control>a"})
        self.addCleanup(session.close)
        session.start()
        if not session.has_global_shortcuts():
            self.skipTest("the desktop has no GlobalShortcuts portal (GNOME 43's portal backend has none)")
        app = start_granted(self, session)
        # The focus on the native window, where the X11 grab sees no key.
        session.click(*POINTS[0])
        for point in POINTS[:2]:
            with self.subTest(point=point):
                session.move_pointer(*point)
                wait_for_swatch(session, app, pattern_colour(*point))
                session.set_clipboard("vorher")
                want = "#%02X%02X%02X" % pattern_colour(*point)

                def copied():
                    session.key(CONTROL_L, KEY_A)
                    return session.clipboard() == want

                wait_until(copied, message=f"Ctrl+A copying {want}")
        self.assertNotIn("global shortcut", app.output())
        self.assertNotIn("does not know the program", app.output())


class WaylandRecoveryTest(unittest.TestCase):
    """A capture that ends comes back by itself only where the user did not end it."""

    def setUp(self):
        self.session = WaylandSession()
        self.addCleanup(self.session.close)
        self.session.start()

    def test_capture_comes_back_after_pipewire_restarts(self):
        app = start_granted(self, self.session)
        self.session.restart_pipewire()
        wait_for_capture(self.session, app)
        self.session.move_pointer(*POINTS[2])
        wait_for_swatch(self.session, app, pattern_colour(*POINTS[2]))
        self.assertFalse(PermissionDialog(self.session).shown())
        lines = [line for line in app.output().splitlines() if line.endswith("; capturing again")]
        self.assertEqual(lines, ["pipetto: the connection to PipeWire was lost: connection error; capturing again"])
        self.assertEqual(capture_notices(app), [])

    def test_capture_ended_without_a_reason_asks_again(self):
        app = start_granted(self, self.session)
        # The cast stops, but nothing says whether the user stopped it: the user decides.
        self.assertEqual(self.session.close_portal_sessions(), 1)
        dialog = PermissionDialog(self.session)
        dialog.allow(app)
        wait_for_capture(self.session, app)
        self.session.move_pointer(*POINTS[1])
        wait_for_swatch(self.session, app, pattern_colour(*POINTS[1]))
        self.assertIn("pipetto: the screen-cast stream ended; asking for permission again", app.output())
        self.assertEqual(capture_notices(app), [])

    def test_stream_without_pictures_says_so_and_reads_once_pipewire_links_it(self):
        self.session.close()
        self.session = WaylandSession(wireplumber=False)
        self.addCleanup(self.session.close)
        self.session.start()
        grant_screencast(self.session)
        self.session.show_pattern_window()
        app = Pipetto(self.session)
        self.addCleanup(app.stop)
        app.start()
        stalled = "pipetto: the screen-cast stream has not started after 5 s (is the PipeWire session manager " \
                  "running?); trying again"
        wait_until(lambda: stalled in app.output(), timeout=PORTAL_TIMEOUT, message="the line about the stream")
        self.session.start_wireplumber()
        wait_for_capture(self.session, app)
        self.session.move_pointer(*POINTS[0])
        wait_for_swatch(self.session, app, pattern_colour(*POINTS[0]))
        self.assertEqual(app.output().count(stalled), 1, app.output())
        self.assertEqual(capture_notices(app), [])


class WaylandUserStopTest(unittest.TestCase):
    """GNOME Shell's own "stop sharing", which bare mutter does not have."""

    def test_capture_the_user_stopped_stays_stopped(self):
        session = WaylandSession(shell=True)
        self.addCleanup(session.close)
        session.start()
        app = start_granted(self, session)
        session.stop_screen_sharing()
        line = wait_until(lambda: capture_notices(app), timeout=PORTAL_TIMEOUT, message="a line on stderr")[0]
        # Which sign of the end comes first decides the words, not what follows.
        self.assertIn(line, ["pipetto: the desktop ended the screen capture; colours cannot be read",
                             "pipetto: the screen-cast stream ended; colours cannot be read"])
        session.move_pointer(*POINTS[0])
        wait_for_swatch(session, app, (0, 0, 0))
        # Casting again would start within a second (while the end is judged)
        # and the first three retries (1 + 2 + 4 s), and read within the
        # portal's bound after that: no reading for all that long means the
        # program did not cast again.
        with self.assertRaises(TimeoutError, msg="the program read the screen again"):
            wait_until(reading(session, app), timeout=1 + 1 + 2 + 4 + PORTAL_TIMEOUT, interval=0.2,
                       message="a reading again")
        self.assertFalse(PermissionDialog(session).shown())
        self.assertIsNone(app.process.poll())
        self.assertEqual(capture_notices(app), [line], app.output())
        self.assertEqual([text for text in app.output().splitlines()
                          if text.endswith(("; capturing again", "; asking for permission again"))], [])


class WaylandTwoMonitorsTest(unittest.TestCase):
    """A monitor of 1280 x 800 and one of 1024 x 768 right of it, both chosen
    in the dialog: the readout follows the pointer from one to the other."""

    SPOTS = [(300, 200), (1279, 400), (1280, 400), (1281, 10), (2000, 700), (2303, 767), (100, 700)]

    def test_readout_across_two_monitors(self):
        session = WaylandSession(more_monitors=[(1024, 768)])
        self.addCleanup(session.close)
        session.start()
        session.show_pattern_window(0)
        session.show_pattern_window(1)
        app = Pipetto(session)
        self.addCleanup(app.stop)
        app.start(find_window=False)
        dialog = PermissionDialog(session)
        self.assertEqual([text for text, _, _ in dialog.wait_shown(app)].count(PermissionDialog.MONITOR), 2)
        dialog.allow(app)
        app.window = app.find_window().window
        wait_for_capture(session, app)
        for point in self.SPOTS:
            with self.subTest(point=point):
                session.move_pointer(*point)
                wait_for_swatch(session, app, pattern_colour(*point))
        self.assertEqual(capture_notices(app), [])


class WaylandScaledTest(unittest.TestCase):
    """A monitor of 2560 x 1600 at 200 % with fractional scaling on: mutter lays
    it out in logical pixels, so Xwayland and the picker's window count 1280 x
    800, while the stream and the readout count the monitor's own pixels."""

    WIDTH, HEIGHT = 2560, 1600
    # Right of and below the logical 1280 x 800, and clear of the picker
    # (logical 441, 183 to 838, 616; on the monitor twice that).
    SPOTS = [(300, 200), (1500, 300), (2000, 1400), (2559, 1599), (700, 1500)]
    # Inside the picker's logical area but outside the place it has on the monitor.
    BESIDE = (600, 300)

    def setUp(self):
        self.session = WaylandSession(self.WIDTH, self.HEIGHT, fractional=True)
        self.addCleanup(self.session.close)
        self.session.start()
        self.session.set_scale(2.0)

    def magnifier_mismatches(self, app, point, screen=PatternScreen):
        want = expected_magnifier(screen, point, 2)
        left, top = app.frame.client_origin()
        image = self.session.window_image(app.window)
        return [(xy, colour) for xy, colour in want.items()
                if image.getpixel((left + PAINT_BOX[0] + xy[0], top + PAINT_BOX[1] + xy[1])) != colour]

    def test_physical_pixels_at_200_percent(self):
        app = start_granted(self, self.session)
        for point in self.SPOTS:
            with self.subTest(point=point):
                self.session.move_pointer(*point)
                wait_for_swatch(self.session, app, pattern_colour(*point))
        # The magnifier shows the monitor's pixels beside the picker...
        self.session.move_pointer(*self.BESIDE)
        wait_until(lambda: not self.magnifier_mismatches(app, self.BESIDE), timeout=PORTAL_TIMEOUT,
                   message="the magnifier's picture beside the picker")
        save_picture(self.session, self.session.screen_image(size=(self.WIDTH, self.HEIGHT)), "wayland-scaled.png")
        # ...and nothing over the magnifier itself, which on the monitor is
        # twice as far from the corner as Xwayland says.
        left, top = app.client_to_screen(PAINT_BOX[0] + 20, PAINT_BOX[1] + 20)
        over_itself = (2 * left, 2 * top)
        self.session.move_pointer(*over_itself)
        wait_until(lambda: not self.magnifier_mismatches(app, over_itself, WhiteScreen), timeout=PORTAL_TIMEOUT,
                   message="the magnifier empty over itself")


    def test_scale_changed_under_the_program_comes_back_without_a_dialog(self):
        # mutter ends every cast when the monitors are laid out anew, as after a mode change.
        app = start_granted(self, self.session)
        for scale in (1.0, 2.0):
            self.session.set_scale(scale)
            for point in self.SPOTS:
                with self.subTest(scale=scale, point=point):
                    self.session.move_pointer(*point)
                    wait_for_swatch(self.session, app, pattern_colour(*point))
        self.assertFalse(PermissionDialog(self.session).shown())
        self.assertEqual(app.output().count("pipetto: the screen-cast stream ended; capturing again"), 2, app.output())
        self.assertEqual(capture_notices(app), [])


class WaylandFailureTest(unittest.TestCase):
    def unreadable_program(self, session):
        """Starts the program, moves the pointer over the screen and waits for
        its one line on stderr; returns the program and the line."""
        session.show_pattern_window()  # never black: a black swatch is the unreadable state
        app = Pipetto(session)
        self.addCleanup(app.stop)
        app.start()
        line = wait_until(lambda: capture_notices(app), timeout=PORTAL_TIMEOUT, message="a line on stderr")[0]
        return app, line

    def assert_unreadable(self, session, app):
        # D4: black swatch; the program runs on and says nothing more.
        session.move_pointer(*POINTS[0])
        wait_for_swatch(session, app, (0, 0, 0), timeout=WAIT_TIMEOUT)
        session.move_pointer(*POINTS[2])
        wait_for_swatch(session, app, (0, 0, 0), timeout=WAIT_TIMEOUT)
        self.assertIsNone(app.process.poll())
        self.assertEqual(len(capture_notices(app)), 1, app.output())

    def test_refused_permission(self):
        with WaylandSession(standin_cursor_modes=7) as session:
            app, line = self.unreadable_program(session)
            self.assertEqual(line, "pipetto: screen capture was not allowed; colours cannot be read")
            self.assert_unreadable(session, app)
            self.assertFalse(token_file(session).exists())

    def test_portal_without_the_pointer_position(self):
        with WaylandSession(standin_cursor_modes=3) as session:
            app, line = self.unreadable_program(session)
            self.assertEqual(line, "pipetto: the desktop's screen-cast portal does not report the pointer's "
                                   "position; colours cannot be read")
            self.assert_unreadable(session, app)

    def test_portal_backend_gone_asks_again_and_a_refusal_is_kept(self):
        with WaylandSession() as session:
            app = start_granted(self, session)
            # The cast ends with nothing to say who ended it: never capture
            # again silently, ask; and a person who says no is heard.
            session.stop_service("org.freedesktop.impl.portal.desktop.gnome")
            dialog = PermissionDialog(session)
            found = dialog.wait_shown(app)
            session.click(*next((x, y) for text, x, y in found if text == "Cancel"))
            line = wait_until(lambda: capture_notices(app), timeout=PORTAL_TIMEOUT, message="a line on stderr")[0]
            self.assertEqual(line, "pipetto: screen capture was not allowed; colours cannot be read")
            self.assertIn("pipetto: the screen-cast stream ended; asking for permission again", app.output())
            self.assert_unreadable(session, app)
            self.assertFalse(dialog.shown())

if __name__ == "__main__":
    unittest.main()
