// Frame preparation and the renderer slot of the render owner.

#include <algorithm>
#include <utility>

#include "engine/frame/TerminalBidi.h"
#include "engine/frame/TerminalRenderOwner.h"
#include "engine/frame/TerminalSnapshot.h"
#include "engine/text/SearchService.h"
#include "engine/text/SelectionService.h"
#include "platform/log/Profiling.h"

namespace pallux {

// Works in two stages. Under the terminal lock it applies a pending size, refreshes the snapshot
// and turns the terminal's update range into a region to repaint; after that lock is released it
// finishes the bidi layout, collects the blinking rows and hands the snapshot to the renderer. The
// result is none without a session, or when synchronized output holds the screen back and no
// resize took place.
std::optional<PreparedFrame> TerminalRenderOwner::prepareFrame(const FramePreparationRequest& request) {
    // The renderer slot is held from start to end, so the snapshot and the renderer never race.
    renderState_.lock();
    // Unlocks on every way out, including the early returns and an exception.
    struct Release {
        TerminalRenderOwner* self;
        ~Release() { self->renderState_.unlock(); }
    } release{this};
    // Direct access to the guarded value is valid here because the lock was taken by hand above
    // and stays held for the whole call.
    TerminalRenderState& slot = renderState_.value();

    const auto current = session();
    if (!current) return std::nullopt;
    const bool rendererInstalled = slot.renderer != nullptr;
    Terminal& terminal = current->terminal();
    TerminalSnapshot& snapshot = current->snapshot();
    const FrameViewState& view = request.viewState;

    std::optional<PreparedFrame> frame =
        terminal.terminalLock().withLock([&]() -> std::optional<PreparedFrame> {
            MainFrameEffects effects;
            // Size.
            const bool resize = request.pendingSize && (request.pendingSize->cols != terminal.cols() ||
                                                        request.pendingSize->rows != terminal.rows());
            // A pending size equal to the current one counts as no resize: 80 by 24 on an 80 by 24
            // terminal only updates the pixel geometry. A difference in either dimension is enough
            // for a resize, which is given the cell size itself.
            if (!resize) {
                terminal.updatePixelGeometry(view.cellPixelWidth, view.cellPixelHeight);
            } else {
                const auto interval =
                    platform::ProfilingInterval::begin(platform::ProfilingEvent::frameResize);
                // The selection is ended before the resize, while its positions still refer to the
                // old layout.
                current->selection().setActive(false);
                std::optional<TerminalDelegate::CellSize> committed;
                // A cell size below one pixel in either direction is passed on as none: 0 by 16
                // leaves it unset, 8 by 16 is committed.
                if (view.cellPixelWidth >= 1 && view.cellPixelHeight >= 1)
                    committed = TerminalDelegate::CellSize{view.cellPixelWidth, view.cellPixelHeight};
                terminal.resize(request.pendingSize->cols, request.pendingSize->rows, committed);
                // Comes after the resize, so results found in the old layout are not kept for the
                // new one.
                current->search().invalidate();
                interval.end("cols=%d", request.pendingSize->cols);
                effects.resizedTo = request.pendingSize;
            }

            // Read after any resize, because the position depends on the line count and the row
            // count, and both can change with it.
            effects.scrollPosition = scrollPosition(terminal);
            if (request.updateScroller) effects.scroller = scrollerState(terminal);
            effects.selection = SnapshotSelectionState(&current->selection());

            // Deferring the typesetting shortens the hold of the terminal lock, but leaves the
            // snapshot unfinished until completePendingBidi runs further down.
            const auto result =
                snapshot.refresh(terminal, view, effects.selection, /*deferBidiTypesetting=*/true);
            // This path returns before the update range is cleared, so changes made while the
            // screen is held back are still recorded for a later frame.
            if (result == TerminalSnapshot::RefreshResult::deferredBySynchronizedOutput) {
                // The screen is held back; only a resize still reaches the view, without a redraw.
                if (!resize) return std::nullopt;
                // Carries no region, and its cursor and row count come from the snapshot as it
                // stands. Like any other frame it still passes through the steps after the lock.
                PreparedFrame held;
                held.mainEffects = std::move(effects);
                held.mainEffects.notifyAccessibility = false;
                held.needsMetalDisplay = rendererInstalled;
                held.cursor = snapshot.cursor();
                held.cursorRowCount = snapshot.rowCount();
                return held;
            }

            Buffer& buffer = terminal.buffer();
            std::optional<FrameRect> region;
            const auto changed = terminal.getUpdateRange();
            // Without changed rows there are three outcomes: a changed appearance repaints the
            // whole view, a view that wants change notices gets the cursor's row as a one-row
            // range, and otherwise neither a region nor a range is set.
            if (!changed) {
                if (snapshot.appearanceChanged()) {
                    region = view.viewBounds;
                } else if (view.notifyUpdateChanges) {
                    const int64_t row = buffer.yDisp() + buffer.y();
                    effects.rangeChanged = FrameChangedRange{row, row};
                }
                // No row changed, so the request's wish for an accessibility notice is overruled.
                effects.notifyAccessibility = false;
            } else {
                int64_t start = changed->first;
                int64_t end = changed->second;
                // Later frames see only later changes.
                terminal.clearUpdateRange();
                // Reported before the widening below, so the view hears of the rows the terminal
                // changed and not of the larger span that is repainted.
                if (view.notifyUpdateChanges) effects.rangeChanged = FrameChangedRange{start, end};
                // A changed row redraws its whole bidi paragraph.
                const int64_t rows = terminal.rows();
                const int64_t lines = buffer.lines().count();
                // A range that is reversed or reaches outside the screen is not widened and goes
                // to dirtyRegion as it is.
                if (lines > 0 && start >= 0 && end >= start && end < rows) {
                    const int64_t last = lines - 1;
                    // Screen rows become buffer rows and are clamped to lines that exist. With
                    // yDisp 100, changed rows 3 to 4 become 103 to 104, provided the buffer has at
                    // least 105 lines.
                    const int64_t lo = std::max<int64_t>(std::min(buffer.yDisp() + start, last), 0);
                    const int64_t hi = std::max(std::min(buffer.yDisp() + end, last), lo);
                    const auto widened = TerminalBidi::renderingDependencyRange(
                        TerminalBidi::RowSpan{lo, hi}, buffer, terminal.options().maximumBidiParagraphRows);
                    // Turns the widened span back into screen rows and cuts it to the screen. With
                    // yDisp 100, a paragraph over buffer rows 98 to 105 gives -2 to 5, cut to 0 to
                    // 5.
                    start = std::max<int64_t>(widened.lower - buffer.yDisp(), 0);
                    end = std::min(widened.upper - buffer.yDisp(), rows - 1);
                }
                region = dirtyRegion(start, end, rows, buffer.yDisp() == buffer.yBase(),
                                     view.cellDimension.height, view.viewBounds, view.viewFrameHeight);
                effects.notifyAccessibility = request.notifyAccessibility;
            }
            // Set on each pass that gets here, even to none, so the region and range of an earlier
            // frame do not linger in the snapshot.
            snapshot.setCgRegion(region);
            snapshot.setRangeChanged(effects.rangeChanged
                                         ? std::optional(TerminalSnapshot::RowRange{
                                               effects.rangeChanged->start, effects.rangeChanged->end})
                                         : std::nullopt);

            PreparedFrame prepared;
            prepared.mainEffects = std::move(effects);
            prepared.region = region;
            prepared.needsMetalDisplay = rendererInstalled;
            prepared.cursor = snapshot.cursor();
            prepared.cursorRowCount = snapshot.rowCount();
            return prepared;
        });
    // Leaving here keeps the mailbox's blink rows and the renderer's prepared snapshot as the
    // previous frame left them.
    if (!frame) return std::nullopt;

    // Outside the terminal lock, still in the renderer slot: the costly bidi typesetting runs
    // while the IO thread may parse again.
    snapshot.completePendingBidi();
    // The bidi layout can move the cursor's visual column.
    frame->cursor = snapshot.cursor();
    // Found from the snapshot and not from the terminal, so the terminal lock is not needed again.
    auto rows = blinkRows(snapshot);
    // The mailbox gets a copy first, because the next line moves the rows into the frame's
    // effects.
    mailbox_.state().withLock([&](auto& state) { state.blinkRows = rows; });
    frame->mainEffects.blinkRows = std::move(rows);
    // The renderer is given shared ownership of the snapshot together with its render context.
    // While the snapshot has no context, nothing is handed over.
    if (slot.renderer && snapshot.renderContext())
        slot.renderer->setPreparedSnapshot(current->snapshotPointer(), *snapshot.renderContext());
    return frame;
}

std::optional<MainFrameEffects> TerminalRenderOwner::renderPublishedFrame() {
    FramePreparationRequest request;
    // The request is filled in one hold of the mailbox, so its parts belong together. The pending
    // size and the two flags are taken out, so each is acted on once; the suppression flag is
    // inverted into the request's wish to notify.
    const bool published = mailbox_.state().withLock([&](auto& state) {
        // The view state stays, so a later frame without a new tick reuses it.
        if (!state.latestViewState) return false;
        request.viewState = *state.latestViewState;
        request.pendingSize = std::exchange(state.pendingSize, std::nullopt);
        request.notifyAccessibility = !std::exchange(state.suppressAccessibility, false);
        request.updateScroller = std::exchange(state.updateScroller, false);
        return true;
    });
    if (!published) return std::nullopt;
    // Called with the mailbox released, because preparing a frame takes the renderer slot and then
    // the mailbox itself.
    auto frame = prepareFrame(request);
    if (!frame) return std::nullopt;
    if (frame->needsMetalDisplay) {
        // prepareFrame has already let go of the slot, so a renderer it saw may since have been
        // removed; the slot is asked again.
        const bool external =
            renderState_.withLock([](auto& slot) { return slot.renderer && slot.needsExternalDraw; });
        if (external)
            renderState_.withLock([](auto& slot) {
                // Tested once more, because the slot was free between the two holds. The draw runs
                // with the slot held, so the renderer cannot be swapped out during it.
                if (slot.renderer) slot.renderer->render(nullptr);
            });
    }
    // The move is spelled out because a member of a local object is not moved from automatically
    // on return.
    return std::move(frame->mainEffects);
}

bool TerminalRenderOwner::refreshMetalSnapshot(const FrameViewState& viewState) {
    // Takes the slot, the session box and the terminal lock in the documented order, and holds the
    // slot until the snapshot has been handed over.
    return renderState_.withLock([&](TerminalRenderState& slot) {
        const auto current = session();
        if (!current || !slot.renderer) return false;
        Terminal& terminal = current->terminal();
        TerminalSnapshot& snapshot = current->snapshot();
        terminal.terminalLock().withLock([&] {
            const SnapshotSelectionState selection(&current->selection());
            // Typesets bidi text at once, unlike prepareFrame, so no completing step follows. The
            // price is a longer hold of the terminal lock.
            snapshot.refresh(terminal, viewState, selection, /*deferBidiTypesetting=*/false);
        });
        // A context from an earlier refresh counts when synchronized output held this one back.
        if (!snapshot.renderContext()) return false;
        slot.renderer->setPreparedSnapshot(current->snapshotPointer(), *snapshot.renderContext());
        return true;
    });
}

void TerminalRenderOwner::discardPreparedMetalSnapshot() {
    renderState_.withLock([](TerminalRenderState& slot) {
        if (slot.renderer) slot.renderer->clearPreparedSnapshot();
    });
}

bool TerminalRenderOwner::replaceMetalRenderer(std::shared_ptr<FrameRenderer> renderer,
                                               bool needsExternalDraw) {
    return swapMetalRenderer(std::move(renderer), needsExternalDraw);
}

bool TerminalRenderOwner::removeMetalRenderer() {
    // An empty renderer means removal, so it goes through the same wait for a frame in flight as a
    // replacement.
    return swapMetalRenderer(nullptr, false);
}

bool TerminalRenderOwner::swapMetalRenderer(std::shared_ptr<FrameRenderer> renderer, bool needsExternalDraw) {
    // A frame in flight may need the terminal lock, so waiting for it while holding that lock could
    // never end.
    preconditionTerminalLockNotHeld("changing the renderer with the terminal lock held");
    return renderState_.withLock([&](TerminalRenderState& slot) {
        // An empty slot has no frame to wait for, so a first installation, or a removal with
        // nothing installed, succeeds at once.
        if (slot.renderer) {
            const auto deadline =
                FrameRenderer::Clock::now() + std::chrono::duration_cast<FrameRenderer::Clock::duration>(
                                                  std::chrono::duration<double>(rendererWaitSeconds));
            // Waiting with the slot held keeps prepareFrame from handing the outgoing renderer
            // another snapshot meanwhile. A timeout returns before either field is touched, so the
            // old renderer stays in use.
            if (!slot.renderer->waitForFrameInFlight(deadline)) return false;
        }
        slot.renderer = std::move(renderer);
        // Tests the slot and not the parameter, which the move above has emptied. Without a
        // renderer the flag is forced to false.
        slot.needsExternalDraw = slot.renderer ? needsExternalDraw : false;
        return true;
    });
}

std::shared_ptr<FrameRenderer> TerminalRenderOwner::metalRenderer() {
    // The returned copy keeps the renderer alive, but it may no longer be the installed one by the
    // time the caller uses it.
    return renderState_.withLock([](TerminalRenderState& slot) { return slot.renderer; });
}

bool TerminalRenderOwner::needsExternalDraw() {
    return renderState_.withLock([](TerminalRenderState& slot) { return slot.needsExternalDraw; });
}

bool TerminalRenderOwner::withMetalRenderer(const std::function<void(FrameRenderer&)>& body) {
    return renderState_.withLock([&](TerminalRenderState& slot) {
        if (!slot.renderer) return false;
        // The slot stays held while the body runs, so the renderer cannot be replaced under it,
        // and frame preparation waits until it returns.
        body(*slot.renderer);
        return true;
    });
}

int64_t TerminalRenderOwner::completedMetalRenders() {
    return renderState_.withLock([](TerminalRenderState& slot) -> int64_t {
        return slot.renderer ? slot.renderer->completedRenderCount() : 0;
    });
}

std::optional<MetalProfileCounters> TerminalRenderOwner::metalProfileCounters() {
    return renderState_.withLock([](TerminalRenderState& slot) -> std::optional<MetalProfileCounters> {
        if (!slot.renderer) return std::nullopt;
        return slot.renderer->profileCounters();
    });
}

// ---- Frame arithmetic

double TerminalRenderOwner::scrollPosition(Terminal& terminal) {
    if (terminal.isCurrentBufferAlternate()) return 0;
    const Buffer& buffer = terminal.buffer();
    const int64_t yDisp = buffer.yDisp();
    if (yDisp <= 0) return 0;
    // With 1024 lines and 24 rows there are 1000 scrollable positions, so yDisp 250 gives 0.25 and
    // yDisp 1000 falls through to 1. The division is reached only when the divisor is greater than
    // a positive yDisp, so it is never by zero.
    const int64_t scrollable = buffer.lines().count() - buffer.rows();
    if (yDisp < scrollable) return static_cast<double>(yDisp) / static_cast<double>(scrollable);
    return 1;
}

// The alternate screen gets a default state. Otherwise the knob is the visible share of the lines:
// 24 rows of 100 lines give 0.24, while 24 of 10000 give 0.0024, which is raised to 0.01. With no
// lines at all the knob fills the scroller.
ScrollerState TerminalRenderOwner::scrollerState(Terminal& terminal) {
    if (terminal.isCurrentBufferAlternate()) return {};
    const Buffer& buffer = terminal.buffer();
    const int64_t lines = buffer.lines().count();
    ScrollerState state;
    state.isEnabled = buffer.hasScrollback() && lines > buffer.rows();
    state.doubleValue = scrollPosition(terminal);
    // A tiny knob stays big enough to grab.
    state.knobProportion =
        lines == 0 ? 1.0 : std::max(static_cast<double>(buffer.rows()) / static_cast<double>(lines), 0.01);
    return state;
}

bool TerminalRenderOwner::lineBlinks(const BufferLine& line, int64_t cols) {
    const CellArena& arena = *line.arena();
    // The stored cells may be fewer or more than the columns asked for; the smaller count keeps
    // the reads inside the line.
    const int64_t limit = std::min(cols, line.count());
    for (int64_t c = 0; c < limit; ++c) {
        // A style id at or past the arena's attribute count is skipped as well, which keeps the
        // lookup below inside the table.
        const PackedCell cell = line.packedCell(c);
        // Background-only blanks (kinds 2 and 3) carry no style and never blink.
        if (cell.kind() > 1 || cell.styleId() >= arena.attributeCount()) continue;
        if (arena.attributes()[cell.styleId()][8] & static_cast<uint8_t>(CharacterStyle::blink)) return true;
    }
    return false;
}

std::vector<int64_t> TerminalRenderOwner::blinkRows(const TerminalSnapshot& snapshot) {
    std::vector<int64_t> out;
    const auto& rows = snapshot.rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        // The snapshot's index is turned into an absolute row: with firstRow 500, a blinking line
        // at index 3 is reported as 503.
        if (lineBlinks(rows[i]->line(), snapshot.cols()))
            out.push_back(snapshot.firstRow() + static_cast<int64_t>(i));
    }
    return out;
}

