/*
 * Implements the platform on X through xcb, reading pixels from the root windows of every X
 * screen, which are laid side by side in one coordinate space with the program's own screen first.
 * Events reach the program through an epoll descriptor that watches the X connection and, once
 * requested, the termination signals. processEvents drains events set aside by waitForEvent, then
 * the connection; dispatch only raises flags, so the remap, motion and end callbacks run at most
 * once per call. Hot keys are grabbed on every root for each lock-key combination and regrabbed
 * when XKB reports a changed keymap. The clipboard is owned through an input-only window, served
 * on request and offered to a clipboard manager on destruction.
 */
#include "X11Platform.h"
#include "XkbKeyboard.h"

#include "posix/TerminationSignals.h"

#include <xcb/randr.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace platform {

namespace {

// Only Control is accepted: any other bit gives nullopt, so ModControl maps to
// XCB_MOD_MASK_CONTROL and 0 maps to 0.
std::optional<std::uint16_t> xModifiersOf(unsigned modifiers) {
    if (modifiers & ~unsigned(ModControl))
        return std::nullopt;
    return (modifiers & ModControl) ? std::uint16_t(XCB_MOD_MASK_CONTROL) : std::uint16_t(0);
}

// Calls `f` with `base` plus every subset of the bits in `lockMask`.
template <typename F> void forEachLockCombination(std::uint16_t base, std::uint16_t lockMask, F f) {
    // (subset - 1) & lockMask steps down through every subset of the mask, ending with 0. For
    // lockMask 0b1010 that gives 1010, 1000, 0010, 0000; with lockMask 0, f is called once with
    // base alone.
    for (std::uint16_t subset = lockMask;; subset = (subset - 1) & lockMask) {
        f(std::uint16_t(base | subset));
        if (subset == 0)
            break;
    }
}

// The CRTC showing the primary output, or else the first connected output's.
xcb_randr_crtc_t activeCrtc(xcb_connection_t *connection, xcb_randr_output_t primary,
                            const xcb_randr_get_screen_resources_current_reply_t &resources) {
    // Gives 0 for a failed reply, a disconnected output or an output without a CRTC, and each of
    // these makes the caller try the next output.
    const auto crtcOf = [&](xcb_randr_output_t output) -> xcb_randr_crtc_t {
        XcbPtr<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
            connection, xcb_randr_get_output_info(connection, output, resources.config_timestamp), nullptr));
        return info && info->connection == XCB_RANDR_CONNECTION_CONNECTED ? info->crtc : 0;
    };
    if (primary != 0)
        if (const xcb_randr_crtc_t crtc = crtcOf(primary))
            return crtc;
    const xcb_randr_output_t *outputs = xcb_randr_get_screen_resources_current_outputs(&resources);
    const int count = xcb_randr_get_screen_resources_current_outputs_length(&resources);
    for (int i = 0; i < count; ++i)
        if (const xcb_randr_crtc_t crtc = crtcOf(outputs[i]))
            return crtc;
    // No connected output has a CRTC; displayMode then reports an unknown mode.
    return 0;
}

// Searches each allowed depth's visual list for the root visual's id; null when it is not listed.
const xcb_visualtype_t *rootVisualOf(const xcb_screen_t &screen) {
    for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem; xcb_depth_next(&depths))
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
             xcb_visualtype_next(&visuals))
            if (visuals.data->visual_id == screen.root_visual)
                return visuals.data;
    return nullptr;
}

// Only used to name the visual class in the message from canDrawWindows.
const char *visualClassName(std::uint8_t visualClass) {
    switch (visualClass) {
    case XCB_VISUAL_CLASS_STATIC_GRAY:
        return "StaticGray";
    case XCB_VISUAL_CLASS_GRAY_SCALE:
        return "GrayScale";
    case XCB_VISUAL_CLASS_STATIC_COLOR:
        return "StaticColor";
    case XCB_VISUAL_CLASS_PSEUDO_COLOR:
        return "PseudoColor";
    case XCB_VISUAL_CLASS_TRUE_COLOR:
        return "TrueColor";
    case XCB_VISUAL_CLASS_DIRECT_COLOR:
        return "DirectColor";
    }
    return "unknown";
}

// A MULTIPLE request names one (target, property) pair for each conversion
// its requestor wants, and we offer eight targets. One with more pairs is
// refused as a whole, which the selection rules allow for any request, so
// that the work for one request stays far below a readout tick however large
// the requestor made its property.
constexpr std::uint32_t kMostMultiplePairs = 256;

// Whether another client made the event up and sent it (SendEvent).
bool isSent(const xcb_generic_event_t &event) {
    // The server sets the high bit of response_type on events delivered through SendEvent.
    return event.response_type & 0x80;
}

void watchReadable(int epoll, int fd) {
    epoll_event event = {};
    event.events = EPOLLIN;
    event.data.fd = fd;
    // A failed add is not reported, so that descriptor simply never wakes the loop.
    epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
}

} // namespace

// Refresh rate to the nearest hertz, or 0 when unknown. For example, dotClock 148500000 with
// hTotal 2200 and vTotal 1125 gives 2475000 pixels per frame and exactly 60 Hz. Double scan draws
// each line twice and interlace draws half the lines per field. The 64-bit product keeps a doubled
// vTotal times hTotal from overflowing.
std::uint32_t refreshRateHz(std::uint32_t dotClock, std::uint16_t hTotal, std::uint16_t vTotal,
                            std::uint32_t modeFlags) {
    std::uint64_t lines = vTotal;
    if (modeFlags & XCB_RANDR_MODE_FLAG_DOUBLE_SCAN)
        lines *= 2;
    if (modeFlags & XCB_RANDR_MODE_FLAG_INTERLACE)
        lines /= 2;
    const std::uint64_t pixelsPerFrame = lines * hTotal;
    if (dotClock == 0 || pixelsPerFrame == 0)
        return 0;
    return std::uint32_t((dotClock + pixelsPerFrame / 2) / pixelsPerFrame);
}

