// The view's keyboard edge: Qt's key and input-method events become key records for the view's
// keyboard, and the marked text of an input method shows in an overlay at the caret.
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QTimer>

#include "engine/emulation/Terminal.h"
#include "engine/frame/TerminalBidi.h"
#include "engine/frame_qt/GeometryGlyphPainter.h"
#include "engine/text/SelectionService.h"
#include "engine/view/DictationOverlayTextView.h"
#include "engine/view/TerminalView.h"
#include "platform/ui/KeyEventTranslator.h"
#include "platform/ui/KeyboardLayout.h"

namespace pallux {

namespace {

// Built from pointer and length, so a NUL character inside the text is kept instead of ending the
// string.
std::string utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

} // namespace

// What the keyboard needs of the view.
class TerminalViewKeyboardHost final : public TerminalViewKeyboard::Host {
public:
    // Keeps only a reference, so the host must not be used after its view is gone.
    explicit TerminalViewKeyboardHost(TerminalView& view) : view_(view) {}

    // Dereferenced without a check: key events may reach the keyboard only while the view has a
    // terminal.
    Terminal& terminal() override { return *view_.terminal(); }
    void send(std::span<const uint8_t> data) override { view_.send(data); }
    void pageUp() override { view_.pageUp(); }
    void pageDown() override { view_.pageDown(); }
    void pasteText(std::string_view text) override { view_.pasteText(text); }
    // The position is a fraction of the scrollback: 0 is its top, 1 its bottom.
    void scrollToTop() override { view_.scrollToPosition(0); }
    void scrollToBottom() override { view_.scrollToPosition(1); }
    void paste() override { view_.paste(); }
    void linkModifierChanged(bool held) override { view_.pointer().linkModifierChanged(held); }
    void deactivateSelection() override {
        // The view may have no selection service, in which case there is nothing to deactivate.
        if (view_.selection()) view_.selection()->setActive(false);
    }
    void markedTextChanged() override { view_.updateMarkedTextOverlay(); }
    bool cursorRowIsRightToLeft() override {
        Terminal& terminal = *view_.terminal();
        Buffer& buffer = terminal.buffer();
        // The cursor's y counts from the top of the screen, so yBase is added to get the row in
        // the whole buffer: y 3 with yBase 100 is row 103. No lock is taken here, since the caller
        // already holds it.
        return TerminalBidi::rowDirection(buffer.y() + buffer.yBase(), buffer, terminal.cols(), terminal,
                                          view_.frameFonts_.normal(), view_.colors_->bidiHostPolicy()) ==
               BidiDirection::rightToLeft;
    }

private:
    TerminalView& view_;
};

// The host comes first because the keyboard keeps a reference to it; both are members, so the host
// stays alive as long as the view does.
void TerminalView::setupKeyboard() {
    keyboardHost_ = std::make_shared<TerminalViewKeyboardHost>(*this);
    keyboard_ = std::make_shared<TerminalViewKeyboard>(*keyboardHost_);
    keyTranslator_ = std::make_shared<platform::KeyEventTranslator>(
        platform::KeyboardLayout::system(), [] { return platform::KeyboardLayout::system(); });
    // Dead keys are composed in one place only: here when the platform does not do it. The
    // ImEnabled answer in inputMethodQuery rests on the same test, and the two must agree.
    keyTranslator_->setComposesDeadKeys(!platform::KeyEventTranslator::platformComposesDeadKeys());
}

void TerminalView::setKeyboardLayout(std::shared_ptr<const platform::KeyboardLayout> layout) {
    // A new translator starts without the old one's settings, so dead-key composing has to be set
    // again. Unlike in setupKeyboard, no function for fetching the system layout is passed.
    keyTranslator_ = std::make_shared<platform::KeyEventTranslator>(std::move(layout));
    keyTranslator_->setComposesDeadKeys(!platform::KeyEventTranslator::platformComposesDeadKeys());
}

void TerminalView::forgetHeldKeys() {
    keyboard_->forgetReportedKeyPresses();
    // A dead key waiting for its letter is dropped with its accent: the letter typed after the
    // focus comes back is itself.
    keyTranslator_->reset();
    // Only an accent from the translator is dropped here. Where the platform composes, the marked
    // text belongs to the input method, which ends it through inputMethodEvent.
    if (keyTranslator_->composesDeadKeys() && keyboard_->hasMarkedText()) keyboard_->unmarkText();
}

bool TerminalView::backspaceSendsControlH() const {
    return keyboard_->backspaceSendsControlH;
}

void TerminalView::setBackspaceSendsControlH(bool sends) {
    keyboard_->backspaceSendsControlH = sends;
}

bool TerminalView::handleShortcutOverride(QKeyEvent* event) {
    const auto key = keyTranslator_->translate(*event);
    if (!key || key->type != platform::KeyEventType::keyDown || !keyboard_->claimsShortcut(*key))
        return false;
    // Accepting a shortcut override makes Qt deliver the key as an ordinary key press instead of
    // triggering the shortcut.
    event->accept();
    return true;
}

void TerminalView::keyPressEvent(QKeyEvent* event) {
    deliverKeyEvent(event);
}

void TerminalView::keyReleaseEvent(QKeyEvent* event) {
    deliverKeyEvent(event);
}

// A held key can arrive as release and press pairs not marked as auto-repeat. Each unmarked
// release is therefore held back briefly: a press of the same scan code with the same timestamp
// turns the pair into one repeat. For example, release and press of code 30 both at 5000 give a
// repeat, while a press at 5040 gives a release and then a new press.
void TerminalView::deliverKeyEvent(QKeyEvent* event) {
    event->accept();
    if (heldKeyRelease_) {
        const bool repeats = event->type() == QEvent::KeyPress &&
                             event->nativeScanCode() == heldKeyRelease_->nativeScanCode() &&
                             event->timestamp() == heldKeyRelease_->timestamp();
        if (repeats) {
            heldKeyRelease_.reset();
            heldKeyReleaseTimer_->stop();
            // The event is rebuilt to set its auto-repeat flag. The constructor takes no
            // timestamp, so that is copied separately.
            QKeyEvent repeat(QEvent::KeyPress, event->key(), event->modifiers(), event->nativeScanCode(),
                             event->nativeVirtualKey(), event->nativeModifiers(), event->text(), true,
                             event->count());
            repeat.setTimestamp(event->timestamp());
            translateKeyEvent(&repeat);
            return;
        }
        // Any other key event first lets the held release out, so the keyboard sees events in the
        // order they happened.
        deliverHeldKeyRelease();
    }
    if (event->type() == QEvent::KeyRelease && !event->isAutoRepeat()) {
        // Qt's event does not outlive this handler, so a copy is held. The slot is empty at this
        // point, as a release held earlier was delivered above.
        heldKeyRelease_.reset(static_cast<QKeyEvent*>(event->clone()));
        if (!heldKeyReleaseTimer_) {
            heldKeyReleaseTimer_ = new QTimer(this);
            heldKeyReleaseTimer_->setSingleShot(true);
            heldKeyReleaseTimer_->setInterval(30);
            connect(heldKeyReleaseTimer_, &QTimer::timeout, this, [this] { deliverHeldKeyRelease(); });
        }
        heldKeyReleaseTimer_->start();
        return;
    }
    translateKeyEvent(event);
}

void TerminalView::deliverHeldKeyRelease() {
    if (!heldKeyRelease_) return;
    heldKeyReleaseTimer_->stop();
    // Moved out before it is translated, so the slot is already empty and the release cannot be
    // delivered twice.
    const std::unique_ptr<QKeyEvent> release = std::move(heldKeyRelease_);
    translateKeyEvent(release.get());
}

void TerminalView::translateKeyEvent(QKeyEvent* event) {
    const auto key = keyTranslator_->translate(*event);
    if (!key) return;
    switch (key->type) {
    case platform::KeyEventType::keyDown:
        keyboard_->keyDown(*key);
        break;
    case platform::KeyEventType::keyUp:
        keyboard_->keyUp(*key);
        break;
    case platform::KeyEventType::flagsChanged:
        keyboard_->flagsChanged(*key);
        break;
    }
}

// Qt asks this before keyPressEvent when Tab is pressed; false lets the press go on to that
// handler.
bool TerminalView::focusNextPrevChild(bool) {
    // Tab and Shift+Tab are keys for the program, not focus moves.
    return false;
}

void TerminalView::inputMethodEvent(QInputMethodEvent* event) {
    event->accept();
    // One event can carry both a commit and a new preedit. The commit goes first because
    // insertText clears the marked text, and would otherwise wipe the new preedit.
    if (!event->commitString().isEmpty()) keyboard_->insertText(utf8(event->commitString()));
    const QString preedit = event->preeditString();
    if (preedit.isEmpty()) {
        if (keyboard_->hasMarkedText()) keyboard_->unmarkText();
        return;
    }
    // Without a cursor attribute the caret goes after the preedit. Both values count UTF-16 units,
    // as setMarkedText expects: "né" gives 2, though it is 3 bytes in UTF-8.
    int cursor = int(preedit.size());
    for (const QInputMethodEvent::Attribute& attribute : event->attributes())
        if (attribute.type == QInputMethodEvent::Cursor) cursor = attribute.start;
    keyboard_->setMarkedText(utf8(preedit), cursor, 0);
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled:
        // Without an input method of the platform's, the view composes dead keys itself (Qt's
        // compose table would swallow the dead key and show nothing while it waits).
        return platform::KeyEventTranslator::platformComposesDeadKeys();
    case Qt::ImCursorRectangle:
        return caretFrame();
    case Qt::ImHints:
        return int(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhMultiLine);
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
        // The input method is shown no surrounding text, so the cursor and anchor stay at 0 to
        // match the empty strings below.
        return 0;
    case Qt::ImSurroundingText:
    case Qt::ImCurrentSelection:
        return QString();
    default:
        return QWidget::inputMethodQuery(query);
    }
}

