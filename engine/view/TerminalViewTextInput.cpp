// Text input of the view's keyboard: the commands of the key bindings, the cursor keys, committed
// text and the text an input method is composing.
#include <cstdio>

#include "engine/emulation/EscapeSequences.h"
#include "engine/emulation/Terminal.h"
#include "engine/view/TerminalViewKeyboard.h"
#include "platform/unicode/Utf8.h"

namespace pallux {

namespace {

using Flags = KittyKeyboardFlags;
using Mods = KittyKeyboardModifiers;
using EventType = KittyKeyboardEventType;
using Key = KittyFunctionalKey;
using platform::ModifierFlags;

// What a command selector sends as a functional key; `scrollsWithoutCursorMode` for the page
// commands, which scroll the view unless application cursor mode is on.
struct SelectorKey {
    Key key;
    // Set only for the backtab selector, which has no key of its own here and goes out as Tab with
    // Shift.
    bool addsShift = false;
    bool scrollsWithoutCursorMode = false;
};

// A selector that gives no result here is not necessarily unknown: doCommand still has plain bytes
// for some, such as moveToLeftEndOfLine:, which never go through the key encoder.
std::optional<SelectorKey> selectorKey(std::string_view selector) {
    if (selector == "insertNewline:") return SelectorKey{Key::enter};
    if (selector == "cancelOperation:") return SelectorKey{Key::escape};
    if (selector == "deleteBackward:") return SelectorKey{Key::backspace};
    if (selector == "moveUp:") return SelectorKey{Key::up};
    if (selector == "moveDown:") return SelectorKey{Key::down};
    if (selector == "moveLeft:") return SelectorKey{Key::left};
    if (selector == "moveRight:") return SelectorKey{Key::right};
    if (selector == "insertTab:") return SelectorKey{Key::tab};
    if (selector == "insertBacktab:") return SelectorKey{Key::tab, true};
    if (selector == "moveToBeginningOfLine:" || selector == "scrollToBeginningOfDocument:")
        return SelectorKey{Key::home};
    if (selector == "moveToEndOfLine:" || selector == "scrollToEndOfDocument:") return SelectorKey{Key::end};
    if (selector == "scrollPageUp:" || selector == "pageUp:") return SelectorKey{Key::pageUp, false, true};
    if (selector == "scrollPageDown:" || selector == "pageDown:")
        return SelectorKey{Key::pageDown, false, true};
    return std::nullopt;
}

// Counts Unicode scalars, not bytes: the two bytes C3 A9 give U+00E9, while an e followed by a
// combining accent is two scalars and gives nothing. Empty and malformed text give nothing either.
std::optional<char32_t> singleScalar(std::string_view text) {
    if (!platform::Utf8::isValid(text)) return std::nullopt;
    const std::u32string scalars = platform::Utf8::decode(text);
    if (scalars.size() != 1) return std::nullopt;
    return scalars[0];
}

} // namespace

void TerminalViewKeyboard::sendCursorKey(std::span<const uint8_t> normal,
                                         std::span<const uint8_t> application) {
    host_.send(applicationCursor() ? application : normal);
}

void TerminalViewKeyboard::sendKeyUp() {
    sendCursorKey(EscapeSequences::moveUpNormal, EscapeSequences::moveUpApp);
}

void TerminalViewKeyboard::sendKeyDown() {
    sendCursorKey(EscapeSequences::moveDownNormal, EscapeSequences::moveDownApp);
}

void TerminalViewKeyboard::sendKeyHome() {
    sendCursorKey(EscapeSequences::moveHomeNormal, EscapeSequences::moveHomeApp);
}

void TerminalViewKeyboard::sendKeyEnd() {
    sendCursorKey(EscapeSequences::moveEndNormal, EscapeSequences::moveEndApp);
}

// Both conditions are read under one hold of the lock, so the setting and the cursor's row belong
// to the same terminal state.
bool TerminalViewKeyboard::arrowKeysSwapped() {
    Terminal& terminal = host_.terminal();
    return terminal.terminalLock().withLock(
        [&] { return terminal.bidiArrowKeySwap() && host_.cursorRowIsRightToLeft(); });
}

void TerminalViewKeyboard::sendHorizontalKey(bool left) {
    Terminal& terminal = host_.terminal();
    // The inequality works as an exclusive or: left with swapped arrows gives false and sends the
    // right arrow, and right with swapped arrows gives true and sends the left one.
    const bool sendLeft = left != arrowKeysSwapped();
    const bool application = terminal.terminalLock().withLock([&] { return terminal.applicationCursor(); });
    namespace Esc = EscapeSequences;
    if (sendLeft)
        host_.send(application ? std::span<const uint8_t>(Esc::moveLeftApp)
                               : std::span<const uint8_t>(Esc::moveLeftNormal));
    else
        host_.send(application ? std::span<const uint8_t>(Esc::moveRightApp)
                               : std::span<const uint8_t>(Esc::moveRightNormal));
}

// Works in two stages: a selector with a functional key is offered to the Kitty encoder first, and
// only if that sends nothing does the chain of plain forms below run. During composition the first
// stage is skipped.
void TerminalViewKeyboard::doCommand(std::string_view selector) {
    namespace Esc = EscapeSequences;
    const KittyKeyboardFlags flags = kittyFlags();
    // With any Kitty flag on, a command that arrives during composition sends nothing. The waiting
    // key event is dropped with it, so that text committed later is not taken for that key's. With
    // no flags the command goes on to the plain forms.
    if (flags != Flags::none && kittyIsComposing_) {
        pendingKittyKeyEvent_.reset();
        return;
    }
    if (!kittyIsComposing_) {
        // A command without a waiting key event is encoded with no modifiers, apart from the Shift
        // a selector may add.
        Mods mods = pendingKittyKeyEvent_ ? modifierBits(pendingKittyKeyEvent_->event) : Mods::none;
        if (const auto mapped = selectorKey(selector)) {
            Key key = mapped->key;
            if (mapped->addsShift) mods |= Mods::shift;
            // Only the two page keys carry this mark, so whatever is not pageUp is pageDown. With
            // application cursor mode on, they go on to the encoder like other keys.
            if (mapped->scrollsWithoutCursorMode && !applicationCursor()) {
                if (key == Key::pageUp)
                    host_.pageUp();
                else
                    host_.pageDown();
                return;
            }
            // A held key's repeats are reported as repeats, where the program gets event types for
            // the key: Escape with reportEvents; Return, Tab and Backspace, which keep their plain
            // bytes unless every key is reported, only with reportAllKeys too.
            const bool repeatReported = contains(flags, Flags::reportEvents) &&
                                        (key == Key::escape || contains(flags, Flags::reportAllKeys));
            const EventType eventType =
                pendingKittyKeyEvent_ && pendingKittyKeyEvent_->event.isARepeat && repeatReported
                    ? EventType::repeatPress
                    : EventType::press;
            if (sendKittyFunctionalKey(key, mods, eventType)) return;
        }
    }

    // The plain forms, for keys the encoder produced nothing for and while an input method composes.
    if (selector == "insertNewline:") {
        host_.send(Esc::cmdRet);
    } else if (selector == "cancelOperation:") {
        host_.send(Esc::cmdEsc);
    } else if (selector == "deleteBackward:") {
        const uint8_t byte = backspaceKeySendsControlH() ? 0x08 : 0x7F;
        // The span points at a local byte, so it is valid only until the send returns.
        host_.send(std::span(&byte, 1));
    } else if (selector == "moveUp:") {
        sendKeyUp();
    } else if (selector == "moveDown:") {
        sendKeyDown();
    } else if (selector == "moveLeft:") {
        // Left and right go through sendHorizontalKey, not sendCursorKey, so that the swap for
        // right-to-left rows applies.
        sendHorizontalKey(true);
    } else if (selector == "moveRight:") {
        sendHorizontalKey(false);
    } else if (selector == "insertTab:") {
        host_.send(Esc::cmdTab);
    } else if (selector == "insertBacktab:") {
        host_.send(Esc::cmdBackTab);
    } else if (selector == "moveToBeginningOfLine:" || selector == "scrollToBeginningOfDocument:") {
        sendKeyHome();
    } else if (selector == "moveToEndOfLine:" || selector == "scrollToEndOfDocument:") {
        sendKeyEnd();
    } else if (selector == "scrollPageUp:" || selector == "pageUp:") {
        // With application cursor mode off, the first stage has already scrolled and returned, so
        // the view scrolls from here only during composition.
        if (applicationCursor())
            host_.send(Esc::cmdPageUp);
        else
            host_.pageUp();
    } else if (selector == "scrollPageDown:" || selector == "pageDown:") {
        if (applicationCursor())
            host_.send(Esc::cmdPageDown);
        else
            host_.pageDown();
    } else if (selector == "pageDownAndModifySelection:") {
        if (!applicationCursor()) host_.send(Esc::cmdPageDown);
    } else if (selector == "moveToLeftEndOfLine:") {
        host_.send(Esc::emacsBack);
    } else if (selector == "moveToRightEndOfLine:") {
        host_.send(Esc::emacsForward);
    } else {
        // The key event that led here is dropped as well, so it cannot be paired with text that is
        // committed later.
        pendingKittyKeyEvent_.reset();
        std::printf("Unhandle selector %.*s\n", static_cast<int>(selector.size()), selector.data());
        std::fflush(stdout);
    }
}

void TerminalViewKeyboard::insertText(std::string_view text, bool isPaste) {
    // The old state is kept because the delete check further down needs it after the composition
    // has been cleared. Clearing comes before any return, so pasted, plain and encoded text all
    // end the composition.
    const bool wasComposing = kittyIsComposing_;
    kittyIsComposing_ = false;
    const bool hadMarkedText = markedTextStorage_.has_value();
    markedTextStorage_.reset();
    markedSelectedLocation_ = -1;
    markedSelectedLength_ = 0;
    // The host hears of the change only if there was marked text, and after the fields are reset,
    // so it reads the cleared state.
    if (hadMarkedText) host_.markedTextChanged();

    // Pasted text is never encoded as a key, whatever flags are on, and a waiting key event must
    // not attach itself to it.
    if (isPaste) {
        pendingKittyKeyEvent_.reset();
        host_.pasteText(text);
        return;
    }
    const KittyKeyboardFlags flags = kittyFlags();
    if (flags == Flags::none) {
        send(text);
        return;
    }
    const std::optional<PendingKittyKeyEvent> pending = std::move(pendingKittyKeyEvent_);
    // Moving from an optional leaves it engaged with a moved-from value, so it has to be reset
    // explicitly.
    pendingKittyKeyEvent_.reset();

    // A lone delete or backspace character that arrives as the composition ends is swallowed
    // instead of being sent as text. Longer text that contains one still goes through.
    if (wasComposing)
        if (const auto scalar = singleScalar(text); scalar && (*scalar == 0x7F || *scalar == 0x08)) return;
    if (pending) {
        const platform::KeyEvent& event = pending->event;
        // Here Option served to pick a character and does not act as Meta, so printable text goes
        // out as it is, not as a key with a modifier. Control or Command held as well rules this
        // out.
        const bool composedWithOption = event.holds(ModifierFlags::option) && !optionIsMeta(event) &&
                                        !event.holds(ModifierFlags::control) &&
                                        !event.holds(ModifierFlags::command);
        if (composedWithOption && isPlainPrintableText(text)) {
            send(text);
            return;
        }
    }
    std::optional<KittyKeyEvent> keyEvent;
    // One scalar with a waiting key can be reported as that key. Text such as "ab", or text with
    // no key behind it, becomes an event without a key that only carries the text.
    if (pending && singleScalar(text))
        keyEvent = kittyTextEvent(pending->event, pending->eventType, std::string(text));
    if (!keyEvent) keyEvent = KittyKeyEvent{.key = KittyKey::none(), .text = std::string(text)};
    // The send comes first in the condition, so it runs whatever the other tests say. The key code
    // is recorded only when a keyed event went out while event types are reported.
    if (sendKittyEvent(*keyEvent) && contains(flags, Flags::reportEvents) && pending &&
        !keyEvent->key.isNone())
        kittyKeysWithReportedPress_.insert(pending->event.keyCode);
}

void TerminalViewKeyboard::setMarkedText(std::string_view text, int64_t selectedLocation,
                                         int64_t selectedLength) {
    // The key that changed the composition must not be paired with the text committed at its end.
    pendingKittyKeyEvent_.reset();
    // Empty text ends the composition: the storage becomes empty, and the composing flag below is
    // derived from it, so the two agree.
    if (text.empty())
        markedTextStorage_.reset();
    else
        markedTextStorage_ = std::string(text);
    markedSelectedLocation_ = selectedLocation;
    markedSelectedLength_ = selectedLength;
    kittyIsComposing_ = markedTextStorage_.has_value();
    host_.markedTextChanged();
}

// Discards the marked text without sending it. The location -1 with length 0 stands for no
// selection, as in insertText, but here the host is told even if nothing was marked.
void TerminalViewKeyboard::unmarkText() {
    markedTextStorage_.reset();
    markedSelectedLocation_ = -1;
    markedSelectedLength_ = 0;
    kittyIsComposing_ = false;
    host_.markedTextChanged();
}

} // namespace pallux