// --- pixel format ---

X11Platform::Channel::Channel(std::uint32_t channelMask)
    : mask(channelMask), shift(channelMask ? std::countr_zero(channelMask) : 0),
      bits(std::popcount(channelMask)) {}

// Eight or more bits keep the top eight. Fewer bits are scaled with rounding, e.g. a 5-bit 31
// gives (31*255+15)/31 = 255 and 16 gives 132. pixelFormatOf builds channels only from nonzero
// masks, so bits is at least 1 for them.
std::uint32_t X11Platform::Channel::to8Bit(std::uint32_t pixel) const {
    const std::uint32_t value = (pixel & mask) >> shift;
    if (bits >= 8)
        return value >> (bits - 8);
    const std::uint32_t max = (1u << bits) - 1;
    return (value * 255 + max / 2) / max;
}

// Assembles the pixel in the server's byte order: bytes 12 34 56 read as 0x123456 when msbFirst
// and as 0x563412 otherwise.
std::uint32_t X11Platform::PixelFormat::read(const std::uint8_t *bytes) const {
    std::uint32_t value = 0;
    for (int i = 0; i < bytesPerPixel; ++i)
        value = value << 8 | bytes[msbFirst ? i : bytesPerPixel - 1 - i];
    return value;
}

// Rounds a row up to the scanline pad. For example, 3 pixels at 3 bytes is 72 bits, which a pad of
// 32 rounds to 96 bits, or 12 bytes.
int X11Platform::PixelFormat::bytesPerLine(int width) const {
    const int bits = width * bytesPerPixel * 8;
    return (bits + scanlinePad - 1) / scanlinePad * scanlinePad / 8;
}

X11Platform::PixelFormat X11Platform::pixelFormatOf(const xcb_setup_t &setup, const xcb_screen_t &screen) {
    PixelFormat format;
    format.msbFirst = setup.image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    // A later pixmap format for the root depth overrides an earlier one; formats that are not
    // whole bytes or exceed 32 bits are never used.
    for (auto formats = xcb_setup_pixmap_formats_iterator(&setup); formats.rem; xcb_format_next(&formats)) {
        if (formats.data->depth == screen.root_depth && formats.data->bits_per_pixel % 8 == 0 &&
            formats.data->bits_per_pixel <= 32) {
            format.bytesPerPixel = formats.data->bits_per_pixel / 8;
            format.scanlinePad = formats.data->scanline_pad;
        }
    }
    // Only visuals whose pixels carry the colour itself; palette visuals stay unreadable.
    const xcb_visualtype_t *visual = rootVisualOf(screen);
    if (!visual || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR || !visual->red_mask ||
        !visual->green_mask || !visual->blue_mask) {
        // bytesPerPixel 0 marks the screen as unreadable, and pixelAt and copyFromScreen check for
        // it before any request.
        format.bytesPerPixel = 0;
        return format;
    }
    format.red = Channel(visual->red_mask);
    format.green = Channel(visual->green_mask);
    format.blue = Channel(visual->blue_mask);
    return format;
}

// --- connection ---

X11Platform::X11Platform(xcb_connection_t *connection, int ownScreen) : m_connection(connection) {
    const xcb_setup_t &setup = *xcb_get_setup(connection);
    int number = 0;
    for (auto roots = xcb_setup_roots_iterator(&setup); roots.rem; xcb_screen_next(&roots), ++number) {
        const xcb_screen_t &screen = *roots.data;
        const xcb_visualtype_t *visual = rootVisualOf(screen);
        // left stays 0 here; layOutScreens sets it once every screen is known.
        const Screen entry{screen.root,
                           screen.root_depth,
                           std::uint8_t(visual ? visual->_class : 0),
                           0,
                           screen.width_in_pixels,
                           screen.height_in_pixels,
                           pixelFormatOf(setup, screen)};
        // Putting the own screen at the front lets it start at x = 0, with the other screens
        // following in server order.
        m_screens.insert(number == ownScreen ? m_screens.begin() : m_screens.end(), entry);
        // The root's ConfigureNotify tells when the screen is resized; copies clip to its size.
        const std::uint32_t eventMask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        // This sets this client's own event mask on the root, which is what makes the root's
        // ConfigureNotify arrive in dispatch.
        xcb_change_window_attributes(m_connection, screen.root, XCB_CW_EVENT_MASK, &eventMask);
    }
    layOutScreens();
    // If creation fails, m_epoll is negative and eventSource reports no source.
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    watchReadable(m_epoll, xcb_get_file_descriptor(m_connection));
    // Prefetching sends the extension queries now, so later xcb_get_extension_data calls need not
    // wait a round trip.
    xcb_prefetch_extension_data(m_connection, &xcb_randr_id);
    xcb_prefetch_extension_data(m_connection, &xcb_input_id);
    // Sends the event-mask changes and extension queries queued above.
    xcb_flush(m_connection);
}

// The clipboard is handed over first because it needs the live connection and the event loop; the
// connection is closed last.
X11Platform::~X11Platform() {
    handOverClipboard();
    m_ownTerminationSignals.reset();
    if (m_epoll >= 0)
        close(m_epoll);
    xcb_disconnect(m_connection);
}

EventSource X11Platform::eventSource() const {
    // An empty source tells the caller there is nothing to wait on.
    if (xcb_connection_has_error(m_connection) || m_epoll < 0)
        return {};
    return {EventSource::Kind::Descriptor, m_epoll};
}

bool X11Platform::displayLost() const {
    return xcb_connection_has_error(m_connection);
}

