/*
 * Finds the X keycode that a letter or digit hot key should grab under the keyboard's current XKB
 * layout, and keeps that layout current. The constructor enables XKB, asks the server for
 * new-keyboard, map and group-state events for the core keyboard, and loads the keymap and state.
 * handleEvent reloads them or updates the active group as those events arrive and says whether
 * keys may have moved. keycodeOf searches the effective group through keycodeOfVirtualKey, and
 * lockMask asks the keymap which modifiers the lock keys set. Until a load succeeds, keycodeOf
 * gives 0 and lockMask gives only Caps Lock's bit.
 */
#include "XkbKeyboard.h"

// xkb.h names a field "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>

#include <cstring>
#include <string>

namespace platform {

namespace {

// Upper-case letters map to lower-case keysyms, which run in order: 'C' gives XKB_KEY_a + 2, which
// is XKB_KEY_c. Any other value gives NoSymbol, so keycodeOfVirtualKey returns 0.
xkb_keysym_t keysymOfVirtualKey(unsigned virtualKey) {
    if (virtualKey >= 'A' && virtualKey <= 'Z')
        return XKB_KEY_a + (virtualKey - 'A');
    if (virtualKey >= '0' && virtualKey <= '9')
        return XKB_KEY_0 + (virtualKey - '0');
    return XKB_KEY_NoSymbol;
}

// XKB's name of the key that carries `virtualKey` on a US keyboard, e.g. "AC01" for 'A'.
std::string usPositionOf(unsigned virtualKey) {
    static constexpr struct {
        const char *keys;
        const char *row;
    } rows[] = {{"1234567890", "AE"}, {"QWERTYUIOP", "AD"}, {"ASDFGHJKL", "AC"}, {"ZXCVBNM", "AB"}};
    for (const auto &row : rows)
        if (const char *at = virtualKey ? std::strchr(row.keys, int(virtualKey)) : nullptr) {
            const int column = int(at - row.keys) + 1;
            // Columns are one-based and two digits wide: 'A' sits at index 0 of "ASDFGHJKL",
            // giving "AC01", and '0' at index 9 of the digit row gives "AE10".
            return std::string(row.row) + char('0' + column / 10) + char('0' + column % 10);
        }
    return {};
}

} // namespace

xkb_keycode_t keycodeOfVirtualKey(xkb_keymap *keymap, xkb_layout_index_t group, unsigned virtualKey) {
    const xkb_keysym_t keysym = keysymOfVirtualKey(virtualKey);
    if (keysym == XKB_KEY_NoSymbol)
        return 0;
    const xkb_keycode_t first = xkb_keymap_min_keycode(keymap);
    const xkb_keycode_t last = xkb_keymap_max_keycode(keymap);
    // The unshifted level first, so that a key typing it plainly wins.
    for (xkb_level_index_t level = 0; level < 2; ++level)
        for (xkb_keycode_t key = first; key <= last; ++key) {
            const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, key);
            if (layouts == 0)
                continue;
            const xkb_keysym_t *syms = nullptr;
            // A key with fewer layouts than the active group wraps around: group 2 on a key with
            // one layout reads layout 0.
            const int count = xkb_keymap_key_get_syms_by_level(keymap, key, group % layouts, level, &syms);
            for (int i = 0; i < count; ++i)
                if (syms[i] == keysym)
                    return key;
        }
    // Reached only when no key types the symbol at level 0 or 1, for example under a layout
    // without Latin letters.
    const std::string position = usPositionOf(virtualKey);
    const xkb_keycode_t key =
        position.empty() ? XKB_KEYCODE_INVALID : xkb_keymap_key_by_name(keymap, position.c_str());
    return key == XKB_KEYCODE_INVALID ? 0 : key;
}

XkbKeyboard::XkbKeyboard(xcb_connection_t *connection) : m_connection(connection) {
    // If XKB cannot be set up or no device or context is found, no keymap is loaded, m_state stays
    // null and ok() is false.
    if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &m_firstEvent,
                                     nullptr))
        return;
    m_device = xkb_x11_get_core_keyboard_device_id(connection);
    m_context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (m_device < 0 || !m_context)
        return;
    // Told when the keyboard, its map or its active group changes.
    const std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                                 XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
    const std::uint16_t mapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                   XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                                   XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                                   XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    const std::uint16_t groupParts = XCB_XKB_STATE_PART_GROUP_STATE | XCB_XKB_STATE_PART_GROUP_BASE |
                                     XCB_XKB_STATE_PART_GROUP_LATCH | XCB_XKB_STATE_PART_GROUP_LOCK;
    // New-keyboard events are asked for only when keycodes change, and state events only for the
    // group fields, so modifier presses alone send nothing.
    xcb_xkb_select_events_details_t details{};
    details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.affectState = groupParts;
    details.stateDetails = groupParts;
    xcb_xkb_select_events_aux(connection, xcb_xkb_device_spec_t(m_device), events, 0, 0, mapParts, mapParts,
                              &details);
    // The result is not checked here; ok() reports it.
    loadKeymap();
}

