#!/usr/bin/env python3
"""Installs the build tree, or builds and installs the Debian package, in throw-away
directories and checks what lands there.

  tree      cmake --install into a DESTDIR: file list, desktop entry, AppStream
            metainfo, icons, the machine-readable copyright file
  deb       cpack -G DEB: control fields, dependencies, file list, then dpkg
            installs it into an empty root
  identity  runs the installed program on Xvfb with a preloaded probe that reports
            the application name and version the program set for itself
  build-tree  the program in the build tree searches no library where it is started

The installed programs (tree, deb) and the build tree's are each started from a
folder where a library is planted under the name of every library they link.
"""

import argparse
import configparser
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path

from debian.copyright import Copyright

APP_ID = "example.pipetto.Pipetto"
ICON_NAME = "pipetto"
PREFIX = "usr"
EXPECTED_FILES = {
    f"{PREFIX}/bin/pipetto",
    f"{PREFIX}/share/applications/{APP_ID}.desktop",
    f"{PREFIX}/share/metainfo/{APP_ID}.metainfo.xml",
    f"{PREFIX}/share/icons/hicolor/scalable/apps/{ICON_NAME}.svg",
    f"{PREFIX}/share/icons/hicolor/32x32/apps/{ICON_NAME}.png",
    f"{PREFIX}/share/icons/hicolor/48x48/apps/{ICON_NAME}.png",
    f"{PREFIX}/share/doc/pipetto/copyright",
}
# Libraries the program links directly; dpkg-shlibdeps must have found the package of
# each. The package is looked up on the system, as its name differs between releases
# (Debian 13 renamed libqt6core6 to libqt6core6t64).
LINKED_LIBRARIES = ["libQt6Widgets.so.6", "libQt6Core.so.6", "libstdc++.so.6", "libc.so.6"]
# Loaded at run time, so no library dependency finds it: Qt's German texts.
EXPECTED_RUNTIME_PACKAGES = ["qt6-translations-l10n"]
# The project's licence as SPDX names it, and as Debian's copyright format does.
PROJECT_LICENSE = "GPL-3.0-or-later"
DEBIAN_LICENSE = "GPL-3+"
DEBIAN_LICENSE_TEXT = Path("/usr/share/common-licenses/GPL-3")
COPYRIGHT_FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"
# "name[:arch] [(relation version)]" of one alternative in a Depends field
DEPENDENCY = re.compile(r"\s*([a-z0-9][a-z0-9+.-]*)(?::\w+)?\s*(?:\(\s*([<>=]+)\s*([^)\s]+)\s*\))?\s*")

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def run(command, **kwargs):
    return subprocess.run(command, check=True, text=True, capture_output=True, **kwargs)


def install_tree(build_dir, destdir):
    env = dict(os.environ, DESTDIR=str(destdir))
    run(["cmake", "--install", str(build_dir), "--prefix", "/" + PREFIX], env=env)


def files_below(root):
    return {str(p.relative_to(root)) for p in root.rglob("*") if p.is_file() or p.is_symlink()}


def read_desktop_entry(path):
    parser = configparser.ConfigParser(interpolation=None, strict=True)
    parser.optionxform = str  # keys are case-sensitive
    parser.read(path, encoding="utf-8")
    return parser["Desktop Entry"]


def png_size(path):
    data = path.read_bytes()[:24]
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def svg_is_square(path):
    root = ET.parse(path).getroot()
    if root.tag != "{http://www.w3.org/2000/svg}svg":
        return False
    view_box = root.get("viewBox")
    if view_box:
        _, _, width, height = (float(v) for v in re.split(r"[\s,]+", view_box.strip()))
    else:
        width, height = (float(re.sub(r"px$", "", root.get(k, ""))) for k in ("width", "height"))
    return width > 0 and width == height


