#include "engine/view/TerminalViewKeyboard.h"

#include <gtest/gtest.h>

#include "platform/ui/KeyEventTranslator.h"
#include "platform/ui/KeyboardLayout.h"
#include "tests/support/NativeKeyEvents.h"
#include "tests/support/SimulatedKeyboard.h"
#include "tests/support/TerminalFixture.h"

namespace pallux {
namespace {

using namespace platform::test_support;

// A view's side of the keyboard: the bytes it would send the program, and its page scrolls.
class RecordingHost : public TerminalViewKeyboard::Host {
public:
    ::pallux::test_support::TerminalFixture fixture{::pallux::test_support::optionsOfSize(20, 5)};
    std::string sent;
    // Each send on its own, as the program reads them.
    std::vector<std::string> writes;
    int pageUps = 0, pageDowns = 0, markedTextChanges = 0;
    std::vector<bool> linkModifier;
    std::string pasted;
    int pastes = 0;

    Terminal& terminal() override { return fixture.t(); }
    void send(std::span<const uint8_t> data) override {
        sent.append(data.begin(), data.end());
        writes.emplace_back(data.begin(), data.end());
    }
    void pageUp() override { ++pageUps; }
    void pageDown() override { ++pageDowns; }
    void pasteText(std::string_view text) override { pasted += text; }
    void paste() override { ++pastes; }
    void linkModifierChanged(bool held) override { linkModifier.push_back(held); }
    void markedTextChanged() override { ++markedTextChanges; }
};

// Key events from X11-style Qt events on a given layout, dispatched as the view does.
struct Keyboard {
    RecordingHost host;
    TerminalViewKeyboard keyboard{host};
    platform::KeyEventTranslator translator;

    explicit Keyboard(const char* layout = "us", const std::string& variant = {}, const std::string& options = {})
        : translator(platform::KeyboardLayout::fromNames(layout, variant, options)) {}

