#pragma once

// The keyboard as XKB describes it: the keymap and its active group, kept up
// to date from the server's XKB events, for finding the key of a hot key.

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>

namespace platform {

// The key that types the letter or digit `virtualKey` ('A'..'Z', '0'..'9') in
// `group` of `keymap`; where that group has no such key, the key in its place
// on a US keyboard (as Windows maps virtual keys). 0 when there is neither.
xkb_keycode_t keycodeOfVirtualKey(xkb_keymap *keymap, xkb_layout_index_t group, unsigned virtualKey);

class XkbKeyboard {
public:
    // Check ok(): false when the server lacks XKB or the keymap cannot be read.
    explicit XkbKeyboard(xcb_connection_t *connection);
    ~XkbKeyboard();
    XkbKeyboard(const XkbKeyboard &) = delete;
    XkbKeyboard &operator=(const XkbKeyboard &) = delete;

    bool ok() const { return m_state != nullptr; }

    enum class EventKind {
        Other,     // not an XKB event
        Unchanged, // XKB's, but the keys of the hot keys stay where they were
        Changed,   // the keymap or the active group changed
    };
    EventKind handleEvent(const xcb_generic_event_t &event);

    xcb_keycode_t keycodeOf(unsigned virtualKey) const;
    // The modifier bits that Caps Lock, Num Lock and Scroll Lock set.
    std::uint16_t lockMask() const;

private:
    bool loadKeymap();

    xcb_connection_t *m_connection;
    xkb_context *m_context = nullptr;
    xkb_keymap *m_keymap = nullptr;
    xkb_state *m_state = nullptr;
    std::int32_t m_device = -1;
    std::uint8_t m_firstEvent = 0;
};

} // namespace platform
