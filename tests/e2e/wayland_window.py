"""A native Wayland window for the Wayland rig: GTK 4, fullscreen, showing a
picture in which every pixel's colour tells its own position (see
pattern_colour), so a reading proves which pixel was read.

    WAYLAND_DISPLAY=... /usr/bin/python3 wayland_window.py WIDTH HEIGHT [--clear-pointer]

Prints "ready" on stdout once the picture has been drawn at full size, and
runs until it is ended. --clear-pointer gives the window a pointer of one
transparent pixel, for compositors that paint the pointer into the screen
they cast (a hidden one would tell no position).
"""

import sys

import gi

gi.require_version("Gdk", "4.0")
gi.require_version("Gtk", "4.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def pattern_colour(x, y):
    """The colour of pixel (x, y): red the low byte of x, green the low byte
    of y, blue their high bits, and a constant 0x80 mixed in so that no pixel
    is pure black (the unreadable state's swatch)."""
    return (x & 0xFF, y & 0xFF, 0x80 | ((x >> 8) & 0x7) | (((y >> 8) & 0x7) << 3))


def pattern_bytes(width, height):
    rows = []
    for y in range(height):
        rows.append(b"".join(bytes(pattern_colour(x, y)) for x in range(width)))
    return b"".join(rows)


def main():
    width, height = int(sys.argv[1]), int(sys.argv[2])
    clear_pointer = "--clear-pointer" in sys.argv[3:]
    texture = Gdk.MemoryTexture.new(
        width, height, Gdk.MemoryFormat.R8G8B8, GLib.Bytes.new(pattern_bytes(width, height)), 3 * width
    )
    app = Gtk.Application(application_id="example.pipetto.RigWindow")

    def activate(application):
        window = Gtk.ApplicationWindow(application=application, title="pattern")
        window.set_decorated(False)
        picture = Gtk.Picture.new_for_paintable(texture)
        picture.set_can_shrink(True)
        window.set_child(picture)
        if clear_pointer:
            clear = Gdk.MemoryTexture.new(1, 1, Gdk.MemoryFormat.R8G8B8A8, GLib.Bytes.new(bytes(4)), 4)
            picture.set_cursor(Gdk.Cursor.new_from_texture(clear, 0, 0, None))
        reported = []

        # Ready once a frame has been painted at the monitor's size.
        def after_paint(clock):
            if not reported and window.get_width() == width and window.get_height() == height:
                reported.append(True)
                print("ready", flush=True)

        window.connect("realize", lambda w: w.get_frame_clock().connect("after-paint", after_paint))
        window.fullscreen()
        window.present()

    app.connect("activate", activate)
    app.run([])


if __name__ == "__main__":
    main()
