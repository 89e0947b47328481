// The print entries of the parse path: runs of text and line feeds as the parser meets them.
#include "engine/emulation/TerminalPerformer.h"

#include "engine/emulation/Terminal.h"

namespace pallux {

bool TerminalPerformer::print(std::span<const uint8_t> run) {
    Terminal& t = terminal_;
    // A lone character between two sequences (cursor-addressed screens) goes straight to the row.
    if (run.size() == 1 && run[0] >= 0x20 && run[0] <= 0x7E && !t.charset_ && t.putbackBuffer_.empty() &&
        t.buffer_->insertAsciiCell(run[0], t.curStyleID_, t.resolveActiveHyperlink())) {
        t.cursorStartsNewGrapheme_ = false;
        return false;
    }
    t.handlePrintBorrowed(run, *t.buffer_);
    return !t.putbackBuffer_.empty();
}

bool TerminalPerformer::printScanned(std::span<const uint8_t> run, size_t asciiPrefix) {
    Terminal& t = terminal_;
    // A run of printable ASCII alone that fits in the cursor's row (text between two sequences) goes
    // straight to the row, as the print path would write it.
    if (asciiPrefix == run.size() && !t.charset_ && t.putbackBuffer_.empty() &&
        t.buffer_->insertAsciiRunInRow(run, t.curStyleID_, t.resolveActiveHyperlink())) {
        t.cursorStartsNewGrapheme_ = false;
        return false;
    }
    return printScannedRun(run, asciiPrefix);
}

[[gnu::noinline]] bool TerminalPerformer::printScannedRun(std::span<const uint8_t> run, size_t asciiPrefix) {
    Terminal& t = terminal_;
    t.handlePrintBorrowed(run, *t.buffer_, asciiPrefix);
    return !t.putbackBuffer_.empty();
}

void TerminalPerformer::lineFeed() {
    terminal_.cmdLineFeedBasic(*terminal_.buffer_);
}

size_t TerminalPerformer::printLines(std::span<const uint8_t> data) {
    return terminal_.printPlainLines(data);
}

void TerminalPerformer::clearPutbackBuffer() {
    terminal_.putbackBuffer_.clear();
}

void TerminalPerformer::flushPutbackBuffer() {
    terminal_.flushPutbackBuffer();
}

bool TerminalPerformer::silentLog() const {
    return terminal_.silentLog();
}

} // namespace pallux
