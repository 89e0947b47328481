// The left button's gestures (a report for a program that tracks the mouse, else a local
// selection: word, logical line, character or block drags, Shift-extend, auto-scroll past the
// edges, links on release), the selection as hosts read and end it, and the clipboard commands.

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/text/SelectionService.h"
#include "engine/view/TerminalView.h"
#include "platform/log/Profiling.h"

namespace pallux {

namespace {

bool reportsButtons(MouseMode mode) {
    return sendsModifiers(mode);
}

} // namespace

bool TerminalView::isSelectionDrag(QPointF to, Position hit, int64_t yDisp) const {
    if (!pointer_.pointerPressPoint || !pointer_.pointerPressScreenGrid) return false;
    const Position screen{hit.col, hit.row - yDisp};
    if (screen.col != pointer_.pointerPressScreenGrid->col ||
        screen.row != pointer_.pointerPressScreenGrid->row)
        return true;
    const FrameSize cell = cellDimension_.value_or(FrameSize{1, 1});
    const double threshold = std::max(std::min(cell.width, cell.height) / 2, 3.0);
    const QPointF delta = to - *pointer_.pointerPressPoint;
    return std::hypot(delta.x(), delta.y()) >= threshold;
}

bool TerminalView::releaseHeldOptionPressForDragLocked(QPointF to, Position hit) {
    if (!pointer_.heldOptionPress || !isSelectionDrag(to, hit, terminal_->buffer().yDisp())) return false;
    pointer_.heldOptionPress.reset();
    pointer_.optionDragIsLocal = true;
    return true;
}

void TerminalView::beginDragSelectionLocked(Position to) {
    SelectionService& selection = *selection_;
    const Position start = pointer_.pointerPressGrid.value_or(to);
    if (pointer_.pressSelectsBlock) {
        selection.startBlockSelection(start);
    } else {
        selection.setSoftStart(start);
        selection.startSelection();
    }
    selection.dragExtend(to);
}

void TerminalView::mouseDown(const PointerEvent& event) {
    pointer_.didSelectionDrag = false;
    pointer_.heldOptionPress.reset();
    pointer_.optionDragIsLocal = false;
    pointer_.pressSelectsBlock = event.option() && event.clickCount == 1;
    pointer_.pressOpensLink = false;
    // A press with the link modifier on a link it opens is the link's, not the program's: the
    // program gets neither it nor its release, so it never sees half a click.
    bool onLink = false;
    if (event.command()) {
        const Position at = calculateMouseHit(event.location).grid;
        updateHoverLink(at, true);
        onLink = linkForClick(at, true).has_value();
    }
    bool report = false;
    platform::ProfilingLockCallers::record("mouseDown(with:)");
    terminal_->terminalLock().withLock([&] {
        Terminal& terminal = *terminal_;
        SelectionService& selection = *selection_;
        pointer_.selectionWasActive = selection.active();
        pointer_.pressWasSemanticEligible = false;
        const MouseHit hit = calculateMouseHitLocked(event.location);
        pointer_.pointerPressPoint = event.location;
        pointer_.pointerPressGrid = hit.grid;
        pointer_.pointerPressScreenGrid = Position{hit.grid.col, hit.grid.row - terminal.buffer().yDisp()};
        terminal.setPrimaryPointerPressLocation(hit.grid);
        if (reportsMouseLocked(event) && terminal.mouseMode() != MouseMode::off) {
            if (onLink) {
                pointer_.pressOpensLink = true;
                return;
            }
            // An Alt press waits: a drag makes it a local block selection, a click reports it.
            if (pointer_.pressSelectsBlock)
                pointer_.heldOptionPress = event;
            else
                report = true;
            return;
        }
        pointer_.pressWasSemanticEligible = true;
        if (event.clickCount == 2) {
            selection.selectWordOrExpression(hit.grid, terminal.buffer());
        } else if (event.clickCount == 1) {
            if (selection.active()) {
                if (event.shift())
                    selection.shiftExtend(hit.grid);
                else
                    selection.selectNone();
            }
        } else {
            selection.select(hit.grid.row);
        }
    });
    if (report)
        sharedMouseEvent(event);
    else
        fullRedraw();
}

void TerminalView::mouseDragged(const PointerEvent& event) {
    bool localDrag = false;
    MouseHit hit;
    platform::ProfilingLockCallers::record("mouseDragged(with:)");
    const bool reported = terminal_->terminalLock().withLock([&] {
        Terminal& terminal = *terminal_;
        SelectionService& selection = *selection_;
        hit = calculateMouseHitLocked(event.location);
        const bool released = releaseHeldOptionPressForDragLocked(event.location, hit.grid);
        if (pointer_.heldOptionPress || pointer_.pressOpensLink) return true;
        if (reportsMouseLocked(event)) {
            const MouseMode mode = terminal.mouseMode();
            if (sendButtonTracking(mode)) {
                const int64_t word = encodeMouseEventLocked(event, false) + 32;
                const int64_t row = std::clamp<int64_t>(hit.grid.row - terminal.buffer().yDisp(), 0,
                                                        std::max<int64_t>(terminal.rows() - 1, 0));
                send(terminal, terminal.mousePacketBytes(word & 0xFF, false, 0, hit.grid.col, row,
                                                         hit.pixels.col, hit.pixels.row));
                return true;
            }
            if (mode != MouseMode::off) return true;
        }
        if (!pointer_.didSelectionDrag &&
            !isSelectionDrag(event.location, hit.grid, terminal.buffer().yDisp()))
            return true;
        if (selection.active() && !released)
            selection.dragExtend(hit.grid);
        else
            beginDragSelectionLocked(hit.grid);
        localDrag = true;
        return false;
    });
    if (reported || !localDrag) return;
    pointer_.didSelectionDrag = true;
    pointer_.lastSelectionDragPoint = event.location;
    pointer_.autoScrollDelta = 0;
    const auto [active, screenRow, rows] = terminal_->terminalLock().withLock([&] {
        return std::tuple{selection_->active(), hit.grid.row - terminal_->buffer().yDisp(),
                          terminal_->rows()};
    });
    if (active && screenRow <= 0) {
        pointer_.autoScrollDelta = -calcScrollingVelocity(0 - screenRow);
        startSelectionAutoScrollTimer();
    } else if (active && screenRow >= rows) {
        pointer_.autoScrollDelta = calcScrollingVelocity(screenRow - rows);
        startSelectionAutoScrollTimer();
    } else {
        stopSelectionAutoScrollTimer();
    }
    fullRedraw();
}

int64_t TerminalView::calcScrollingVelocity(int64_t delta) {
    if (delta <= 1) return 1;
    if (delta <= 5) return 3;
    if (delta <= 9) return 10;
    platform::ProfilingLockCallers::record("calcScrollingVelocity(delta:)");
    return std::max<int64_t>(terminal_->terminalLock().withLock([&] { return terminal_->rows(); }), 20);
}

void TerminalView::startSelectionAutoScrollTimer() {
    if (pointer_.selectionAutoScrollTimer || uiShutdownState_ != UIShutdownState::active) return;
    auto* timer = new QTimer(this);
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, this, [this] { scrollingTimerElapsed(); });
    pointer_.selectionAutoScrollTimer = timer;
    timer->start();
}