    void dispatch(const QKeyEvent& qtEvent) {
        const auto event = translator.translate(qtEvent);
        if (!event) return;
        switch (event->type) {
        case platform::KeyEventType::keyDown:
            keyboard.keyDown(*event);
            break;
        case platform::KeyEventType::keyUp:
            keyboard.keyUp(*event);
            break;
        case platform::KeyEventType::flagsChanged:
            keyboard.flagsChanged(*event);
            break;
        }
    }
    // Bytes sent since the last call.
    std::string take() { return std::exchange(host.sent, {}); }
};

struct ByteCase {
    const char* name;
    const char* programWrites;
    QKeyEvent key;
    std::string bytes;
    int pageUps = 0;
};

// What each key sends with the kitty flags zero, in the modes the program set.
TEST(TerminalViewKeyboard, LegacyKeysSendTheirSequences) {
    const auto none = Qt::NoModifier;
    const auto ctrl = Qt::ControlModifier;
    const auto shift = Qt::ShiftModifier;
    const ByteCase cases[] = {
        {"Return", "", press(Qt::Key_Return, none, 28, 0xff0d, 0, "\r"), "\r"},
        {"Backspace", "", press(Qt::Key_Backspace, none, 14, 0xff08, 0, "\b"), "\x7f"},
        {"Backspace, mode 67", "\x1b[?67h", press(Qt::Key_Backspace, none, 14, 0xff08, 0, "\b"), "\x08"},
        {"Tab", "", press(Qt::Key_Tab, none, 15, 0xff09, 0, "\t"), "\t"},
        {"Escape", "", press(Qt::Key_Escape, none, 1, 0xff1b, 0, "\x1b"), "\x1b"},
        {"Up", "", press(Qt::Key_Up, none, 103, 0xff52, 0), "\x1b[A"},
        {"Up, application cursor", "\x1b[?1h", press(Qt::Key_Up, none, 103, 0xff52, 0), "\x1bOA"},
        {"Shift+Tab", "", press(Qt::Key_Backtab, shift, 15, 0xfe20, shiftBit), "\x1b[Z"},
        {"Ctrl+Left", "", press(Qt::Key_Left, ctrl, 105, 0xff51, controlBit), "\x1b[1;5D"},
        {"Ctrl+Space", "", press(Qt::Key_Space, ctrl, 57, ' ', controlBit, QString(QChar(0))),
         std::string(1, '\0')},
        {"Ctrl+/", "", press(Qt::Key_Slash, ctrl, 53, '/', controlBit, "\x1f"), "\x1f"},
        {"Ctrl+a", "", press(Qt::Key_A, ctrl, 30, 'a', controlBit, "\x01"), "\x01"},
        {"Ctrl+Shift+a", "", press(Qt::Key_A, ctrl | shift, 30, 'A', controlBit | shiftBit, "\x01"), "\x01"},
        {"Ctrl+2", "", press(Qt::Key_2, ctrl, 3, '2', controlBit, QString(QChar(0))), std::string(1, '\0')},
        {"Ctrl+?", "", press(Qt::Key_Question, ctrl | shift, 53, '?', controlBit | shiftBit, "\x7f"), "\x7f"},
        {"Ctrl+Page Up", "", press(Qt::Key_PageUp, ctrl, 104, 0xff55, controlBit), "\x1b[5;5~"},
        // Shift with a page key scrolls the view, as on every Linux terminal.
        {"Shift+Page Up", "", press(Qt::Key_PageUp, shift, 104, 0xff55, shiftBit), "", 1},
        {"Ctrl+F5", "", press(Qt::Key_F5, ctrl, 63, 0xffc2, controlBit), "\x1b[15;5~"},
        {"F1", "", press(Qt::Key_F1, none, 59, 0xffbe, 0), "\x1bOP"},
        {"Delete", "", press(Qt::Key_Delete, none, 111, 0xffff, 0), "\x1b[3~"},
        {"keypad 5", "", press(Qt::Key_5, Qt::KeypadModifier, 76, 0xffb5, numLockBit, "5"), "5"},
        {"keypad 5, application keypad",
         "\x1b=", press(Qt::Key_5, Qt::KeypadModifier, 76, 0xffb5, numLockBit, "5"), "\x1bOu"},
        {"Alt+b", "", press(Qt::Key_B, Qt::AltModifier, 48, 'b', mod1Bit, "b"),
         "\x1b"
         "b"},
        {"Alt+Return", "", press(Qt::Key_Return, Qt::AltModifier, 28, 0xff0d, mod1Bit, "\r"), "\x1b\r"},
        {"Alt+Shift+Up", "", press(Qt::Key_Up, Qt::AltModifier | shift, 103, 0xff52, mod1Bit | shiftBit),
         "\x1b[1;4A"},
        // Alt on the arrows is xterm's modifier form (a Mac's Option moves by words).
        {"Alt+Left", "", press(Qt::Key_Left, Qt::AltModifier, 105, 0xff51, mod1Bit), "\x1b[1;3D"},
        {"Alt+Up", "", press(Qt::Key_Up, Qt::AltModifier, 103, 0xff52, mod1Bit), "\x1b[1;3A"},
        {"a", "", press(Qt::Key_A, none, 30, 'a', 0, "a"), "a"},
        {"é from the key", "", press(Qt::Key_Eacute, none, 3, 0xe9, 0, "\u00e9"), "\xc3\xa9"},
        // Super is Command: with an arrow it sends nothing; the encoder leaves super keys alone.
        {"Super+Left", "", press(Qt::Key_Left, Qt::MetaModifier, 105, 0xff51, mod4Bit), ""},
        {"Page Up", "", press(Qt::Key_PageUp, none, 104, 0xff55, 0), "\x1b[5~"},
        {"Page Up, application cursor", "\x1b[?1h", press(Qt::Key_PageUp, none, 104, 0xff55, 0), "\x1b[5~"},
    };
    for (const ByteCase& c : cases) {
        Keyboard k;
        k.host.fixture.feed(c.programWrites);
        k.dispatch(c.key);
        EXPECT_EQ(k.take(), c.bytes) << c.name;
        EXPECT_EQ(k.host.pageUps, c.pageUps) << c.name;
    }
}

// Every row of the table of Linux keys: its keys, pressed on its keyboard map after the program's
// set-up, send our column's bytes (xterm's and kitty's stand beside them in the table). A held
// key's writes count once each, as the table lists them.
TEST(TerminalViewKeyboard, LinuxKeyTableSendsOurBytes) {
    for (const auto& row : readLinuxKeyRows(VELM_FIXTURES_DIR "/keys/linux-keys.tsv")) {
        SCOPED_TRACE(row.name);
        Keyboard k(row.layout.c_str(), row.variant, row.option);
        SimulatedKeyboard keys(row.layout, row.variant, row.option);
        k.host.fixture.feed(row.setup);
        k.host.writes.clear();
        for (const auto& event : keys.type(row.keys))
            k.dispatch(*event);
        std::string sent;
        const bool held = row.keys.find("hold:") != std::string::npos;
        std::vector<std::string> seen;
        for (const std::string& write : k.host.writes) {
            if (held && std::find(seen.begin(), seen.end(), write) != seen.end()) continue;
            seen.push_back(write);
            sent += write;
        }
        EXPECT_EQ(hexBytes(sent), row.ours) << "xterm: " << row.xterm << "; kitty: " << row.kitty;
        EXPECT_EQ(k.host.pageUps + k.host.pageDowns, 0);
        // ESC and what follows it go in one write: a lone ESC would read as the Escape key.
        for (size_t i = 0; i + 1 < k.host.writes.size(); ++i)
            EXPECT_NE(k.host.writes[i], "\x1b") << "write " << i << " is a lone ESC";
    }
}

// A dead key shows its accent as marked text until the next key composes with it, or Backspace takes
// it back without sending anything.
TEST(TerminalViewKeyboard, DeadKeysShowTheAccentUntilTheyCompose) {
    Keyboard k("us", "intl");
    SimulatedKeyboard keys("us", "intl", "");
    const auto typeKeys = [&](const char* names) {
        for (const auto& event : keys.type(names))
            k.dispatch(*event);
    };
    typeKeys("dead_acute");
    ASSERT_TRUE(k.keyboard.hasMarkedText());
    EXPECT_EQ(*k.keyboard.markedText(), "\u00b4");
    EXPECT_EQ(k.take(), "");
    typeKeys("e");
    EXPECT_FALSE(k.keyboard.hasMarkedText());
    EXPECT_EQ(k.take(), "\u00e9");

    typeKeys("dead_acute BackSpace");
    EXPECT_FALSE(k.keyboard.hasMarkedText());
    EXPECT_EQ(k.take(), "");
    // The accent is gone: the next letter is itself.
    typeKeys("e");
    EXPECT_EQ(k.take(), "e");
}

// Shift+Insert pastes the clipboard and sends nothing; Insert alone is the program's.
TEST(TerminalViewKeyboard, ShiftInsertPastes) {
    Keyboard k;
    SimulatedKeyboard keys("us", "", "");
    for (const auto& event : keys.type("shift+Insert"))
        k.dispatch(*event);
    EXPECT_EQ(k.host.pastes, 1);
    EXPECT_EQ(k.take(), "");
    for (const auto& event : keys.type("Insert"))
        k.dispatch(*event);
    EXPECT_EQ(k.host.pastes, 1);
    EXPECT_EQ(k.take(), "\x1b[2~");
}

// With a Cyrillic layout Control still acts on the key's place.
TEST(TerminalViewKeyboard, ControlActsOnTheUsKeyOfANonLatinLayout) {
    Keyboard k("ru");
    k.dispatch(press(Qt::Key_C, Qt::ControlModifier, 46, 0x6d3, controlBit));
    EXPECT_EQ(k.take(), "\x03");
}

TEST(TerminalViewKeyboard, KittyReportsPressesAndReleases) {
    const QKeyEvent a = press(Qt::Key_A, {}, 30, 'a', 0, "a");
    const QKeyEvent aUp = release(Qt::Key_A, {}, 30, 'a', 0, "a");
    {
        Keyboard k;
        k.host.fixture.feed("\x1b[>3u");
        k.dispatch(a);
        EXPECT_EQ(k.take(), "a");
        k.dispatch(aUp);
        EXPECT_EQ(k.take(), "\x1b[97;1:3u");
        // Reported once.
        k.dispatch(aUp);
        EXPECT_EQ(k.take(), "");
    }
    {
        Keyboard k;
        k.host.fixture.feed("\x1b[>1u");
        k.dispatch(a);
        k.dispatch(aUp);
        EXPECT_EQ(k.take(), "a");
        k.dispatch(press(Qt::Key_Space, Qt::ControlModifier, 57, ' ', controlBit, QString(QChar(0))));
        EXPECT_EQ(k.take(), "\x1b[32;5u");
    }
    {
        // With reportEvents the release of Return waits for reportAllKeys.
        Keyboard k;
        k.host.fixture.feed("\x1b[>3u");
        k.dispatch(press(Qt::Key_Return, {}, 28, 0xff0d, 0, "\r"));
        k.dispatch(release(Qt::Key_Return, {}, 28, 0xff0d, 0, "\r"));
        EXPECT_EQ(k.take(), "\r");
    }
}

// X11 repeats a held key as release and press pairs; the program sees repeats and one release.
TEST(TerminalViewKeyboard, KittyAutoRepeatGivesRepeatsWithoutReleasesBetween) {
    Keyboard k;
    k.host.fixture.feed("\x1b[>11u");
    k.dispatch(press(Qt::Key_A, {}, 30, 'a', 0, "a"));
    for (int i = 0; i < 2; ++i) {
        k.dispatch(nativeKey(QEvent::KeyRelease, Qt::Key_A, {}, 30, 'a', 0, "a", true));
        k.dispatch(nativeKey(QEvent::KeyPress, Qt::Key_A, {}, 30, 'a', 0, "a", true));
    }
    k.dispatch(release(Qt::Key_A, {}, 30, 'a', 0, "a"));
    EXPECT_EQ(k.take(), "\x1b[97u\x1b[97;1:2u\x1b[97;1:2u\x1b[97;1:3u");

    // A functional key repeats as repeat reports with reportEvents alone.
    Keyboard f;
    f.host.fixture.feed("\x1b[>3u");
    f.dispatch(press(Qt::Key_Up, {}, 103, 0xff52, 0));
    f.dispatch(nativeKey(QEvent::KeyRelease, Qt::Key_Up, {}, 103, 0xff52, 0, {}, true));
    f.dispatch(nativeKey(QEvent::KeyPress, Qt::Key_Up, {}, 103, 0xff52, 0, {}, true));
    f.dispatch(release(Qt::Key_Up, {}, 103, 0xff52, 0));
    EXPECT_EQ(f.take(), "\x1b[A\x1b[1;1:2A\x1b[1;1:3A");
}

// Modifier keys alone are reported with reportAllKeys, each side as its own key.
TEST(TerminalViewKeyboard, KittyReportsModifierKeysBySide) {
    Keyboard k;
    k.host.fixture.feed("\x1b[>10u");
    k.dispatch(press(Qt::Key_Shift, {}, 54, 0xffe2, 0));
    k.dispatch(press(Qt::Key_Shift, Qt::ShiftModifier, 42, 0xffe1, shiftBit));
    k.dispatch(release(Qt::Key_Shift, Qt::ShiftModifier, 54, 0xffe2, shiftBit));
    k.dispatch(release(Qt::Key_Shift, Qt::ShiftModifier, 42, 0xffe1, shiftBit));
    EXPECT_EQ(k.take(), "\x1b[57447;2u\x1b[57441;2u\x1b[57447;2:3u\x1b[57441;1:3u");
}

// Composed text: the preedit is held while composing and the commit is sent once.
TEST(TerminalViewKeyboard, ComposedTextIsSentOnceWhenCommitted) {
    for (const char* flags : {"", "\x1b[>1u"}) {
        Keyboard k;
        k.host.fixture.feed(flags);
        k.keyboard.setMarkedText("\u00b4", 1, 0);
        EXPECT_TRUE(k.keyboard.hasMarkedText());
        EXPECT_EQ(k.take(), "");
        k.keyboard.insertText("\u00e9");
        EXPECT_FALSE(k.keyboard.hasMarkedText());
        EXPECT_FALSE(k.keyboard.kittyIsComposing());
        EXPECT_EQ(k.take(), "\xc3\xa9") << "flags " << flags + (*flags ? 1 : 0);
        EXPECT_EQ(k.host.markedTextChanges, 2);
    }
    // An empty preedit ends composing.
    Keyboard k;
    k.keyboard.setMarkedText("\u00b4", 1, 0);
    k.keyboard.setMarkedText("", 0, 0);
    EXPECT_FALSE(k.keyboard.hasMarkedText());
    EXPECT_FALSE(k.keyboard.kittyIsComposing());
}

TEST(TerminalViewKeyboard, CommandsOfTheKeyBindings) {
    const struct {
        const char* selector;
        const char* programWrites;
        std::string bytes;
        int pages;
    } cases[] = {
        {"moveUp:", "", "\x1b[A", 0},
        {"moveUp:", "\x1b[?1h", "\x1bOA", 0},
        {"insertBacktab:", "", "\x1b[Z", 0},
        {"pageUp:", "", "", 1},
        {"pageUp:", "\x1b[?1h", "\x1b[5~", 0},
        {"scrollPageDown:", "", "", 1},
        {"pageDownAndModifySelection:", "", "\x1b[6~", 0},
        {"pageDownAndModifySelection:", "\x1b[?1h", "", 0},
        {"scrollToBeginningOfDocument:", "", "\x1b[H", 0},
        {"moveToRightEndOfLine:", "",
         "\x1b"
         "f",
         0},
        {"deleteBackward:", "\x1b[?67h", "\x08", 0},
    };
    for (const auto& c : cases) {
        Keyboard k;
        k.host.fixture.feed(c.programWrites);
        k.keyboard.doCommand(c.selector);
        EXPECT_EQ(k.take(), c.bytes) << c.selector;
        EXPECT_EQ(k.host.pageUps + k.host.pageDowns, c.pages) << c.selector;
    }
    // While an input method composes under the kitty protocol, commands are dropped.
    Keyboard k;
    k.host.fixture.feed("\x1b[>1u");
    k.keyboard.setMarkedText("k", 1, 0);
    k.keyboard.doCommand("insertNewline:");
    EXPECT_EQ(k.take(), "");

    Keyboard unknown;
    ::testing::internal::CaptureStdout();
    unknown.keyboard.doCommand("transpose:");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Unhandle selector transpose:\n");
    EXPECT_EQ(unknown.take(), "");
}

// Ctrl+Shift keys are application shortcuts unless the program claims them through the hook
// while the kitty protocol is on; every other key is the program's.
TEST(TerminalViewKeyboard, ApplicationShortcutsAndTheLinkModifier) {
    Keyboard k;
    const auto ctrlShiftT = k.translator.translate(
        press(Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier, 20, 'T', controlBit | shiftBit, "\x14"));
    const auto ctrlC =
        k.translator.translate(press(Qt::Key_C, Qt::ControlModifier, 46, 'c', controlBit, "\x03"));
    ASSERT_TRUE(ctrlShiftT && ctrlC);
    k.keyboard.shouldSendCommandKeyToTerminal = [](const platform::KeyEvent&) { return true; };
    EXPECT_FALSE(k.keyboard.claimsShortcut(*ctrlShiftT));
    EXPECT_TRUE(k.keyboard.claimsShortcut(*ctrlC));
    k.host.fixture.feed("\x1b[>1u");
    EXPECT_TRUE(k.keyboard.claimsShortcut(*ctrlShiftT));
    k.keyboard.shouldSendCommandKeyToTerminal = [](const platform::KeyEvent&) { return false; };
    EXPECT_FALSE(k.keyboard.claimsShortcut(*ctrlShiftT));

    k.dispatch(press(Qt::Key_Control, {}, 29, 0xffe3, 0));
    k.dispatch(release(Qt::Key_Control, Qt::ControlModifier, 29, 0xffe3, controlBit));
    EXPECT_EQ(k.host.linkModifier, (std::vector<bool>{true, false}));
    EXPECT_FALSE(k.keyboard.commandActive());
}

} // namespace
} // namespace pallux
