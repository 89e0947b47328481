/*
 * Carries the terminal-facing work of the render owner: attaching a session, feeding child output,
 * answering queries and applying settings. Feeds, queries and settings first copy the session
 * pointer out of its box, return early when it is empty, and then work on the terminal under the
 * terminal's own lock. The copied pointer keeps that session alive even when an attach replaces it
 * midway. Synchronized-output changes take a longer path: the terminal's handler parks them in a
 * pending box during a parse, and the feed takes them out and passes them to the watchdog once the
 * terminal lock is free. The visibility is kept outside the session, so it can be set before the
 * first attach, which then applies it.
 */
#include "engine/frame/TerminalRenderOwner.h"

#include <algorithm>
#include <utility>

#include "engine/frame/TerminalSnapshot.h"
#include "engine/text/SearchService.h"
#include "engine/text/SelectionService.h"
#include "platform/log/Fatal.h"

namespace pallux {

TerminalRenderSession::TerminalRenderSession(std::shared_ptr<Terminal> terminal,
                                             std::shared_ptr<SelectionService> selection,
                                             std::shared_ptr<SearchService> search,
                                             std::shared_ptr<TerminalSnapshot> snapshot)
    : terminal_(std::move(terminal)), selection_(std::move(selection)), search_(std::move(search)),
      snapshot_(std::move(snapshot)) {}

// The pending box exists from construction on, so a handler can be made and given to a terminal
// before any session is attached.
TerminalRenderOwner::TerminalRenderOwner()
    : synchronizedOutputWatchdog_(std::make_unique<SynchronizedOutputWatchdog>()),
      pendingSynchronizedOutputWatchdogUpdate_(std::make_shared<PendingBox>()) {}

TerminalRenderOwner::~TerminalRenderOwner() {
    // Checked before the invalidation, because a wait begun with the terminal lock held might
    // never return; the check stops the program at once instead.
    preconditionTerminalLockNotHeld("destroying the render owner");
    synchronizedOutputWatchdog_->invalidate();
}

// Tests only the terminal of the session attached at this moment. Without a session there is no
// lock to test and the call passes.
void TerminalRenderOwner::preconditionTerminalLockNotHeld(const char* what) {
    const auto current = session();
    if (!current) return;
    // The watchdog's invalidation waits for a firing that needs this very lock.
    PLATFORM_PRECONDITION(!current->terminal().terminalLock().isOwnedByCurrentThread(), what);
}

void TerminalRenderOwner::invalidateSynchronizedOutputWatchdog() {
    preconditionTerminalLockNotHeld(
        "invalidating the synchronized-output watchdog with the terminal lock held");
    synchronizedOutputWatchdog_->invalidate();
}

// ---- Session

std::shared_ptr<const TerminalRenderSession> TerminalRenderOwner::session() {
    // The copy lets the box's lock go before the caller takes the terminal lock, and keeps the
    // session alive for as long as the caller holds it.
    return session_.withLock([](auto& s) { return s; });
}

// Order matters here: the session is swapped first, then a parked update of a different terminal
// is dropped, then the watchdog is pointed at the new terminal. Attaching the same terminal again
// with other services keeps the parked update, since it still describes that terminal.
void TerminalRenderOwner::attach(std::shared_ptr<Terminal> terminal,
                                 std::shared_ptr<SelectionService> selection,
                                 std::shared_ptr<SearchService> search) {
    // The terminal is copied, not moved, because the steps below still use it.
    auto fresh = std::make_shared<const TerminalRenderSession>(
        terminal, std::move(selection), std::move(search), std::make_shared<TerminalSnapshot>());
    // The old session is carried out of the box, so if this was its last reference it is destroyed
    // when attach returns and not while the box is locked.
    const auto old = session_.withLock([&](auto& s) { return std::exchange(s, fresh); });
    // An update that another terminal reported means nothing for this one.
    if (!old || old->terminalPointer() != terminal)
        pendingSynchronizedOutputWatchdogUpdate_->withLock([](auto& pending) { pending.reset(); });
    synchronizedOutputWatchdog_->attach(terminal);
    // Read before the terminal lock is taken, so the visibility box and the terminal lock are
    // never nested here.
    const TerminalVisibility visibility = publishedVisibility();
    terminal->terminalLock().withLock([&] { publishVisibility(*terminal, visibility); });
}

TerminalRenderOwner::WatchdogHandler TerminalRenderOwner::synchronizedOutputWatchdogHandler() {
    // Captures the shared box and not the owner. The box holds one value, so a later report
    // replaces an earlier one: on with generation 4 followed by off with generation 5 leaves just
    // off and 5 for the feed.
    return [box = pendingSynchronizedOutputWatchdogUpdate_](bool active, uint64_t generation) {
        box->withLock([&](auto& pending) {
            pending = PendingSynchronizedOutputWatchdogUpdate{active, generation};
        });
    };
}

std::optional<PendingSynchronizedOutputWatchdogUpdate>
TerminalRenderOwner::pendingSynchronizedOutputWatchdogUpdate() {
    // Only looks: the update stays in the box, whereas a feed takes it out.
    return pendingSynchronizedOutputWatchdogUpdate_->withLock([](auto& pending) { return pending; });
}

// ---- Feed transactions

std::optional<bool> TerminalRenderOwner::feed(std::span<const uint8_t> bytes) {
    return feedTransaction(bytes);
}

std::optional<bool> TerminalRenderOwner::feed(std::string_view text) {
    // Views the text's bytes in place, so the length comes from the view and zero bytes inside the
    // text are fed like the rest.
    return feedTransaction(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::optional<bool> TerminalRenderOwner::feedBorrowedBytes(std::span<const uint8_t> borrowedBytes) {
    return feedTransaction(borrowedBytes);
}

// Feeds the chunk turn by turn until all its bytes are taken. If the first turn of a 10000-byte
// chunk takes 4096, the second starts at offset 4096. The body runs at least once, so an empty
// chunk still invalidates the search and reports the current synchronized-output state. The whole
// chunk goes to the session copied at the start, even if another is attached between two turns.
std::optional<bool> TerminalRenderOwner::feedTransaction(std::span<const uint8_t> bytes) {
    const auto current = session();
    if (!current) return std::nullopt;
    Terminal& terminal = current->terminal();
    bool active = false;
    size_t taken = 0;
    // One lock per turn of the terminal: a turn's expensive reports are bounded, so the lock is let
    // go between turns and the view and the renderer are never kept out for the whole chunk.
    do {
        double timeout = 0;
        std::optional<PendingSynchronizedOutputWatchdogUpdate> update;
        terminal.terminalLock().withLock([&] {
            // Repeated in every turn, because the lock is free between turns and a search may have
            // run against the text the previous turn left.
            current->search().invalidate();
            // Captured before the parse, so that the text under the selection can be compared with
            // what the parse leaves there. Without captured content there is nothing to compare.
            const auto captured = current->selection().captureSelectedContent();
            // The parse bracket: at its end the terminal reports its synchronized-output change to
            // the handler, which parks it in the pending box.
            taken += terminal.feedTurn(bytes.subspan(taken));
            if (captured) current->selection().clearIfSelectedContentChanged(*captured);
            active = terminal.synchronizedOutputActive();
            // The timeout is copied out under the lock, because the watchdog is updated only after
            // the lock is released.
            timeout = terminal.synchronizedOutputTimeoutSeconds();
            // Taking the update out of the box hands each change to the watchdog once; a turn
            // without a new report finds the box empty and leaves the watchdog alone.
            update = pendingSynchronizedOutputWatchdogUpdate_->withLock(
                [](auto& pending) { return std::exchange(pending, std::nullopt); });
        });
        // After the terminal lock: the watchdog's firing takes its condition first and the terminal
        // lock second, so taking them the other way round here could deadlock.
        if (update) synchronizedOutputWatchdog_->update(update->active, update->generation, timeout);
    } while (taken < bytes.size());
    // The state after the last turn; values from earlier turns have been overwritten.
    return active;
}

void TerminalRenderOwner::registerUserInput(std::span<const uint8_t> bytes) {
    const auto current = session();
    if (!current) return;
    Terminal& terminal = current->terminal();
    PLATFORM_PRECONDITION(!terminal.terminalLock().isOwnedByCurrentThread(),
                          "registerUserInput with the terminal lock held");
    terminal.terminalLock().withLock([&] {
        // The scan stands first in the condition so that it sees every batch; with the operands
        // swapped, batches arriving outside the armed state would skip it. Only armed becomes
        // submitted, and any other state is left as it is.
        if (terminal.scanUserInputForSubmission(bytes) &&
            terminal.buffer().semanticInput() == SemanticInputState::armed)
            terminal.buffer().setSemanticInput(SemanticInputState::submitted);
    });
}

// ---- Queries

TerminalDimensions TerminalRenderOwner::dimensions() {
    const auto current = session();
    if (!current) return {};
    Terminal& terminal = current->terminal();
    // Both numbers are read in one hold of the lock, so they belong to the same size.
    return terminal.terminalLock().withLock([&] {
        return TerminalDimensions{terminal.cols(), terminal.rows()};
    });
}

std::vector<std::string> TerminalRenderOwner::visibleRowsText(int64_t lowerBound, int64_t upperBound) {
    const auto current = session();
    if (!current) return {};
    Terminal& terminal = current->terminal();
    return terminal.terminalLock().withLock([&] {
        const int64_t rows = terminal.rows();
        // With 24 rows, a request for -3 to 30 becomes 0 to 24. A reversed range such as 10 to 5
        // runs no iteration and gives an empty result.
        const int64_t lo = std::clamp<int64_t>(lowerBound, 0, rows);
        const int64_t hi = std::clamp<int64_t>(upperBound, 0, rows);
        std::vector<std::string> out;
        Buffer& buffer = terminal.buffer();
        for (int64_t r = lo; r < hi; ++r) {
            const int64_t line = buffer.yDisp() + r;
            // Screen rows without a buffer line are skipped, not returned as empty strings, so the
            // result can be shorter than the range asked for.
            if (line < 0 || line >= buffer.lines().count()) continue;
            out.push_back(terminal.displayText(buffer, line, terminal.cols()));
        }
        return out;
    });
}

TerminalViewStateSnapshot TerminalRenderOwner::stateSnapshot() {
    const auto current = session();
    if (!current) return {};
    Terminal& terminal = current->terminal();
    // Everything is copied in one hold of the lock, so the cursor, the modes and the rows all
    // describe the same moment.
    return terminal.terminalLock().withLock([&] {
        Buffer& buffer = terminal.buffer();
        TerminalViewStateSnapshot s;
        s.dimensions = {terminal.cols(), terminal.rows()};
        s.cursor = {buffer.x(), buffer.y()};
        s.viewportRow = buffer.yDisp();
        s.bracketedPasteMode = terminal.bracketedPasteMode();
        s.currentBidiState = terminal.currentBidiState();
        s.bidiArrowKeySwap = terminal.bidiArrowKeySwap();
        s.cursorStyle = terminal.options().cursorStyle;
        s.ansi256PaletteStrategy = terminal.options().ansi256PaletteStrategy;
        const int64_t cols = terminal.cols();
        for (int64_t r = 0; r < terminal.rows(); ++r) {
            const int64_t index = buffer.yDisp() + r;
            if (index < 0 || index >= buffer.lines().count()) continue;
            // Reading the slot fills an empty one with a blank line of the buffer's width.
            const BufferLine& line = *buffer.lines()[index];
            TerminalVisibleRowSnapshot row;
            // The screen row is stored with the entry because rows without a buffer line are
            // skipped, so the position in the list need not equal it.
            row.row = r;
            row.text = terminal.displayText(buffer, index, cols);
            row.isWrapped = line.isWrapped();
            row.bidiState = line.bidiState();
            row.cellWidths.reserve(static_cast<size_t>(cols));
            for (int64_t c = 0; c < cols; ++c) {
                // A column past the stored cells reads the last one.
                const int64_t at = std::min(c, line.count() - 1);
                // For a line of 3 cells on a 5-column screen, columns 3 and 4 repeat the width of
                // cell 2. A line with no cells gives index -1 and width 1, so there is still one
                // width per column.
                row.cellWidths.push_back(at >= 0 ? line.packedCell(at).width() : 1);
            }
            s.visibleRows.push_back(std::move(row));
        }
        return s;
    });
}

// Both directions start one row away from the viewport top, so repeated jumps move on from a
// prompt already there. With the top at row 10 and prompts at 4, 10 and 20, searching upward gives
// 4 and downward gives 20. The alternate buffer gives none.
std::optional<int64_t> TerminalRenderOwner::semanticPromptRow(bool searchingUpward) {
    const auto current = session();
    if (!current) return std::nullopt;
    Terminal& terminal = current->terminal();
    return terminal.terminalLock().withLock([&]() -> std::optional<int64_t> {
        if (terminal.isCurrentBufferAlternate()) return std::nullopt;
        Buffer& buffer = terminal.buffer();
        const std::optional<int64_t> activeOrigin = buffer.semanticPromptStartRow();
        const int64_t top = buffer.yDisp();
        if (searchingUpward) {
            for (int64_t row = top - 1; row >= 0; --row)
                if (buffer.originMarkGroup(row, activeOrigin)) return row;
        } else {
            for (int64_t row = top + 1; row < buffer.lines().count(); ++row)
                if (buffer.originMarkGroup(row, activeOrigin)) return row;
        }
        return std::nullopt;
    });
}

// ---- Settings

void TerminalRenderOwner::setAnsi256PaletteStrategy(Ansi256PaletteStrategy strategy) {
    const auto current = session();
    if (!current) return;
    Terminal& terminal = current->terminal();
    terminal.terminalLock().withLock([&] {
        // Stores the strategy and rebuilds the palette (telling the host) only when it differs.
        terminal.setAnsi256PaletteStrategy(strategy);
        // Requested on every call, even when the strategy was already the current one.
        terminal.updateFullScreen();
    });
}

void TerminalRenderOwner::setMaximumBidiParagraphRows(int64_t rows) {
    const auto current = session();
    if (!current) return;
    Terminal& terminal = current->terminal();
    terminal.terminalLock().withLock([&] {
        TerminalOptions options = terminal.options();
        // Zero and negative limits become 1. The options are copied, changed in this one field and
        // put back, so the other settings keep their values.
        options.maximumBidiParagraphRows = std::max<int64_t>(rows, 1);
        terminal.setOptions(std::move(options));
        terminal.updateFullScreen();
    });
}

void TerminalRenderOwner::updateColorScheme(TerminalColorScheme scheme, bool notify) {
    const auto current = session();
    if (!current) return;
    Terminal& terminal = current->terminal();
    terminal.terminalLock().withLock([&] { terminal.updateColorScheme(scheme, notify); });
}

void TerminalRenderOwner::notifyColorScheme() {
    const auto current = session();
    if (!current) return;
    Terminal& terminal = current->terminal();
    terminal.terminalLock().withLock([&] { terminal.notifyColorScheme(); });
}

void TerminalRenderOwner::setTerminalVisibility(TerminalVisibility visibility) {
    // Stored before the session test, so a value set without a session is still there for attach
    // to apply.
    publishedVisibility_.withLock([&](auto& v) { v = visibility; });
    const auto current = session();
    if (!current) return;
    Terminal& terminal = current->terminal();
    terminal.terminalLock().withLock([&] { publishVisibility(terminal, visibility); });
}

TerminalVisibility TerminalRenderOwner::publishedVisibility() {
    return publishedVisibility_.withLock([](auto& v) { return v; });
}

// The caller must hold the terminal lock; attach and setTerminalVisibility both call this from
// inside it.
void TerminalRenderOwner::publishVisibility(Terminal& terminal, TerminalVisibility visibility) {
    // The terminal reports only a change, and only while the program asked for reports.
    terminal.setTerminalVisibility(visibility);
}

} // namespace pallux
