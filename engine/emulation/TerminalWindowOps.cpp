// Window operations, titles, keyboard flags and cursor style.
#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "engine/emulation/Terminal.h"
#include "engine/emulation/TerminalLimits.h"

namespace pallux {

namespace {

namespace W = WindowManipulationCommands;

// Keeps the five low bits, so flags stay within 0 to 31; a request for 33 is stored as 1.
constexpr int64_t kittyFlagMask = 0x1F;
// What a cell measures when nobody knows better.
constexpr TerminalDelegate::CellSize fallbackCellSize{10, 16};

// OSC code ST with nothing in between, in the introducers S7C1T and S8C1T chose.
std::string emptyOscReport(const CC& cc, char code) {
    // The 8-bit form uses single bytes for both ends, the 7-bit form an escape pair for each. Code
    // 'L' in 7-bit form is ESC ] L ESC \.
    return cc.send8bit ? std::string("\x9d") + code + "\x9c" : std::string("\x1b]") + code + "\x1b\\";
}

// The length must agree too, so {14} does not match a sequence of 14;2 and the order of those
// tests is free.
bool matches(const CsiParameters& pars, std::initializer_list<int64_t> values) {
    return pars.size() == values.size() && std::equal(values.begin(), values.end(), pars.begin());
}

// Takes the value by copy, so the caller's current one stays in place. Enough old entries go to
// leave room for one: with 10 held and a limit of 10, 10 - 10 + 1 = 1 is erased. The limit must be
// at least 1.
template <class T> void pushCapped(std::vector<T>& stack, T value, size_t limit) {
    if (stack.size() >= limit)
        stack.erase(stack.begin(), stack.begin() + static_cast<std::ptrdiff_t>(stack.size() - limit + 1));
    stack.push_back(std::move(value));
}

// The last entry, taken off, becomes `current`; false on an empty stack.
bool popInto(std::vector<std::string>& stack, std::string& current) {
    // Has to come first, as back() on an empty vector is undefined.
    if (stack.empty()) return false;
    current = std::move(stack.back());
    stack.pop_back();
    return true;
}

// A size with a zero or negative side counts as unknown, and the callers below then turn to their
// next source.
bool positive(const TerminalDelegate::CellSize& size) {
    return size.width > 0 && size.height > 0;
}

} // namespace

// ---- The title store

void TerminalTitleStore::setTitle(std::string&& text) {
    // Cut before it is stored, so the stack entries and the text passed to the host are within the
    // limit too.
    TerminalLimits::truncateTitle(text);
    title_ = std::move(text);
}

void TerminalTitleStore::setIconTitle(std::string&& text) {
    TerminalLimits::truncateTitle(text);
    iconTitle_ = std::move(text);
}

void TerminalTitleStore::pushTitle() {
    // The title is copied, so it remains current after the push.
    pushCapped(titleStack_, title_, stackLimit);
}

void TerminalTitleStore::pushIconTitle() {
    pushCapped(iconStack_, iconTitle_, stackLimit);
}

bool TerminalTitleStore::popTitle() {
    return popInto(titleStack_, title_);
}

bool TerminalTitleStore::popIconTitle() {
    return popInto(iconStack_, iconTitle_);
}

// ---- The parse path

void TerminalPerformer::csit(const CsiParameters& pars, std::span<const uint8_t> collect) {
    // The collected bytes choose the meaning: none is a window operation, '>' sets title modes,
    // and anything else is only logged.
    if (collect.empty()) return cmdWindowOptions(pars);
    if (Terminal::collectIs(collect, '>')) return cmdXtermTitleModeSet(pars);
    terminal_.log([&] { return "Unhandled csiT " + Terminal::decimalList(collect); });
}

void TerminalPerformer::cmdWindowOptions(const CsiParameters& pars) {
    Terminal& t = terminal_;
    // The lock keeps the host alive until this call returns. Without a host nothing below runs,
    // which includes the title stacks and the size reports.
    auto host = t.tdel_.lock();
    if (!host) return;
    TerminalDelegate& d = *host;
    TerminalTitleStore& titles = t.titles_;

    // Bytes the host returns for a plain command are dropped; only reports are answered.
    const auto command = [&](const WindowManipulationCommand& c) { (void)d.windowCommand(t, c); };
    // Bytes from the host go out exactly as given, so they must be a complete reply. Otherwise the
    // fallback supplies the part between the introducer and the final "t", and is called only
    // then.
    const auto report = [&](const WindowManipulationCommand& c, auto fallback) {
        if (auto bytes = d.windowCommand(t, c))
            t.sendResponse(std::span<const uint8_t>(*bytes));
        else
            t.sendResponse(std::string(t.csiIntroducer()) + fallback() + "t");
    };
    const auto hostCellSize = [&] {
        const auto size = d.cellSizeInPixels(t);
        return size && positive(*size) ? *size : fallbackCellSize;
    };
    // The geometry the view committed wins over what the host reports now.
    const auto cellSize = [&] {
        // A committed geometry without a usable cell size is passed over, and the host is asked
        // instead.
        if (t.pixelGeometry_) {
            const TerminalDelegate::CellSize known{t.pixelGeometry_->cellWidth, t.pixelGeometry_->cellHeight};
            if (positive(known)) return known;
        }
        return hostCellSize();
    };
    // Height comes before width. With 24 rows, 80 columns and the 10 by 16 fallback cell, code '4'
    // gives "4;384;800".
    const auto pixelSize = [&](char code, TerminalDelegate::CellSize cell) {
        return std::string(1, code) + ";" + std::to_string(t.rows_ * cell.height) + ";" +
               std::to_string(t.cols_ * cell.width);
    };
    const auto charSize = [&](char code) {
        return std::string(1, code) + ";" + std::to_string(t.rows_) + ";" + std::to_string(t.cols_);
    };
    const auto popTitles = [&](bool title, bool icon) {
        // The host hears of a title only when a pop succeeded; an empty stack leaves it
        // undisturbed.
        if (title && titles.popTitle()) d.setTerminalTitle(t, titles.title());
        if (icon && titles.popIconTitle()) d.setTerminalIconTitle(t, titles.iconTitle());
    };
    const auto pushTitles = [&](bool title, bool icon) {
        if (title) titles.pushTitle();
        if (icon) titles.pushIconTitle();
    };

    const int64_t p0 = pars.valueOr(0);
    if (matches(pars, {1})) return command(W::DeiconifyWindow{});
    if (matches(pars, {2})) return command(W::IconifyWindow{});
    if (pars.count() == 3 && p0 == 3) return command(W::MoveWindowTo{pars[1], pars[2]});
    // The sequence gives height before width and the command takes them the other way round:
    // 4;300;500 passes 500, 300. Operation 8 swaps its rows and columns likewise.
    if (pars.count() == 3 && p0 == 4) return command(W::ResizeWindowTo{pars[2], pars[1]});
    if (matches(pars, {5})) return command(W::BringToFront{});
    if (matches(pars, {6})) return command(W::SendToBack{});
    if (matches(pars, {7})) return command(W::RefreshWindow{});
    if (pars.count() == 3 && p0 == 8) return command(W::ResizeTerminal{pars[2], pars[1]});
    if (matches(pars, {9, 0})) return command(W::RestoreMaximizedWindow{});
    if (matches(pars, {9, 1})) return command(W::MaximizeWindow{});
    if (matches(pars, {9, 2})) return command(W::MaximizeWindowVertically{});
    if (matches(pars, {9, 3})) return command(W::MaximizeWindowHorizontally{});
    if (matches(pars, {10, 0})) return command(W::UndoFullScreen{});
    if (matches(pars, {10, 1})) return command(W::SwitchToFullScreen{});
    if (matches(pars, {10, 2})) return command(W::ToggleFullScreen{});
    if (matches(pars, {14}))
        return report(W::ReportTextAreaPixelDimension{}, [&] { return pixelSize('4', cellSize()); });
    // The fallback is the same as for 14 alone; only the command the host sees differs.
    if (matches(pars, {14, 2}))
        return report(W::ReportTerminalWindowPixelDimension{}, [&] { return pixelSize('4', cellSize()); });
    // Skips the committed geometry, so the cell size comes from the host or the fallback.
    if (matches(pars, {15}))
        return report(W::ReportSizeOfScreenInPixels{}, [&] { return pixelSize('5', hostCellSize()); });
    if (matches(pars, {16})) {
        return report(W::ReportCellSizeInPixels{}, [&] {
            const auto cell = cellSize();
            return "6;" + std::to_string(cell.height) + ";" + std::to_string(cell.width);
        });
    }
    if (matches(pars, {18})) return report(W::ReportTextAreaCharacters{}, [&] { return charSize('8'); });
    // With no answer from the host, the screen is reported as large as the terminal itself; only
    // the leading digit differs from operation 18.
    if (matches(pars, {19})) return report(W::ReportScreenSizeCharacters{}, [&] { return charSize('9'); });
    // Echoing the label or title would let anyone who can set it type into the shell.
    if (matches(pars, {20})) return t.sendResponse(emptyOscReport(t.cc_, 'L'));
    // Neither this query nor the one before it is offered to the host, so the reply is empty
    // whatever the host holds.
    if (matches(pars, {21})) return t.sendResponse(emptyOscReport(t.cc_, 'l'));
    // The second number selects what is saved: 0 both titles, 1 the icon title, 2 the window
    // title. The pops under 23 read it the same way.
    if (matches(pars, {22, 0}) || matches(pars, {22, 0, 0})) return pushTitles(true, true);
    if (matches(pars, {22, 1})) return pushTitles(false, true);
    if (matches(pars, {22, 2})) return pushTitles(true, false);
    if (matches(pars, {23, 0}) || matches(pars, {23, 0, 0})) return popTitles(true, true);
    if (matches(pars, {23, 1})) return popTitles(false, true);
    if (matches(pars, {23, 2})) return popTitles(true, false);
    // From 24 up, a lone number is itself the row count, and the columns stay as they are: 30 asks
    // for 30 rows.
    if (pars.count() == 1 && p0 >= 24) return command(W::ResizeTerminal{t.cols_, p0});
    t.log([&] { return "Unhandled Window command: " + Terminal::parameterListText(pars); });
}

void TerminalPerformer::cmdXtermTitleModeSet(const CsiParameters& pars) {
    // One sequence may name several modes, and the store ignores numbers it does not know, so a
    // bad one does not stop the rest.
    for (int64_t p : pars)
        terminal_.titles_.setMode(p, true);
}

void TerminalPerformer::cmdXtermTitleModeReset(const CsiParameters& pars) {
    for (int64_t p : pars)
        terminal_.titles_.setMode(p, false);
}

// True means the sequence was dealt with here, false leaves it to the caller.
bool TerminalPerformer::handleKittyKeyboardProtocol(Pars pars, Collect collect) {
    Terminal& t = terminal_;
    if (collect.size() != 1) return false;
    // Each screen has its own flags and stack, so what a program pushes on the alternate screen
    // does not touch the normal one.
    KeyboardModeState& state = t.isCurrentBufferAlternate() ? t.keyboardModeAlt_ : t.keyboardModeNormal_;
    const int64_t p0 = pars.valueOr(0);
    switch (collect[0]) {
    case '>':
        // The old flags are saved before they are replaced, so a later '<' can bring them back. A
        // full stack loses its oldest entry.
        pushCapped(state.stack, state.flags, Terminal::keyboardFlagStackLimit);
        state.flags = p0 & kittyFlagMask;
        return true;
    case '<': {
        // A missing, zero or negative count pops one entry, and the clamp also keeps the cast to
        // an unsigned size from wrapping.
        const size_t n = static_cast<size_t>(std::max<int64_t>(1, p0));
        // Asking for more entries than there are empties the stack and turns all flags off.
        if (state.stack.size() < n) {
            state.stack.clear();
            state.flags = 0;
        } else {
            // Read before the resize removes it. With a stack of 1, 5, 7 and n = 2, the flags
            // become 5 and only 1 stays on the stack.
            state.flags = state.stack[state.stack.size() - n];
            state.stack.resize(state.stack.size() - n);
        }
        return true;
    }
    case '=': {
        const int64_t f = p0 & kittyFlagMask;
        // An empty mode arrives as 0 and means the default, replace.
        const int64_t mode = pars.count() > 1 && pars[1] != 0 ? pars[1] : 1;
        // From flags 5 and a request of 3, mode 1 gives 3, mode 2 gives 7 and mode 3 gives 4.
        // Another mode changes nothing, yet the sequence still counts as handled.
        if (mode == 1)
            state.flags = f;
        else if (mode == 2)
            state.flags |= f;
        else if (mode == 3)
            state.flags &= ~f;
        return true;
    }
    case '?':
        // Reports the flags of the screen in use and changes nothing.
        t.sendResponse(std::string(t.csiIntroducer()) + "?" + std::to_string(state.flags) + "u");
        return true;
    default:
        return false;
    }
}

void TerminalPerformer::cmdSetCursorStyle(Pars pars, Collect collect) {
    Terminal& t = terminal_;
    // The sequence is accepted only with a single space collected before its final byte.
    if (collect.size() != 1 || collect[0] != ' ') return;
    static constexpr CursorStyle styles[] = {CursorStyle::blinkBlock,     CursorStyle::steadyBlock,
                                             CursorStyle::blinkUnderline, CursorStyle::steadyUnderline,
                                             CursorStyle::blinkBar,       CursorStyle::steadyBar};
    const int64_t p0 = pars.valueOr(0);
    // Zero, or no parameter, restores the configured default and not a fixed shape.
    if (p0 == 0) return t.setCursorStyle(t.defaultCursorStyle_);
    // Numbers start at 1 and the table at 0, so 3 picks blinkUnderline. Anything outside 1 to 6
    // leaves the style alone.
    if (p0 >= 1 && p0 <= 6) t.setCursorStyle(styles[p0 - 1]);
}

void Terminal::setCursorStyle(CursorStyle style) {
    // Setting the same style again does not reach the host. The new style is stored before the
    // host is called, so a host that reads it back sees the new one.
    if (options_.cursorStyle == style) return;
    options_.cursorStyle = style;
    withDelegate([&](TerminalDelegate& d) { d.cursorStyleChanged(*this, style); });
}

void Terminal::setTitle(std::string text) {
    titles_.setTitle(std::move(text));
    // Passes the stored title, because `text` has been moved from and the store may have shortened
    // it. The host is told even when the title is unchanged.
    withDelegate([&](TerminalDelegate& d) { d.setTerminalTitle(*this, titles_.title()); });
}

void Terminal::setIconTitle(std::string text) {
    titles_.setIconTitle(std::move(text));
    withDelegate([&](TerminalDelegate& d) { d.setTerminalIconTitle(*this, titles_.iconTitle()); });
}

// The same as DECSET 25 and DECRST 25: the host hears only of a change.
void Terminal::showCursor() {
    TerminalModeTable::perform(*this, decMode(25), true);
}

void Terminal::hideCursor() {
    TerminalModeTable::perform(*this, decMode(25), false);
}

} // namespace pallux