FrameRect TerminalRenderOwner::dirtyRegion(int64_t start, int64_t end, int64_t rows, bool viewportAtBottom,
                                           double cellHeight, const FrameRect& viewBounds,
                                           double viewFrameHeight) {
    // Scrolled back, every row moves with the viewport: everything is redrawn.
    if (!viewportAtBottom) return viewBounds;
    // The arithmetic is done the way screen rows lie in a y-up view (screen row L at
    // y = H - h * (L + 1)), then the rectangle is turned into the view's y-down coordinates once,
    // at the end: top = H - (y + height).
    const double h = cellHeight;
    const double width = viewBounds.width;
    const double heightOfView = viewFrameHeight;
    // The bottom edge of the last changed row, measured from the view's bottom. With a view 500
    // high and cells of 20, rows 2 to 3 give y 420 and a height of 40.
    const double y = heightOfView - h * static_cast<double>(end + 1);
    const double height = h * static_cast<double>(end - start + 1);
    double upY = 0;
    double upHeight = 0;
    if (end == rows - 1) {
        // Down to the view's bottom edge, so the margin below the last row is repainted too.
        upY = 0;
        // With 24 rows of 20 in a view 500 high, rows 22 to 23 give y 20 and height 40, so the
        // strip is 60 high and includes the 20 left over below the last row.
        upHeight = y + height;
    } else {
        // The changed rows plus one row below them.
        upY = std::max(y - h, 0.0);
        // Rows 2 to 3 from the example above start at 400 instead of 420 and become 60 high. The
        // clamp to 0 keeps the extra row from reaching below the view, and taking the height from
        // upY keeps the top edge in place.
        upHeight = y + height - upY;
    }
    // For rows 2 to 3 the top is 500 - (400 + 60) = 40, which is where row 2 begins when counted
    // down from the top.
    return FrameRect{0, heightOfView - (upY + upHeight), width, upHeight};
}

} // namespace pallux
