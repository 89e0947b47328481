#pragma once

#include "engine/emulation/Terminal.h"

namespace pallux {

// Reaches terminal state that only command handlers change, so that tests can set up a situation
// without going through sequences.
class TerminalTestAccess {
public:
    static void setCursorHidden(Terminal& t, bool v) { t.cursorHidden_ = v; }
    static void setSendFocus(Terminal& t, bool v) { t.sendFocus_ = v; }
    static void setAllow80To132(Terminal& t, bool v) { t.allow80To132_ = v; }
    static void setReverseColors(Terminal& t, bool v) { t.reverseColors_ = v; }
    static void setInBandSizeReportsEnabled(Terminal& t, bool v) { t.inBandSizeReportsEnabled_ = v; }
    static void setPendingScrollNotification(Terminal& t) { t.hasPendingScrollNotification_ = true; }
    static void setTitles(Terminal& t, std::string title, std::string icon) {
        t.terminalTitle_ = std::move(title);
        t.iconTitle_ = std::move(icon);
    }
    static void setActiveHyperlink(Terminal& t, ActiveHyperlink link) { t.activeHyperlink_ = std::move(link); }
    static void savePrivateMode(Terminal& t, int64_t mode, bool value) { t.savedPrivateModes_[mode] = value; }
    static void setAnsiColor(Terminal& t, size_t index, Color c) { t.ansiColors_.at(index) = c; }
    static void addPlacement(Terminal& t, bool alternateScreen, KittyPlacementRecord record) {
        auto& screen = alternateScreen ? t.kittyGraphicsState_.alternate : t.kittyGraphicsState_.primary;
        screen.placements.push_back(record);
        t.hasKittyPlacements_ = true;
    }
};

} // namespace pallux
