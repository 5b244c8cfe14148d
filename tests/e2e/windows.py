"""The program's second windows (generator, About) on the test display."""

import itertools

from harness import wait_until

# "HTML Farbgenerator" and "Über..." in the picker window: client (8, 312)
# 209 x 25 and (232, 312) 73 x 25.
GENERATOR_BUTTON = (8 + 209 // 2, 312 + 25 // 2)
ABOUT_BUTTON = (232 + 73 // 2, 312 + 25 // 2)


# A corner of the magnifier picture (PaintBox1 at client 26, 178), away from
# the arrow in its middle, and a pointer spot whose surroundings stay clear of
# the centred picker window.
MAGNIFIER_CORNER = (26 + 4, 178 + 4)
CLEAR_SPOT = (200, 200)


def wait_for_main_loop(app, color="#3C5A78"):
    """Waits until the magnifier draws, that is until its loop runs. A modal
    window opened before then would have that loop start inside its own."""
    app.server.set_root_solid(color)
    # The magnifier draws when the pointer moves; a compositor may paint the
    # new colour only after the move, so every look moves it again.
    spots = itertools.cycle([(CLEAR_SPOT[0] + 1, CLEAR_SPOT[1]), CLEAR_SPOT])

    def magnifier_shows_root():
        app.server.move_pointer(*next(spots))
        # Compared with the screen itself: a display of few bits rounds the colour.
        shot = app.server.screenshot()
        return app.client_pixel(*MAGNIFIER_CORNER, image=shot) == shot.getpixel(CLEAR_SPOT)

    wait_until(magnifier_shows_root, message="the magnifier")
    app.server.move_pointer(*CLEAR_SPOT)


def open_window(app, button):
    """Clicks `button` in the picker window and returns the window it opens."""
    app.click_client(*button)
    return app.find_window(exclude=[app])
