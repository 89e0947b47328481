/*
 * Tests how a window answers Escape, then how a panel focus holder takes the keyboard, gives it
 * back and closes. The panel tests drive a manual scheduler, so focus requests run when advance()
 * is called and not by the clock.
 */
#include "app/kit/OVWindow.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "app/kit/KitTestSupport.h"
#include "app/kit/OVPanelFocus.h"

namespace velm {
namespace {

using kittest::ManualScheduler;

TEST(OVWindowEscape, ClosesUnlessTheHookSaysNo) {
    struct Case {
        const char* what;
        std::optional<bool> hook;
        bool stillShown;
    };
    // An empty optional leaves the hook unset, which is a different case from a hook that answers
    // true.
    for (const auto& c : {Case{"no hook", std::nullopt, false}, Case{"hook says yes", true, false},
                          Case{"hook says no", false, true}}) {
        SCOPED_TRACE(c.what);
        OVWindow window;
        int asked = 0;
        if (c.hook)
            window.windowShouldClose = [&asked, answer = *c.hook] {
                ++asked;
                return answer;
            };
        auto* field = new QLineEdit(&window);
        window.show();
        field->setFocus();
        // Escape from a child that does not take it travels up to the window.
        QTest::keyClick(field, Qt::Key_Escape);
        EXPECT_EQ(window.isVisible(), c.stillShown);
        // The hook is asked exactly once for one key press.
        EXPECT_EQ(asked, c.hook ? 1 : 0);
    }
}

// A panel window with a line edit, shown and active, and a panel focus holder added later.
struct PanelFixture {
    // Declared first so that it outlives the window and the widgets in it. The window in turn
    // precedes the fields, which are created as its children and deleted with it.
    ManualScheduler scheduler;
    QWidget window;
    QLineEdit* field = new QLineEdit(&window);
    QLineEdit* other = new QLineEdit(&window);
    int closes = 0;

    PanelFixture() {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(field);
        layout->addWidget(other);
        window.show();
        window.activateWindow();
        // hasFocus() is true only in the active window, so the tests cannot begin before
        // activation has come through.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    OVPanelFocus* addPanel() {
        auto* panel = new OVPanelFocus(&window, scheduler);
        panel->onClose = [this] { ++closes; };
        panel->show();
        return panel;
    }
};

TEST(OVPanelFocusKeyboard, TakesTheKeyboardAtOnceAndAgainUnlessAFieldHasIt) {
    PanelFixture f;
    OVPanelFocus* panel = f.addPanel();
    EXPECT_FALSE(panel->hasFocus());
    // Showing the panel only queues its first request; advancing by nothing runs what is due at
    // once.
    f.scheduler.advance(0);
    EXPECT_TRUE(panel->hasFocus());
    // A field focused before the settling request keeps the keyboard.
    f.field->setFocus();
    // The later request gives way because a field holds the keyboard by now.
    f.scheduler.advance(300);
    EXPECT_TRUE(f.field->hasFocus());

    // Without a field taking it in between, the settled request finds the keyboard free and takes it.
    PanelFixture g;
    g.field->clearFocus();
    OVPanelFocus* second = g.addPanel();
    g.scheduler.advance(0);
    // Drops the focus between the two requests, so only the second can explain the panel having it
    // at the end.
    second->clearFocus();
    g.scheduler.advance(300);
    EXPECT_TRUE(second->hasFocus());
}

TEST(OVPanelFocusKeyboard, APanelGoneBeforeItsRequestsTakesNothingAfterwards) {
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "deleted" : "hidden");
        PanelFixture f;
        f.other->setFocus();
        OVPanelFocus* panel = f.addPanel();
        if (deleted)
            delete panel;
        else
            panel->hide();
        // Hiding and deleting both withdraw the queued requests at once; running the clock on then
        // shows that none fires late.
        EXPECT_EQ(f.scheduler.pendingCount(), 0u);
        f.scheduler.advance(1000);
        EXPECT_TRUE(f.other->hasFocus());
    }
}

TEST(OVPanelFocusKeyboard, LeavingGivesTheKeyboardBackToTheFieldItCameFrom) {
    PanelFixture f;
    f.field->setFocus();
    OVPanelFocus* panel = f.addPanel();
    // The panel remembers the focused field as it is shown, before its own request takes the
    // keyboard away.
    EXPECT_EQ(panel->previous(), f.field);
    f.scheduler.advance(300);
    EXPECT_TRUE(panel->hasFocus());
    panel->hide();
    EXPECT_TRUE(f.field->hasFocus());

    // When that field has gone, no view of the panel keeps the keyboard.
    PanelFixture g;
    g.field->setFocus();
    OVPanelFocus* second = g.addPanel();
    g.scheduler.advance(300);
    // Deleting a child also removes it from its parent, so the window will not delete it again.
    // The panel is left with no field to return to.
    delete g.field;
    second->hide();
    EXPECT_FALSE(second->hasFocus());
    // Stronger than the check above: the window must have no focus widget at all.
    EXPECT_EQ(g.window.focusWidget(), nullptr);
}

TEST(OVPanelFocusKeys, EscapeWithoutModifiersCloses) {
    struct Case {
        const char* what;
        Qt::KeyboardModifiers modifiers;
        bool closes;
    };
    // The keypad flag tells where a key sits and is not a held modifier, so it counts as plain.
    for (const auto& c : {Case{"plain", Qt::NoModifier, true}, Case{"keypad", Qt::KeypadModifier, true},
                          Case{"ctrl", Qt::ControlModifier, false}, Case{"shift", Qt::ShiftModifier, false},
                          Case{"alt", Qt::AltModifier, false}, Case{"meta", Qt::MetaModifier, false}}) {
        SCOPED_TRACE(c.what);
        PanelFixture f;
        OVPanelFocus* panel = f.addPanel();
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, c.modifiers);
        // A new key event starts out accepted, so it is cleared first; it then ends up accepted
        // only if the panel takes it.
        key.ignore();
        QApplication::sendEvent(panel, &key);
        EXPECT_EQ(f.closes, c.closes ? 1 : 0);
        EXPECT_EQ(key.isAccepted(), c.closes);
    }
    // Without an action the key is still taken.
    PanelFixture f;
    OVPanelFocus* panel = f.addPanel();
    panel->onClose = nullptr;
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(panel, &key);
    EXPECT_TRUE(key.isAccepted());
}

} // namespace
} // namespace velm