void TerminalView::updateMarkedTextOverlay() {
    const std::optional<std::string>& marked = keyboard_->markedText();
    if (!marked) {
        // Deletion waits for the event loop, but the pointer is cleared at once so that the next
        // marked text gets a new overlay.
        if (markedTextOverlay_) markedTextOverlay_->deleteLater();
        markedTextOverlay_ = nullptr;
        return;
    }
    if (!markedTextOverlay_) markedTextOverlay_ = new DictationOverlayTextView(this);
    // In the colours of the cell under the caret, so the text reads as if it were in the cell.
    const TerminalViewColors::MarkedTextColors colors = colors_->markedTextColorsAtCaret();
    const QColor foreground = toQColor(colors.foreground);
    markedTextOverlay_->setOverlayBackgroundColor(toQColor(colors.background));

    const FrameSize cell = cellDimension_.value_or(FrameSize{8, 16});
    QFont textFont(font()->familyName());
    textFont.setPixelSize(int(std::lround(font()->pixelSize())));
    // Spaced out to the cell width, so each character of the marked text sits over a cell.
    const double kerning = cell.width - QFontMetricsF(textFont).horizontalAdvance(QLatin1Char('W'));
    // With a cell 8 wide and a W of 7.5, each character gets 0.5 extra. A W wider than the cell
    // gives 0, so letters are never squeezed together.
    textFont.setLetterSpacing(QFont::AbsoluteSpacing, std::max(0.0, kerning));
    const QRectF caret = caretFrame();
    // Leaves 4 pixels on each side, but never less than one cell: a view 800 wide gives 792.
    const double width = std::max(double(this->width()) - 8, cell.width);
    // The overlay itself starts at x 4, so the text's indent is the caret's x less 4: a caret at
    // 84 gives 80.
    markedTextOverlay_->setMarkedText(QString::fromStdString(*marked), textFont, foreground, cell.height,
                                      std::max(0.0, caret.x() - 4), width);
    markedTextOverlay_->move(4, int(std::lround(caret.y())));
    markedTextOverlay_->show();
    markedTextOverlay_->raise();
}

} // namespace pallux
