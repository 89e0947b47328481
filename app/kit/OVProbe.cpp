/*
 * Collects frames and texts from marked widgets by listening to their events. A mark finds its
 * recorder by walking up the parents to a widget that carries one as a dynamic property, then
 * writes into the recorder's maps under its name and its own id. Entries are replaced but not
 * removed, so the last value stays after a widget hides or is destroyed.
 */
#include "app/kit/OVProbe.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>

namespace velm {

namespace {

constexpr const char* kProperty = "ovProbe";

// Watches a marked widget and its ancestors up to the host, and records the widget's frame in the
// host's coordinates whenever it differs from the last one recorded.
class FrameMark final : public QObject {
public:
    // The mark is a child of the widget and is destroyed with it, which is why `widget_` can be a
    // plain pointer.
    FrameMark(QWidget* widget, QString name) : QObject(widget), widget_(widget), name_(std::move(name)) {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Show:
            if (watched == widget_ && !host_) attach();
            recordIfChanged();
            break;
        case QEvent::Move:
        case QEvent::Resize:
            recordIfChanged();
            break;
        // A new parent somewhere in the chain makes the watched ancestors stale, so the chain is
        // built again. Before the first show there is no host and nothing to rebuild. The frame
        // itself waits for the next show, move or resize.
        case QEvent::ParentChange:
            if (host_) attach();
            break;
        default:
            break;
        }
        // The filter only listens: returning false lets the event go on to the widget.
        return false;
    }

private:
    void attach() {
        for (QObject* watched : chain_)
            if (watched) watched->removeEventFilter(this);
        chain_.clear();
        host_ = OVProbe::hostOf(widget_);
        if (!host_) {
            // No recorder anywhere above: the mark leaves nothing behind.
            widget_->removeEventFilter(this);
            deleteLater();
            return;
        }
        // The widget's own filter dates from the constructor, so only ancestors are added here.
        // For a widget inside a panel inside the host, the chain is the panel and the host.
        for (QWidget* w = widget_->parentWidget(); w; w = w->parentWidget()) {
            w->installEventFilter(this);
            chain_.emplace_back(w);
            if (w == host_) break;
        }
    }

    void recordIfChanged() {
        if (!host_ || !widget_->isVisible()) return;
        OVProbe* probe = OVProbe::of(host_);
        if (!probe) return;
        const QRect frame(widget_->mapTo(host_.data(), QPoint(0, 0)), widget_->size());
        // Many watched events leave the frame as it was, such as the host itself moving, since the
        // frame is relative to the host.
        if (recorded_ && *recorded_ == frame) return;
        recorded_ = frame;
        probe->record(name_, id_, frame);
    }

    QWidget* widget_;
    QString name_;
    QUuid id_ = QUuid::createUuid();
    QPointer<QWidget> host_;
    std::vector<QPointer<QWidget>> chain_;
    std::optional<QRect> recorded_;
};

} // namespace

void OVProbe::record(const QString& name, const QUuid& id, const QRect& frame) {
    frames_[name][id] = frame;
}

void OVProbe::recordText(const QString& name, const QUuid& id, const QString& text) {
    recordedTexts_[name][id] = text;
}

std::vector<QRect> OVProbe::framesNamed(const QString& name) const {
    std::vector<QRect> result;
    if (const auto it = frames_.find(name); it != frames_.end())
        for (const auto& [id, frame] : it->second)
            result.push_back(frame);
    // The inner map is ordered by random ids, so the order has to come from the positions: (10,0),
    // (0,20), (0,0) becomes (0,0), (10,0), (0,20).
    std::sort(result.begin(), result.end(), [](const QRect& a, const QRect& b) {
        return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x();
    });
    return result;
}

void OVProbe::install(QWidget& host, OVProbe* probe) {
    // The property holds a bare pointer and does not own the probe, which must stay alive while
    // marks can record. A null probe makes `of` return null, so the search goes on to the parents.
    host.setProperty(kProperty, QVariant::fromValue<QObject*>(probe));
}

QWidget* OVProbe::hostOf(const QWidget* widget) {
    for (auto* w = const_cast<QWidget*>(widget); w; w = w->parentWidget())
        if (of(w)) return w;
    return nullptr;
}

OVProbe* OVProbe::of(const QWidget* host) {
    if (!host) return nullptr;
    return dynamic_cast<OVProbe*>(host->property(kProperty).value<QObject*>());
}

void ovProbe(QWidget* widget, const QString& name) {
    new FrameMark(widget, name);
}

OVProbeText::OVProbeText(QWidget* widget, QString name, std::optional<QString> text)
    : QObject(widget), widget_(widget), name_(std::move(name)), text_(std::move(text)) {
    widget->installEventFilter(this);
}

void OVProbeText::set(std::optional<QString> text) {
    text_ = std::move(text);
    // Before the first show the text is only stored; `eventFilter` records whatever is current by
    // then.
    if (shown_) record();
}

bool OVProbeText::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget_ && event->type() == QEvent::Show && !shown_) {
        shown_ = true;
        // Only the first show matters, so later shows do not record the text again.
        widget_->removeEventFilter(this);
        record();
    }
    return false;
}

void OVProbeText::record() {
    if (!text_ || !widget_) return;
    if (OVProbe* probe = OVProbe::of(OVProbe::hostOf(widget_))) probe->recordText(name_, id_, *text_);
}

} // namespace velm
