#include "FakePlatform.h"

#include <algorithm>

namespace platform {

void FakePlatform::setScreen(ScreenRect bounds, std::function<ColorRef(ScreenPoint)> pixel) {
    m_screenBounds = bounds;
    m_pixel = std::move(pixel);
}

void FakePlatform::simulateMotion() {
    if (m_onMotion) {
        // Run from a copy so that the callback may call watchPointerMotion again, replacing
        // m_onMotion, without destroying the function that is running.
        const auto onMotion = m_onMotion;
        onMotion();
    }
}

void FakePlatform::pressHotkey(std::uint32_t id) {
    const auto it = m_hotkeys.find(id);
    if (it == m_hotkeys.end())
        return;
    // A copy: the callback may unregister the key.
    const auto onPressed = it->second.onPressed;
    onPressed(id);
}

void FakePlatform::requestEnd() {
    if (!m_onEndRequested)
        return;
    // A copy for the same reason as in simulateMotion: the callback may call watchEndRequests
    // again.
    const auto onEndRequested = m_onEndRequested;
    onEndRequested();
}

std::optional<FakePlatform::Hotkey> FakePlatform::registeredHotkey(std::uint32_t id) const {
    const auto it = m_hotkeys.find(id);
    if (it == m_hotkeys.end())
        return std::nullopt;
    return it->second.key;
}

std::optional<ScreenPoint> FakePlatform::cursorPos() {
    ++m_cursorReads;
    return m_cursor;
}

ColorRef FakePlatform::pixelAt(ScreenPoint p) {
    ++m_pixelReads;
    // Points outside the bounds never reach m_pixel, so the pixel function only sees points on the
    // screen.
    if (m_pixelReadsFail || !m_screenBounds.contains(p))
        return CLR_INVALID;
    return m_pixel(p);
}

bool FakePlatform::copyScreen(ScreenRect src, std::uint32_t *dest, int width, int height) {
    ++m_copies;
    if (m_copiesFail || !dest || width <= 0 || height <= 0)
        return false;
    // Clipped to the scripted bounds: src {1000, 700, 1100, 800} into 100 x 100 on the default
    // 1024 x 768 screen copies {1000, 700, 1024, 768}, and the rest of dest is left as it was.
    const ScreenRect area = copyArea(src, width, height, m_screenBounds);
    if (area.isEmpty())
        return false;
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) {
            const ColorRef c = m_pixel({x, y});
            // 0x00BBGGRR becomes 0xffRRGGBB by swapping the low and third bytes, so 0x00332211 is
            // stored as 0xff112233.
            dest[(y - src.top) * width + (x - src.left)] =
                0xff000000u | (c & 0xffu) << 16 | (c & 0xff00u) | (c >> 16 & 0xffu);
        }
    }
    return true;
}

int FakePlatform::screenBitsPerPixel() {
    ++m_bitsPerPixelReads;
    return m_bitsPerPixel;
}

DisplayMode FakePlatform::displayMode() {
    ++m_displayModeReads;
    return m_displayMode;
}

bool FakePlatform::watchPointerMotion(std::function<void()> onMotion) {
    if (!m_motionAvailable)
        return false;
    m_onMotion = std::move(onMotion);
    return true;
}

std::uint32_t FakePlatform::hotkeyAtom(const std::string &name) {
    // Numbered like the string atoms of a global atom table.
    return m_atoms.try_emplace(name, std::uint32_t(0xC000 + m_atoms.size())).first->second;
}

bool FakePlatform::registerHotkey(std::uint32_t id, unsigned modifiers, unsigned virtualKey,
                                  std::function<void(std::uint32_t id)> onPressed) {
    // Erased first so that registering an id again cannot clash with its own old key; a
    // registration that then fails leaves the id unregistered.
    m_hotkeys.erase(id);
    if (m_hotkeyTaken)
        return false;
    for (const auto &[otherId, other] : m_hotkeys)
        if (other.key.modifiers == modifiers && other.key.virtualKey == virtualKey)
            return false;
    m_hotkeys[id] = {{modifiers, virtualKey}, std::move(onPressed)};
    return true;
}

void FakePlatform::unregisterHotkey(std::uint32_t id) {
    m_hotkeys.erase(id);
}

bool FakePlatform::setClipboardText(const std::string &utf8) {
    ++m_clipboardWrites;
    m_clipboardText = utf8;
    return true;
}

bool FakePlatform::openUrl(const std::string &url) {
    if (m_openUrlFails)
        return false;
    m_openedUrls.push_back(url);
    return true;
}

void FakePlatform::watchEndRequests(std::uintptr_t window, std::function<void()> onEndRequested) {
    m_endWatchWindow = window;
    m_onEndRequested = std::move(onEndRequested);
}

} // namespace platform