def check_desktop_entry(root):
    path = root / PREFIX / "share/applications" / f"{APP_ID}.desktop"
    result = subprocess.run(["desktop-file-validate", str(path)], text=True, capture_output=True)
    # Hints are advice (two main categories are wanted); errors and warnings are not.
    complaints = [line for line in result.stdout.splitlines() if re.search(r": (error|warning): ", line)]
    check(result.returncode == 0 and not complaints,
          f"desktop-file-validate rejects the desktop entry:\n{result.stdout}{result.stderr}")

    entry = read_desktop_entry(path)
    check(entry.get("Type") == "Application", "desktop entry: Type is not Application")
    check(entry.get("Name") == "Pipetto", f"desktop entry: Name is {entry.get('Name')!r}")
    comment, comment_de = entry.get("Comment", ""), entry.get("Comment[de]", "")
    check(comment and comment_de and comment != comment_de,
          "desktop entry: needs an English Comment and a different German Comment[de]")
    check(entry.get("Categories") == "Graphics;Utility;",
          f"desktop entry: Categories is {entry.get('Categories')!r}")
    program = entry.get("Exec", "").split()[0] if entry.get("Exec") else ""
    check(program and (root / PREFIX / "bin" / program).is_file(),
          f"desktop entry: Exec names {program!r}, which is not installed in bin")
    icon = entry.get("Icon", "")
    check(all((root / PREFIX / "share/icons/hicolor" / d / "apps" / f"{icon}{ext}").is_file()
              for d, ext in (("scalable", ".svg"), ("32x32", ".png"), ("48x48", ".png"))),
          f"desktop entry: Icon {icon!r} is missing from the hicolor theme")
    return entry


def check_metainfo(root, version, desktop_entry):
    path = root / PREFIX / "share/metainfo" / f"{APP_ID}.metainfo.xml"
    result = subprocess.run(["appstreamcli", "validate", "--no-net", str(path)],
                            text=True, capture_output=True)
    check(result.returncode == 0, f"appstreamcli rejects the metainfo:\n{result.stdout}{result.stderr}")

    component = ET.parse(path).getroot()
    check(component.findtext("id") == APP_ID, f"metainfo: id is {component.findtext('id')!r}")
    check(component.findtext("launchable[@type='desktop-id']") == f"{APP_ID}.desktop",
          "metainfo: launchable does not name the installed desktop entry")
    check(component.findtext("name") == desktop_entry.get("Name"),
          "metainfo: name differs from the desktop entry's Name")
    check(component.findtext("provides/binary") == desktop_entry.get("Exec", "").split(" ")[0],
          "metainfo: provided binary differs from the desktop entry's Exec")
    paragraphs = component.findall("description/p")
    check(any(p.get(XML_LANG) is None for p in paragraphs) and
          any(p.get(XML_LANG) == "de" for p in paragraphs),
          "metainfo: description needs English and German paragraphs")
    images = component.findall("screenshots/screenshot[@type='default']/image")
    check(len(images) == 1 and (images[0].text or "").startswith("https://")
          and images[0].text.endswith(".png"),
          "metainfo: needs one default screenshot given by an https URL of a PNG")
    check(component.findtext("project_license") == PROJECT_LICENSE,
          f"metainfo: project_license is {component.findtext('project_license')!r}, expected {PROJECT_LICENSE}")
    check(component.findtext("metadata_license") in ("FSFAP", "CC0-1.0"),
          f"metainfo: metadata_license is {component.findtext('metadata_license')!r}")
    releases = component.findall("releases/release")
    check(releases and releases[0].get("version") == version,
          f"metainfo: newest release is {releases[0].get('version') if releases else None!r}, "
          f"the project is at {version}")


def check_icons(root):
    icons = root / PREFIX / "share/icons/hicolor"
    for size in (32, 48):
        path = icons / f"{size}x{size}/apps/{ICON_NAME}.png"
        actual = png_size(path) if path.is_file() else None
        check(actual == (size, size), f"{path.relative_to(root)}: size {actual}, expected {size}x{size} PNG")
    svg = icons / f"scalable/apps/{ICON_NAME}.svg"
    check(svg.is_file() and svg_is_square(svg), f"{svg.relative_to(root)}: not a square SVG image")


