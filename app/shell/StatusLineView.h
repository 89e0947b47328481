#pragma once

#include <QColor>
#include <QLabel>
#include <QWidget>

#include <memory>
#include <optional>

#include "app/model/Pane.h"
#include "app/model/VelmModel.h"
#include "app/shell/ModelWatch.h"

namespace velm {

// The bar along the bottom of the window: a dot and a word for the active pane's state, then the
// number of tabs in the current workspace and of panes in its selected tab. It follows the model by
// itself, a turn of the event loop after each change.
class StatusLineView final : public QWidget {
public:
    static constexpr int kHeight = 22;

    StatusLineView(std::shared_ptr<VelmModel> model, QWidget* parent);

    // The state word of the active pane's state; "Idle" without an active pane.
    static QString stateText(const std::optional<PaneState>& state);
    // The dot's colour: the label colour while the pane runs (and when its launch failed), the
    // secondary label colour while it starts or waits, the tertiary one when it ended or is missing.
    static QColor dotColor(const std::optional<PaneState>& state, bool dark);

    QString stateWord() const { return state_->text(); }
    QString countsText() const { return counts_->text(); }
    QColor shownDotColor() const { return dot_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    QWidget* dotView_;
    QLabel* state_;
    QLabel* counts_;
    QColor dot_;
    std::shared_ptr<VelmModel> model_;
    ModelWatch watch_;
};

} // namespace velm
