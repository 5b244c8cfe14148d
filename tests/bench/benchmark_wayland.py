"""Performance figures of the real Pipetto on headless Wayland sessions,
GNOME (tests/e2e/wayland_session.py) and KDE Plasma (kde_session.py), reading
the screen through the ScreenCast portal over a native Wayland window.

Prints, for each desktop, the processor use of the program, of the compositor
(mutter or KWin, which also renders the screen cast) and of PipeWire, with the
pointer resting and moving, first without the program for comparison, then
with the program asking for 20 and for 30 frames a second; and the delay from
a pointer move to the swatch showing the new pixel's colour. It measures and
prints; it does not pass or fail.

    PIPETTO_EXE=build/app/pipetto python3 tests/bench/benchmark_wayland.py [--quick]
"""

import os
import random
import sys
import time
from dataclasses import dataclass
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))

from Xlib import X  # noqa: E402
from Xlib import display as xdisplay  # noqa: E402

from benchmark import processor_seconds, run_within_budget, summary  # noqa: E402
from harness import Pipetto, wait_until  # noqa: E402
from kde_session import KdeSession, unavailable  # noqa: E402
from test_startup import SWATCH_CENTRE  # noqa: E402
from test_wayland import grant_screencast  # noqa: E402
from wayland_session import WaylandSession  # noqa: E402
from wayland_window import pattern_colour  # noqa: E402

# A readout sample gives up after this many seconds and counts as missed.
SAMPLE_TIMEOUT = 2.0
PAUSE_RANGE = (0.02, 0.08)
# Frames a second the program asks of the compositor, through PIPETTO_CAPTURE_FPS.
RATES = (20, 30)
# Clear of the centred picker window; moves go sideways from here.
SPOT = (200, 200)


@dataclass
class Plan:
    rest_seconds: float
    moving_seconds: float
    motion_rate: int  # absolute pointer moves a second
    moves: int  # readout delay samples


FULL = Plan(rest_seconds=10, moving_seconds=10, motion_rate=30, moves=60)
QUICK = Plan(rest_seconds=3, moving_seconds=3, motion_rate=30, moves=15)


def processor_use(pids, seconds, during=None):
    """Percent of a core for each pid over the same `seconds`; `during(deadline)` runs meanwhile."""
    before = [processor_seconds(pid) for pid in pids]
    start = time.monotonic()
    if during:
        during(start + seconds)
    else:
        time.sleep(seconds)
    elapsed = time.monotonic() - start
    return [100 * (processor_seconds(pid) - used) / elapsed for pid, used in zip(pids, before)]


def wiggle(session, rate):
    def run(deadline):
        period = 1 / rate
        step, next_move = 0, time.monotonic()
        while next_move < deadline:
            time.sleep(max(0.0, next_move - time.monotonic()))
            session.move_pointer(SPOT[0] + (3 if step % 2 == 0 else 0), SPOT[1])
            step += 1
            next_move += period
        time.sleep(max(0.0, deadline - time.monotonic()))

    return run


class SwatchReader:
    """Reads the swatch's pixel out of the program's window over one X connection."""

    def __init__(self, session, app):
        # Xlib finds Xwayland's authority through the environment.
        os.environ["XAUTHORITY"] = session.env["XAUTHORITY"]
        self.display = xdisplay.Display(session.display)
        self.window = self.display.create_resource_object("window", int(app.window))
        left, top = app.frame.client_origin()
        self.x, self.y = left + SWATCH_CENTRE[0], top + SWATCH_CENTRE[1]

    def colour(self):
        data = self.window.get_image(self.x, self.y, 1, 1, X.ZPixmap, 0xFFFFFFFF).data
        return data[2], data[1], data[0]

    def close(self):
        self.display.close()


