#include "engine/text/SelectionService.h"

#include "engine/emulation/Terminal.h"

namespace pallux {

SelectionService::SelectionService(std::shared_ptr<Terminal> terminal, bool exclusiveEnd)
    : terminal_(std::move(terminal)), exclusiveEnd_(exclusiveEnd) {
    terminal_->registerSelection(*this);
}

SelectionService::~SelectionService() { terminal_->unregisterSelection(*this); }

void SelectionService::setActive(bool value) {
    if (value != active_) {
        active_ = value;
        terminal_->selectionActiveDidChange(value);
        if (auto d = terminal_->delegate()) d->selectionChanged(*terminal_);
    }
    if (!active_) pivot_.reset();
}

void SelectionService::setActiveAndNotify() {
    if (!active_) {
        active_ = true;
        terminal_->selectionActiveDidChange(true);
    }
    if (auto d = terminal_->delegate()) d->selectionChanged(*terminal_);
}

void SelectionService::setStart(Position p) {
    start_ = p;
    hasSelectionRange_ = start_ != end_;
}

void SelectionService::setEnd(Position p) {
    end_ = p;
    hasSelectionRange_ = start_ != end_;
}

void SelectionService::resetMode() {
    selectionMode_ = SelectionMode::character;
    selectingRows_ = false;
    wordSelectionAnchor_.reset();
    rowSelectionAnchor_.reset();
    isBlock_ = false;
}

} // namespace pallux
