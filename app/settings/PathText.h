#pragma once

#include <QString>
#include <QWidget>

namespace velm {

// A folder path on one line: cut in the middle when it does not fit, at most 220 wide, aligned to
// the trailing edge, in the kit's secondary colour, with the whole path as its tooltip.
class PathText final : public QWidget {
public:
    explicit PathText(const QString& path = {}, QWidget* parent = nullptr);

    void setPath(const QString& path);
    const QString& path() const { return path_; }
    // The text drawn at the current width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // `path` with the home folder at its start written "~".
    static QString abbreviatingHome(const QString& path);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString path_;
};

} // namespace velm
