#pragma once

#include <optional>

#include <QString>
#include <QWidget>

namespace velm {

class OVProbeText;

// A section's call for the user's attention: a tooltip for its dot and the text its rows give
// assistive technology (the tooltip serves when it has none).
struct OVAttention {
    std::optional<QString> help;
    std::optional<QString> accessibilityText;

    // The row's accessibility value: the accessibility text, else the help, else none.
    std::optional<QString> accessibilityValue() const { return accessibilityText ? accessibilityText : help; }
    bool operator==(const OVAttention&) const = default;
};

// The 7 pixel dot in the attention colour; hidden from accessibility, since its row carries the text.
class OVAttentionDot final : public QWidget {
public:
    explicit OVAttentionDot(const OVAttention& attention, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {7, 7}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace velm