void TerminalView::stopSelectionAutoScrollTimer() {
    if (!pointer_.selectionAutoScrollTimer) return;
    pointer_.selectionAutoScrollTimer->stop();
    pointer_.selectionAutoScrollTimer->deleteLater();
    pointer_.selectionAutoScrollTimer = nullptr;
}

void TerminalView::scrollingTimerElapsed() {
    const int64_t delta = pointer_.autoScrollDelta;
    if (delta == 0) return;
    if (delta > 0)
        scrollDown(delta);
    else
        scrollUp(-delta);
    terminal_->terminalLock().withLock([&] {
        if (!selection_->active() || !pointer_.lastSelectionDragPoint) return;
        selection_->dragExtend(calculateMouseHitLocked(*pointer_.lastSelectionDragPoint).grid);
    });
    fullRedraw();
}

void TerminalView::mouseUp(const PointerEvent& event) {
    stopSelectionAutoScrollTimer();
    pointer_.autoScrollDelta = 0;
    pointer_.lastSelectionDragPoint.reset();
    const bool wasLocalPress = pointer_.pressWasSemanticEligible || pointer_.optionDragIsLocal;
    platform::ProfilingLockCallers::record("mouseUp(with:)");
    MouseHit hit;
    const bool movedWithoutDrag = terminal_->terminalLock().withLock([&] {
        Terminal& terminal = *terminal_;
        hit = calculateMouseHitLocked(event.location);
        const bool released = releaseHeldOptionPressForDragLocked(event.location, hit.grid);
        const bool reporting = reportsMouseLocked(event) && terminal.mouseMode() != MouseMode::off;
        if (pointer_.didSelectionDrag || pointer_.heldOptionPress || reporting ||
            !isSelectionDrag(event.location, hit.grid, terminal.buffer().yDisp()))
            return false;
        if (selection_->active() && !released)
            selection_->dragExtend(hit.grid);
        else if (pointer_.pointerPressGrid)
            beginDragSelectionLocked(hit.grid);
        return true;
    });
    if (movedWithoutDrag) {
        pointer_.didSelectionDrag = true;
        fullRedraw();
    }
    terminal_->terminalLock().withLock([&] {
        if (!pointer_.heldOptionPress) return;
        const PointerEvent held = *pointer_.heldOptionPress;
        pointer_.heldOptionPress.reset();
        // The program sees the press and the release together.
        if (reportsMouseLocked(event) && terminal_->mouseMode() != MouseMode::off)
            sharedMouseEventLocked(held);
    });

    const auto finish = [&] {
        pointer_.didSelectionDrag = false;
        pointer_.pressWasSemanticEligible = false;
        pointer_.pointerPressPoint.reset();
        pointer_.pointerPressGrid.reset();
        pointer_.pointerPressScreenGrid.reset();
        pointer_.heldOptionPress.reset();
        pointer_.optionDragIsLocal = false;
        pointer_.pressSelectsBlock = false;
        pointer_.pressOpensLink = false;
        terminal_->terminalLock().withLock([&] { terminal_->setPrimaryPointerPressLocation(std::nullopt); });
    };

    if (wasLocalPress) publishPrimarySelection();
    updateHoverLink(hit.grid, pointer_.commandActive || event.command());
    auto modifiers = uint8_t(SemanticPromptClickModifiers::none);
    if (event.shift()) modifiers |= uint8_t(SemanticPromptClickModifiers::shift);
    if (event.control()) modifiers |= uint8_t(SemanticPromptClickModifiers::control);
    if (event.option()) modifiers |= uint8_t(SemanticPromptClickModifiers::option);
    if (event.modifiers & Qt::MetaModifier) modifiers |= uint8_t(SemanticPromptClickModifiers::command);
    if (modifiers != 0 && routeSemanticPromptClick(hit.grid, SemanticPromptClickModifiers(modifiers)))
        return finish();
    if (!pointer_.didSelectionDrag) {
        if (const auto link = linkForClick(hit.grid, event.command())) {
            activateLink(link->link, link->params, link->isExplicit);
            return finish();
        }
    }
    // The release of a press the program did not get is not its either.
    const bool reportRelease = !pointer_.pressOpensLink && terminal_->terminalLock().withLock([&] {
        return reportsMouseLocked(event) && reportsButtons(terminal_->mouseMode());
    });
    if (reportRelease)
        sharedMouseEvent(event);
    else if (modifiers == 0)
        routeSemanticPromptClick(hit.grid, SemanticPromptClickModifiers::none);
    finish();
}

