/*
 * Sorts key-down events into commands and text. The command comes from the first character typed
 * without Control, the text from the full string with every modifier applied, so a key may yield
 * neither, as Control-A does.
 */
#include "platform/ui/KeyBindings.h"

#include "platform/unicode/Utf8.h"

namespace platform::KeyBindings {

namespace Fn = FunctionKeyCharacter;

std::optional<std::string_view> commandSelector(const KeyEvent& event) {
    if (event.type != KeyEventType::keyDown) return std::nullopt;
    const std::optional<char32_t> key = firstScalar(event.charactersIgnoringModifiers);
    if (!key) return std::nullopt;
    switch (*key) {
    case U'\r':
        return "insertNewline:";
    case U'\t':
        return "insertTab:";
    case 0x19:
        return "insertBacktab:";
    case 0x7F:
        return "deleteBackward:";
    case 0x1B:
        return "cancelOperation:";
    case Fn::upArrow:
        return "moveUp:";
    case Fn::downArrow:
        return "moveDown:";
    case Fn::leftArrow:
        return "moveLeft:";
    case Fn::rightArrow:
        return "moveRight:";
    case Fn::home:
        return "scrollToBeginningOfDocument:";
    case Fn::end:
        return "scrollToEndOfDocument:";
    case Fn::pageUp:
        return "scrollPageUp:";
    case Fn::pageDown:
        // Shift changes the selector for this key alone; Shift with the right arrow is still
        // moveRight:.
        return event.holds(ModifierFlags::shift) ? "pageDownAndModifySelection:" : "scrollPageDown:";
    default:
        return std::nullopt;
    }
}

std::string insertedText(const KeyEvent& event) {
    if (event.type != KeyEventType::keyDown || event.characters.empty() || !Utf8::isValid(event.characters))
        return {};
    for (const char32_t c : Utf8::decode(event.characters)) {
        // The second range takes in DEL and the C1 controls, while U+00E9 lies above it and
        // passes.
        const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        // Function keys type characters of the private-use block from U+F700 on.
        const bool functionKey = c >= 0xF700 && c <= 0xF8FF;
        // One such character rejects the whole string: "a", tab, "b" gives empty text, not "ab".
        if (control || functionKey) return {};
    }
    return event.characters;
}

} // namespace platform::KeyBindings