void X11Platform::processEvents() {
    bool moved = false;
    bool remapped = false;
    // A termination signal counts as an end request even when no X event comes with it.
    bool endRequested = m_terminationSignals && m_terminationSignals->takeArrived();
    // Events set aside by waitForEvent go first, so events are handled in the order the server
    // sent them.
    while (!m_pending.empty()) {
        const XcbPtrEvent event = std::move(m_pending.front());
        m_pending.pop_front();
        dispatch(*event, moved, remapped, endRequested);
    }
    while (XcbPtrEvent event{xcb_poll_for_event(m_connection)})
        dispatch(*event, moved, remapped, endRequested);
    // Without its connection (the server gone, or cut by another client's
    // KillClient) the program can neither read nor copy: it is asked to end, once.
    if (displayLost() && !m_lossReported) {
        m_lossReported = true;
        endRequested = true;
    }
    // Regrabbing after all events means a burst of keymap changes costs a single regrab.
    if (remapped)
        regrabHotkeys();
    if (moved && m_onMotion) {
        // A copy: the callback may replace itself.
        const auto onMotion = m_onMotion;
        onMotion();
    }
    if (endRequested && m_onEndRequested) {
        const auto onEndRequested = m_onEndRequested;
        onEndRequested();
    }
}

void X11Platform::dispatch(const xcb_generic_event_t &event, bool &moved, bool &remapped,
                           bool &endRequested) {
    // Any client can send any event to any window; only the server's are believed.
    if (isSent(event))
        return;
    switch (event.response_type & 0x7f) {
    case XCB_KEY_PRESS:
        handleKeyPress(reinterpret_cast<const xcb_key_press_event_t &>(event));
        break;
    case XCB_CONFIGURE_NOTIFY: {
        const auto &configure = reinterpret_cast<const xcb_configure_notify_event_t &>(event);
        // Resizing one root shifts the left edge of every screen after it.
        for (Screen &screen : m_screens)
            if (configure.window == screen.root) {
                screen.width = configure.width;
                screen.height = configure.height;
                layOutScreens();
            }
        break;
    }
    case XCB_SELECTION_REQUEST:
        serveSelectionRequest(reinterpret_cast<const xcb_selection_request_event_t &>(event));
        break;
    case XCB_SELECTION_CLEAR: {
        const auto &clear = reinterpret_cast<const xcb_selection_clear_event_t &>(event);
        // The content is dropped only when our own window lost the CLIPBOARD selection; after that
        // no request is served.
        if (m_atoms && clear.selection == m_atoms->clipboard && clear.owner == m_clipboardWindow)
            m_clipboard.reset();
        break;
    }
    case XCB_DESTROY_NOTIFY:
        if (m_watchedWindow != 0 &&
            reinterpret_cast<const xcb_destroy_notify_event_t &>(event).window == m_watchedWindow) {
            // Cleared so that the same window's destruction cannot request the end twice.
            m_watchedWindow = 0;
            endRequested = true;
        }
        break;
    case XCB_GE_GENERIC: {
        const auto &generic = reinterpret_cast<const xcb_ge_generic_event_t &>(event);
        // m_xinputOpcode is nonzero only after watchPointerMotion selected raw motion on every
        // root.
        if (m_xinputOpcode != 0 && generic.extension == m_xinputOpcode &&
            generic.event_type == XCB_INPUT_RAW_MOTION)
            moved = true;
        break;
    }
    default: // XKB's, errors of unchecked requests and events we did not ask for
        if (m_keyboard && m_keyboard->handleEvent(event) == XkbKeyboard::EventKind::Changed)
            remapped = true;
        break;
    }
}

// Blocks for at most timeoutMs until an event satisfies match, returning it, or returns null on
// timeout or a broken connection. Other events are queued in m_pending for processEvents, so
// nothing is lost while waiting. The flush makes sure the request being waited on has reached the
// server.
XcbPtrEvent X11Platform::waitForEvent(const std::function<bool(const xcb_generic_event_t &)> &match,
                                      int timeoutMs) {
    xcb_flush(m_connection);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        while (XcbPtrEvent event{xcb_poll_for_event(m_connection)}) {
            if (match(*event))
                return event;
            // Served at once: whoever asks may be the one we are waiting for.
            if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST && !isSent(*event))
                serveSelectionRequest(*reinterpret_cast<const xcb_selection_request_event_t *>(event.get()));
            else
                m_pending.push_back(std::move(event));
        }
        // Remaining time until the deadline; the poll below sleeps only that long, and the loop
        // reads events again when it wakes.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || xcb_connection_has_error(m_connection))
            return nullptr;
        pollfd descriptor{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        poll(&descriptor, 1, int(left.count()));
    }
}

// --- screen ---

void X11Platform::layOutScreens() {
    // Screens sit side by side from x = 0 in vector order, all with top 0. For example, widths
    // 1920 and 1280 give lefts 0 and 1920.
    int left = 0;
    for (Screen &screen : m_screens) {
        screen.left = left;
        left += screen.width;
    }
}

// Every failure gives the point (0, 0) rather than nullopt. root_x is relative to the root the
// pointer is on, so it is shifted by that screen's left edge.
std::optional<ScreenPoint> X11Platform::cursorPos() {
    // The reply names the root the pointer is on, which may be another screen's.
    XcbPtr<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, ownScreen().root), nullptr));
    if (!reply)
        return ScreenPoint{};
    for (const Screen &screen : m_screens)
        if (screen.root == reply->root)
            return ScreenPoint{screen.left + reply->root_x, reply->root_y};
    return ScreenPoint{};
}

