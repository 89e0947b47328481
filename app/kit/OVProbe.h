#pragma once

#include <map>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QUuid>

class QWidget;

namespace velm {

// A recorder of where the kit's marked parts lie and which texts they carry, so a host reads the
// kit's geometry from it instead of from the drawn window. It sits on a shell or a window (see
// `install`); marked widgets below that host record into it, in the host's coordinates.
class OVProbe final : public QObject {
public:
    using Frames = std::map<QString, std::map<QUuid, QRect>>;
    using Texts = std::map<QString, std::map<QUuid, QString>>;

    const Frames& frames() const { return frames_; }
    const Texts& recordedTexts() const { return recordedTexts_; }

    void record(const QString& name, const QUuid& id, const QRect& frame);
    void recordText(const QString& name, const QUuid& id, const QString& text);

    // The frames recorded under `name`, sorted top to bottom, then left to right.
    std::vector<QRect> framesNamed(const QString& name) const;

    // Puts the recorder on `host`: the widgets marked below it record into it, relative to it.
    static void install(QWidget& host, OVProbe* probe);
    // The nearest host up the widget tree from `widget` (itself included) that has a recorder.
    static QWidget* hostOf(const QWidget* widget);
    static OVProbe* of(const QWidget* host);

private:
    Frames frames_;
    Texts recordedTexts_;
};

// Marks `widget`'s frame under `name`. The mark looks for a recorder when the widget first shows;
// without one it removes itself. With one it records the frame then and whenever it changes,
// ancestors moving or resizing included.
void ovProbe(QWidget* widget, const QString& name);

// Marks a text under `name`: recorded when the widget first shows and at every later `set` while
// the text is present. A text that becomes absent leaves the recorded one in place.
class OVProbeText final : public QObject {
public:
    OVProbeText(QWidget* widget, QString name, std::optional<QString> text);
    void set(std::optional<QString> text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void record();
    QPointer<QWidget> widget_;
    QString name_;
    std::optional<QString> text_;
    QUuid id_ = QUuid::createUuid();
    bool shown_ = false;
};

} // namespace velm
