#pragma once

#include <QObject>

#include <functional>
#include <memory>

#include "app/model/Pane.h"

class QWidget;

namespace velm {

// The application's watch over mouse presses: a press anywhere in a pane's view (its terminal,
// header or margins) tells `clicked` the pane it landed in before the press reaches its view,
// unchanged. The keyboard moved into a pane with Tab tells it that pane too, so the pane with the
// keyboard is always the one the model holds active.
class PaneClickMonitor final : public QObject {
public:
    explicit PaneClickMonitor(std::function<void(const std::shared_ptr<Pane>&)> clicked);
    ~PaneClickMonitor() override;

    // The pane of the nearest pane view that holds `widget` and whose pane is still there; none
    // outside every pane.
    static std::shared_ptr<Pane> paneHolding(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(const std::shared_ptr<Pane>&)> clicked_;
};

// The model's click watch in the application (VelmModelServices::monitorClicks).
std::shared_ptr<void> monitorPaneClicks(std::function<void(const std::shared_ptr<Pane>&)> clicked);

} // namespace velm
