#pragma once

#include "engine/emulation/Terminal.h"

namespace pallux {

// Reaches terminal state that only command handlers change, so that tests can set up a situation
// without going through sequences.
class TerminalTestAccess {
public:
    // Mode values go through the mode table's setter, without what the sequences also do.
    static void setCursorHidden(Terminal& t, bool v) { t.writeMode(decMode(25), !v); }
    static void setScrollInvariantRange(Terminal& t, int64_t start, int64_t end) {
        t.scrollInvariantRefreshStart_ = start;
        t.scrollInvariantRefreshEnd_ = end;
    }
    static void setOriginMode(Terminal& t, bool v) { t.writeMode(decMode(6), v); }
    static void setReverseWraparound(Terminal& t, bool v) { t.writeMode(decMode(45), v); }
    static void setReverseWraparoundExtended(Terminal& t, bool v) { t.writeMode(decMode(1045), v); }
    static void setLineFeedMode(Terminal& t, bool v) { t.writeMode(ansiMode(20), v); }
    static void setWraparound(Terminal& t, bool v) { t.writeMode(decMode(7), v); }
    static void setSendFocus(Terminal& t, bool v) { t.writeMode(decMode(1004), v); }
    static void setAllow80To132(Terminal& t, bool v) { t.writeMode(decMode(40), v); }
    static void setReverseColors(Terminal& t, bool v) { t.writeMode(decMode(5), v); }
    static void setInBandSizeReportsEnabled(Terminal& t, bool v) { t.writeMode(decMode(2048), v); }
    static void setVisibilityReportsEnabled(Terminal& t, bool v) { t.writeMode(decMode(2033), v); }
    static void setColorSchemeUpdatesEnabled(Terminal& t, bool v) { t.writeMode(decMode(2031), v); }
    static void setPendingScrollNotification(Terminal& t) { t.hasPendingScrollNotification_ = true; }
    static void setTitles(Terminal& t, std::string title, std::string icon) {
        t.titles_.setTitle(std::move(title));
        t.titles_.setIconTitle(std::move(icon));
    }
    static const std::vector<std::string>& titleStack(const Terminal& t) { return t.titles_.titleStack(); }
    static const std::vector<std::string>& iconStack(const Terminal& t) { return t.titles_.iconStack(); }
    static const KeyboardModeState& keyboardMode(const Terminal& t, bool alternateScreen) {
        return alternateScreen ? t.keyboardModeAlt_ : t.keyboardModeNormal_;
    }
    // Set hex, query hex, set UTF-8, query UTF-8: the order XTSMTITLE numbers them.
    static std::array<bool, 4> titleModes(const Terminal& t) {
        using Mode = TerminalTitleStore::Mode;
        const TerminalTitleStore& s = t.titles_;
        return {s.mode(Mode::setHex), s.mode(Mode::queryHex), s.mode(Mode::setUtf8), s.mode(Mode::queryUtf8)};
    }
    static void setActiveHyperlink(Terminal& t, ActiveHyperlink link) { t.hyperlinks_.setOpenLink(std::move(link)); }
    // The terminal's own payload table, to take codes from it behind the terminal's back.
    static TinyAtom::Table& payloadAtoms(Terminal& t) { return t.hyperlinks_.atoms(); }
    static void savePrivateMode(Terminal& t, int64_t mode, bool value) { t.savedPrivateModes_[mode] = value; }
    static void setAnsiColor(Terminal& t, size_t index, Color c) { t.ansiColors_.at(index) = c; }
    static void setMarginMode(Terminal& t, bool v) { t.writeMode(decMode(69), v); }
    static const Attribute& currentEraseAttribute(const Terminal& t) { return t.currentEraseAttribute_; }
    static PackedCell currentEraseBlankCell(const Terminal& t) { return t.currentEraseBlankCell_; }
    static PackedCell currentEraseSpaceCell(const Terminal& t) { return t.currentEraseSpaceCell_; }
    static const std::optional<CharSets::Table>& gCharset(const Terminal& t, size_t slot) {
        return t.gCharsets_.at(slot);
    }
    static void setgCharset(Terminal& t, uint8_t slot, std::optional<CharSets::Table> charset) {
        t.setgCharset(slot, std::move(charset));
    }
    static uint8_t readDECPrivateMode(Terminal& t, int64_t mode) { return t.readDECPrivateMode(mode); }
    // The handlers behind the sequence table, to reach arguments no sequence can carry.
    static TerminalPerformer& performer(Terminal& t) { return t.performer_; }
};

} // namespace pallux
