#include "app/shell/CloseAlert.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QPushButton>
#include <QTranslator>

#include "app/model/ModelTestSupport.h"

namespace velm {
namespace {

using test_support::fake;
using test_support::ModelFixture;

// The English plural forms as a translation gives them: the singular for one session.
class SingularTranslator final : public QTranslator {
public:
    QString translate(const char* context, const char* source, const char*, int n) const override {
        if (QByteArray(context) == "CloseAlert" &&
            QByteArray(source) == "This ends %n running terminal sessions." && n == 1)
            return QStringLiteral("This ends the running terminal session.");
        return {};
    }
};

TEST(CloseAlert, TitleCountAndButtons) {
    QWidget window;
    std::unique_ptr<QMessageBox> alert(makeCloseAlert(&window, "Close pane?", 2));
    EXPECT_EQ(alert->text(), "Close pane?");
    EXPECT_EQ(alert->informativeText(), "This ends 2 running terminal sessions.");
    ASSERT_EQ(alert->buttons().size(), 2);
    QAbstractButton* close = alert->defaultButton();
    QAbstractButton* cancel = alert->escapeButton();
    ASSERT_TRUE(close && cancel);
    EXPECT_EQ(close->text(), "Close");
    EXPECT_EQ(alert->buttonRole(close), QMessageBox::AcceptRole);
    EXPECT_EQ(cancel->text(), "Cancel");
    EXPECT_EQ(alert->buttonRole(cancel), QMessageBox::RejectRole);
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);

    // The count is the plural form's number, so a translation words the singular.
    SingularTranslator singular;
    QCoreApplication::installTranslator(&singular);
    std::unique_ptr<QMessageBox> one(makeCloseAlert(&window, "Close pane?", 1));
    QCoreApplication::removeTranslator(&singular);
    EXPECT_EQ(one->informativeText(), "This ends the running terminal session.");
}

// The model's close requests through the window's question: what it asks, and what each answer does.
struct AskingModel {
    QWidget window;
    QPointer<QMessageBox> alert;
    std::vector<std::pair<std::string, int64_t>> asked;
    ModelFixture f{std::make_shared<test_support::FakeTerminals>(), [this](VelmModelServices& s) {
                       s.confirmClose = [this](const std::string& title, int64_t count,
                                               std::function<void()> close) {
                           asked.emplace_back(title, count);
                           confirmCloseOn(&window, title, count, std::move(close));
                           alert = window.findChild<QMessageBox*>();
                       };
                   }};
    VelmModel& m = *f.model;

    std::shared_ptr<Pane> bash(Placement placement = Placement::tab, std::shared_ptr<Pane> anchor = nullptr) {
        return m.launch(ProfileID::bash, {}, placement, std::move(anchor));
    }
    void answer(bool close) {
        ASSERT_TRUE(alert);
        EXPECT_TRUE(alert->isVisible());
        (close ? alert->defaultButton() : alert->escapeButton())->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(alert);
    }
};

TEST(CloseAlert, AsksForRunningSessionsAndCancelKeepsThem) {
    AskingModel t;
    t.window.show();
    const auto a = t.bash();
    const auto b = t.bash(Placement::right, a);
    const auto c = t.bash(Placement::down, b);
    t.f.drain();
    fake(*c).exit(0);
    const auto tab = a->tab();

    // Two of the tab's three panes run.
    t.m.requestClose(tab);
    ASSERT_EQ(t.asked.size(), 1u);
    EXPECT_EQ(t.asked[0], std::make_pair("Close " + tab->name() + "?", int64_t(2)));
    EXPECT_EQ(t.alert->text(), QString::fromStdString("Close " + tab->name() + "?"));
    t.answer(false);
    EXPECT_EQ(tab->root().panes().size(), 3u);
    EXPECT_EQ(fake(*a).terminations, 0);
    EXPECT_EQ(a->state(), PaneState::running());

    // An exited pane closes without a question; a running one asks with the singular count.
    t.m.requestClose(c);
    EXPECT_EQ(t.asked.size(), 1u);
    EXPECT_EQ(tab->root().panes().size(), 2u);
    t.m.requestClose(b);
    ASSERT_EQ(t.asked.size(), 2u);
    EXPECT_EQ(t.asked[1], std::make_pair(std::string("Close pane?"), int64_t(1)));
    t.answer(true);
    EXPECT_EQ(tab->root().panes().size(), 1u);
    EXPECT_EQ(fake(*b).terminations, 1);

    // A workspace counts the running panes of all its tabs in one question; a waiting pane is not
    // counted.
    const auto d = t.bash();
    t.f.drain();
    t.m.launch(ProfileID::claudeResume, {}, Placement::tab, nullptr);
    const auto workspace = t.m.current();
    t.m.requestClose(workspace);
    ASSERT_EQ(t.asked.size(), 3u);
    EXPECT_EQ(t.asked[2], std::make_pair("Close " + workspace->name() + "?", int64_t(2)));
    t.answer(true);
    EXPECT_TRUE(t.m.workspaces().empty());
    EXPECT_EQ(fake(*d).terminations, 1);

    // Without the window on screen nobody is asked: a running pane closes at once.
    const auto e = t.bash();
    const auto g = t.bash(Placement::right, e);
    t.f.drain();
    t.window.hide();
    t.m.requestClose(g);
    EXPECT_EQ(t.window.findChild<QMessageBox*>(), nullptr);
    EXPECT_EQ(e->tab()->root().panes().size(), 1u);
    EXPECT_EQ(fake(*g).terminations, 1);
}

} // namespace
} // namespace velm
