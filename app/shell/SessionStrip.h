#pragma once

#include <QRect>
#include <QWidget>

#include <memory>
#include <vector>

#include "app/model/VelmModel.h"
#include "app/shell/ModelWatch.h"

class QMenu;
class QScrollArea;
class QToolButton;

namespace velm {

// Fits tab widths into a row: each tab between the minimum and the maximum, and when they do not all
// fit, the widest cut to one common width that fills the room; whole points only. When even the
// minimum widths overflow, the row is wider than the room.
struct TabRowLayout {
    double available = 0;
    double spacing = 4;
    double minimum = 66;
    double maximum = 240;

    static std::vector<double> widths(const std::vector<double>& ideal, double available, double spacing,
                                      double minimum, double maximum);
    std::vector<double> widths(const std::vector<double>& ideal) const {
        return widths(ideal, available, spacing, minimum, maximum);
    }
    // The row's size for children of these ideal sizes.
    QSizeF sizeThatFits(const std::vector<QSizeF>& ideal) const;
    // Where each child goes in `bounds`: left to right from its left edge, centred vertically, its
    // fitted width and the bounds' height.
    std::vector<QRectF> placeSubviews(const QRectF& bounds, const std::vector<QSizeF>& ideal) const;
};

class SessionStrip;

// One tab of the strip: the profile's icon, the name cut at its end, and the close button, on a
// rounded background that marks the selected tab.
class SessionTabView final : public QWidget {
public:
    SessionTabView(SessionStrip& strip, std::shared_ptr<SessionTab> tab, bool selected, QWidget* parent);

    const std::shared_ptr<SessionTab>& tab() const { return tab_; }
    bool selected() const { return selected_; }
    QToolButton& closeButton() { return *close_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QRect textRect() const;

    SessionStrip& strip_;
    std::shared_ptr<SessionTab> tab_;
    bool selected_;
    QToolButton* close_;
};

// The row of the current workspace's tabs above the panes while tabs are on top: 36 points high on
// the bar background with a divider along its bottom; the tabs scroll sideways when they overflow.
class SessionStrip final : public QWidget {
public:
    static constexpr int kHeight = 36;

    SessionStrip(std::shared_ptr<VelmModel> model, QWidget* parent = nullptr);

    // Shows the model's state now (the strip does it by itself a turn after each change).
    void refresh();
    const std::vector<SessionTabView*>& tabViews() const { return tabs_; }
    QWidget& row() { return *row_; }
    QScrollArea& scroller() { return *scroller_; }
    // The context menu of a tab; the caller owns it.
    std::unique_ptr<QMenu> contextMenu(const std::shared_ptr<SessionTab>& tab);

    // What a tab's clicks do.
    void select(const std::shared_ptr<SessionTab>& tab);
    void rename(const std::shared_ptr<SessionTab>& tab);
    void close(const std::shared_ptr<SessionTab>& tab);
    bool dark() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void arrange();

    std::shared_ptr<VelmModel> model_;
    QScrollArea* scroller_;
    QWidget* row_;
    std::vector<SessionTabView*> tabs_;
    ModelWatch watch_;
};

} // namespace velm
