#include "X11Platform.h"

#include <xcb/randr.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char **environ;

namespace platform {

namespace {

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
// xcb hands out replies and events allocated with malloc.
template <typename T> using XcbPtr = std::unique_ptr<T, FreeDeleter>;

constexpr std::uint32_t XK_Num_Lock = 0xff7f;
constexpr std::uint32_t XK_Scroll_Lock = 0xff14;

// Letters and digits, the keys whose virtual-key code is their character.
std::uint32_t keysymOfVirtualKey(unsigned virtualKey) {
    if (virtualKey >= 'A' && virtualKey <= 'Z')
        return virtualKey - 'A' + 'a';
    if (virtualKey >= '0' && virtualKey <= '9')
        return virtualKey;
    return 0;
}

std::optional<std::uint16_t> xModifiersOf(unsigned modifiers) {
    if (modifiers & ~unsigned(ModControl))
        return std::nullopt;
    return (modifiers & ModControl) ? std::uint16_t(XCB_MOD_MASK_CONTROL) : std::uint16_t(0);
}

// The keyboard mapping and the modifier mapping, read together.
class KeyboardMap {
public:
    explicit KeyboardMap(xcb_connection_t *connection) {
        const xcb_setup_t *setup = xcb_get_setup(connection);
        m_minKeycode = setup->min_keycode;
        const auto keysCookie = xcb_get_keyboard_mapping(connection, setup->min_keycode,
                                                         setup->max_keycode - setup->min_keycode + 1);
        const auto modifiersCookie = xcb_get_modifier_mapping(connection);
        m_keys.reset(xcb_get_keyboard_mapping_reply(connection, keysCookie, nullptr));
        m_modifiers.reset(xcb_get_modifier_mapping_reply(connection, modifiersCookie, nullptr));
    }

    // The first keycode that yields `keysym`, preferring the unshifted level; 0 if none.
    xcb_keycode_t keycodeOf(std::uint32_t keysym) const {
        if (!m_keys)
            return 0;
        const int perKeycode = m_keys->keysyms_per_keycode;
        const int count = xcb_get_keyboard_mapping_keysyms_length(m_keys.get());
        const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(m_keys.get());
        for (int level = 0; level < perKeycode; ++level)
            for (int index = level; index < count; index += perKeycode)
                if (syms[index] == keysym)
                    return xcb_keycode_t(m_minKeycode + index / perKeycode);
        return 0;
    }

    // The modifier bits that keys yielding `keysym` set; 0 if none does.
    std::uint16_t modifierMaskOf(std::uint32_t keysym) const {
        if (!m_modifiers)
            return 0;
        const int perModifier = m_modifiers->keycodes_per_modifier;
        const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(m_modifiers.get());
        std::uint16_t mask = 0;
        for (int modifier = 0; modifier < 8; ++modifier)
            for (int i = 0; i < perModifier; ++i)
                if (yields(codes[modifier * perModifier + i], keysym))
                    mask |= std::uint16_t(1u << modifier);
        return mask;
    }

private:
    bool yields(xcb_keycode_t keycode, std::uint32_t keysym) const {
        if (!m_keys || keycode < m_minKeycode)
            return false;
        const int perKeycode = m_keys->keysyms_per_keycode;
        const int first = (keycode - m_minKeycode) * perKeycode;
        const int count = xcb_get_keyboard_mapping_keysyms_length(m_keys.get());
        const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(m_keys.get());
        for (int index = first; index < first + perKeycode && index < count; ++index)
            if (syms[index] == keysym)
                return true;
        return false;
    }

