#!/usr/bin/python3
"""Runs a command, then finds what it left behind: processes, mounts and
files in its temporary folder. Lists them, ends, unmounts and removes them,
and fails when there were any.

Usage: scripts/leftovers.py [--report FILE] NAME -- COMMAND...

NAME says in the messages what ran ("the Release pass"); --report appends
them to FILE as well. The exit status is the command's, or 1 when it
succeeded but left something.

Which processes are the command's: this one makes itself a child subreaper,
so every process started below it stays in its tree whatever it does -
processes that fork into the background, call setsid() or lose their
parent are handed to this process instead of init. The ones still running
when the command has ended, and still there GRACE_SECONDS later, are what
it left; the machine's own processes and anybody else's (another test run,
a desktop session) are never in that tree, whatever their names. A process that asks another one to start it
(D-Bus activation on the user's bus, systemd) is not in the tree: the
rigs run their own buses and services for that reason.

Which mounts and files: the command runs with TMPDIR set to a fresh folder
of its own, where the rigs make their scratch and runtime folders; a mount
below it (the document portal's FUSE mount in a runtime folder) or a file
left in it is a leftover, mounts elsewhere are not the command's.
"""

import ctypes
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

PR_SET_CHILD_SUBREAPER = 36
# How long processes on their way out get to end by themselves once the
# command has ended (Wine's server stays 3 s after a prefix's last program),
# and ended ones after SIGTERM before they are killed.
GRACE_SECONDS = 10


def become_subreaper():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def reap():
    """Collects the exit status of ended children without waiting."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def descendants():
    """Our live descendants: {pid: command line}, parents before children."""
    children = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
            # The name is in parentheses and may hold anything: split after it.
            state, parent = stat[stat.rindex(")") + 2:].split()[:2]
        except (OSError, ValueError):
            continue  # ended meanwhile
        if state != "Z":
            children.setdefault(int(parent), []).append(int(entry.name))
    found = {}
    pending = [os.getpid()]
    while pending:
        for pid in children.get(pending.pop(), ()):
            try:
                raw = Path(f"/proc/{pid}/cmdline").read_bytes()
            except OSError:
                continue
            command = raw.rstrip(b"\0").replace(b"\0", b" ").decode(errors="replace")
            found[pid] = command[:200] or "(no command line)"
            pending.append(pid)
    return found


def settle():
    """Waits until no descendant is left or GRACE_SECONDS have passed; returns
    whether none is left."""
    deadline = time.monotonic() + GRACE_SECONDS
    while True:
        reap()
        if not descendants():
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)


def end(pids):
    """SIGTERM (and SIGCONT for stopped ones), then SIGKILL what is still there."""
    for sig in (signal.SIGTERM, signal.SIGCONT):
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
    if settle():
        return
    # Children of ended ones may have come to us since: all of them.
    while remaining := descendants():
        for pid in remaining:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.1)
        reap()


def unescape(field):
    """A mountinfo path: spaces and the like are written as \\ooo."""
    return field.encode().decode("unicode_escape").encode("latin-1").decode(errors="replace")


def mounts_below(folder):
    mounts = []
    with open("/proc/self/mountinfo") as mountinfo:
        for line in mountinfo:
            point = unescape(line.split()[4])
            if point.startswith(folder + "/"):
                mounts.append(point)
    # Deepest first, so that nested mounts come off before their parents.
    return sorted(mounts, key=lambda point: point.count("/"), reverse=True)


def unmount(point):
    for command in (["fusermount3", "-u", "-z", point], ["umount", "-l", point]):
        if shutil.which(command[0]) and subprocess.run(command, capture_output=True).returncode == 0:
            return True
    return False


def main():
    arguments = sys.argv[1:]
    report_file = None
    if arguments[:1] == ["--report"]:
        report_file, arguments = arguments[1], arguments[2:]
    if len(arguments) < 3 or arguments[1] != "--":
        sys.exit(__doc__.split("\n\n")[1])
    name, command = arguments[0], arguments[2:]

    become_subreaper()
    folder = os.path.realpath(tempfile.mkdtemp(prefix="pipetto-tests-"))
    # Ctrl+C reaches the command through the terminal; this one stays to clean up.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    child = os.posix_spawnp(command[0], command, {**os.environ, "TMPDIR": folder}, setsigdef=[signal.SIGINT])
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, lambda signum, _frame: os.kill(child, signum))

    # Waits for any child, so that the orphans handed to us are collected too.
    while True:
        pid, wait_status = os.wait()
        if pid == child:
            status = os.waitstatus_to_exitcode(wait_status)
            status = 128 - status if status < 0 else status
            break

    report = []
    processes = {} if settle() else descendants()
    if processes:
        report.append("processes (now ended):")
        report += [f"    {pid} {line}" for pid, line in processes.items()]
        end(list(processes))
    mounts = mounts_below(folder)
    if mounts:
        report.append("mounts (now unmounted):")
        report += [f"    {point}" + ("" if unmount(point) else "   (could not unmount it)") for point in mounts]
    # Qt's runtime folder for programs started without XDG_RUNTIME_DIR (a run
    # as root outside a login): Qt makes it and rightly keeps it.
    qt_runtime = "runtime-" + pwd.getpwuid(os.getuid()).pw_name
    entries = sorted(entry for entry in os.listdir(folder) if entry != qt_runtime)
    if entries:
        report.append("in its temporary folder (now removed):")
        report += [f"    {entry}" for entry in entries]
    if not mounts_below(folder):
        shutil.rmtree(folder, ignore_errors=True)

    if report:
        text = "\n".join([f"leftovers: {name} left behind:", *report]) + "\n"
        sys.stderr.write(text)
        if report_file:
            with open(report_file, "a") as out:
                out.write(text)
        status = status or 1
    sys.exit(status)


if __name__ == "__main__":
    main()
