"""The program on a headless KDE Plasma session (kde_session.py): its window
on KWin's Xwayland, the screen and pointer through KDE's ScreenCast portal,
over the native pattern window of the GNOME tests (test_wayland.py)."""

import os
import unittest
from pathlib import Path
from unittest import mock

from harness import Pipetto, wait_until
from kde_session import KdeSession, unavailable
from test_wayland import (MAGNIFIER_POINT, POINTS, PORTAL_TIMEOUT, assert_magnifier_shows,
                          assert_readout_follows_the_pointer_and_ends_quietly, capture_notices, grant_screencast,
                          token_file, wait_for_capture, wait_for_swatch)
from wayland_session import mounts_under
from wayland_window import pattern_colour

# CTest reports a test that prints this as skipped, not passed.
UNAVAILABLE = "KDE session unavailable: "


def setUpModule():
    reason = unavailable()
    if reason:
        raise unittest.SkipTest(UNAVAILABLE + reason)


class KdeTest(unittest.TestCase):
    def setUp(self):
        self.session = KdeSession()
        self.addCleanup(self.session.close)
        self.session.start()
        self.session.show_pattern_window()

    def start_program(self):
        app = Pipetto(self.session)
        self.addCleanup(app.stop)
        app.start()
        return app


class KdeReadoutTest(KdeTest):
    def setUp(self):
        super().setUp()
        reason = self.session.pictures_unavailable()
        if reason:
            self.skipTest(reason)
        self.token = grant_screencast(self.session)

    def start_reading_program(self):
        app = self.start_program()
        wait_for_capture(self.session, app)
        return app

    def test_readout_shows_the_pixel_under_the_pointer(self):
        assert_readout_follows_the_pointer_and_ends_quietly(self, self.session, self.start_reading_program())

    def test_magnifier_shows_the_area_around_the_pointer(self):
        app = self.start_reading_program()
        self.session.move_pointer(*MAGNIFIER_POINT)
        assert_magnifier_shows(self, self.session, app, MAGNIFIER_POINT, "wayland-kde-magnifier.png")

    def test_permission_is_kept_and_used_again(self):
        written = self.token.stat().st_mtime_ns
        stored = self.token.read_text()
        app = self.start_reading_program()
        # KDE's portal hands back the token it was given, and the program keeps it.
        wait_until(lambda: self.token.stat().st_mtime_ns != written, message="the token stored again")
        self.assertEqual(self.token.read_text().strip(), stored)
        app.stop()

        again = self.start_reading_program()
        self.session.move_pointer(*POINTS[1])
        wait_for_swatch(self.session, again, pattern_colour(*POINTS[1]))


class KdeRefusalTest(KdeTest):
    def test_without_a_grant_the_capture_is_refused(self):
        # No grant stored: KDE's portal asks, and the chooser answers "cancel"
        # at once (this session cannot show it; see kde_session.py).
        app = self.start_program()
        line = wait_until(lambda: capture_notices(app), timeout=PORTAL_TIMEOUT, message="a line on stderr")[0]
        self.assertEqual(line, "pipetto: screen capture was not allowed; colours cannot be read")
        for point in POINTS[:2]:
            self.session.move_pointer(*point)
            wait_for_swatch(self.session, app, (0, 0, 0))
        self.assertIsNone(app.process.poll())
        self.assertEqual(len(capture_notices(app)), 1, app.output())
        self.assertFalse(token_file(self.session).exists())


class StartFailed(Exception):
    pass


class KdeSessionLeavesNothingTest(unittest.TestCase):
    """No process, mount or folder of the session stays, whether its start
    failed halfway or it ran to its end."""

    def start_document_portal(self, session):
        # The document portal mounts its FUSE file system in the runtime folder.
        session.run("dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.portal.Documents",
                    "/org/freedesktop/portal/documents", "org.freedesktop.portal.Documents.GetMountPoint")
        wait_until(lambda: mounts_under(session.scratch_dir), message="the document portal's mount")

    def assert_nothing_left(self, root):
        mentioning = []
        for entry in Path("/proc").iterdir():
            if entry.name.isdigit() and int(entry.name) != os.getpid():
                try:
                    if str(root).encode() in (entry / "environ").read_bytes() + (entry / "cmdline").read_bytes():
                        mentioning.append((entry / "cmdline").read_bytes().replace(b"\0", b" ").decode())
                except OSError:  # gone meanwhile, or another user's
                    pass
        self.assertEqual(mentioning, [], "processes of the session left")
        self.assertNotIn(str(root), Path("/proc/self/mountinfo").read_text(), "mounts of the session left")
        self.assertFalse(root.exists(), "the session's folder left")

    def test_a_start_that_fails_ends_what_it_started(self):
        # The step after which the start fails: with the bus and PipeWire up;
        # with KWin, Xwayland, the portals and the document portal's mount.
        for step in ("_start_pipewire", "_start_compositor"):
            with self.subTest(failing_after=step):
                real = getattr(KdeSession, step)
                roots = []

                def fail_after(session, *args):
                    roots.append(session.scratch_dir)
                    real(session, *args)
                    if step == "_start_compositor":
                        self.start_document_portal(session)
                    raise StartFailed(step)

                session = KdeSession()
                with mock.patch.object(KdeSession, step, fail_after), self.assertRaises(StartFailed):
                    session.start()
                self.assert_nothing_left(roots[0])
                session.close()  # as a test's cleanup would, after the start closed it

    def test_a_session_that_ran_leaves_nothing(self):
        with KdeSession() as session:
            root = session.scratch_dir
            self.start_document_portal(session)
            session.show_pattern_window()
        self.assert_nothing_left(root)


if __name__ == "__main__":
    unittest.main()
