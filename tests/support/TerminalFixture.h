#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/emulation/Terminal.h"
#include "engine/kitty/KittyExtensions.h"
#include "engine/screen/TerminalImage.h"

namespace pallux::test_support {

// A host that keeps what the terminal sends to the child.
class SendRecorder : public TerminalDelegate {
public:
    std::vector<std::string> sent;
    // The cell size in pixels the host answers; none by default.
    std::optional<CellSize> cellPixels;
    void send(Terminal&, std::span<const uint8_t> data) override { sent.emplace_back(data.begin(), data.end()); }
    std::optional<CellSize> cellSizeInPixels(Terminal&) override { return cellPixels; }
};

// Runs `body` under the terminal's lock and gives back what it returns.
template <typename Body> decltype(auto) locked(Terminal& terminal, Body&& body) {
    return terminal.terminalLock().withLock(std::forward<Body>(body));
}

// Options of the given size, every other option at its default.
inline TerminalOptions sized(int64_t cols, int64_t rows) {
    TerminalOptions o;
    o.cols = cols;
    o.rows = rows;
    return o;
}

inline TerminalOptions optionsOfSize(int64_t cols, int64_t rows, int64_t scrollback = 500) {
    TerminalOptions o;
    o.cols = cols;
    o.rows = rows;
    o.scrollback = scrollback;
    return o;
}

// A host whose clipboards can both read and write.
class ClipboardGrantingHost : public SendRecorder {
public:
    KittyClipboardCapabilities kittyClipboardCapabilities(Terminal&) override {
        return KittyClipboardCapabilities::standardRead | KittyClipboardCapabilities::standardWrite;
    }
};

// Options that let programs read and write the clipboard.
inline TerminalOptions clipboardGrantingOptions(int64_t cols, int64_t rows) {
    TerminalOptions o = optionsOfSize(cols, rows);
    o.kittyClipboardPolicy = KittyClipboardPolicy::read | KittyClipboardPolicy::write;
    return o;
}

// A terminal fed under its lock, with helpers to read the screen.
struct TerminalFixture {
    std::shared_ptr<SendRecorder> host = std::make_shared<SendRecorder>();
    std::shared_ptr<Terminal> terminal;

    // With the kitty extensions, as the engine's hosts make terminals.
    explicit TerminalFixture(TerminalOptions options = optionsOfSize(20, 5))
        : terminal(std::make_shared<Terminal>(host, std::move(options))) {
        installKittyExtensions(*terminal);
    }

    Terminal& t() { return *terminal; }
    Buffer& b() { return terminal->buffer(); }
    void feed(std::string_view s) { terminal->terminalLock().withLock([&] { terminal->feed(s); }); }
    // Screen row r of the viewport, trailing blanks trimmed, never-written cells as spaces.
    std::string row(int64_t r) { return shown(terminal->getLine(r)->translateToString(true)); }
    // Ring line i of the active buffer.
    std::string ringLine(int64_t i) { return shown(b().lines()[i]->translateToString(true)); }
    static std::string shown(std::string text) {
        for (char& c : text)
            if (c == '\0') c = ' ';
        return text;
    }
    Position cursor() { return {b().x(), b().y()}; }
    void moveTo(int64_t col, int64_t row) {
        b().setX(col);
        b().setY(row);
    }
};

// An image slice that only takes up space on a line.
struct FakeImage : TerminalImage {
    int64_t pixelWidth() const override { return 1; }
    int64_t pixelHeight() const override { return 1; }
    int64_t col() const override { return 0; }
    void setCol(int64_t) override {}
};

// Writes "r0" + suffix, "r1" + suffix, ... on the screen rows without scrolling.
inline void labelRows(TerminalFixture& f, const std::string& suffix = "") {
    for (int64_t r = 0; r < f.t().rows(); ++r) {
        f.moveTo(0, r);
        f.feed("r" + std::to_string(r) + suffix);
    }
}

} // namespace pallux::test_support