// ---- Clipboard commands

void TerminalView::publishPrimarySelection() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard || !clipboard->supportsSelection()) return;
    const std::string text = terminal_->terminalLock().withLock([&] {
        return selection_->active() && selection_->hasSelectionRange() ? selection_->getSelectedText()
                                                                       : std::string();
    });
    if (text.empty()) return;
    clipboard->setText(QString::fromStdString(text), QClipboard::Selection);
}

void TerminalView::paste() {
    pasteClipboard(KittyClipboardLocation::standard);
}

void TerminalView::pastePrimarySelection() {
    pasteClipboard(KittyClipboardLocation::primary);
}

void TerminalView::pasteClipboard(KittyClipboardLocation location) {
    // A paste event the program asked for (OSC 5522) is the terminal's clipboard protocol's; it
    // sends one or types the text, in pasteText.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    const QClipboard::Mode mode =
        location == KittyClipboardLocation::primary ? QClipboard::Selection : QClipboard::Clipboard;
    if (mode == QClipboard::Selection && !clipboard->supportsSelection()) return;
    // As committed text: a paste ends what an input method was composing.
    keyboard_->insertText(clipboard->text(mode).toStdString(), true);
}

void TerminalView::pasteText(std::string_view text) {
    if (text.empty()) return;
    ensureCaretIsVisible();
    platform::ProfilingLockCallers::record("pasteText(_:)");
    terminal_->terminalLock().withLock([&] {
        Terminal& terminal = *terminal_;
        TerminalPasteRequest request{std::string(text), std::nullopt};
        // A line feed outside bracketed paste is refused as unsafe at first; the user asked for
        // this paste, so it goes again with the line feeds as Returns.
        if (terminal.paste(request, false) == TerminalPasteResult::rejected) terminal.paste(request, true);
    });
}

