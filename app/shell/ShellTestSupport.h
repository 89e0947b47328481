#pragma once

// What the shell's widget tests share: a model in testing mode whose close questions are recorded,
// and reading menus by their titles.

#include <QAction>
#include <QMenu>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/model/ModelTestSupport.h"

namespace velm::testing {

struct ShellFixture {
    struct Question {
        std::string title;
        int64_t count;
        std::function<void()> close;
    };
    std::vector<Question> asked;
    ModelFixture f;
    VelmModel& m;

    explicit ShellFixture(std::shared_ptr<PaneTerminalFactory> terminals = std::make_shared<FakeTerminals>())
        : f(std::move(terminals),
            [this](VelmModelServices& services) {
                services.confirmClose = [this](const std::string& title, int64_t count,
                                               std::function<void()> close) {
                    asked.push_back({title, count, std::move(close)});
                };
            }),
          m(*f.model) {}
};

// The titles of a menu's items in order, "-" for a separator.
inline std::vector<QString> titles(const QMenu& menu) {
    std::vector<QString> list;
    for (const QAction* action : menu.actions())
        list.push_back(action->isSeparator() ? QStringLiteral("-") : action->text());
    return list;
}

// The item of `menu` with that title; fails the test when there is none.
inline QAction* item(const QMenu& menu, const QString& title) {
    for (QAction* action : menu.actions())
        if (action->text() == title) return action;
    ADD_FAILURE() << "no item " << title.toStdString();
    static QAction none;
    return &none;
}

} // namespace velm::testing
