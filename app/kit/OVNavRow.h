#pragma once

#include <optional>

#include "app/kit/OVAttention.h"
#include "app/kit/OVHoverButton.h"

namespace velm {

class OVAttentionDot;

// A section's row in the sidebar: its symbol in a 17 pixel frame, its title (semibold when
// selected) and its attention dot, 32 high on a rounded fill: the accent at 16 % when selected,
// the hover colour under the pointer otherwise.
class OVNavRow final : public OVHoverButton {
public:
    OVNavRow(const QString& title, const QString& symbol, const std::optional<OVAttention>& attention,
             QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool selected() const { return selected_; }
    // The fill drawn behind the row now; transparent for none.
    QColor fillColor() const;
    OVAttentionDot* dot() const { return dot_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 32}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeDot();
    QString symbol_;
    bool selected_ = false;
    OVAttentionDot* dot_ = nullptr;
};

// A section's row in the narrow list: its symbol, its 16 pixel title, its attention dot and a
// chevron at the end, at least 48 high.
class OVListRow final : public OVHoverButton {
public:
    OVListRow(const QString& title, const QString& symbol, const std::optional<OVAttention>& attention,
              QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 48}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString symbol_;
    OVAttentionDot* dot_ = nullptr;
};

} // namespace velm