// Translates the window's own (0, 0) into the own root's coordinates; nullopt when the server
// gives no reply.
std::optional<ScreenPoint> X11Platform::windowOrigin(std::uintptr_t window) {
    // Our windows live on our own screen.
    const Screen &screen = ownScreen();
    XcbPtr<xcb_translate_coordinates_reply_t> reply(xcb_translate_coordinates_reply(
        m_connection, xcb_translate_coordinates(m_connection, xcb_window_t(window), screen.root, 0, 0),
        nullptr));
    if (!reply)
        return std::nullopt;
    return ScreenPoint{screen.left + reply->dst_x, reply->dst_y};
}

ColorRef X11Platform::pixelAt(ScreenPoint p) {
    // The first screen whose area holds the point; a point between or beyond the screens gives
    // CLR_INVALID.
    const auto screen = std::find_if(m_screens.begin(), m_screens.end(),
                                     [&](const Screen &s) { return s.contains(p.x, p.y); });
    if (screen == m_screens.end() || screen->format.bytesPerPixel == 0)
        return CLR_INVALID;
    const PixelFormat &format = screen->format;
    // A 1x1 image in Z format with every plane, taken relative to that screen's root.
    XcbPtr<xcb_get_image_reply_t> reply(
        xcb_get_image_reply(m_connection,
                            xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root,
                                          std::int16_t(p.x - screen->left), std::int16_t(p.y), 1, 1, ~0u),
                            nullptr));
    if (!reply || xcb_get_image_data_length(reply.get()) < format.bytesPerPixel)
        return CLR_INVALID;
    const std::uint32_t pixel = format.read(xcb_get_image_data(reply.get()));
    // Packs red in the low byte and blue in bits 16 to 23, with no alpha, unlike the 0xAARRGGBB
    // that copyScreen writes.
    return format.blue.to8Bit(pixel) << 16 | format.green.to8Bit(pixel) << 8 | format.red.to8Bit(pixel);
}

// Each screen fills the part of dest that its area overlaps; the result is true when at least one
// screen contributed.
bool X11Platform::copyScreen(ScreenRect src, std::uint32_t *dest, int width, int height) {
    if (!dest || width <= 0 || height <= 0)
        return false;
    bool copied = false;
    for (const Screen &screen : m_screens)
        copied = copyFromScreen(screen, src, dest, width, height) || copied;
    return copied;
}

bool X11Platform::copyFromScreen(const Screen &screen, ScreenRect src, std::uint32_t *dest, int width,
                                 int height) {
    const PixelFormat &format = screen.format;
    if (format.bytesPerPixel == 0)
        return false;
    // The part of src that this screen should supply, in the shared coordinates; nothing is read
    // when it is empty.
    const ScreenRect area =
        copyArea(src, width, height, {screen.left, 0, screen.left + screen.width, screen.height});
    if (area.isEmpty())
        return false;
    const int left = area.left;
    const int top = area.top;
    const int clippedWidth = area.right - area.left;
    const int clippedHeight = area.bottom - area.top;

    XcbPtr<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        m_connection,
        xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen.root, std::int16_t(left - screen.left),
                      std::int16_t(top), std::uint16_t(clippedWidth), std::uint16_t(clippedHeight), ~0u),
        nullptr));
    const int bytesPerLine = format.bytesPerLine(clippedWidth);
    // The reply must hold every padded row, or the reads below would run past its data.
    if (!reply || xcb_get_image_data_length(reply.get()) < bytesPerLine * clippedHeight)
        return false;

    const std::uint8_t *data = xcb_get_image_data(reply.get());
    for (int row = 0; row < clippedHeight; ++row) {
        const std::uint8_t *in = data + row * bytesPerLine;
        // Places the clipped block at its offset inside src. For example, src.left 1800 with a
        // screen starting at 1920 starts writing 120 pixels into each dest row.
        std::uint32_t *out = dest + (top - src.top + row) * width + (left - src.left);
        for (int column = 0; column < clippedWidth; ++column, in += format.bytesPerPixel) {
            const std::uint32_t pixel = format.read(in);
            // dest receives opaque 0xAARRGGBB pixels.
            out[column] = 0xff000000u | format.red.to8Bit(pixel) << 16 | format.green.to8Bit(pixel) << 8 |
                          format.blue.to8Bit(pixel);
        }
    }
    return true;
}

int X11Platform::screenBitsPerPixel() {
    return ownScreen().depth;
}

// reason is written only when false is returned.
bool X11Platform::canDrawWindows(std::string &reason) {
    // The toolkit draws in true colour only, and not in 8 bits.
    const Screen &screen = ownScreen();
    if (screen.visualClass == XCB_VISUAL_CLASS_TRUE_COLOR && screen.depth >= 15)
        return true;
    reason = "the X screen uses " + std::to_string(screen.depth) + "-bit " +
             visualClassName(screen.visualClass) +
             "; Pipetto's windows need TrueColor with at least 15 bits (16 or 24 bit colour)";
    return false;
}

