#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QKeyEvent>

#include "engine/frame_qt/GeometryGlyphPainter.h"
#include "engine/view/TerminalView.h"
#include "engine/view/ViewTestSupport.h"
#include "platform/ui/KeyboardLayout.h"
#include "tests/support/NativeKeyEvents.h"
#include "tests/support/SimulatedKeyboard.h"

namespace pallux {
namespace {

using namespace platform::test_support;
using test_support::RecordingViewDelegate;
using test_support::runUntil;

// A view on a 40 x 10 terminal whose host records the bytes typed, with keys given as Qt's X11
// backend gives them (on the us layout, which the offscreen platform's keyboard map defaults to).
struct TypingView {
    RecordingViewDelegate host;
    TerminalView view{nullptr, test_support::testFont(), [] {
                          TerminalOptions options = TerminalOptions::defaultOptions();
                          options.cols = 40;
                          options.rows = 10;
                          return options;
                      }()};

    TypingView() {
        view.setTerminalDelegate(&host);
        view.resize(400, 200);
    }
    ~TypingView() { view.setTerminalDelegate(nullptr); }

    // Feeds what a program writes and waits until the terminal has read it.
    void programWrites(std::string_view bytes) {
        const std::string marker = "\x1b]0;fed\x07";
        view.feed(bytes);
        view.feed(marker);
        EXPECT_TRUE(runUntil([&] { return !host.titles.empty() && host.titles.back() == "fed"; }));
        host.titles.clear();
    }
    // Sends a key as Qt delivers it: the shortcut override first, then the press itself.
    void type(QKeyEvent key) {
        QKeyEvent override(QEvent::ShortcutOverride, key.key(), key.modifiers(), key.nativeScanCode(),
                           key.nativeVirtualKey(), key.nativeModifiers(), key.text(), key.isAutoRepeat());
        QApplication::sendEvent(&view, &override);
        QApplication::sendEvent(&view, &key);
    }
    // What reached the program up to an "x" typed after it, which marks the end.
    std::string sentSoFar() {
        type(press(Qt::Key_X, {}, 45, 'x', 0, "x"));
        EXPECT_TRUE(runUntil([&] { return !host.sent.empty() && host.sent.back() == 'x'; }));
        std::string sent = std::exchange(host.sent, {});
        sent.pop_back();
        return sent;
    }
};

TEST(TerminalViewKeys, TheLeftKeySenderSwapsOnRightToLeftRowsOnlyWhenTheProgramAsks) {
    TypingView t;
    // The cursor-key sender the text input's fallback for moveLeft: goes through.
    const auto left = [&] {
        t.view.keyboard().sendKeyLeft();
        return t.sentSoFar();
    };
    t.programWrites("\u05D0\u05D1 abc");
    EXPECT_EQ(left(), "\x1b[D"); // no swap asked for
    t.programWrites("\x1b[?1243h");
    EXPECT_EQ(left(), "\x1b[C");
    t.programWrites("\r\nabc");
    EXPECT_EQ(left(), "\x1b[D"); // a left-to-right row
    t.programWrites("\x1b[1;1H");
    t.view.colors().setBidiHostPolicy(BidiHostPolicy::legacyLeftToRight);
    EXPECT_EQ(left(), "\x1b[D");
}

TEST(TerminalViewKeys, TheArrowKeysTradePlacesOnRightToLeftRowsInTheLegacyEncodingOnly) {
    TypingView t;
    const auto arrows = [&](Qt::KeyboardModifiers mods = {}, uint32_t nativeMods = 0) {
        t.type(press(Qt::Key_Left, mods, 105, 0xff51, nativeMods));
        t.type(press(Qt::Key_Right, mods, 106, 0xff53, nativeMods));
        return t.sentSoFar();
    };
    t.programWrites("\u05D0\u05D1 abc\x1b[?1243h");
    EXPECT_EQ(arrows(), "\x1b[C\x1b[D");
    EXPECT_EQ(arrows(Qt::ShiftModifier, shiftBit), "\x1b[1;2D\x1b[1;2C") << "a chord keeps its key";
    t.programWrites("\x1b[>1u");
    EXPECT_EQ(arrows(), "\x1b[D\x1b[C") << "reported keys are the keys pressed";
    t.programWrites("\x1b[<u\x1b[?1243l");
    EXPECT_EQ(arrows(), "\x1b[D\x1b[C");
}

TEST(TerminalViewKeys, KeysReachTheProgramAsATerminalSendsThem) {
    TypingView t;
    t.type(press(Qt::Key_Return, {}, 28, 0xff0d, 0, "\r"));
    // Tab reaches the view instead of moving the focus.
    t.type(press(Qt::Key_Tab, {}, 15, 0xff09, 0, "\t"));
    t.type(press(Qt::Key_Backtab, Qt::ShiftModifier, 15, 0xfe20, shiftBit));
    t.type(press(Qt::Key_B, Qt::AltModifier, 48, 'b', mod1Bit, "b"));
    t.type(press(Qt::Key_Slash, Qt::ControlModifier, 53, '/', controlBit, "\x1f"));
    EXPECT_EQ(t.sentSoFar(), "\r\t\x1b[Z\x1b"
                             "b\x1f");

    t.programWrites("\x1b[?1h\x1b[?67h\x1b=");
    t.type(press(Qt::Key_Up, {}, 103, 0xff52, 0));
    t.type(press(Qt::Key_Backspace, {}, 14, 0xff08, 0, "\b"));
    t.type(press(Qt::Key_5, Qt::KeypadModifier, 76, 0xffb5, numLockBit, "5"));
    t.type(press(Qt::Key_PageUp, {}, 104, 0xff55, 0));
    EXPECT_EQ(t.sentSoFar(), "\x1bOA\x08\x1bOu\x1b[5~");
}

TEST(TerminalViewKeys, ShiftPageUpScrollsTheScrollbackWithoutSending) {
    TypingView t;
    std::string lines;
    for (int i = 0; i < 30; ++i)
        lines += "line " + std::to_string(i) + "\r\n";
    t.programWrites(lines);
    const auto top = [&] { return t.view.terminal()->viewportState().topRow; };
    const int64_t bottom = top();
    t.type(press(Qt::Key_PageUp, Qt::ShiftModifier, 104, 0xff55, shiftBit));
    EXPECT_EQ(top(), bottom - 10);
    t.type(press(Qt::Key_Home, Qt::ShiftModifier, 102, 0xff50, shiftBit));
    EXPECT_EQ(top(), 0);
    t.type(press(Qt::Key_End, Qt::ShiftModifier, 107, 0xff57, shiftBit));
    EXPECT_EQ(top(), bottom);
    EXPECT_EQ(t.sentSoFar(), "");
    // Without Shift the page keys are the program's.
    t.type(press(Qt::Key_PageUp, {}, 104, 0xff55, 0));
    EXPECT_EQ(top(), bottom);
    EXPECT_EQ(t.sentSoFar(), "\x1b[5~");
}

// The Menu key is the program's: the view takes the context menu it would open (the right button
// still opens one) and sends xterm's code for the key.
TEST(TerminalViewKeys, MenuKeyGoesToTheProgram) {
    TypingView t;
    QContextMenuEvent fromKeyboard(QContextMenuEvent::Keyboard, QPoint(5, 5), t.view.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&t.view, &fromKeyboard);
    EXPECT_TRUE(fromKeyboard.isAccepted());
    t.type(press(Qt::Key_Menu, {}, 127, 0xff67, 0));
    EXPECT_EQ(t.sentSoFar(), "\x1b[29~");
}

TEST(TerminalViewKeys, KittyReleasesAndApplicationShortcuts) {
    TypingView t;
    // Ctrl+Shift keys are left to the application's shortcuts; other keys are the program's.
    QKeyEvent ctrlShiftT(QEvent::ShortcutOverride, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier, 28,
                         'T', controlBit | shiftBit, "\x14");
    QApplication::sendEvent(&t.view, &ctrlShiftT);
    EXPECT_FALSE(ctrlShiftT.isAccepted());
    QKeyEvent ctrlC(QEvent::ShortcutOverride, Qt::Key_C, Qt::ControlModifier, 54, 'c', controlBit, "\x03");
    QApplication::sendEvent(&t.view, &ctrlC);
    EXPECT_TRUE(ctrlC.isAccepted());

    t.programWrites("\x1b[>3u");
    t.type(press(Qt::Key_A, {}, 30, 'a', 0, "a"));
    QKeyEvent up = release(Qt::Key_A, {}, 30, 'a', 0, "a");
    QApplication::sendEvent(&t.view, &up);
    EXPECT_EQ(t.sentSoFar(), "a\x1b[97;1:3u");
}

// A key still held when the focus goes is forgotten: its release, should one still come, is not
// reported, since the program may have seen other keys' presses and releases in between.
TEST(TerminalViewKeys, KeysHeldWhenTheFocusGoesReportNoRelease) {
    TypingView t;
    t.programWrites("\x1b[>3u");
    t.type(press(Qt::Key_A, {}, 30, 'a', 0, "a"));
    QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
    QApplication::sendEvent(&t.view, &out);
    QKeyEvent up = release(Qt::Key_A, {}, 30, 'a', 0, "a");
    QApplication::sendEvent(&t.view, &up);
    EXPECT_EQ(t.sentSoFar(), "a");
}

// A dead key pending when the focus goes is dropped with its accent: after the focus comes back, the
// letter typed is itself.
TEST(TerminalViewKeys, ADeadKeyPendingWhenTheFocusGoesIsDropped) {
    TypingView t;
    t.view.setKeyboardLayout(platform::KeyboardLayout::fromNames("us", "intl", ""));
    SimulatedKeyboard keys("us", "intl", "");
    const auto typeKeys = [&](const char* names) {
        for (const auto& event : keys.type(names)) {
            if (event->type() == QEvent::KeyPress) {
                QKeyEvent override(QEvent::ShortcutOverride, event->key(), event->modifiers(),
                                   event->nativeScanCode(), event->nativeVirtualKey(), event->nativeModifiers(),
                                   event->text(), event->isAutoRepeat());
                QApplication::sendEvent(&t.view, &override);
            }
            QApplication::sendEvent(&t.view, event.get());
        }
    };
    typeKeys("dead_acute");
    ASSERT_TRUE(t.view.keyboard().hasMarkedText());
    QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
    QApplication::sendEvent(&t.view, &out);
    EXPECT_FALSE(t.view.keyboard().hasMarkedText());
    QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
    QApplication::sendEvent(&t.view, &in);
    typeKeys("e");
    EXPECT_EQ(t.sentSoFar(), "e");
}

// X11 repeats a held key as release and press pairs of one time, which Qt leaves unmarked when it
// reads the press late: the pair is a repeat, and a release with no press of its time is sent.
TEST(TerminalViewKeys, ReleaseAndPressOfOneTimeAreARepeat) {
    TypingView t;
    t.programWrites("\x1b[>3u");
    // Key "a" pressed or released at a time.
    const auto send = [&](QEvent::Type type, quint64 time, bool autoRepeat = false) {
        QKeyEvent key = platform::test_support::nativeKey(type, Qt::Key_A, {}, 30, 'a', 0, "a", autoRepeat);
        key.setTimestamp(time);
        QApplication::sendEvent(&t.view, &key);
    };
    send(QEvent::KeyPress, 10);
    send(QEvent::KeyRelease, 50);
    send(QEvent::KeyPress, 50);
    send(QEvent::KeyRelease, 90);
    send(QEvent::KeyPress, 90, true);
    send(QEvent::KeyRelease, 200);
    // A press of another time after a release is a new press.
    send(QEvent::KeyPress, 260);
    send(QEvent::KeyRelease, 300);
    // Repeats of a text key send its text again; only the last release is reported.
    EXPECT_EQ(t.sentSoFar(), "aaa\x1b[97;1:3ua\x1b[97;1:3u");

    // A release that nothing follows is sent after a moment.
    send(QEvent::KeyPress, 400);
    send(QEvent::KeyRelease, 450);
    EXPECT_TRUE(runUntil([&] { return t.host.sent == "a\x1b[97;1:3u"; })) << t.host.sent;
}

// A composition shows its preedit at the caret while it lasts, and sends its commit once.
TEST(TerminalViewKeys, ComposedTextShowsAtTheCaretAndIsSentOnce) {
    TypingView t;
    t.programWrites("abc");
    t.view.show();
    ASSERT_TRUE(runUntil([&] { return t.view.caretFrame().x() > 0; }));
    QInputMethodEvent preedit("\u00b4", {QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, 1, 1)});
    QApplication::sendEvent(&t.view, &preedit);
    DictationOverlayTextView* overlay = t.view.markedTextOverlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->text(), "\u00b4");
    EXPECT_EQ(overlay->geometry().top(), int(t.view.caretFrame().top()));
    EXPECT_EQ(static_cast<QWidget&>(t.view).inputMethodQuery(Qt::ImCursorRectangle).toRectF(),
              t.view.caretFrame());