    xcb_keycode_t m_minKeycode = 0;
    XcbPtr<xcb_get_keyboard_mapping_reply_t> m_keys;
    XcbPtr<xcb_get_modifier_mapping_reply_t> m_modifiers;
};

// Calls `f` with `base` plus every subset of the bits in `lockMask`.
template <typename F> void forEachLockCombination(std::uint16_t base, std::uint16_t lockMask, F f) {
    for (std::uint16_t subset = lockMask;; subset = (subset - 1) & lockMask) {
        f(std::uint16_t(base | subset));
        if (subset == 0)
            break;
    }
}

// The CRTC showing the primary output, or else the first connected output's.
xcb_randr_crtc_t activeCrtc(xcb_connection_t *connection, xcb_randr_output_t primary,
                            const xcb_randr_get_screen_resources_current_reply_t &resources) {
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
    return 0;
}

} // namespace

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

std::uint32_t X11Platform::Channel::to8Bit(std::uint32_t pixel) const {
    const std::uint32_t value = (pixel & mask) >> shift;
    if (bits >= 8)
        return value >> (bits - 8);
    const std::uint32_t max = (1u << bits) - 1;
    return (value * 255 + max / 2) / max;
}

std::uint32_t X11Platform::PixelFormat::read(const std::uint8_t *bytes) const {
    std::uint32_t value = 0;
    for (int i = 0; i < bytesPerPixel; ++i)
        value = value << 8 | bytes[msbFirst ? i : bytesPerPixel - 1 - i];
    return value;
}

int X11Platform::PixelFormat::bytesPerLine(int width) const {
    const int bits = width * bytesPerPixel * 8;
    return (bits + scanlinePad - 1) / scanlinePad * scanlinePad / 8;
}

X11Platform::PixelFormat X11Platform::pixelFormatOf(const xcb_setup_t &setup, const xcb_screen_t &screen) {
    PixelFormat format;
    format.msbFirst = setup.image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    for (auto formats = xcb_setup_pixmap_formats_iterator(&setup); formats.rem; xcb_format_next(&formats)) {
        if (formats.data->depth == screen.root_depth && formats.data->bits_per_pixel % 8 == 0 &&
            formats.data->bits_per_pixel <= 32) {
            format.bytesPerPixel = formats.data->bits_per_pixel / 8;
            format.scanlinePad = formats.data->scanline_pad;
        }
    }
    // Only visuals whose pixels carry the colour itself; palette visuals stay unreadable.
    const xcb_visualtype_t *visual = nullptr;
    for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem && !visual;
         xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
             xcb_visualtype_next(&visuals))
            if (visuals.data->visual_id == screen.root_visual)
                visual = visuals.data;
    }
    if (!visual || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR || !visual->red_mask ||
        !visual->green_mask || !visual->blue_mask) {
        format.bytesPerPixel = 0;
        return format;
    }
    format.red = Channel(visual->red_mask);
    format.green = Channel(visual->green_mask);
    format.blue = Channel(visual->blue_mask);
    return format;
}

// --- connection ---

X11Platform::X11Platform(xcb_connection_t *connection, const xcb_screen_t &screen)
    : m_connection(connection), m_root(screen.root), m_rootDepth(screen.root_depth),
      m_rootWidth(screen.width_in_pixels), m_rootHeight(screen.height_in_pixels),
      m_format(pixelFormatOf(*xcb_get_setup(connection), screen)) {
    // The root's ConfigureNotify tells when the screen is resized; copies clip to its size.
    const std::uint32_t eventMask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &eventMask);
    xcb_prefetch_extension_data(m_connection, &xcb_randr_id);
    xcb_prefetch_extension_data(m_connection, &xcb_input_id);
    xcb_flush(m_connection);
}

X11Platform::~X11Platform() {
    xcb_disconnect(m_connection);
}

EventSource X11Platform::eventSource() const {
    if (xcb_connection_has_error(m_connection))
        return {};
    return {EventSource::Kind::Descriptor, xcb_get_file_descriptor(m_connection)};
}

void X11Platform::processEvents() {
    bool moved = false;
    bool remapped = false;
    while (XcbPtr<xcb_generic_event_t> event{xcb_poll_for_event(m_connection)}) {
        switch (event->response_type & 0x7f) {
        case XCB_KEY_PRESS:
            handleKeyPress(*reinterpret_cast<const xcb_key_press_event_t *>(event.get()));
            break;
        case XCB_MAPPING_NOTIFY:
            if (reinterpret_cast<const xcb_mapping_notify_event_t *>(event.get())->request !=
                XCB_MAPPING_POINTER)
                remapped = true;
            break;
        case XCB_CONFIGURE_NOTIFY: {
            const auto *configure = reinterpret_cast<const xcb_configure_notify_event_t *>(event.get());
            if (configure->window == m_root) {
                m_rootWidth = configure->width;
                m_rootHeight = configure->height;
            }
            break;
        }
        case XCB_GE_GENERIC: {
            const auto *generic = reinterpret_cast<const xcb_ge_generic_event_t *>(event.get());
            if (m_xinputOpcode != 0 && generic->extension == m_xinputOpcode &&
                generic->event_type == XCB_INPUT_RAW_MOTION)
                moved = true;
            break;
        }
        default: // errors of unchecked requests and events we did not ask for
            break;
        }
    }
    if (remapped)
        regrabHotkeys();
    if (moved && m_onMotion) {
        // A copy: the callback may replace itself.
        const auto onMotion = m_onMotion;
        onMotion();
    }
}