def measure_readout(session, app, plan):
    """Delay from a pointer move (the RemoteDesktop call returning) to the
    swatch showing the colour of the pixel now under the pointer."""
    reader = SwatchReader(session, app)
    delays, missed, polls, poll_time = [], 0, 0, 0.0
    rng = random.Random(1)
    try:
        for step in range(plan.moves):
            point = (SPOT[0] + 1 + step % 40, SPOT[1])
            want = pattern_colour(*point)
            start = time.perf_counter()
            session.move_pointer(*point)
            while True:
                colour = reader.colour()
                now = time.perf_counter()
                polls += 1
                if colour == want:
                    delays.append(1000 * (now - start))
                    break
                if now - start > SAMPLE_TIMEOUT:
                    missed += 1
                    break
            poll_time += now - start
            time.sleep(rng.uniform(*PAUSE_RANGE))
    finally:
        reader.close()
    return delays, missed, 1000 * poll_time / max(polls, 1)


def print_use(title, names, resting, moving):
    print(title)
    for name, rest, move in zip(names, resting, moving):
        print(f"  {name:12} resting {rest:6.2f} %   moving {move:6.2f} %")


def run(plan, exe):
    print(f"Pipetto Wayland benchmark ({'quick' if plan is QUICK else 'full'} run) of {exe}")
    print(f"Processor use in percent of one core (utime + stime, /proc/<pid>/stat), resting "
          f"{plan.rest_seconds:.0f} s and moving {plan.moving_seconds:.0f} s at {plan.motion_rate} absolute "
          "moves a second.")
    print("Readout delay: from a pointer move to the swatch showing the new pixel's colour, read with GetImage.")
    run_desktop(plan, exe, WaylandSession)
    reason = unavailable()
    if reason:
        print(f"\nKDE Plasma: not measured, {reason}")
    else:
        run_desktop(plan, exe, KdeSession)


def run_desktop(plan, exe, session_class):
    print(f"\n{session_class.DESKTOP}; load average before: {' '.join(Path('/proc/loadavg').read_text().split()[:3])} "
          f"on {os.cpu_count()} cores")
    names = [session_class.COMPOSITOR, "pipewire"]
    with session_class() as session:
        grant_screencast(session)
        session.show_pattern_window()
        session.move_pointer(*SPOT)
        services = [session.pid_of(session.COMPOSITOR), session.pid_of("pipewire")]
        time.sleep(1)  # the window's first pictures settle
        base_rest = processor_use(services, plan.rest_seconds)
        base_moving = processor_use(services, plan.moving_seconds, wiggle(session, plan.motion_rate))
        print_use("without the program:", names, base_rest, base_moving)

        for rate in RATES:
            env = session.env
            env["PIPETTO_CAPTURE_FPS"] = str(rate)
            with Pipetto(session, exe=exe, env=env) as app:
                reader = SwatchReader(session, app)
                session.move_pointer(SPOT[0] + 1, SPOT[1])
                wait_until(lambda: reader.colour() == pattern_colour(SPOT[0] + 1, SPOT[1]), timeout=30,
                           message="the first reading")
                reader.close()
                pids = [app.process.pid, *services]
                rest = processor_use(pids, plan.rest_seconds)
                moving = processor_use(pids, plan.moving_seconds, wiggle(session, plan.motion_rate))
                delays, missed, poll_ms = measure_readout(session, app, plan)
            print_use(f"with the program casting the screen at {rate} frames a second:", ["pipetto", *names], rest,
                      moving)
            print(f"  readout delay over {len(delays)} moves: {summary(delays) if delays else '-'}; "
                  f"without the right colour within {SAMPLE_TIMEOUT:.0f} s: {missed} (one read {poll_ms:.3f} ms)")
    print(f"load average after: {' '.join(Path('/proc/loadavg').read_text().split()[:3])}")


if __name__ == "__main__":
    run_within_budget(
        __doc__, FULL, QUICK,
        lambda plan: 2 * ((1 + len(RATES)) * (plan.rest_seconds + plan.moving_seconds)
                          + len(RATES) * plan.moves * SAMPLE_TIMEOUT + 150), run)
