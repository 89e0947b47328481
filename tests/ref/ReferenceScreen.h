#pragma once

// Reference screens: a recorded byte stream fed through a terminal of a given size, and everything
// a reader of the terminal can see afterwards written out as text, one fact per line, so that a
// change in what the engine shows reads as a small diff of the case's expected file.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/emulation/CursorStyle.h"
#include "engine/emulation/Terminal.h"

namespace pallux::reference {

// A size change applied once `offset` input bytes have been fed.
struct ResizeStep {
    int64_t offset = 0;
    int64_t cols = 0;
    int64_t rows = 0;
};

// What case.txt holds.
struct CaseSettings {
    int64_t cols = 80;
    int64_t rows = 24;
    int64_t scrollback = 1000;
    std::vector<ResizeStep> resizes;
    // The input file, relative to the case folder.
    std::string input = "input.bin";
};

// Parses case.txt: "size COLSxROWS", "scrollback N", "resize OFFSET COLSxROWS", "input PATH" (a
// recording kept elsewhere in the tree); '#' starts a comment.
// Answers the first fault as an error text in `error`.
std::optional<CaseSettings> parseCaseSettings(const std::string& text, std::string& error);

// The host of a reference terminal: keeps what the terminal answers the program and the events
// that leave no trace on the screen.
class RecordingHost : public TerminalDelegate {
public:
    std::vector<std::string> replies;
    std::optional<CursorStyle> cursorStyle;
    int64_t bells = 0;
    void send(Terminal&, std::span<const uint8_t> data) override { replies.emplace_back(data.begin(), data.end()); }
    void cursorStyleChanged(Terminal&, CursorStyle style) override { cursorStyle = style; }
    void bell(Terminal&) override { ++bells; }
};

struct ReferenceTerminal {
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    std::shared_ptr<Terminal> terminal;
    explicit ReferenceTerminal(const CaseSettings& settings);
};

// Feeds the input with the case's resizes in between. `nextChunk` gives the size of each feed call
// (at least 1); every resize offset also ends a call.
template <class NextChunk>
void feedCase(ReferenceTerminal& t, const CaseSettings& settings, const std::vector<uint8_t>& input,
              NextChunk&& nextChunk);

// The whole visible state as text (see tests/ref/README.md for the layout).
std::string describeScreen(ReferenceTerminal& t);

// A unified diff of `expected` against `actual`, three lines of context; empty when they are equal.
std::string unifiedDiff(const std::string& expected, const std::string& actual, const std::string& expectedName,
                        const std::string& actualName);

template <class NextChunk>
void feedCase(ReferenceTerminal& t, const CaseSettings& settings, const std::vector<uint8_t>& input,
              NextChunk&& nextChunk) {
    Terminal& terminal = *t.terminal;
    size_t position = 0;
    size_t step = 0;
    auto applyDueResizes = [&] {
        while (step < settings.resizes.size() && size_t(settings.resizes[step].offset) <= position) {
            const ResizeStep& r = settings.resizes[step++];
            terminal.terminalLock().withLock([&] { terminal.resize(r.cols, r.rows); });
        }
    };
    applyDueResizes();
    while (position < input.size()) {
        size_t end = input.size();
        if (step < settings.resizes.size()) end = std::min(end, size_t(settings.resizes[step].offset));
        const size_t size = std::min<size_t>(std::max<size_t>(nextChunk(), 1), end - position);
        // A copy of its own per call, scribbled over afterwards, so bytes kept past the call show.
        std::vector<uint8_t> chunk(input.begin() + std::ptrdiff_t(position),
                                   input.begin() + std::ptrdiff_t(position + size));
        terminal.terminalLock().withLock([&] { terminal.feed(std::span<const uint8_t>(chunk)); });
        std::fill(chunk.begin(), chunk.end(), uint8_t{'#'});
        position += size;
        applyDueResizes();
    }
}

} // namespace pallux::reference
