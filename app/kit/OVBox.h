#pragma once

#include <QWidget>

class QVBoxLayout;

namespace velm {

// A rounded box of rows on the surface colour, with a one-pixel line between each two rows, padded
// 12 across; rows bring their own vertical padding.
class OVBox final : public QWidget {
public:
    explicit OVBox(QWidget* parent = nullptr);

    void addRow(QWidget* row);
    int rowCount() const { return rows_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QVBoxLayout* layout_;
    int rows_ = 0;
};

} // namespace velm
