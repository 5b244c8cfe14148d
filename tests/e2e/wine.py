"""Wine prefixes of a test's own, and what Windows programs leave in them:
the registry and the user's folders."""

import hashlib
import os
import re
import subprocess
from pathlib import Path

from harness import WINE_START_TIMEOUT, XServer, program_command, settle_wine

# A key's line in Wine's registry files ends with the time it was last
# written; "#time=" lines say the same.
KEY_TIME = re.compile(r"^(\[.*\]) \d+$")
# What Wine itself rewrites at a process's start: its list of the display
# adapters, monitors and network cards, with the time it looked, and of the
# fonts it found (Wine 10 drops its own Tahoma once the prefix has a copy).
# Wine 8 keeps the hardware under CurrentControlSet, Wine 10 under the set
# that name links to.
WINE_BOOKKEEPING = re.compile(r"^\[(System\\\\(CurrentControlSet|ControlSet\d{3})\\\\(Control\\\\Class|Enum)\\\\"
                           r"|Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\NetworkCards"
                           r"|Software\\\\Microsoft\\\\Windows( NT)?\\\\CurrentVersion\\\\Fonts\]"
                           r"|Software\\\\Wine\\\\Fonts\\\\External Fonts\])")


# The window manager Windows programs run under. Windows always manages its
# windows, and Wine 10 relies on an X window manager for it: it changes a
# window's state (mapped, withdrawn) only once the window manager has
# confirmed the last change, so on a bare server a window once shown never
# goes away. openbox frames no window that asks for no decorations.
WINDOW_MANAGER = "openbox"


def wine_desktop(width, height, depth=24):
    """A private X server with the window manager Windows programs run under."""
    return XServer(width, height, depth, window_manager=WINDOW_MANAGER)


class WinePrefix:
    """A fresh Wine prefix in `folder`, made on first use by the build's Wine
    runner. Programs run in it through run() or with env() added to theirs."""

    def __init__(self, folder):
        self.path = Path(folder)

    def env(self):
        return {"PIPETTO_WINE_PREFIX": str(self.path)}

    def run(self, server, exe, *args, timeout=WINE_START_TIMEOUT, check=True):
        """Runs `exe` on `server`'s display to its end; returns the completed process."""
        command = program_command(exe, args)
        return subprocess.run(command, env=server.env_for(command, self.env()), capture_output=True,
                              timeout=timeout, check=check)

    def settle(self):
        """Waits until every process of the prefix and its server have ended:
        only then is the registry written to its files."""
        settle_wine({**os.environ, **self.env()})

    def state(self):
        """The registry (every key with its values, without the times of
        writing) and the files below the users' folders with a digest each,
        once the prefix has settled."""
        self.settle()
        registry = {}
        for hive in ("system.reg", "user.reg", "userdef.reg"):
            key = None
            for line in (self.path / hive).read_text(encoding="utf-8", errors="replace").splitlines():
                match = KEY_TIME.match(line)
                if match:
                    key = None if WINE_BOOKKEEPING.match(match.group(1)) else f"{hive} {match.group(1)}"
                    if key:
                        registry.setdefault(key, set())
                elif key and line and not line.startswith("#"):
                    registry[key].add(line)
        # Wine links some user folders (Desktop, Documents) to the Unix home,
        # which is not the prefix's: links are not followed.
        files = {}
        users = self.path / "drive_c" / "users"
        for folder, _, names in os.walk(users):
            for name in names:
                path = Path(folder, name)
                if not path.is_symlink():
                    files[str(path.relative_to(users))] = hashlib.sha256(path.read_bytes()).hexdigest()
        return registry, files


def differences(before, after):
    """What changed between two state() results, as readable lines."""
    lines = []
    for index, kind in ((0, "registry"), (1, "file")):
        old, new = before[index], after[index]
        for name in sorted(set(old) | set(new)):
            if old.get(name) != new.get(name):
                if kind == "registry":
                    added = sorted((new.get(name) or set()) - (old.get(name) or set()))
                    removed = sorted((old.get(name) or set()) - (new.get(name) or set()))
                    lines.append(f"{kind} {name}: " + ("new" if name not in old else "gone" if name not in new
                                                      else f"+{added} -{removed}"))
                else:
                    lines.append(f"{kind} {name}: " + ("new" if name not in old else "gone" if name not in new
                                                      else "changed"))
    return lines
