#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pallux {

// A terminal's window title and icon title, the stacks XTWINOPS saves them on, and the title modes
// XTSMTITLE and XTRMTITLE switch. The terminal owns one and tells its host of every change itself;
// the store only keeps the state (members in TerminalWindowOps.cpp).
class TerminalTitleStore {
public:
    // A push beyond this drops the oldest entry, so a program cannot grow a stack without end.
    static constexpr size_t stackLimit = 10;

    // The title modes, by the numbers XTSMTITLE gives them. Title handling keeps them only so that
    // they can be read back; it does not consult them.
    enum class Mode : uint8_t { setHex = 0, queryHex = 1, setUtf8 = 2, queryUtf8 = 3 };
    static constexpr size_t modeCount = 4;

    const std::string& title() const { return title_; }
    const std::string& iconTitle() const { return iconTitle_; }
    // Both cut the text to the longest title kept, at a character boundary, and keep its buffer
    // (taken by reference, so that a title handed on from the terminal is moved only once).
    void setTitle(std::string&& text);
    void setIconTitle(std::string&& text);

    // Oldest entry first.
    const std::vector<std::string>& titleStack() const { return titleStack_; }
    const std::vector<std::string>& iconStack() const { return iconStack_; }
    // The current title (or icon title) on top of its stack, the oldest entry dropped when full.
    void pushTitle();
    void pushIconTitle();
    // The newest entry taken off its stack becomes the current title (or icon title); false, with
    // nothing changed, when the stack is empty.
    bool popTitle();
    bool popIconTitle();

    bool mode(Mode mode) const { return modes_[static_cast<size_t>(mode)]; }
    // A number that names no mode is ignored.
    void setMode(int64_t number, bool on) {
        if (number >= 0 && number < static_cast<int64_t>(modeCount)) modes_[static_cast<size_t>(number)] = on;
    }
    // Every mode off, as a new terminal has them.
    void resetModes() { modes_ = {}; }

private:
    std::string title_;
    std::string iconTitle_;
    std::vector<std::string> titleStack_;
    std::vector<std::string> iconStack_;
    std::array<bool, modeCount> modes_{};
};

} // namespace pallux
