"""Performance figures of the real Pipetto on a private Xvfb.

Prints processor use with the pointer resting and moving, the delay from a
pointer move to the changed magnifier, the delay from Ctrl+A to the new
clipboard text, and the resident memory after a while. It measures and prints;
it does not pass or fail (the exit status is 0 whenever it could measure).

Input is injected with XTest and the screen and clipboard are read over one
python-xlib connection held open for the whole run, so that no tool start-up
time enters the delays.

    PIPETTO_EXE=build/app/pipetto python3 tests/bench/benchmark.py [--quick]
"""

import argparse
import os
import random
import select
import signal
import statistics
import sys
import time
from dataclasses import dataclass
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))

from Xlib import X  # noqa: E402
from Xlib import display as xdisplay  # noqa: E402
from Xlib import XK  # noqa: E402
from Xlib.ext import xtest  # noqa: E402

from harness import Pipetto, XServer, pipetto_exe  # noqa: E402
from test_magnifier import H as MAGNIFIER_HEIGHT  # noqa: E402
from test_magnifier import PAINT_BOX  # noqa: E402
from test_magnifier import W as MAGNIFIER_WIDTH  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
# A single delay sample gives up after this many seconds and counts as missed.
SAMPLE_TIMEOUT = 1.0
# Pauses between samples vary so that moves and presses fall at every phase
# of the program's 50 ms readout tick.
PAUSE_RANGE = (0.02, 0.08)
# Root tile for the delay run: a one-pixel sideways step changes the picture.
PATTERN = ["##..#..", "#...##.", "..#....", ".#..###", "#......"]
ROOT_COLOUR = "#123456"

TARGETS = {
    "resting": "<= 1.0 % of a core",
    "moving": "<= 3.0 % of a core",
    "magnifier": "<= 16 ms median",
}


@dataclass
class Plan:
    rest_seconds: float
    moving_seconds: float
    motion_rate: int  # relative pointer moves a second
    moves: int  # magnifier delay samples
    presses: int  # Ctrl+A delay samples
    memory_after: float  # seconds after start


FULL = Plan(rest_seconds=10, moving_seconds=10, motion_rate=20, moves=100, presses=50, memory_after=60)
QUICK = Plan(rest_seconds=2, moving_seconds=2, motion_rate=20, moves=20, presses=10, memory_after=15)


def processor_seconds(pid):
    """utime + stime of all the process's threads, in seconds."""
    text = Path(f"/proc/{pid}/stat").read_text()
    fields = text[text.rindex(")") + 2 :].split()
    # Fields 14 and 15 of stat(5); the list starts at field 3.
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def status_kib(pid, key):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1])
    raise KeyError(key)


def percent_of_core(pid, seconds, during=None):
    """Processor use over `seconds`; `during(deadline)` runs meanwhile."""
    before = processor_seconds(pid)
    start = time.monotonic()
    if during:
        during(start + seconds)
    else:
        time.sleep(seconds)
    elapsed = time.monotonic() - start
    return 100 * (processor_seconds(pid) - before) / elapsed, elapsed


def summary(samples_ms):
    """'median ..., worst ...' of delays in milliseconds."""
    return f"median {statistics.median(samples_ms):6.2f} ms, worst {max(samples_ms):6.2f} ms"


class Injector:
    """XTest input and screen reads over one connection of our own."""

    def __init__(self, server):
        self.display = xdisplay.Display(server.display)
        self.root = self.display.screen().root
        if not self.display.has_extension("XTEST"):
            raise RuntimeError("the X server offers no XTEST")

    def close(self):
        self.display.close()

    def move_by(self, dx, dy):
        # Relative motion is what a mouse does; it raises raw motion events,
        # unlike an absolute warp.
        xtest.fake_input(self.display, X.MotionNotify, detail=True, x=dx, y=dy)
        self.display.flush()

    def press(self, *keysyms):
        """Presses the keys in order and releases them in reverse."""
        codes = [self.display.keysym_to_keycode(XK.string_to_keysym(name)) for name in keysyms]
        for code in codes:
            xtest.fake_input(self.display, X.KeyPress, code)
        for code in reversed(codes):
            xtest.fake_input(self.display, X.KeyRelease, code)
        self.display.flush()

    def grab(self, rect):
        left, top, width, height = rect
        return self.root.get_image(left, top, width, height, X.ZPixmap, 0xFFFFFFFF).data


def resting_spot(server, app):
    """A pointer spot whose magnifier capture area (and some room to move)
    stays clear of the program's window, so the picture shows the root."""
    left, top, width, height = app.geometry()
    margin_x, margin_y = MAGNIFIER_WIDTH // 2 + 20, MAGNIFIER_HEIGHT // 2 + 20
    for x in range(margin_x, server.width - margin_x, 10):
        for y in range(margin_y, server.height - margin_y, 10):
            beside = x + margin_x < left or x - margin_x > left + width
            above_or_below = y + margin_y < top or y - margin_y > top + height
            if beside or above_or_below:
                return x, y
    raise RuntimeError("no spot on the screen away from the window")


