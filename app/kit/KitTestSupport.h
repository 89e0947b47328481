#pragma once

#include <map>
#include <memory>

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QPalette>
#include <QWidget>

#include "app/kit/OVFooter.h"
#include "app/kit/OVProbe.h"
#include "app/kit/OVScheduler.h"

namespace velm::kittest {

// A top-level host with a recorder on it, shown at a size.
struct ProbedHost {
    OVProbe probe;
    std::unique_ptr<QWidget> host;

    explicit ProbedHost(std::unique_ptr<QWidget> widget, QSize size = {900, 600}) : host(std::move(widget)) {
        OVProbe::install(*host, &probe);
        host->resize(size);
        host->show();
        QCoreApplication::processEvents();
    }
    ~ProbedHost() { host.reset(); }

    std::vector<QRect> frames(const QString& name) const { return probe.framesNamed(name); }
    QRect only(const QString& name) const {
        const auto all = frames(name);
        return all.size() == 1 ? all.front() : QRect();
    }
};

// The application palette with a light or dark window colour, put back when it goes.
class LookScope {
public:
    explicit LookScope(bool dark) : saved_(QApplication::palette()) {
        QPalette p = saved_;
        p.setColor(QPalette::Window, dark ? QColor(0x1C, 0x1C, 0x1E) : QColor(0xF5, 0xF5, 0xF7));
        QApplication::setPalette(p);
        // The widgets hear of a new application palette through posted events.
        QCoreApplication::processEvents();
    }
    ~LookScope() {
        QApplication::setPalette(saved_);
        QCoreApplication::processEvents();
    }

private:
    QPalette saved_;
};

// The descendants of `root` of the kit type T. The kit's widgets declare no meta-object of their
// own, so Qt's findChildren would match every widget of their Qt base class.
template <typename T>
std::vector<T*> kitChildren(const QObject* root) {
    std::vector<T*> found;
    for (QObject* child : root->findChildren<QObject*>())
        if (auto* t = dynamic_cast<T*>(child)) found.push_back(t);
    return found;
}

inline QImage grabbed(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

inline void pointerEnters(QWidget& widget) {
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), widget.mapToGlobal(QPointF(1, 1)));
    QApplication::sendEvent(&widget, &enter);
}

inline void pointerLeaves(QWidget& widget) {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&widget, &leave);
}

inline OVFooter footer(QString linkTitle = QStringLiteral("Coffee"), QString appName = QStringLiteral("Velm"),
                       QString version = QStringLiteral("1.0")) {
    OVFooter f;
    f.linkTitle = std::move(linkTitle);
    f.linkURL = QUrl(QStringLiteral("https://example.org/coffee"));
    f.appName = std::move(appName);
    f.version = std::move(version);
    f.appIcon = [](bool dark) {
        QPixmap p(16, 16);
        p.fill(dark ? Qt::white : Qt::black);
        return p;
    };
    return f;
}

// A scheduler whose time moves only when the test says so.
class ManualScheduler final : public OVScheduler {
public:
    Handle after(int milliseconds, std::function<void()> work) override {
        const Handle handle = ++last_;
        pending_.emplace(handle, Entry{now_ + milliseconds, std::move(work)});
        return handle;
    }
    void cancel(Handle handle) override { pending_.erase(handle); }

    // Runs, in time order, the work that falls due within `milliseconds` from now.
    void advance(int milliseconds) {
        const int until = now_ + milliseconds;
        for (;;) {
            auto next = pending_.end();
            for (auto it = pending_.begin(); it != pending_.end(); ++it)
                if (it->second.due <= until && (next == pending_.end() || it->second.due < next->second.due))
                    next = it;
            if (next == pending_.end()) break;
            now_ = next->second.due;
            auto work = std::move(next->second.work);
            pending_.erase(next);
            work();
        }
        now_ = until;
    }
    size_t pendingCount() const { return pending_.size(); }

private:
    struct Entry {
        int due;
        std::function<void()> work;
    };
    Handle last_ = 0;
    int now_ = 0;
    std::map<Handle, Entry> pending_;
};

} // namespace velm::kittest
