// The clipboard commands, and the selection as hosts read and end it. The gestures that select are
// the pointer's (TerminalViewPointer).

#include <QClipboard>
#include <QGuiApplication>

#include <cstdio>

#include "engine/text/SelectionService.h"
#include "engine/view/TerminalView.h"
#include "platform/log/Profiling.h"

namespace pallux {

void TerminalView::paste() {
    pasteClipboard(KittyClipboardLocation::standard);
}

void TerminalView::pastePrimarySelection() {
    pasteClipboard(KittyClipboardLocation::primary);
}

void TerminalView::pasteClipboard(KittyClipboardLocation location) {
    // A program that asked for paste events (DEC mode 5522) reads what it wants with the event's
    // token; otherwise the clipboard's text is typed.
    if (sendKittyPasteEvent(location)) return;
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
    pointer_->publishPrimarySelection();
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
