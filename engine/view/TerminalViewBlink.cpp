// The view's edge of blinking text: what the blink borrows of the view, and the application's
// activity, which the blink follows.

#include <QGuiApplication>

#include "engine/view/TerminalView.h"

namespace pallux {

class TerminalViewTextBlinkHost final : public TerminalViewTextBlink::Host {
public:
    explicit TerminalViewTextBlinkHost(TerminalView& view) : view_(view) {}

    Terminal* terminal() override { return view_.terminal_.get(); }
    bool showsFrames() override {
        return view_.isVisible() && view_.uiShutdownState_ == TerminalView::UIShutdownState::active;
    }
    std::vector<int64_t> lastFrameBlinkRows() override {
        return view_.renderOwner_->mailbox().state().withLock(
            [](TerminalRenderMailbox::State& state) { return state.blinkRows; });
    }
    void requestRedraw() override { view_.requestRedraw(); }

private:
    TerminalView& view_;
};

void TerminalView::setupTextBlink() {
    textBlinkHost_ = std::make_unique<TerminalViewTextBlinkHost>(*this);
    textBlink_ = std::make_unique<TerminalViewTextBlink>(*textBlinkHost_);
}

void TerminalView::setupTextBlinking() {
    if (!textBlinkObservers_.empty()) return;
    QPointer<TerminalView> self(this);
    textBlinkObservers_.push_back(QObject::connect(
        qApp, &QGuiApplication::applicationStateChanged, this, [self](Qt::ApplicationState state) {
            if (self) self->applicationActivityChanged(state == Qt::ApplicationActive);
        }));
    textBlink_->applicationActivityChanged(QGuiApplication::applicationState() == Qt::ApplicationActive);
}

void TerminalView::stopTextBlinking() {
    textBlink_->stop();
    for (const auto& connection : textBlinkObservers_)
        QObject::disconnect(connection);
    textBlinkObservers_.clear();
}

} // namespace pallux