def check_copyright(root, source_dir):
    path = root / PREFIX / "share/doc/pipetto/copyright"
    try:
        with open(path, encoding="utf-8") as file:
            copyright = Copyright(file, strict=True)
    except Exception as error:  # the parser's own errors, or a missing file
        check(False, f"{path.relative_to(root)} is not a machine-readable copyright file: {error}")
        return
    check(copyright.header.format == COPYRIGHT_FORMAT,
          f"copyright: Format is {copyright.header.format!r}")
    everything = copyright.find_files_paragraph("bin/pipetto")
    check(everything is not None and everything.license.synopsis == DEBIAN_LICENSE and everything.copyright,
          f"copyright: the program's files need a Copyright and License {DEBIAN_LICENSE}")
    texts = {p.license.synopsis: p.license.text for p in copyright.all_license_paragraphs()}
    notice = " ".join(texts.get(DEBIAN_LICENSE, "").split())
    check("either version 3 of the License, or (at your option) any later version" in notice
          and str(DEBIAN_LICENSE_TEXT) in notice,
          f"copyright: the {DEBIAN_LICENSE} paragraph lacks the notice or the path of the licence text")
    check((source_dir / "LICENSE").read_bytes() == DEBIAN_LICENSE_TEXT.read_bytes(),
          f"LICENSE is not the text of {DEBIAN_LICENSE_TEXT}")


def library_path_entries(program):
    """The entries of the program's RUNPATH and RPATH, as the loader splits them."""
    dynamic = run(["readelf", "-d", str(program)]).stdout
    return [entry for paths in re.findall(r"\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[(.*)\]", dynamic)
            for entry in paths.split(":")]


def check_library_search(program, planted, version, work):
    """The program searches its libraries in no folder but the system's and its
    own: no empty or relative entry in its library path (the loader reads an
    empty one as the current folder), and a library planted where it is started
    from, under the name of any library it links, never runs."""
    program = Path(program).resolve()
    entries = library_path_entries(program)
    check(all(entry.startswith(("/", "$ORIGIN", "${ORIGIN}")) for entry in entries),
          f"{program}: its library path {':'.join(entries)!r} has entries relative to the folder it is started from")
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", run(["readelf", "-d", str(program)]).stdout)
    check(needed, f"{program}: readelf names no linked library")
    env = {k: v for k, v in os.environ.items() if k not in ("LD_LIBRARY_PATH", "LD_PRELOAD")}
    # One at a time: a stand-in for the C library would stop the program before any code runs.
    for name in needed:
        start = work / f"start-{name}"
        start.mkdir()
        shutil.copy(planted, start / name)
        mark = work / f"ran-{name}"
        result = subprocess.run([str(program), "--version"], cwd=start, env={**env, "PIPETTO_PLANTED_MARK": str(mark)},
                                text=True, capture_output=True, timeout=60)
        check(not mark.exists(), f"{program} ran a {name} planted in the folder it was started from")
        check(result.returncode == 0 and result.stdout == f"pipetto {version}\n",
              f"{program} --version started beside a planted {name}: status {result.returncode}, "
              f"{result.stdout!r} {result.stderr[-500:]!r}")


def test_build_tree(args, work):
    check_library_search(args.program, args.planted, args.version, work)


def test_tree(args, work):
    root = work / "root"
    install_tree(args.build_dir, root)
    installed = files_below(root)
    check(installed == EXPECTED_FILES,
          f"installed files differ: missing {sorted(EXPECTED_FILES - installed)}, "
          f"unexpected {sorted(installed - EXPECTED_FILES)}")
    check(os.access(root / PREFIX / "bin/pipetto", os.X_OK), "bin/pipetto is not executable")
    entry = check_desktop_entry(root)
    check_metainfo(root, args.version, entry)
    check_icons(root)
    check_copyright(root, args.source_dir)
    check_library_search(root / PREFIX / "bin/pipetto", args.planted, args.version, work)


def parse_depends(field):
    """'a (>= 1), b | c' -> [[('a', '>=', '1')], [('b', None, None), ('c', None, None)]]"""
    clauses = []
    for clause in filter(str.strip, field.split(",")):
        alternatives = []
        for alternative in clause.split("|"):
            match = DEPENDENCY.fullmatch(alternative)
            if match:
                alternatives.append(match.groups())
            else:
                failures.append(f"Depends: cannot read {alternative.strip()!r}")
        clauses.append(alternatives)
    return clauses


