#pragma once

#include <QString>

#include "app/kit/OVText.h"

namespace velm {

// A path on one line in the secondary text colour, at most 220 wide, aligned to the trailing edge
// and shortened in the middle when it does not fit; the whole path is its tooltip.
class PathText final : public OVText {
public:
    explicit PathText(const QString& path = {}, QWidget* parent = nullptr);

    void setPath(const QString& path);
    const QString& path() const { return path_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // `path` with the home folder written "~".
    static QString abbreviated(const QString& path);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString path_;
};

} // namespace velm
