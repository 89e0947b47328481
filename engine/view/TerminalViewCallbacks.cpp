// The view's answers to its terminal's callbacks. They come on the parse thread with the terminal
// lock held (a few from the main thread, under the same lock): questions are answered there from
// the lock boxes, drawing changes go to the frame signal, and everything that touches the widget or
// the host hops to the main thread or goes through the event queue.

#include <cstdio>
#include <string>
#include <variant>

#include "engine/view/TerminalView.h"
#include "platform/encoding/Base64.h"

namespace pallux {

namespace {

// A window size field of a report: computed wide and held to what a 16-bit field can carry.
int64_t reportField(int64_t cellPixels, int64_t cells) {
    // The 128-bit product of two 64-bit factors cannot overflow, so the clamp sees the true value:
    // 20 pixels by 80 cells gives 1600, 40 by 2000 gives 80000 and is held to 65535, and a
    // negative product becomes 0.
    const __int128 product = static_cast<__int128>(cellPixels) * cells;
    return static_cast<int64_t>(std::clamp<__int128>(product, 0, 65535));
}

} // namespace

void TerminalView::showCursor(Terminal&) {
    frameSignal_->publish(FrameDriverEvents::redraw);
}

void TerminalView::hideCursor(Terminal&) {
    frameSignal_->publish(FrameDriverEvents::redraw);
}

void TerminalView::kittyAnimationAdvanced(Terminal&) {
    frameSignal_->publish(FrameDriverEvents::redraw);
}

void TerminalView::setTerminalTitle(Terminal&, const std::string& title) {
    // The guarded pointer and the copied title let the task run after this callback has returned;
    // the task checks the view first because it may be gone by then.
    QPointer<TerminalView> self(this);
    onMain(
        [self, title] {
            if (self && self->terminalDelegate_) self->terminalDelegate_->setTerminalTitle(*self, title);
        },
        "setTerminalTitle(source:title:)");
}

void TerminalView::setTerminalIconTitle(Terminal&, const std::string&) {}

// Answers the two size queries with reply bytes and returns nullopt for the rest, including a
// resize request, which is only printed.
std::optional<std::vector<uint8_t>> TerminalView::windowCommand(Terminal& source,
                                                                const WindowManipulationCommand& command) {
    namespace W = WindowManipulationCommands;
    // The introducer is asked of the terminal for each reply instead of being fixed here; body
    // supplies the parameters and the final letter.
    const auto reply = [&](const std::string& body) {
        std::string bytes(source.csiIntroducer());
        bytes += body;
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    };
    if (std::holds_alternative<W::ReportTextAreaPixelDimension>(command)) {
        const auto cell = cachedCellPixelSize();
        // Without a cached cell size the query gets no answer rather than a made-up one.
        if (!cell) return std::nullopt;
        // Height goes before width: cells 10 wide and 20 high in 80 columns and 24 rows give
        // 4;480;800t after the introducer.
        return reply("4;" + std::to_string(reportField(cell->height, source.rows())) + ";" +
                     std::to_string(reportField(cell->width, source.cols())) + "t");
    }
    if (std::holds_alternative<W::ReportCellSizeInPixels>(command)) {
        const auto cell = cachedCellPixelSize();
        if (!cell) return std::nullopt;
        return reply("6;" + std::to_string(reportField(cell->height, 1)) + ";" +
                     std::to_string(reportField(cell->width, 1)) + "t");
    }
    if (const auto* resize = std::get_if<W::ResizeWindowTo>(&command)) {
        std::printf("Request to resize to %lldx%lld\n", static_cast<long long>(resize->width),
                    static_cast<long long>(resize->height));
        std::fflush(stdout);
    }
    return std::nullopt;
}

void TerminalView::sizeChanged(Terminal& source) {
    // The size is read here under the lock, so the host gets the size that belonged to this change
    // even if the terminal is resized again before the task runs.
    const int64_t cols = source.cols();
    const int64_t rows = source.rows();
    QPointer<TerminalView> self(this);
    onMain(
        [self, cols, rows] {
            if (!self) return;
            if (self->terminalDelegate_) self->terminalDelegate_->sizeChanged(*self, cols, rows);
            self->requestScrollerUpdate();
        },
        "sizeChanged(source:)");
}

void TerminalView::send(Terminal&, std::span<const uint8_t> data) {
    QPointer<TerminalView> self(this);
    // The span only borrows its bytes, so the task owns a copy that outlives this call.
    onMain(
        [self, bytes = std::vector<uint8_t>(data.begin(), data.end())] {
            if (self && self->terminalDelegate_) self->terminalDelegate_->send(*self, bytes);
        },
        "send(source:data:)");
}

void TerminalView::bufferActivated(Terminal&) {
    eventQueue_->post(TerminalEvent::bufferActivated);
}

void TerminalView::synchronizedOutputChanged(Terminal& source, bool active) {
    if (active) return;
    const double position = TerminalRenderOwner::scrollPosition(source);
    // The position is stored before the signal is published, so whoever handles viewUpdate finds
    // it waiting; the reverse order could wake the frame side too early.
    crossThreadState_.withLock(
        [&](TerminalViewCrossThreadState& state) { state.pendingSyncEndScrollPosition = position; });
    frameSignal_->publish(FrameDriverEvents::redraw | FrameDriverEvents::viewUpdate);
}

void TerminalView::bell(Terminal&) {
    eventQueue_->post(TerminalEvent::bell);
}

void TerminalView::selectionChanged(Terminal&) {
    QPointer<TerminalView> self(this);
    onMain(
        [self] {
            // The redraw is asked for only while the view has both its terminal and its frame
            // driver.
            if (self && self->terminal_ && self->frameDriver_) self->requestRedraw();
        },
        "selectionChanged(source:)");
}

bool TerminalView::isProcessTrusted(Terminal&) {
    return true;
}

std::optional<TerminalDelegate::CellSize> TerminalView::cellSizeInPixels(Terminal&) {
    return cachedCellPixelSize();
}

void TerminalView::mouseModeChanged(Terminal& source) {
    const MouseMode mode = source.mouseMode();
    // The mode is copied into its own lock box before the event is posted, so the main thread can
    // read it without taking the terminal lock.
    mouseModeState_.withLock([&](MouseMode& stored) { stored = mode; });
    eventQueue_->post(TerminalEvent::mouseModeChanged);
}

void TerminalView::cursorStyleChanged(Terminal&, CursorStyle newStyle) {
    // A later style replaces one that is still pending, so only the newest is kept.
    crossThreadState_.withLock(
        [&](TerminalViewCrossThreadState& state) { state.pendingCursorStyle = newStyle; });
    frameSignal_->publish(FrameDriverEvents::redraw | FrameDriverEvents::viewUpdate);
}

void TerminalView::hostCurrentDirectoryUpdated(Terminal& source) {
    QPointer<TerminalView> self(this);
    onMain(
        [self, directory = source.hostCurrentDirectory()] {
            if (self && self->terminalDelegate_)
                self->terminalDelegate_->hostCurrentDirectoryUpdate(*self, directory);
        },
        "hostCurrentDirectoryUpdated(source:)");
}

void TerminalView::hostCurrentDocumentUpdated(Terminal&) {}

// The index is ignored: a change to one colour refreshes them all. The reverse flag is stored at
// once, while the cache and redraw work waits for the main thread.
void TerminalView::colorChanged(Terminal& source, std::optional<int>) {
    const bool reverse = source.reverseColors();
    crossThreadState_.withLock(
        [&](TerminalViewCrossThreadState& state) { state.reverseColorsActive = reverse; });
    QPointer<TerminalView> self(this);
    onMain(
        [self] {
            if (self) self->colors_->terminalColorsChanged();
        },
        "colorChanged(source:idx:)");
}

void TerminalView::setForegroundColor(Terminal&, const Color& color) {
    QPointer<TerminalView> self(this);
    // The colour is converted before the hop, so the task holds a value and no reference to the
    // terminal's colour.
    onMain(
        [self, color = FrameColor::of(color)] {
            if (self) self->colors_->terminalForegroundColorChanged(color);
        },
        "setForegroundColor(source:color:)");
}

void TerminalView::setBackgroundColor(Terminal&, const Color& color) {
    QPointer<TerminalView> self(this);
    onMain(
        [self, color = FrameColor::of(color)] {
            if (self) self->colors_->terminalBackgroundColorChanged(color);
        },
        "setBackgroundColor(source:color:)");
}

void TerminalView::setCursorColor(Terminal&, std::optional<Color> color, std::optional<Color> textColor) {
    // An absent colour stays absent through the hop and tells the receiver to go back to the
    // caret's default.
    const std::optional<FrameColor> caret = color ? std::optional(FrameColor::of(*color)) : std::nullopt;
    const std::optional<FrameColor> text =
        textColor ? std::optional(FrameColor::of(*textColor)) : std::nullopt;
    QPointer<TerminalView> self(this);
    onMain(
        [self, caret, text] {
            if (self) self->colors_->terminalCursorColorChanged(caret, text);
        },
        "setCursorColor(source:color:textColor:)");
}

TerminalDelegate::Colors TerminalView::getColors(Terminal& source) {
    // The copy cached by the view is preferred and can be read on the parse thread; the terminal's
    // own colours answer while there is none.
    const auto cached = crossThreadState_.withLock(
        [](TerminalViewCrossThreadState& state) { return state.cachedNativeColors; });
    if (cached) return *cached;
    return {source.foregroundColor(), source.backgroundColor()};
}

void TerminalView::iTermContent(Terminal&, std::span<const uint8_t> content) {
    QPointer<TerminalView> self(this);
    onMain(
        [self, bytes = std::vector<uint8_t>(content.begin(), content.end())] {
            if (self && self->terminalDelegate_) self->terminalDelegate_->iTermContent(*self, bytes);
        },
        "iTermContent(source:content:)");
}

void TerminalView::clipboardCopy(Terminal&, const std::vector<uint8_t>& content) {
    QPointer<TerminalView> self(this);
    onMain(
        [self, content] {
            if (self && self->terminalDelegate_) self->terminalDelegate_->clipboardCopy(*self, content);
        },
        "clipboardCopy(source:content:)");
}

std::optional<std::vector<uint8_t>> TerminalView::clipboardRead(Terminal& source) {
    // Without the host's permission a read gets no answer at all, as if there were no clipboard.
    if (!allowsClipboardRead_) return std::nullopt;
    // The host is asked directly only on the main thread and without the terminal lock, so both
    // are checked; a main-thread caller that holds the lock takes the delayed path.
    if (isMainThread() && !source.terminalLock().isOwnedByCurrentThread())
        return terminalDelegate_ ? terminalDelegate_->clipboardRead(*this) : std::nullopt;
    // During a parse the host cannot be asked: answer later, always as selection "c" in 7-bit form.
    QPointer<TerminalView> self(this);
    onMain(
        [self] {
            // Permission is checked again because it may have been withdrawn between the request
            // and this task.
            if (!self || !self->terminalDelegate_ || !self->allowsClipboardRead_) return;
            const auto data = self->terminalDelegate_->clipboardRead(*self);
            // When the host returns nothing the program gets no reply; empty data does get one,
            // with an empty payload.
            if (!data) return;
            std::string reply = "\x1b]52;c;" + platform::Base64::encode(*data) + "\x1b\\";
            self->send(std::string_view(reply));
        },
        "clipboardRead(source:)");
    return std::nullopt;
}

std::bitset<256> TerminalView::terminalControlBytesForPaste(Terminal&) {
    return TerminalPasteControls::approximateTerminalControlBytes();
}

KittyClipboardCapabilities TerminalView::kittyClipboardCapabilities(Terminal&) {
    return kittyClipboardBridge_.capabilities();
}

void TerminalView::notify(Terminal&, const std::string&, const std::string&) {}

void TerminalView::programStatusChanged(Terminal&, const std::vector<TerminalProgramStatus>& records) {
    // The event carries no data, so the records are stored before it is posted; the handler asks
    // programStatusRecords for them later.
    programStatusState_.withLock([&](auto& stored) { stored = records; });
    eventQueue_->post(TerminalEvent::programStatusChanged);
}

// Second half of the callbacks that post an event: here the widget and the host may be touched.
// Events carry no payload, so each case works from state stored earlier or read now.
void TerminalView::applyTerminalEvent(TerminalEvent event) {
    switch (event) {
    case TerminalEvent::bufferActivated:
        requestScrollerUpdate();
        break;
    case TerminalEvent::mouseModeChanged:
        // Motion without a button is wanted for any-event tracking and for hovering links.
        if (pointer_->shouldTrackMouse())
            setMouseTracking(true);
        else
            pointer_->deregisterTrackingInterest();
        break;
    case TerminalEvent::bell:
        deliverBell();
        break;
    case TerminalEvent::programStatusChanged:
        if (terminalDelegate_) terminalDelegate_->programStatusChanged(*this, programStatusRecords());
        break;
    }
}

} // namespace pallux