def wait_still(injector, rect, quiet=0.2, timeout=5):
    """Waits until the rectangle has not changed for `quiet` seconds."""
    picture, since = injector.grab(rect), time.monotonic()
    deadline = since + timeout
    while time.monotonic() - since < quiet:
        if time.monotonic() > deadline:
            raise TimeoutError("the magnifier did not come to rest")
        time.sleep(0.01)
        current = injector.grab(rect)
        if current != picture:
            picture, since = current, time.monotonic()
    return picture


def measure_processor(server, app, injector, spot, plan):
    server.set_root_solid(ROOT_COLOUR)
    server.move_pointer(*spot)
    time.sleep(1)  # let start-up work and the first pictures settle
    resting, resting_elapsed = percent_of_core(app.process.pid, plan.rest_seconds)

    def wiggle(deadline):
        period = 1 / plan.motion_rate
        step, next_move = 0, time.monotonic()
        while next_move < deadline:
            time.sleep(max(0.0, next_move - time.monotonic()))
            # Back and forth, so the pointer stays clear of the window.
            injector.move_by(3 if step % 2 == 0 else -3, 0)
            step += 1
            next_move += period
        time.sleep(max(0.0, deadline - time.monotonic()))

    moving, moving_elapsed = percent_of_core(app.process.pid, plan.moving_seconds, wiggle)
    return resting, resting_elapsed, moving, moving_elapsed


def measure_magnifier(server, app, injector, spot, plan):
    """Delay from a relative pointer move to the first changed picture of
    the magnifier in the server's frame buffer. Also counts pictures that
    changed again afterwards (the first change was not the whole picture)
    and the average time of one read."""
    rect = (*app.client_to_screen(*PAINT_BOX), MAGNIFIER_WIDTH, MAGNIFIER_HEIGHT)
    server.set_root_pattern(PATTERN, "#C01020", "#10A0F0")
    server.move_pointer(*spot)
    injector.move_by(1, 0)  # leave the warped spot by a real motion
    delays, missed, redrawn, polls, poll_time = [], 0, 0, 0, 0.0
    rng = random.Random(1)
    for step in range(plan.moves):
        before = wait_still(injector, rect, quiet=0.06) if step == 0 else injector.grab(rect)
        start = time.perf_counter()
        injector.move_by(-1 if step % 2 == 0 else 1, 0)
        while True:
            current = injector.grab(rect)
            now = time.perf_counter()
            polls += 1
            if current != before:
                delays.append(1000 * (now - start))
                break
            if now - start > SAMPLE_TIMEOUT:
                missed += 1
                break
        poll_time += now - start
        time.sleep(rng.uniform(*PAUSE_RANGE))
        if injector.grab(rect) != current:
            redrawn += 1
    return delays, missed, redrawn, 1000 * poll_time / max(polls, 1)


class ClipboardWatcher:
    """Takes the clipboard for itself and reads it back, as another program would."""

    def __init__(self, injector):
        self.display = injector.display
        self.window = injector.root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        self.clipboard = self.display.intern_atom("CLIPBOARD")
        self.utf8 = self.display.intern_atom("UTF8_STRING")
        self.property = self.display.intern_atom("PIPETTO_BENCH")

    def take(self):
        self.window.set_selection_owner(self.clipboard, X.CurrentTime)
        if self.display.get_selection_owner(self.clipboard) != self.window:
            raise RuntimeError("could not take the clipboard")

    def owned_by_us(self):
        return self.display.get_selection_owner(self.clipboard) == self.window

    def read(self, timeout):
        """The clipboard's UTF-8 text, or None."""
        self.window.convert_selection(self.clipboard, self.utf8, self.property, X.CurrentTime)
        self.display.flush()
        deadline = time.monotonic() + timeout
        while True:
            while self.display.pending_events():
                event = self.display.next_event()
                if event.type == X.SelectionNotify:
                    if event.property == X.NONE:
                        return None
                    reply = self.window.get_full_property(self.property, X.AnyPropertyType)
                    return reply.value.decode("utf-8") if reply else None
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return None
            select.select([self.display.fileno()], [], [], remaining)


def measure_clipboard(server, injector, spot, plan):
    """Delay from Ctrl+A to the program owning the clipboard, and to the new
    text read back through a selection request; also the average time of one
    owner poll."""
    server.set_root_solid(ROOT_COLOUR)
    server.move_pointer(*spot)
    watcher = ClipboardWatcher(injector)
    time.sleep(0.2)  # a readout tick puts the colour into the memo
    owner_delays, text_delays, missed, polls, poll_time = [], [], 0, 0, 0.0
    wrong = set()
    rng = random.Random(2)
    for _ in range(plan.presses):
        watcher.take()
        # As after a copy in another program: the program hears of the new
        # owner before the key comes. (A press within a millisecond or two of
        # the other copy can lose the race and copy nothing.)
        time.sleep(rng.uniform(*PAUSE_RANGE))
        start = time.perf_counter()
        injector.press("Control_L", "a")
        while watcher.owned_by_us() and time.perf_counter() - start < SAMPLE_TIMEOUT:
            polls += 1
        owned = time.perf_counter()
        polls += 1
        poll_time += owned - start
        if watcher.owned_by_us():
            missed += 1
            continue
        text = watcher.read(SAMPLE_TIMEOUT)
        done = time.perf_counter()
        if text != ROOT_COLOUR:
            wrong.add(text)
            missed += 1
            continue
        owner_delays.append(1000 * (owned - start))
        text_delays.append(1000 * (done - start))
    return owner_delays, text_delays, missed, wrong, 1000 * poll_time / max(polls, 1)


