#pragma once

#include <optional>

#include <QWidget>

namespace velm {

class OVBox;

// A group of a page: a header line with the title and an accessory (only when it has either; an
// empty title still makes one), a box of rows, and an optional footer in the secondary text.
class OVGroup final : public QWidget {
public:
    OVGroup(const std::optional<QString>& title, const std::optional<QString>& footer = std::nullopt,
            QWidget* accessory = nullptr, QWidget* parent = nullptr);

    OVBox* box() const { return box_; }
    void addRow(QWidget* row);

private:
    OVBox* box_;
};

} // namespace velm