// --- screen ---

std::optional<ScreenPoint> X11Platform::cursorPos() {
    XcbPtr<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, m_root), nullptr));
    return reply ? ScreenPoint{reply->root_x, reply->root_y} : ScreenPoint{};
}

ColorRef X11Platform::pixelAt(ScreenPoint p) {
    if (m_format.bytesPerPixel == 0 || p.x < 0 || p.y < 0 || p.x >= m_rootWidth || p.y >= m_rootHeight)
        return CLR_INVALID;
    XcbPtr<xcb_get_image_reply_t> reply(
        xcb_get_image_reply(m_connection,
                            xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, std::int16_t(p.x),
                                          std::int16_t(p.y), 1, 1, ~0u),
                            nullptr));
    if (!reply || xcb_get_image_data_length(reply.get()) < m_format.bytesPerPixel)
        return CLR_INVALID;
    const std::uint32_t pixel = m_format.read(xcb_get_image_data(reply.get()));
    return m_format.blue.to8Bit(pixel) << 16 | m_format.green.to8Bit(pixel) << 8 | m_format.red.to8Bit(pixel);
}

bool X11Platform::copyScreen(ScreenRect src, std::uint32_t *dest, int width, int height) {
    if (!dest || width <= 0 || height <= 0 || m_format.bytesPerPixel == 0)
        return false;
    const ScreenRect area = copyArea(src, width, height, {0, 0, m_rootWidth, m_rootHeight});
    if (area.isEmpty())
        return false;
    const int left = area.left;
    const int top = area.top;
    const int clippedWidth = area.right - area.left;
    const int clippedHeight = area.bottom - area.top;

    XcbPtr<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        m_connection,
        xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, std::int16_t(left), std::int16_t(top),
                      std::uint16_t(clippedWidth), std::uint16_t(clippedHeight), ~0u),
        nullptr));
    const int bytesPerLine = m_format.bytesPerLine(clippedWidth);
    if (!reply || xcb_get_image_data_length(reply.get()) < bytesPerLine * clippedHeight)
        return false;

    const std::uint8_t *data = xcb_get_image_data(reply.get());
    for (int row = 0; row < clippedHeight; ++row) {
        const std::uint8_t *in = data + row * bytesPerLine;
        std::uint32_t *out = dest + (top - src.top + row) * width + (left - src.left);
        for (int column = 0; column < clippedWidth; ++column, in += m_format.bytesPerPixel) {
            const std::uint32_t pixel = m_format.read(in);
            out[column] = 0xff000000u | m_format.red.to8Bit(pixel) << 16 | m_format.green.to8Bit(pixel) << 8 |
                          m_format.blue.to8Bit(pixel);
        }
    }
    return true;
}

int X11Platform::screenBitsPerPixel() {
    return m_rootDepth;
}

DisplayMode X11Platform::displayMode() {
    const xcb_query_extension_reply_t *randr = xcb_get_extension_data(m_connection, &xcb_randr_id);
    if (!randr || !randr->present)
        return {};
    XcbPtr<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(m_connection, xcb_randr_query_version(m_connection, 1, 3), nullptr));
    if (!version || (version->major_version == 1 && version->minor_version < 3))
        return {};

    const auto primaryCookie = xcb_randr_get_output_primary(m_connection, m_root);
    const auto resourcesCookie = xcb_randr_get_screen_resources_current(m_connection, m_root);
    XcbPtr<xcb_randr_get_output_primary_reply_t> primary(
        xcb_randr_get_output_primary_reply(m_connection, primaryCookie, nullptr));
    XcbPtr<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(m_connection, resourcesCookie, nullptr));
    if (!resources)
        return {};

    const xcb_randr_crtc_t crtc = activeCrtc(m_connection, primary ? primary->output : 0, *resources);
    if (crtc == 0)
        return {};
    XcbPtr<xcb_randr_get_crtc_info_reply_t> info(xcb_randr_get_crtc_info_reply(
        m_connection, xcb_randr_get_crtc_info(m_connection, crtc, resources->config_timestamp), nullptr));
    if (!info)
        return {};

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
        XcbPtr<xcb_generic_error_t> error(xcb_request_check(
            m_connection, xcb_input_xi_select_events_checked(m_connection, m_root, 1, &mask.head)));
        if (error || xcb_connection_has_error(m_connection))
            return false;
        m_xinputOpcode = xinput->major_opcode;
    }
    m_onMotion = std::move(onMotion);
    return true;
}

