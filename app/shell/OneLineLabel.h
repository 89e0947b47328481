#pragma once

#include <QLabel>

namespace velm {

// Plain text on one line that a narrow row may shorten: it asks for its whole text's width but
// takes less, down to an ellipsis, and then shows the text cut with "…". `text()` stays whole.
class OneLineLabel final : public QLabel {
public:
    explicit OneLineLabel(const QString& text = {}, QWidget* parent = nullptr,
                          Qt::TextElideMode mode = Qt::ElideRight);

    // The text as it is drawn at the label's width.
    QString shownText() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode mode_;
};

} // namespace velm