void TerminalView::copy() {
    platform::ProfilingLockCallers::record("copy(_:)");
    const std::optional<std::string> text = getSelection();
    // Without a selection the clipboard keeps what it holds.
    if (!text) return;
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(QString::fromStdString(*text), QClipboard::Clipboard);
}

void TerminalView::selectAll() {
    platform::ProfilingLockCallers::record("selectAll()");
    terminal_->terminalLock().withLock([&] { selection_->selectAll(); });
    // Like any gesture that selects, it offers the text to a middle click elsewhere.
    publishPrimarySelection();
    fullRedraw();
}

bool TerminalView::selectionActive() {
    return terminal_->terminalLock().withLock([&] { return selection_ && selection_->active(); });
}

std::optional<std::string> TerminalView::getSelection() {
    return terminal_->terminalLock().withLock([&]() -> std::optional<std::string> {
        if (!selection_ || !selection_->active()) return std::nullopt;
        return selection_->getSelectedText();
    });
}

void TerminalView::selectNone() {
    platform::ProfilingLockCallers::record("selectNone()");
    terminal_->terminalLock().withLock([&] {
        if (selection_) selection_->selectNone();
    });
}

bool TerminalView::validateUserInterfaceItem(std::string_view action, int64_t tag) {
    const bool active = selectionActive();
    if (action == "paste:" || action == "selectAll:") return true;
    if (action == "copy:") return active;
    if (action == "performFindPanelAction:") return tag == 1 || tag == 2 || tag == 3 || (tag == 7 && active);
    if (action == "performTextFinderAction:")
        return tag == 1 || tag == 2 || tag == 3 || tag == 11 || tag == 12 || tag == 13 ||
               (tag == 7 && active);
    std::printf("Validating User Interface Item: %.*s\n", int(action.size()), action.data());
    std::fflush(stdout);
    return false;
}

} // namespace pallux
