/*
 * Turns textual key scripts into the QKeyEvents an X11 session would deliver, and reads the table
 * of expected key bytes. An xkbcommon state stands in for the server: type() splits a script into
 * tokens, resolves names or numeric codes to key codes, and passes each press and release through
 * event(), which reads the state and then advances it. Modifiers and locks therefore carry over
 * from one token, and one call of type(), to the next. The free functions parse the table's rows
 * and format bytes in its hex notation for comparison.
 */
#pragma once

#include <QKeyEvent>

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <fstream>
#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::test_support {

// A keyboard on a keyboard map, pressed the way tools/keys/measure-reference.py presses keys on an X
// server: xdotool key names ("ctrl+alt+a", modifiers pressed first and released last) or X key codes
// ("#66", "#+50", "#-50", "#hold:36:700" for a key the server repeats twice). It gives the Qt events
// X11's backend would: the key code, the keysym, the core state before the event, and the text
// with Control applied.
class SimulatedKeyboard {
public:
    SimulatedKeyboard(const std::string& layout, const std::string& variant, const std::string& options) {
        // Ignoring the XKB_DEFAULT_* environment variables keeps the map from depending on the
        // machine that runs the tests.
        context_ = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
        const xkb_rule_names names{"evdev", "pc105", layout.c_str(), variant.empty() ? nullptr : variant.c_str(),
                                   options.empty() ? nullptr : options.c_str()};
        keymap_ = xkb_keymap_new_from_names(context_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (!keymap_) throw std::runtime_error("no keyboard map for " + layout);
        state_ = xkb_state_new(keymap_);
    }
    ~SimulatedKeyboard() {
        xkb_state_unref(state_);
        xkb_keymap_unref(keymap_);
        xkb_context_unref(context_);
    }
    // The raw xkb pointers are released in the destructor, so a copy would release them twice.
    SimulatedKeyboard(const SimulatedKeyboard&) = delete;
    SimulatedKeyboard& operator=(const SimulatedKeyboard&) = delete;

    // A key left down by "#+50" stays down for later tokens until "#-50" releases it.
    std::vector<std::shared_ptr<QKeyEvent>> type(const std::string& keys) {
        std::vector<std::shared_ptr<QKeyEvent>> events;
        std::istringstream tokens(keys);
        std::string token;
        while (tokens >> token) {
            if (token[0] == '#') {
                keyCodes(token.substr(1), events);
                continue;
            }
            std::vector<uint32_t> held;
            // For "ctrl+alt+a" the loop stores codes 37 and 64 and leaves start at 9, so the rest
            // of the token, "a", is the key itself.
            size_t start = 0;
            for (size_t plus; (plus = token.find('+', start)) != std::string::npos; start = plus + 1)
                held.push_back(modifierCode(token.substr(start, plus - start)));
            uint32_t shiftLevel = 0;
            const uint32_t code = keyCodeOf(token.substr(start), shiftLevel);
            // xdotool adds Shift for a keysym of a key's second level.
            if (shiftLevel == 1 && std::find(held.begin(), held.end(), 50u) == held.end()) held.push_back(50);
            for (const uint32_t m : held)
                events.push_back(event(true, m));
            events.push_back(event(true, code));
            events.push_back(event(false, code));
            // Releases run opposite to presses; an added Shift was pressed last and so goes up
            // first.
            for (auto it = held.rbegin(); it != held.rend(); ++it)
                events.push_back(event(false, *it));
        }
        return events;
    }

private:
    // X key codes, which are evdev codes plus 8: left Control is 29 + 8 = 37. Any other modifier
    // name makes at() throw.
    static uint32_t modifierCode(const std::string& name) {
        static const std::map<std::string, uint32_t> codes = {
            {"ctrl", 37}, {"alt", 64}, {"shift", 50}, {"super", 133}};
        return codes.at(name);
    }

    // Finds a key in the map's first group that produces the named keysym, and leaves in level the
    // shift level where it was found. The whole keyboard is searched at level 0 before level 1, so
    // a key that needs no Shift wins. On a US map "a" is found at level 0 and "A" at level 1,
    // which makes type() add Shift.
    uint32_t keyCodeOf(const std::string& name, uint32_t& level) const {
        const xkb_keysym_t wanted = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
        if (wanted == XKB_KEY_NoSymbol) throw std::runtime_error("no keysym " + name);
        for (level = 0; level < 2; ++level)
            for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap_); code <= xkb_keymap_max_keycode(keymap_);
                 ++code) {
                const xkb_keysym_t* syms = nullptr;
                const int count = xkb_keymap_key_get_syms_by_level(keymap_, code, 0, level, &syms);
                for (int i = 0; i < count; ++i)
                    if (syms[i] == wanted) return code;
            }
        throw std::runtime_error("no key types " + name);
    }

    void keyCodes(const std::string& token, std::vector<std::shared_ptr<QKeyEvent>>& events) {
        if (token.rfind("hold:", 0) == 0) {
            // stoul stops at the second colon, so "hold:36:700" gives code 36 and the 700 is not
            // used.
            const uint32_t code = uint32_t(std::stoul(token.substr(5)));
            events.push_back(event(true, code));
            // Auto-repeat on X11 arrives as release and press pairs, so a held key yields six
            // events: press, two such pairs flagged as repeats, and the final release.
            for (int i = 0; i < 2; ++i) {
                events.push_back(event(false, code, true));
                events.push_back(event(true, code, true));
            }
            events.push_back(event(false, code));
        } else if (token[0] == '+' || token[0] == '-') {
            events.push_back(event(token[0] == '+', uint32_t(std::stoul(token.substr(1)))));
        } else {
            const uint32_t code = uint32_t(std::stoul(token));
            events.push_back(event(true, code));
            events.push_back(event(false, code));
        }
    }

    std::shared_ptr<QKeyEvent> event(bool press, uint32_t code, bool repeat = false) {
        // Everything in the event is read before the state is updated at the end. Pressing Shift
        // thus reports no Shift, while its release still does.
        const xkb_keysym_t keysym = xkb_state_key_get_one_sym(state_, code);
        char text[64] = {};
        // xkbcommon applies Control to this text itself, so Control with "a" gives the byte 0x01.
        xkb_state_key_get_utf8(state_, code, text, sizeof text);
        const auto active = [this](const char* name) {
            return xkb_state_mod_name_is_active(state_, name, XKB_STATE_MODS_EFFECTIVE) > 0;
        };
        Qt::KeyboardModifiers modifiers;
        if (active(XKB_MOD_NAME_SHIFT)) modifiers |= Qt::ShiftModifier;
        if (active(XKB_MOD_NAME_CTRL)) modifiers |= Qt::ControlModifier;
        if (active(XKB_MOD_NAME_ALT)) modifiers |= Qt::AltModifier;
        if (active(XKB_MOD_NAME_LOGO)) modifiers |= Qt::MetaModifier;
        if (keysym >= XKB_KEY_KP_Space && keysym <= XKB_KEY_KP_Equal) modifiers |= Qt::KeypadModifier;
        // The core state: the real modifiers and the group in bits 13 and 14.
        const uint32_t state = xkb_state_serialize_mods(state_, XKB_STATE_MODS_EFFECTIVE) & 0xFF;
        // Only lower-case Latin letters and AltGr get a real Qt key: 'c' becomes Key_C, but a
        // shifted 'C' becomes Key_unknown. The native keysym passed beside it stays exact.
        const int qtKey = keysym >= 'a' && keysym <= 'z' ? int(keysym - 'a' + Qt::Key_A)
                          : keysym == XKB_KEY_ISO_Level3_Shift ? int(Qt::Key_AltGr)
                                                                : int(Qt::Key_unknown);
        auto out = std::make_shared<QKeyEvent>(press ? QEvent::KeyPress : QEvent::KeyRelease, qtKey, modifiers,
                                               code, keysym, state, QString::fromUtf8(text), repeat);
        // A repeat's release is not a physical one. Feeding it to the state would briefly lift a
        // held modifier.
        if (!repeat) xkb_state_update_key(state_, code, press ? XKB_KEY_DOWN : XKB_KEY_UP);
        return out;
    }

    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* state_ = nullptr;
};