def run(plan, exe):
    print(f"Pipetto benchmark ({'quick' if plan is QUICK else 'full'} run) of {exe}")
    print(f"load average before: {' '.join(Path('/proc/loadavg').read_text().split()[:3])} on {os.cpu_count()} cores")
    with XServer(1280, 800, 24) as server, Pipetto(server, exe=exe) as app:
        started = time.monotonic()
        injector = Injector(server)
        try:
            spot = resting_spot(server, app)
            resting, rest_s, moving, moving_s = measure_processor(server, app, injector, spot, plan)
            delays, missed_moves, redrawn, poll_ms = measure_magnifier(server, app, injector, spot, plan)
            owner_ms, text_ms, missed_presses, wrong, owner_poll_ms = measure_clipboard(server, injector, spot, plan)
            time.sleep(max(0.0, plan.memory_after - (time.monotonic() - started)))
            memory_at = time.monotonic() - started
            rss, peak = status_kib(app.process.pid, "VmRSS"), status_kib(app.process.pid, "VmHWM")
        finally:
            injector.close()

    tick_percent = 100 / CLOCK_TICKS
    print()
    print("Processor use of the program (utime + stime of all its threads, /proc/<pid>/stat;")
    print(f"resolution one clock tick of {1000 / CLOCK_TICKS:.0f} ms: {tick_percent / plan.rest_seconds:.2f} % here)")
    print(f"  resting {rest_s:5.1f} s:                  {resting:6.2f} %   target {TARGETS['resting']}")
    print(f"  moving  {moving_s:5.1f} s, {plan.motion_rate}/s relative: {moving:6.2f} %   target {TARGETS['moving']}")
    print()
    print("Pointer move to changed magnifier (XTest relative 1-pixel step, then the magnifier's")
    print(f"{MAGNIFIER_WIDTH}x{MAGNIFIER_HEIGHT} rectangle read with GetImage in a tight loop until it differs;")
    print(f"resolution one read, here {poll_ms:.3f} ms on average)")
    if delays:
        print(f"  {len(delays)} moves: {summary(delays)}   target {TARGETS['magnifier']}")
    print(f"  moves without a new picture within {SAMPLE_TIMEOUT:.0f} s: {missed_moves}")
    print(f"  pictures that changed again after the first change: {redrawn}")
    print()
    print("Ctrl+A to new clipboard content (clipboard taken by our own client before each")
    print("press; XTest key events; owner polled with GetSelectionOwner, text read with a")
    print(f"selection request for UTF8_STRING; resolution one poll, here {owner_poll_ms:.3f} ms on average)")
    if text_ms:
        print(f"  {len(text_ms)} presses: program owns the clipboard after {summary(owner_ms)}")
        print(f"  {len(text_ms)} presses: text {ROOT_COLOUR!r} readable after  {summary(text_ms)}")
    print(f"  presses without the expected text within {SAMPLE_TIMEOUT:.0f} s: {missed_presses}"
          + (f" (got {sorted(map(repr, wrong))})" if wrong else ""))
    print()
    print(f"Resident memory {memory_at:.0f} s after start: VmRSS {rss / 1024:.1f} MiB", end="")
    print(f" (peak VmHWM {peak / 1024:.1f} MiB)")
    print(f"load average after: {' '.join(Path('/proc/loadavg').read_text().split()[:3])}")


def run_within_budget(description, full, quick, budget, run_plan):
    """Parses --quick, then runs run_plan(plan, exe) and never lets it hang:
    a run that overruns budget(plan) seconds ends, and the with-blocks end
    the program and the servers on the way out."""
    parser = argparse.ArgumentParser(description=description.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="short run: fewer samples, shorter intervals")
    plan = quick if parser.parse_args().quick else full

    def overrun(*_):
        raise TimeoutError("the benchmark overran its time budget")

    def terminated(*_):
        raise SystemExit(1)

    signal.signal(signal.SIGALRM, overrun)
    signal.signal(signal.SIGTERM, terminated)
    signal.alarm(int(budget(plan)))
    run_plan(plan, pipetto_exe())


if __name__ == "__main__":
    run_within_budget(__doc__, FULL, QUICK, lambda plan: plan.memory_after + plan.rest_seconds + plan.moving_seconds + 120, run)
