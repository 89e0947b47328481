#pragma once

#include <optional>

#include <QWidget>

namespace velm {

class OVSwitch;
class OVText;

// A row of a box: a label (and an optional sub text under it) on the left and a control at the
// right end. The control keeps its size; the label column takes the rest and wraps. At least 30
// high, padded 8 above and below.
class OVRow : public QWidget {
public:
    OVRow(const QString& label, const std::optional<QString>& sub, QWidget* control, QWidget* parent = nullptr);

    // The label column's least width: the label's width at 15 pixels rounded up, plus 1, at most 160.
    static int labelMinWidth(const QString& label);

    OVText* labelText() const { return label_; }
    OVText* subText() const { return sub_; }
    QWidget* control() const { return control_; }

private:
    OVText* label_;
    OVText* sub_ = nullptr;
    QWidget* control_;
};

// A row with a switch as its control; the switch is named by the row's label.
class OVToggleRow final : public OVRow {
public:
    OVToggleRow(const QString& label, const std::optional<QString>& sub, QWidget* parent = nullptr);
    OVSwitch* toggle() const;
};

// A row of free content in the row font, at least 30 high, padded 8 above and below.
class OVFreeRow final : public QWidget {
public:
    explicit OVFreeRow(QWidget* content, QWidget* parent = nullptr);
};

} // namespace velm