// One row of tests/fixtures/keys/linux-keys.tsv.
struct LinuxKeyRow {
    // variant, option and setup are empty when the row gives none; the last four hold their
    // columns' text unchanged.
    std::string name, layout, variant, option, setup, keys, ours, xterm, kitty;
};

// The rows of the key table, with the set-up string's \x escapes undone.
inline std::vector<LinuxKeyRow> readLinuxKeyRows(const std::string& path) {
    std::ifstream file(path);
    if (!file) throw std::runtime_error("cannot read " + path);
    std::vector<LinuxKeyRow> rows;
    std::string line;
    bool header = true;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        // The first line that is neither blank nor a # comment holds the column names and is
        // skipped.
        if (std::exchange(header, false)) continue;
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');)
            f.push_back(field);
        // getline yields no field after a final tab, so a row whose last column is empty counts
        // seven fields and is rejected.
        if (f.size() != 8) throw std::runtime_error("bad row: " + line);
        LinuxKeyRow row{f[0], f[1], {}, f[2] == "-" ? "" : f[2], {}, f[4], f[5], f[6], f[7]};
        // A layout column of "us:intl" becomes layout "us" and variant "intl"; the variant is
        // copied out before the layout is cut.
        if (const size_t colon = row.layout.find(':'); colon != std::string::npos) {
            row.variant = row.layout.substr(colon + 1);
            row.layout.resize(colon);
        }
        if (f[3] != "-")
            for (size_t i = 0; i < f[3].size(); ++i) {
                if (f[3].compare(i, 2, "\\x") == 0) {
                    row.setup += char(std::stoi(f[3].substr(i + 2, 2), nullptr, 16));
                    // With the loop's own increment this steps over all four characters of an
                    // escape such as \x1b.
                    i += 3;
                } else {
                    row.setup += f[3][i];
                }
            }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Bytes as the table writes them: hex pairs with spaces, "none" for nothing.
inline std::string hexBytes(std::string_view bytes) {
    if (bytes.empty()) return "none";
    std::string out;
    char buffer[4];
    for (const char c : bytes) {
        // Without the cast, a negative char such as 0xc3 would be sign-extended and print as
        // ffffffc3, too long for the buffer.
        std::snprintf(buffer, sizeof buffer, "%02x", uint8_t(c));
        if (!out.empty()) out += ' ';
        out += buffer;
    }
    return out;
}

} // namespace platform::test_support
