#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <memory>

#include "app/model/VelmModel.h"

namespace velm {

// What the content area shows when there is nothing to show: the application's icon, a line that
// says what is missing ("No open tabs" in a workspace without tabs, else "No open workspaces") and
// the button that makes it. It follows the model by itself.
class EmptyWindowView final : public QWidget {
public:
    static constexpr int kIconSize = 96;

    EmptyWindowView(std::shared_ptr<VelmModel> model, QWidget* parent);
    ~EmptyWindowView() override;

    // Whether the window shows it: once the model has loaded, while the current workspace has no
    // selected tab or there is none.
    static bool wanted(const VelmModel& model);

    QLabel& titleLabel() { return *title_; }
    QPushButton& button() { return *button_; }

private:
    void refresh();
    void act();

    std::shared_ptr<VelmModel> model_;
    QLabel* title_;
    QPushButton* button_;
    ObserverList<VelmModelField>::Token token_ = 0;
};

} // namespace velm