// Needs RandR 1.3 for GetScreenResourcesCurrent and GetOutputPrimary; an empty mode means unknown.
DisplayMode X11Platform::displayMode() {
    const xcb_query_extension_reply_t *randr = xcb_get_extension_data(m_connection, &xcb_randr_id);
    if (!randr || !randr->present)
        return {};
    XcbPtr<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(m_connection, xcb_randr_query_version(m_connection, 1, 3), nullptr));
    if (!version || (version->major_version == 1 && version->minor_version < 3))
        return {};

    // Both requests are sent before either reply is awaited, so they cost one round trip.
    const auto primaryCookie = xcb_randr_get_output_primary(m_connection, ownScreen().root);
    const auto resourcesCookie = xcb_randr_get_screen_resources_current(m_connection, ownScreen().root);
    XcbPtr<xcb_randr_get_output_primary_reply_t> primary(
        xcb_randr_get_output_primary_reply(m_connection, primaryCookie, nullptr));
    XcbPtr<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(m_connection, resourcesCookie, nullptr));
    if (!resources)
        return {};

    // Without a primary-output reply, 0 is passed and the first connected output is used.
    const xcb_randr_crtc_t crtc = activeCrtc(m_connection, primary ? primary->output : 0, *resources);
    if (crtc == 0)
        return {};
    XcbPtr<xcb_randr_get_crtc_info_reply_t> info(xcb_randr_get_crtc_info_reply(
        m_connection, xcb_randr_get_crtc_info(m_connection, crtc, resources->config_timestamp), nullptr));
    if (!info)
        return {};

    // frequency stays 0 when the CRTC's mode is not among the listed modes.
    DisplayMode mode{info->width, info->height, 0};
    const xcb_randr_mode_info_t *modes = xcb_randr_get_screen_resources_current_modes(resources.get());
    const int modeCount = xcb_randr_get_screen_resources_current_modes_length(resources.get());
    for (int i = 0; i < modeCount; ++i)
        if (modes[i].id == info->mode)
            mode.frequency =
                refreshRateHz(modes[i].dot_clock, modes[i].htotal, modes[i].vtotal, modes[i].mode_flags);
    return mode;
}

// --- pointer motion ---

bool X11Platform::watchPointerMotion(std::function<void()> onMotion) {
    // The extension is set up only once; later calls only replace the callback.
    if (m_xinputOpcode == 0) {
        const xcb_query_extension_reply_t *xinput = xcb_get_extension_data(m_connection, &xcb_input_id);
        if (!xinput || !xinput->present)
            return false;
        XcbPtr<xcb_input_xi_query_version_reply_t> version(xcb_input_xi_query_version_reply(
            m_connection, xcb_input_xi_query_version(m_connection, 2, 2), nullptr));
        if (!version || version->major_version < 2)
            return false;
        // Raw events come whatever window the pointer is over, and only when it moves.
        struct {
            xcb_input_event_mask_t head;
            std::uint32_t bits;
        } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
        // On every root: the pointer's moves are reported to the root of its screen.
        for (const Screen &screen : m_screens) {
            // Checked requests, so a refusal on any root is seen here and the setup stops.
            XcbPtr<xcb_generic_error_t> error(xcb_request_check(
                m_connection, xcb_input_xi_select_events_checked(m_connection, screen.root, 1, &mask.head)));
            if (error || xcb_connection_has_error(m_connection))
                return false;
        }
        // Set only after every root succeeded; until then dispatch ignores raw motion.
        m_xinputOpcode = xinput->major_opcode;
    }
    m_onMotion = std::move(onMotion);
    return true;
}

// --- hot keys ---

std::uint32_t X11Platform::hotkeyAtom(const std::string &name) {
    // only_if_exists is 0, so the atom is created if needed; 0 is returned when there is no reply.
    XcbPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, std::uint16_t(name.size()), name.data()), nullptr));
    return reply ? reply->atom : 0;
}

