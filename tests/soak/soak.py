"""Runs Pipetto on a private Xvfb for a long time under busy, random use and
reports whether it survived, how its resident memory moved, which X errors it
printed and whether it still answers the hot key.

    python3 tests/soak/soak.py --exe build/app/pipetto --minutes 30

Not a pass/fail test of the suite: the exit status is 0 when the program is
still running and answering and grew by less than --max-growth-kib after the
first minute, 1 otherwise. scripts/soak.sh builds the program and calls this.
"""

import argparse
import random
import re
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))

from harness import CLOSE_BUTTON, Pipetto, XServer, wait_until  # noqa: E402

SCREEN = (1280, 800)
# Client coordinates of the picker window's controls.
RADIO_CENTRES = [(232 + 8 + 60, 16 + 24 + 24 * i + 12) for i in range(7)]
MAGNIFIER = ((26, 199), (178, 287))
ZOOM_ITEMS = 4
GENERATOR_BUTTON_CENTRE = (8 + 209 // 2, 312 + 25 // 2)
ABOUT_BUTTON_CENTRE = (232 + 73 // 2, 312 + 25 // 2)
# Lines the Qt xcb plugin and Xlib print for X protocol errors.
X_ERROR = re.compile(r"X Error|XCB error|X server error|X11 connection broke|BadWindow|BadMatch|BadAccess", re.I)

WARM_UP_SECONDS = 60
SAMPLE_SECONDS = 30


def resident_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise RuntimeError("no VmRSS")


class Soak:
    def __init__(self, app, rng, log):
        self.app = app
        self.x = app.server
        self.rng = rng
        self.log = log
        self.counts = dict.fromkeys(
            ("pointer moves", "Ctrl+A", "notation changes", "zoom changes", "generator shown", "About shown",
             "dialogs closed by Escape", "dialogs closed by frame button"), 0)
        self.dialog_missing = set()

    def random_point(self):
        return self.rng.randrange(SCREEN[0]), self.rng.randrange(SCREEN[1])

    def move(self):
        self.x.run("xdotool", "mousemove", *map(str, self.random_point()))
        self.counts["pointer moves"] += 1

    def copy(self):
        self.x.key("ctrl+a")
        self.counts["Ctrl+A"] += 1

    def change_notation(self):
        self.app.click_client(*self.rng.choice(RADIO_CENTRES))
        self.counts["notation changes"] += 1

    def change_zoom(self):
        x = self.rng.randint(*MAGNIFIER[0])
        y = self.rng.randint(*MAGNIFIER[1])
        self.app.click_client(x, y, button=3)
        # Wait for the menu to be there before steering it.
        time.sleep(0.2)
        downs = self.rng.randrange(1, ZOOM_ITEMS + 1)
        self.x.key(*(["Down"] * downs), "Return")
        self.counts["zoom changes"] += 1

    def visible_windows(self):
        result = subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--pid", str(self.app.process.pid)],
            env=self.x.env, capture_output=True, timeout=10,
        )
        return set(result.stdout.decode().split())

    def show_dialog(self, name, button_centre):
        before = self.visible_windows()
        self.app.click_client(*button_centre)
        try:
            dialog = wait_until(lambda: (self.visible_windows() - before) or None, timeout=3,
                                message=f"the {name} window")
        except TimeoutError:
            # Not built into this program (yet): nothing to close.
            self.dialog_missing.add(name)
            return
        (dialog,) = dialog
        self.counts[f"{name} shown"] += 1
        # Use it a little while it is up: the magnifier is frozen, the readout and hot key run on.
        for _ in range(self.rng.randrange(3, 10)):
            self.move()
            self.copy()
        self.close_dialog(dialog)

    def close_dialog(self, dialog):
        self.x.key("Escape")
        try:
            wait_until(lambda: dialog not in self.visible_windows(), timeout=2, message="closed by Escape")
            self.counts["dialogs closed by Escape"] += 1
            return
        except TimeoutError:
            pass
        values = self.x.run("xdotool", "getwindowgeometry", "--shell", dialog).decode()
        geometry = dict(line.split("=", 1) for line in values.splitlines() if "=" in line)
        left, top, width = int(geometry["X"]), int(geometry["Y"]), int(geometry["WIDTH"])
        x, y = self.app.frame.caption_button_centre(width, CLOSE_BUTTON)
        self.x.click(left + x, top + y)
        wait_until(lambda: dialog not in self.visible_windows(), timeout=5, message="closed by its frame button")
        self.counts["dialogs closed by frame button"] += 1

    def step(self):
        """One busy second: motion all the time, Ctrl+A several times, now and
        then a notation, a zoom or a dialog."""
        for _ in range(4):
            for _ in range(self.rng.randrange(2, 6)):
                self.move()
            self.copy()
        roll = self.rng.random()
        if roll < 0.25:
            self.change_notation()
        elif roll < 0.35:
            self.change_zoom()
        elif roll < 0.40:
            self.show_dialog("generator", GENERATOR_BUTTON_CENTRE)
        elif roll < 0.45:
            self.show_dialog("About", ABOUT_BUTTON_CENTRE)

    def answering(self):
        """True when Ctrl+A still changes the clipboard."""
        self.x.set_clipboard("soak: before Ctrl+A")
        try:
            wait_until(lambda: self.x.key("ctrl+a") or self.x.clipboard() not in (None, "soak: before Ctrl+A"),
                       timeout=10, interval=0.2, message="a copy")
            return True
        except TimeoutError:
            return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True, help="the pipetto program")
    parser.add_argument("--minutes", type=float, default=30)
    parser.add_argument("--seed", type=int, default=None, help="random seed (default: from the clock)")
    parser.add_argument("--max-growth-kib", type=int, default=1024)
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else int(time.time())
    rng = random.Random(seed)

    def log(text):
        print(f"[{time.strftime('%H:%M:%S')}] {text}", flush=True)

    log(f"soak: {args.minutes:g} min, seed {seed}, {args.exe}")
    samples = []
    crashed = None
    with XServer(*SCREEN, 24) as x, Pipetto(x, exe=args.exe) as app:
        x.set_root_pattern(["##..", "#...", "..#.", "...#"], "#C03050", "#30A0F0")
        soak = Soak(app, rng, log)
        start = time.monotonic()
        end = start + args.minutes * 60
        next_sample = start
        while time.monotonic() < end:
            if app.process.poll() is not None:
                crashed = app.process.returncode
                break
            now = time.monotonic()
            if now >= next_sample:
                rss = resident_kib(app.process.pid)
                samples.append((now - start, rss))
                log(f"{(now - start) / 60:5.1f} min  resident {rss} KiB")
                next_sample += WARM_UP_SECONDS if len(samples) == 1 else SAMPLE_SECONDS
            try:
                soak.step()
            except (RuntimeError, TimeoutError, subprocess.TimeoutExpired) as error:
                if app.process.poll() is not None:
                    crashed = app.process.returncode
                    break
                log(f"step failed: {error}")
        if crashed is None:
            samples.append((time.monotonic() - start, resident_kib(app.process.pid)))
            answering = soak.answering()
        output = app.output()

    print()
    print("Actions:", ", ".join(f"{name} {count}" for name, count in soak.counts.items()))
    for name in sorted(soak.dialog_missing):
        print(f"The {name} window never appeared: this build does not show it.")
    print(f"Resident memory: start {samples[0][1]} KiB, end {samples[-1][1]} KiB "
          f"after {samples[-1][0] / 60:.1f} min")
    warm = [rss for elapsed, rss in samples if elapsed >= WARM_UP_SECONDS - 1]
    growth = warm[-1] - warm[0] if len(warm) >= 2 else None
    if growth is not None:
        print(f"Growth after the first minute: {growth:+d} KiB (limit {args.max_growth_kib} KiB)")
    errors = [line for line in output.splitlines() if X_ERROR.search(line)]
    print(f"X errors printed: {len(errors)}")
    for line in sorted(set(errors))[:20]:
        print(f"    {line}")
    other = [line for line in output.splitlines() if line.strip() and not X_ERROR.search(line)]
    if other:
        print(f"Other output ({len(other)} lines), first ones:")
        for line in other[:10]:
            print(f"    {line}")
    if crashed is not None:
        print(f"FAILED: the program ended with status {crashed} during the run")
        return 1
    print(f"Still answering (Ctrl+A changes the clipboard): {'yes' if answering else 'NO'}")
    ok = answering and (growth is None or growth < args.max_growth_kib)
    print("PASSED" if ok else "FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
