#pragma once

#include <functional>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "app/kit/OVScheduler.h"

namespace velm {

// An invisible holder of the keyboard for a panel. Shown, it remembers who had the keyboard and
// takes it once the current event is done and again after 300 ms unless a field has taken it by
// then; Escape without modifiers runs `onClose`. Hidden or gone, it gives the keyboard back to the
// widget it took it from, when that is still in the same window.
class OVPanelFocus final : public QWidget {
public:
    explicit OVPanelFocus(QWidget* parent, OVScheduler& scheduler = OVScheduler::main());
    ~OVPanelFocus() override;

    std::function<void()> onClose;

    void takeKeyboard();
    // Takes the keyboard only when nothing in the window has it.
    void takeKeyboardIfFree();
    QWidget* previous() const { return previous_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void leave();
    OVScheduler& scheduler_;
    QPointer<QWidget> previous_;
    std::optional<OVScheduler::Handle> now_;
    std::optional<OVScheduler::Handle> settled_;
    QPointer<QWidget> window_;
};

} // namespace velm