// Grabs the key on every root under each combination of the lock keys. It returns false, holding
// no grab, when the key has no keycode in the current keymap or any single grab failed.
bool X11Platform::grab(Hotkey &hotkey) {
    const xcb_keycode_t keycode = m_keyboard->keycodeOf(hotkey.virtualKey);
    if (keycode == 0)
        return false;
    // The key must work whatever state Caps Lock, Num Lock and Scroll Lock are in.
    const std::uint16_t lockMask = m_keyboard->lockMask() & ~hotkey.modifiers;

    // Checked requests: a key that another client holds answers BadAccess.
    // Every screen's root, so that the key works wherever the pointer is.
    std::vector<xcb_void_cookie_t> cookies;
    // All grabs are sent before any is checked, so the errors arrive after one round trip.
    for (const Screen &screen : m_screens)
        forEachLockCombination(hotkey.modifiers, lockMask, [&](std::uint16_t modifiers) {
            cookies.push_back(xcb_grab_key_checked(m_connection, 0, screen.root, modifiers, keycode,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        });
    bool grabbed = true;
    for (const xcb_void_cookie_t cookie : cookies) {
        XcbPtr<xcb_generic_error_t> error(xcb_request_check(m_connection, cookie));
        grabbed = grabbed && !error;
    }
    // Stored before the ungrab on failure, so ungrab releases whichever combinations were granted.
    hotkey.keycode = keycode;
    hotkey.lockMask = lockMask;
    if (!grabbed || xcb_connection_has_error(m_connection)) {
        ungrab(hotkey);
        return false;
    }
    return true;
}

// keycode 0 marks a key that holds no grab.
void X11Platform::ungrab(Hotkey &hotkey) {
    if (hotkey.keycode == 0)
        return;
    // Ungrabbing leaves other clients' grabs alone, so every combination can go.
    for (const Screen &screen : m_screens)
        forEachLockCombination(hotkey.modifiers, hotkey.lockMask, [&](std::uint16_t modifiers) {
            xcb_ungrab_key(m_connection, hotkey.keycode, screen.root, modifiers);
        });
    xcb_flush(m_connection);
    hotkey.keycode = 0;
}

// A key whose grab failed keeps its entry with keycode 0, so the next keymap change tries it
// again.
void X11Platform::regrabHotkeys() {
    // Only keys that moved: a needless ungrab would leave a moment without the key.
    for (auto &[id, hotkey] : m_hotkeys) {
        if (hotkey.keycode == m_keyboard->keycodeOf(hotkey.virtualKey) &&
            hotkey.lockMask == (m_keyboard->lockMask() & ~hotkey.modifiers))
            continue;
        ungrab(hotkey);
        grab(hotkey);
    }
}

bool X11Platform::registerHotkey(std::uint32_t id, unsigned modifiers, unsigned virtualKey,
                                 std::function<void(std::uint32_t id)> onPressed) {
    const std::optional<std::uint16_t> xModifiers = xModifiersOf(modifiers);
    // Only Control with a letter or digit, given as an uppercase letter or digit code, can be
    // registered.
    const bool letterOrDigit =
        (virtualKey >= 'A' && virtualKey <= 'Z') || (virtualKey >= '0' && virtualKey <= '9');
    if (!xModifiers || !letterOrDigit)
        return false;
    // Dropping this id first lets an id be re-registered with the same combination; if a later
    // step fails, the old registration for this id is gone as well.
    unregisterHotkey(id);
    for (const auto &[otherId, other] : m_hotkeys)
        if (other.modifiers == *xModifiers && other.virtualKey == virtualKey)
            return false;
    // The keyboard is created on the first registration only.
    if (!m_keyboard)
        m_keyboard = std::make_unique<XkbKeyboard>(m_connection);
    if (!m_keyboard->ok())
        return false;
    Hotkey hotkey{*xModifiers, virtualKey, std::move(onPressed)};
    if (!grab(hotkey))
        return false;
    m_hotkeys.emplace(id, std::move(hotkey));
    return true;
}

void X11Platform::unregisterHotkey(std::uint32_t id) {
    const auto it = m_hotkeys.find(id);
    if (it == m_hotkeys.end())
        return;
    ungrab(it->second);
    m_hotkeys.erase(it);
}

// Runs the callback of the first hot key whose keycode and modifiers match the press.
void X11Platform::handleKeyPress(const xcb_key_press_event_t &event) {
    for (const auto &[id, hotkey] : m_hotkeys) {
        // The low eight bits of state are the modifier bits; button bits above them are dropped,
        // and so are this key's lock bits, so Caps Lock or Num Lock being on still matches.
        const std::uint16_t modifiers = event.state & 0xff & ~hotkey.lockMask;
        if (hotkey.keycode == event.detail && modifiers == hotkey.modifiers) {
            // Copies: the callback may unregister the key.
            const std::uint32_t pressedId = id;
            const auto onPressed = hotkey.onPressed;
            // A copy made by the callback is dated by this press.
            m_pressTime = event.time;
            onPressed(pressedId);
            m_pressTime = 0;
            // Stops after the first match: the callback may have changed m_hotkeys, and the loop's
            // iterators with it.
            return;
        }
    }
}

// --- clipboard ---

namespace {

// One code point from UTF-8 at `i`, advancing `i`; U+FFFD for a malformed sequence.
char32_t nextCodePoint(const std::string &utf8, std::size_t &i) {
    // i must be below utf8.size() on entry.
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(utf8[at]); };
    const unsigned char lead = byte(i++);
    // Lead 0xxxxxxx takes no continuation byte, 110xxxxx one, 1110xxxx two and 11110xxx three; a
    // stray continuation byte or 0xF8 and above is malformed.
    const int continuation = lead < 0x80         ? 0
                             : (lead >> 5) == 6  ? 1
                             : (lead >> 4) == 14 ? 2
                             : (lead >> 3) == 30 ? 3
                                                 : -1;
    if (continuation < 0)
        return U'\uFFFD';
    // 0x3f >> continuation keeps the lead's payload bits, 0x1f, 0x0f or 0x07. For example, C3 A9
    // gives 3 << 6 | 0x29 = U+00E9.
    char32_t code = continuation == 0 ? lead : lead & (0x3f >> continuation);
    for (int k = 0; k < continuation; ++k, ++i) {
        // A bad continuation byte is not consumed, so the next call reads it as a lead.
        if (i >= utf8.size() || (byte(i) >> 6) != 2)
            return U'\uFFFD';
        code = code << 6 | (byte(i) & 0x3f);
    }
    return code;
}

// ISO 8859-1, the encoding of the STRING target; other characters become '?'.
std::string latin1Of(const std::string &utf8, bool &lossless) {
    std::string latin1;
    lossless = true;
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t code = nextCodePoint(utf8, i);
        // A U+FFFD from malformed input also counts as loss.
        lossless = lossless && code <= 0xff;
        latin1.push_back(code <= 0xff ? char(code) : '?');
    }
    return latin1;
}

} // namespace

// Creates the atoms and the selection window once. After a failure nothing is stored, so the next
// call tries again.
bool X11Platform::ensureClipboardWindow() {
    if (m_clipboardWindow != 0)
        return true;
    if (!m_atoms) {
        static constexpr const char *names[] = {
            "CLIPBOARD",  "TARGETS",           "TIMESTAMP",    "MULTIPLE",
            "ATOM_PAIR",  "UTF8_STRING",       "TEXT",         "text/plain;charset=utf-8",
            "text/plain", "CLIPBOARD_MANAGER", "SAVE_TARGETS", "PIPETTO_TIME"};
        // The memcpy below relies on Atoms holding exactly these atoms, in this order.
        static_assert(sizeof(names) / sizeof(*names) == sizeof(Atoms) / sizeof(xcb_atom_t));
        xcb_intern_atom_cookie_t cookies[std::size(names)];
        // Every InternAtom is sent before any reply is read, so all of them cost one round trip.
        for (std::size_t i = 0; i < std::size(names); ++i)
            cookies[i] = xcb_intern_atom(m_connection, 0, std::uint16_t(std::strlen(names[i])), names[i]);
        xcb_atom_t atoms[std::size(names)];
        bool complete = true;
        for (std::size_t i = 0; i < std::size(names); ++i) {
            XcbPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_connection, cookies[i], nullptr));
            atoms[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
            complete = complete && reply;
        }
        if (!complete)
            return false;
        Atoms named;
        std::memcpy(&named, atoms, sizeof named);
        m_atoms = named;
    }
    // Owns the selection and receives the property changes that tell the server's time.
    const xcb_window_t window = xcb_generate_id(m_connection);
    const std::uint32_t eventMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    XcbPtr<xcb_generic_error_t> error(xcb_request_check(
        m_connection, xcb_create_window_checked(m_connection, XCB_COPY_FROM_PARENT, window, ownScreen().root,
                                                -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                                                XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &eventMask)));
    if (error || xcb_connection_has_error(m_connection))
        return false;
    m_clipboardWindow = window;
    return true;
}

