#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

namespace pallux {

// Shows the text an input method is composing, at the caret, in the colours of the cell under it.
// The first line starts at `firstLineIndent` (the caret's column) and further lines at the left
// edge; each line is `lineHeight` high, and the background fills whole lines, not just the glyphs.
class DictationOverlayTextView : public QWidget {
public:
    explicit DictationOverlayTextView(QWidget* parent);

    QColor overlayBackgroundColor() const { return overlayBackgroundColor_; }
    void setOverlayBackgroundColor(const QColor& color);

    // Lays out `text` for a width, and sizes the widget to its lines.
    void setMarkedText(const QString& text, const QFont& font, const QColor& foreground, double lineHeight,
                       double firstLineIndent, double width);
    const QString& text() const { return text_; }
    const QFont& textFont() const { return font_; }
    const QColor& foregroundColor() const { return foreground_; }
    int lineCount() const { return lineCount_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void drawPerFragmentBackground(QPainter& painter, const QRect& dirty);

    QColor overlayBackgroundColor_ = Qt::transparent;
    QString text_;
    QFont font_;
    QColor foreground_;
    double lineHeight_ = 0;
    double firstLineIndent_ = 0;
    int lineCount_ = 0;
};

} // namespace pallux