    QInputMethodEvent commit;
    commit.setCommitString("\u00e9");
    QApplication::sendEvent(&t.view, &commit);
    EXPECT_EQ(t.view.markedTextOverlay(), nullptr);
    EXPECT_EQ(t.sentSoFar(), "\xc3\xa9");
}

// The marked text reads as if it were in the cell under the caret: in that cell's colours (swapped
// for an inverse cell and under reverse video), each character a cell wide.
TEST(TerminalViewKeys, MarkedTextTakesTheCaretCellsColoursAndItsWidth) {
    struct Case {
        const char* programWrites;
        std::optional<int> foregroundIndex; // none: the view's default foreground
        std::optional<int> backgroundIndex; // none: the view's default background
        bool reverseVideo = false;
    };
    const Case cases[] = {
        {"\x1b[44mX\b", std::nullopt, 4},
        {"\x1b[7;31;42mX\b", 2, 1},
        {"\x1b[?5hX\b", std::nullopt, std::nullopt, true},
        {"X", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // At 13 points a cell is 8 wide and the glyph's advance is 7.8.
        RecordingViewDelegate host;
        TerminalView view(nullptr, test_support::testFont(13));
        view.setTerminalDelegate(&host);
        view.resize(400, 200);
        view.show();
        view.feed(std::string_view(c.programWrites));
        view.feed(std::string_view("\x1b]0;fed\x07"));
        ASSERT_TRUE(runUntil([&] { return !host.titles.empty(); })) << c.programWrites;
        QInputMethodEvent preedit("WWWW", {});
        QApplication::sendEvent(&view, &preedit);
        DictationOverlayTextView* overlay = view.markedTextOverlay();
        ASSERT_NE(overlay, nullptr);
        const auto expected = [&](std::optional<int> index, bool foreground) {
            if (index) {
                const Color color =
                    view.terminal()->terminalLock().withLock([&] { return view.terminal()->ansiColors()[*index]; });
                return toQColor(FrameColor::of(color));
            }
            return toQColor(foreground != c.reverseVideo ? view.nativeForegroundColor()
                                                         : view.nativeBackgroundColor());
        };
        EXPECT_EQ(overlay->foregroundColor(), expected(c.foregroundIndex, true)) << c.programWrites;
        EXPECT_EQ(overlay->overlayBackgroundColor(), expected(c.backgroundIndex, false)) << c.programWrites;
        EXPECT_NEAR(QFontMetricsF(overlay->textFont()).horizontalAdvance(QStringLiteral("WWWW")),
                    4 * view.cellDimension()->width, 0.1)
            << c.programWrites;
        view.setTerminalDelegate(nullptr);
    }
}

// A paste while an input method composes ends the composition, as typed text would.
TEST(TerminalViewKeys, APasteEndsTheComposition) {
    TypingView t;
    t.view.show();
    QInputMethodEvent preedit("\u00b4", {});
    QApplication::sendEvent(&t.view, &preedit);
    ASSERT_NE(t.view.markedTextOverlay(), nullptr);
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    t.view.paste();
    EXPECT_FALSE(t.view.keyboard().hasMarkedText());
    EXPECT_FALSE(t.view.keyboard().kittyIsComposing());
    EXPECT_EQ(t.view.markedTextOverlay(), nullptr);
    // Pasted text takes the host's send path, not the typed one.
    EXPECT_TRUE(runUntil([&] { return t.host.sent == "pasted"; })) << t.host.sent;
}

} // namespace
} // namespace pallux
