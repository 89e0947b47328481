/*
 * Checks that a key is either a command or text, never both. Rows of the first table expect a
 * selector and empty text; rows of the second expect no selector and the text listed, which is
 * empty for some keys. The events come from Qt key events run through the translator, so a failing
 * row can stem from the translation as well as from the bindings.
 */
#include "platform/ui/KeyBindings.h"

#include <gtest/gtest.h>

#include <QKeyEvent>

#include "platform/ui/KeyEventTranslator.h"
#include "platform/ui/KeyboardLayout.h"

namespace platform {
namespace {

// Keys as the translator makes them from X11 events on the us layout.
KeyEvent key(int qtKey, Qt::KeyboardModifiers modifiers, uint32_t evdev, const QString& text = {}) {
    // Built on the first call and shared by every later one, so the layout is loaded once.
    static KeyEventTranslator translator(KeyboardLayout::fromNames("us"));
    // X11 state bits: Shift is 1 and Control is 4, so both held give 5.
    const uint32_t state =
        (modifiers & Qt::ShiftModifier ? 1 : 0) | (modifiers & Qt::ControlModifier ? 4 : 0);
    // X11 key codes are the evdev codes plus 8: Return, 28, is passed as 36.
    const auto event =
        translator.translate(QKeyEvent(QEvent::KeyPress, qtKey, modifiers, evdev + 8, 0, state, text));
    // Records a failed translation without stopping; the empty event returned next lets the
    // remaining rows run.
    EXPECT_TRUE(event);
    return event.value_or(KeyEvent{});
}

TEST(KeyBindings, EditingKeysStandForTheirCommands) {
    const struct {
        KeyEvent event;
        const char* selector;
    } cases[] = {
        {key(Qt::Key_Return, {}, 28, "\r"), "insertNewline:"},
        {key(Qt::Key_Enter, Qt::KeypadModifier, 96, "\r"), "insertNewline:"},
        {key(Qt::Key_Tab, {}, 15, "\t"), "insertTab:"},
        {key(Qt::Key_Backtab, Qt::ShiftModifier, 15), "insertBacktab:"},
        {key(Qt::Key_Backspace, {}, 14), "deleteBackward:"},
        {key(Qt::Key_Escape, {}, 1), "cancelOperation:"},
        {key(Qt::Key_Up, {}, 103), "moveUp:"},
        {key(Qt::Key_Down, {}, 108), "moveDown:"},
        {key(Qt::Key_Left, {}, 105), "moveLeft:"},
        {key(Qt::Key_Right, Qt::ShiftModifier, 106), "moveRight:"},
        {key(Qt::Key_Home, {}, 102), "scrollToBeginningOfDocument:"},
        {key(Qt::Key_End, {}, 107), "scrollToEndOfDocument:"},
        {key(Qt::Key_PageUp, {}, 104), "scrollPageUp:"},
        {key(Qt::Key_PageDown, {}, 109), "scrollPageDown:"},
        {key(Qt::Key_PageDown, Qt::ShiftModifier, 109), "pageDownAndModifySelection:"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KeyBindings::commandSelector(c.event), c.selector) << c.selector;
        // Holds even for Return, whose carriage return insertedText turns away as a control
        // character.
        EXPECT_EQ(KeyBindings::insertedText(c.event), "") << c.selector;
    }
}

TEST(KeyBindings, TextKeysInsertTheirTextAndOthersNothing) {
    const struct {
        KeyEvent event;
        std::string text;
    } cases[] = {
        {key(Qt::Key_A, {}, 30, "a"), "a"},
        {key(Qt::Key_A, Qt::ShiftModifier, 30, "A"), "A"},
        {key(Qt::Key_Space, {}, 57, " "), " "},
        {key(Qt::Key_Eacute, {}, 3, "\u00e9"), "\u00e9"},
        // Control already applied: no text.
        {key(Qt::Key_A, Qt::ControlModifier, 30, "\x01"), ""},
        {key(Qt::Key_F1, {}, 59), ""},
        {key(Qt::Key_Delete, {}, 111), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KeyBindings::insertedText(c.event), c.text) << c.event.characters;
        // F1 and forward Delete have no case in commandSelector, so they expect no command, just
        // as letters do.
        EXPECT_EQ(KeyBindings::commandSelector(c.event), std::nullopt) << c.event.characters;
    }
}

} // namespace
} // namespace platform