def installed_on_host(package, relation, version):
    result = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Status} ${Version}", package],
                            text=True, capture_output=True)
    if result.returncode != 0 or not result.stdout.startswith("installed "):
        return False
    if relation is None:
        return True
    host_version = result.stdout.split(" ", 1)[1]
    operator = {">=": "ge", "<=": "le", "=": "eq", ">>": "gt", "<<": "lt"}[relation]
    return subprocess.run(["dpkg", "--compare-versions", host_version, operator, version]).returncode == 0


def library_packages(program):
    """The installed packages that hold the LINKED_LIBRARIES as the program loads them."""
    loaded = {}
    for line in run(["ldd", str(program)]).stdout.splitlines():
        name, arrow, path = line.strip().partition(" => ")
        if arrow and path.startswith("/"):
            loaded[name] = path.split(" (")[0]
    packages = []
    for library in LINKED_LIBRARIES:
        if not check(library in loaded, f"the program does not load {library}"):
            continue
        path = Path(loaded[library])
        # dpkg knows the path it unpacked; with merged /usr the loader may report the other one.
        candidates = {str(path), str(path.resolve())}
        candidates |= {c.removeprefix("/usr") for c in list(candidates) if c.startswith("/usr/lib")}
        candidates |= {"/usr" + c for c in list(candidates) if c.startswith("/lib")}
        owner = subprocess.run(["dpkg-query", "-S", *sorted(candidates)], text=True, capture_output=True)
        names = {line.split(":")[0] for line in owner.stdout.splitlines() if ": " in line}
        if check(len(names) == 1, f"no single package holds {library} ({sorted(candidates)}): {owner.stderr}"):
            packages.append(names.pop())
    return packages


def test_deb(args, work):
    out = work / "out"
    run(["cpack", "-G", "DEB", "--config", str(args.build_dir / "CPackConfig.cmake"), "-B", str(out)])
    debs = sorted(out.glob("*.deb"))
    if not check(len(debs) == 1, f"cpack made {[d.name for d in debs]}, expected one .deb"):
        return
    deb = debs[0]
    arch = run(["dpkg", "--print-architecture"]).stdout.strip()
    check(deb.name == f"pipetto_{args.version}_{arch}.deb", f"package file is named {deb.name}")

    def field(name):
        return run(["dpkg-deb", "-f", str(deb), name]).stdout.strip()

    check(field("Package") == "pipetto", f"Package is {field('Package')!r}")
    check(field("Version") == args.version, f"Version is {field('Version')!r}, expected {args.version}")
    check(field("Architecture") == arch, f"Architecture is {field('Architecture')!r}, expected {arch}")
    check(field("Maintainer") and field("Description"), "Maintainer or Description is empty")

    depends = field("Depends")
    clauses = parse_depends(depends)
    by_name = {name: relation for clause in clauses for name, relation, _ in clause}
    for package in EXPECTED_RUNTIME_PACKAGES:
        check(package in by_name, f"Depends lacks {package}: {depends!r}")
    for package in library_packages(args.build_dir / "app/pipetto"):
        # A versioned dependency shows it was derived from the library's shlibs/symbols file.
        check(by_name.get(package) is not None,
              f"Depends lacks a versioned {package}, so shared-library dependencies were not computed: "
              f"{depends!r}")
    for clause in clauses:
        check(any(installed_on_host(*alternative) for alternative in clause),
              f"Depends clause {clause} is not satisfied on this system")

    listing = run(["dpkg-deb", "--contents", str(deb)]).stdout.splitlines()
    packaged = {}
    for line in listing:
        mode, owner, _size, _date, _time, path = line.split(None, 5)
        if not mode.startswith("d"):
            packaged[path.removeprefix("./")] = (mode, owner)
    check(set(packaged) == EXPECTED_FILES,
          f"package files differ: missing {sorted(EXPECTED_FILES - set(packaged))}, "
          f"unexpected {sorted(set(packaged) - EXPECTED_FILES)}")
    for path, (mode, owner) in packaged.items():
        wanted = "-rwxr-xr-x" if path.startswith(f"{PREFIX}/bin/") else "-rw-r--r--"
        check(mode == wanted and owner == "root/root", f"{path}: {mode} {owner}, expected {wanted} root/root")

    # dpkg itself installs the package into an empty root with its own database, so the
    # host's package state is untouched and dependencies (checked above) are not needed there.
    root = work / "dpkg-root"
    admin = root / "var/lib/dpkg"
    for sub in ("info", "updates", "triggers"):
        (admin / sub).mkdir(parents=True)
    (admin / "status").touch()
    dpkg = ["dpkg", f"--root={root}", f"--log={work / 'dpkg.log'}"]
    result = subprocess.run(dpkg + ["--force-depends", "--install", str(deb)], text=True, capture_output=True)
    if not check(result.returncode == 0, f"dpkg --install failed:\n{result.stdout}{result.stderr}"):
        return
    status = run(dpkg + ["--status", "pipetto"]).stdout
    check(re.search(r"^Status: install ok installed$", status, re.M), f"dpkg reports:\n{status}")
    listed = {p.lstrip("/") for p in run(dpkg + ["--listfiles", "pipetto"]).stdout.splitlines()}
    check(EXPECTED_FILES <= listed, f"dpkg does not own {sorted(EXPECTED_FILES - listed)}")
    check(all((root / path).is_file() for path in EXPECTED_FILES), "dpkg did not unpack every file")
    check_library_search(root / PREFIX / "bin/pipetto", args.planted, args.version, work)