// Needs ensureClipboardWindow to have succeeded. After one second without the notify it falls back
// to CurrentTime.
xcb_timestamp_t X11Platform::serverTime() {
    // An empty append changes nothing but is answered with the server's time.
    xcb_change_property(m_connection, XCB_PROP_MODE_APPEND, m_clipboardWindow, m_atoms->pipettoTime,
                        XCB_ATOM_INTEGER, 32, 0, nullptr);
    const XcbPtrEvent notify = waitForEvent(
        [this](const xcb_generic_event_t &event) {
            const auto &property = reinterpret_cast<const xcb_property_notify_event_t &>(event);
            return (event.response_type & 0x7f) == XCB_PROPERTY_NOTIFY && !isSent(event) &&
                   property.window == m_clipboardWindow && property.atom == m_atoms->pipettoTime;
        },
        1000);
    return notify ? reinterpret_cast<const xcb_property_notify_event_t *>(notify.get())->time
                  : xcb_timestamp_t(XCB_CURRENT_TIME);
}

bool X11Platform::setClipboardText(const std::string &utf8) {
    if (!ensureClipboardWindow())
        return false;
    // Inside a hot key's callback, the press time dates the claim; otherwise the server's current
    // time is fetched.
    const xcb_timestamp_t time = m_pressTime != 0 ? m_pressTime : serverTime();
    xcb_set_selection_owner(m_connection, m_clipboardWindow, m_atoms->clipboard, time);
    // SetSelectionOwner has no reply and the server ignores a claim dated before the last change,
    // so ownership is confirmed by asking.
    XcbPtr<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, m_atoms->clipboard), nullptr));
    if (!owner || owner->owner != m_clipboardWindow) {
        m_clipboard.reset();
        return false;
    }
    m_clipboard = ClipboardContent{utf8, time};
    return true;
}

bool X11Platform::convertClipboard(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property) {
    const Atoms &atom = *m_atoms;
    // Refuses data that does not fit one request; the maximum length is counted in 4-byte units,
    // and 64 bytes are left for the request's own fields.
    const auto put = [&](xcb_atom_t type, int format, std::size_t units, const void *data) {
        // Our texts are short; INCR transfers are left out.
        if (units * std::size_t(format / 8) + 64 >
            std::size_t(xcb_get_maximum_request_length(m_connection)) * 4)
            return false;
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, type,
                            std::uint8_t(format), std::uint32_t(units), data);
        return true;
    };
    // Callers check that m_clipboard holds content before calling.
    const std::string &utf8 = m_clipboard->utf8;
    bool lossless = true;
    const std::string latin1 = latin1Of(utf8, lossless);
    // Lists the eight targets served below.
    if (target == atom.targets) {
        const xcb_atom_t targets[] = {atom.targets,    atom.timestamp, atom.multiple,      atom.utf8String,
                                      XCB_ATOM_STRING, atom.text,      atom.textPlainUtf8, atom.textPlain};
        return put(XCB_ATOM_ATOM, 32, std::size(targets), targets);
    }
    if (target == atom.timestamp)
        return put(XCB_ATOM_INTEGER, 32, 1, &m_clipboard->since);
    if (target == atom.utf8String || target == atom.textPlainUtf8 || target == atom.textPlain)
        return put(target, 8, utf8.size(), utf8.data());
    if (target == XCB_ATOM_STRING)
        return put(XCB_ATOM_STRING, 8, latin1.size(), latin1.data());
    // TEXT leaves the encoding to us: Latin-1 where it holds every character.
    if (target == atom.text)
        return lossless ? put(XCB_ATOM_STRING, 8, latin1.size(), latin1.data())
                        : put(atom.utf8String, 8, utf8.size(), utf8.data());
    // An unknown target returns false, and the requestor receives property None.
    return false;
}

// Answers one selection request with a SelectionNotify that names the filled property, or None
// when the request was refused.
void X11Platform::serveSelectionRequest(const xcb_selection_request_event_t &request) {
    xcb_selection_notify_event_t reply{};
    reply.response_type = XCB_SELECTION_NOTIFY;
    reply.time = request.time;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    // Old clients name no property; they mean the target's name.
    const xcb_atom_t property = request.property != XCB_ATOM_NONE ? request.property : request.target;
    bool served = false;
    // A request dated before our claim asks for an earlier owner's content.
    if (m_clipboard && request.owner == m_clipboardWindow && request.selection == m_atoms->clipboard &&
        (request.time == XCB_CURRENT_TIME || request.time >= m_clipboard->since)) {
        if (request.target == m_atoms->multiple && request.property != XCB_ATOM_NONE) {
            // Pairs of (target, property); a pair that cannot be converted gets property None.
            // More pairs than we read leave bytes after them: refused.
            XcbPtr<xcb_get_property_reply_t> pairs(
                xcb_get_property_reply(m_connection,
                                       xcb_get_property(m_connection, 0, request.requestor, request.property,
                                                        XCB_GET_PROPERTY_TYPE_ANY, 0, 2 * kMostMultiplePairs),
                                       nullptr));
            if (pairs && pairs->format == 32 && pairs->bytes_after == 0) {
                auto *atoms = static_cast<xcb_atom_t *>(xcb_get_property_value(pairs.get()));
                // Rounded down to whole pairs: 7 atoms give 6, and a lone trailing atom is
                // ignored.
                const int count = xcb_get_property_value_length(pairs.get()) / 4 / 2 * 2;
                for (int i = 0; i < count; i += 2)
                    if (atoms[i] == m_atoms->multiple ||
                        !convertClipboard(request.requestor, atoms[i], atoms[i + 1]))
                        atoms[i + 1] = XCB_ATOM_NONE;
                // The pairs go back as ATOM_PAIR, each failed pair's property replaced by None.
                xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                                    m_atoms->atomPair, 32, std::uint32_t(count), atoms);
                served = true;
            }
        } else {
            // A MULTIPLE without a property also ends here and is refused by convertClipboard.
            served = convertClipboard(request.requestor, request.target, property);
        }
    }
    reply.property = served ? property : xcb_atom_t(XCB_ATOM_NONE);
    // With an empty event mask the event goes to the client that created the requestor window.
    xcb_send_event(m_connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char *>(&reply));
    xcb_flush(m_connection);
}

