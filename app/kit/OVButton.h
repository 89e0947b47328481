#pragma once

#include "app/kit/OVHoverButton.h"

namespace velm {

// The kit's push button: the filled accent look (primary) or the plain look, which a destructive
// button draws in the danger colour. One line of 14 pixel medium text, padded 12 across and 4 down,
// at least 30 high, never stretched.
class OVButton final : public OVHoverButton {
public:
    enum class Role { normal, destructive };

    OVButton(const QString& title, bool primary = false, Role role = Role::normal, QWidget* parent = nullptr);

    bool primary() const { return primary_; }
    Role role() const { return role_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The fill, text and outline the button draws in its current state.
    QColor fillColor() const;
    QColor textColor() const;
    QColor outlineColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool primary_;
    Role role_;
};

} // namespace velm