// --- hot keys ---

std::uint32_t X11Platform::hotkeyAtom(const std::string &name) {
    XcbPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, std::uint16_t(name.size()), name.data()), nullptr));
    return reply ? reply->atom : 0;
}

bool X11Platform::grab(Hotkey &hotkey) {
    const KeyboardMap keyboard(m_connection);
    const xcb_keycode_t keycode = keyboard.keycodeOf(hotkey.keysym);
    if (keycode == 0)
        return false;
    // The key must work whatever state Caps Lock, Num Lock and Scroll Lock are in.
    const std::uint16_t lockMask =
        (XCB_MOD_MASK_LOCK | keyboard.modifierMaskOf(XK_Num_Lock) | keyboard.modifierMaskOf(XK_Scroll_Lock)) &
        ~hotkey.modifiers;

    // Checked requests: a key that another client holds answers BadAccess.
    std::vector<xcb_void_cookie_t> cookies;
    forEachLockCombination(hotkey.modifiers, lockMask, [&](std::uint16_t modifiers) {
        cookies.push_back(xcb_grab_key_checked(m_connection, 0, m_root, modifiers, keycode,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    });
    bool grabbed = true;
    for (const xcb_void_cookie_t cookie : cookies) {
        XcbPtr<xcb_generic_error_t> error(xcb_request_check(m_connection, cookie));
        grabbed = grabbed && !error;
    }
    hotkey.keycode = keycode;
    hotkey.lockMask = lockMask;
    if (!grabbed || xcb_connection_has_error(m_connection)) {
        ungrab(hotkey);
        return false;
    }
    return true;
}

void X11Platform::ungrab(Hotkey &hotkey) {
    if (hotkey.keycode == 0)
        return;
    // Ungrabbing leaves other clients' grabs alone, so every combination can go.
    forEachLockCombination(hotkey.modifiers, hotkey.lockMask, [&](std::uint16_t modifiers) {
        xcb_ungrab_key(m_connection, hotkey.keycode, m_root, modifiers);
    });
    xcb_flush(m_connection);
    hotkey.keycode = 0;
}

void X11Platform::regrabHotkeys() {
    for (auto &[id, hotkey] : m_hotkeys) {
        ungrab(hotkey);
        grab(hotkey);
    }
}

bool X11Platform::registerHotkey(std::uint32_t id, unsigned modifiers, unsigned virtualKey,
                                 std::function<void(std::uint32_t id)> onPressed) {
    const std::optional<std::uint16_t> xModifiers = xModifiersOf(modifiers);
    const std::uint32_t keysym = keysymOfVirtualKey(virtualKey);
    if (!xModifiers || keysym == 0)
        return false;
    unregisterHotkey(id);
    for (const auto &[otherId, other] : m_hotkeys)
        if (other.modifiers == *xModifiers && other.keysym == keysym)
            return false;
    Hotkey hotkey{*xModifiers, keysym, std::move(onPressed)};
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

void X11Platform::handleKeyPress(const xcb_key_press_event_t &event) {
    for (const auto &[id, hotkey] : m_hotkeys) {
        const std::uint16_t modifiers = event.state & 0xff & ~hotkey.lockMask;
        if (hotkey.keycode == event.detail && modifiers == hotkey.modifiers) {
            // Copies: the callback may unregister the key.
            const std::uint32_t pressedId = id;
            const auto onPressed = hotkey.onPressed;
            onPressed(pressedId);
            return;
        }
    }
}

// --- desktop ---

bool X11Platform::openUrl(const std::string &url) {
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
        while (waitpid(pid, nullptr, 0) == -1 && errno == EINTR) {
        }
    }).detach();
    return true;
}

// --- factory ---

std::unique_ptr<Platform> createX11Platform(const char *display, std::string &error) {
    const char *name = display ? display : std::getenv("DISPLAY");
    if (!name || !*name) {
        error = "no X display: DISPLAY is not set";
        return nullptr;
    }
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(name, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        error = std::string("cannot connect to X display \"") + name + "\"";
        return nullptr;
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem) {
        xcb_disconnect(connection);
        error = std::string("X display \"") + name + "\" has no screen " + std::to_string(screenNumber);
        return nullptr;
    }
    return std::make_unique<X11Platform>(connection, *screens.data);
}

} // namespace platform