// Asks a clipboard manager to save our targets, waiting at most kHandOverTimeoutMs. The manager's
// requests for the content are served inside waitForEvent, and the answer itself is not examined.
void X11Platform::handOverClipboard() {
    // A clipboard manager keeps the text after we are gone; one that does not
    // answer must not hold up the end of the program.
    constexpr int kHandOverTimeoutMs = 500;
    if (!m_clipboard || xcb_connection_has_error(m_connection))
        return;
    XcbPtr<xcb_get_selection_owner_reply_t> manager(xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, m_atoms->clipboardManager), nullptr));
    if (!manager || manager->owner == XCB_WINDOW_NONE)
        return;
    xcb_convert_selection(m_connection, m_clipboardWindow, m_atoms->clipboardManager, m_atoms->saveTargets,
                          XCB_ATOM_NONE, m_clipboard->since);
    waitForEvent(
        [this](const xcb_generic_event_t &event) {
            const auto &notify = reinterpret_cast<const xcb_selection_notify_event_t &>(event);
            return (event.response_type & 0x7f) == XCB_SELECTION_NOTIFY &&
                   notify.requestor == m_clipboardWindow && notify.selection == m_atoms->clipboardManager;
        },
        kHandOverTimeoutMs);
}

// --- desktop ---

bool X11Platform::openUrl(const std::string &url) {
    // Runs xdg-open, found through PATH, with the URL as its single argument, so no shell reads
    // it. false means only that the spawn failed, not that the URL failed to open.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session, so it outlives us and our terminal.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    char *const argv[] = {const_cast<char *>("xdg-open"), const_cast<char *>(url.c_str()), nullptr};
    pid_t pid = 0;
    const int result = posix_spawnp(&pid, "xdg-open", nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (result != 0)
        return false;
    // Reaped whenever it ends, so no zombie is left behind.
    std::thread([pid] {
        // Retries on EINTR until the child is reaped.
        while (waitpid(pid, nullptr, 0) == -1 && errno == EINTR) {
        }
    }).detach();
    return true;
}

// --- ending from outside ---

void X11Platform::watchEndRequests(std::uintptr_t window, std::function<void()> onEndRequested) {
    // Set up once: a held instance from startup is used if there is one, and otherwise one is
    // owned here and released in the destructor.
    if (!m_terminationSignals) {
        // Those that came while the program started are waiting there.
        m_terminationSignals = TerminationSignals::held();
        if (!m_terminationSignals) {
            m_ownTerminationSignals = std::make_unique<TerminationSignals>();
            m_terminationSignals = m_ownTerminationSignals.get();
        }
        // Adding the signal descriptor to the epoll set wakes the loop when a signal arrives.
        if (m_terminationSignals->fd() >= 0)
            watchReadable(m_epoll, m_terminationSignals->fd());
    }
    m_onEndRequested = std::move(onEndRequested);
    // Each call replaces both the callback and the watched window; 0 watches signals only.
    m_watchedWindow = xcb_window_t(window);
    if (m_watchedWindow == 0)
        return;
    // Another client's windows can be watched too: each client has its own event mask.
    const std::uint32_t eventMask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // StructureNotify on the window brings the DestroyNotify that dispatch turns into an end
    // request.
    xcb_change_window_attributes(m_connection, m_watchedWindow, XCB_CW_EVENT_MASK, &eventMask);
    xcb_flush(m_connection);
}

// --- factory ---

const char *toolkitPlatformName() {
    // The name of the toolkit's platform backend for X.
    return "xcb";
}

void restrictLibrarySearch() {}

void showErrorMessage(const std::string &) {
    // Programs started from a terminal show their standard error there.
}

std::unique_ptr<Platform> createX11Platform(const char *display, std::string &error) {
    // An explicit display name wins over DISPLAY, and an empty name is treated as none.
    const char *name = display ? display : std::getenv("DISPLAY");
    if (!name || !*name) {
        error = "no X display: DISPLAY is not set";
        return nullptr;
    }
    int screenNumber = 0;
    // xcb_connect returns a connection object even on failure, which is why it is disconnected
    // before returning.
    xcb_connection_t *connection = xcb_connect(name, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        error = std::string("cannot connect to X display \"") + name + "\"";
        return nullptr;
    }
    // The screen number from the display name must be one of the server's roots, since the
    // constructor puts that root first.
    if (screenNumber < 0 || screenNumber >= xcb_setup_roots_length(xcb_get_setup(connection))) {
        xcb_disconnect(connection);
        error = std::string("X display \"") + name + "\" has no screen " + std::to_string(screenNumber);
        return nullptr;
    }
    return std::make_unique<X11Platform>(connection, screenNumber);
}

} // namespace platform