def start_xvfb():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                               "-nolisten", "tcp"], pass_fds=(write_end,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        display = pipe.readline().strip()
    if not display:
        server.kill()
        raise RuntimeError("Xvfb did not start")
    return server, f":{display}"


def test_identity(args, work):
    root = work / "root"
    install_tree(args.build_dir, root)
    entry = read_desktop_entry(root / PREFIX / "share/applications" / f"{APP_ID}.desktop")
    server, display = start_xvfb()
    try:
        env = {k: v for k, v in os.environ.items() if not k.startswith("QT_")}
        env.update(DISPLAY=display, LD_PRELOAD=str(args.probe))
        result = subprocess.run([str(root / PREFIX / "bin/pipetto")], env=env, text=True,
                                capture_output=True, timeout=60)
    finally:
        server.terminate()
        server.wait()
    reported = dict(line.split("=", 1) for line in result.stdout.splitlines() if "=" in line)
    if not check(reported, f"the program reported nothing (exit {result.returncode}):\n{result.stderr}"):
        return
    name, version = reported.get("applicationName"), reported.get("applicationVersion")
    check(name == "Pipetto", f"applicationName is {name!r}")
    check(version == args.version, f"applicationVersion is {version!r}, expected {args.version}")
    # The window manager matches windows to the desktop entry by this class.
    check(entry.get("StartupWMClass") == name,
          f"desktop entry's StartupWMClass {entry.get('StartupWMClass')!r} is not the application name")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", choices=["tree", "deb", "identity", "build-tree"])
    parser.add_argument("--build-dir", type=Path, required=True)
    parser.add_argument("--source-dir", type=Path, required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--probe", type=Path)
    parser.add_argument("--planted", type=Path, required=True)
    parser.add_argument("--program", type=Path)
    args = parser.parse_args()
    test = {"tree": test_tree, "deb": test_deb, "identity": test_identity, "build-tree": test_build_tree}[args.what]
    with tempfile.TemporaryDirectory(prefix=f"pipetto-install-{args.what}-") as work:
        try:
            test(args, Path(work))
        except subprocess.CalledProcessError as error:
            failures.append(f"{' '.join(map(str, error.cmd))} failed:\n{error.stdout}{error.stderr}")
    for failure in failures:
        print(f"FAIL: {failure}")
    if not failures:
        print(f"PASS: {args.what}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