XkbKeyboard::~XkbKeyboard() {
    // xkbcommon's unref functions accept null, so an object whose setup stopped early is released
    // the same way.
    xkb_state_unref(m_state);
    xkb_keymap_unref(m_keymap);
    xkb_context_unref(m_context);
}

bool XkbKeyboard::loadKeymap() {
    xkb_keymap *keymap =
        xkb_x11_keymap_new_from_device(m_context, m_connection, m_device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    xkb_state *state = keymap ? xkb_x11_state_new_from_device(keymap, m_connection, m_device) : nullptr;
    // Both the keymap and its state must load before either replaces the current pair; on failure
    // the previous pair stays in use.
    if (!state) {
        xkb_keymap_unref(keymap);
        return false;
    }
    xkb_state_unref(m_state);
    xkb_keymap_unref(m_keymap);
    m_keymap = keymap;
    m_state = state;
    return true;
}

XkbKeyboard::EventKind XkbKeyboard::handleEvent(const xcb_generic_event_t &event) {
    // The 0x7f mask drops the bit that marks events sent by clients. All XKB events share the one
    // base code and differ only in xkbType.
    if (m_firstEvent == 0 || (event.response_type & 0x7f) != m_firstEvent)
        return EventKind::Other;
    if (!m_state)
        return EventKind::Unchanged;
    // Every XKB event carries its own kind in the byte after the event code.
    switch (reinterpret_cast<const xcb_xkb_map_notify_event_t &>(event).xkbType) {
    case XCB_XKB_NEW_KEYBOARD_NOTIFY: {
        const auto &keyboard = reinterpret_cast<const xcb_xkb_new_keyboard_notify_event_t &>(event);
        if (keyboard.deviceID != m_device)
            return EventKind::Unchanged;
        return loadKeymap() ? EventKind::Changed : EventKind::Unchanged;
    }
    case XCB_XKB_MAP_NOTIFY:
        // A successful reload always counts as Changed, whether or not the hot keys' keys actually
        // moved.
        return loadKeymap() ? EventKind::Changed : EventKind::Unchanged;
    case XCB_XKB_STATE_NOTIFY: {
        const auto &state = reinterpret_cast<const xcb_xkb_state_notify_event_t &>(event);
        if (state.deviceID != m_device)
            return EventKind::Unchanged;
        const xkb_layout_index_t before = xkb_state_serialize_layout(m_state, XKB_STATE_LAYOUT_EFFECTIVE);
        xkb_state_update_mask(m_state, state.baseMods, state.latchedMods, state.lockedMods,
                              xkb_layout_index_t(state.baseGroup), xkb_layout_index_t(state.latchedGroup),
                              xkb_layout_index_t(state.lockedGroup));
        // Only the effective layout is compared, so an event that changes only modifiers reports
        // Unchanged.
        return xkb_state_serialize_layout(m_state, XKB_STATE_LAYOUT_EFFECTIVE) != before
                   ? EventKind::Changed
                   : EventKind::Unchanged;
    }
    default:
        return EventKind::Unchanged;
    }
}

xcb_keycode_t XkbKeyboard::keycodeOf(unsigned virtualKey) const {
    if (!m_state)
        return 0;
    const xkb_keycode_t key = keycodeOfVirtualKey(
        m_keymap, xkb_state_serialize_layout(m_state, XKB_STATE_LAYOUT_EFFECTIVE), virtualKey);
    // Core X keycodes are eight bits wide, so a key above 255 cannot be grabbed and is reported as
    // 0.
    return key <= 255 ? xcb_keycode_t(key) : 0;
}

std::uint16_t XkbKeyboard::lockMask() const {
    std::uint16_t mask = XCB_MOD_MASK_LOCK;
    if (!m_keymap)
        return mask;
    // What pressing each lock key sets, as the keymap's actions say.
    for (const xkb_keysym_t lock : {XKB_KEY_Num_Lock, XKB_KEY_Scroll_Lock}) {
        for (xkb_keycode_t key = xkb_keymap_min_keycode(m_keymap); key <= xkb_keymap_max_keycode(m_keymap);
             ++key) {
            const xkb_keysym_t *syms = nullptr;
            // Takes the first key whose only symbol at layout 0, level 0 is exactly this lock
            // keysym.
            if (xkb_keymap_key_get_syms_by_level(m_keymap, key, 0, 0, &syms) != 1 || syms[0] != lock)
                continue;
            xkb_state *pressed = xkb_state_new(m_keymap);
            if (!pressed)
                continue;
            xkb_state_update_key(pressed, key, XKB_KEY_DOWN);
            // A fresh state with just that key pressed shows which modifiers it sets; the 0xff
            // mask keeps the eight core modifier bits.
            mask |= std::uint16_t(xkb_state_serialize_mods(pressed, XKB_STATE_MODS_EFFECTIVE) & 0xff);
            xkb_state_unref(pressed);
            break;
        }
    }
    return mask;
}

} // namespace platform
