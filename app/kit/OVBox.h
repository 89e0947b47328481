#pragma once

#include <QPointer>
#include <QWidget>

#include <utility>
#include <vector>

class QVBoxLayout;

namespace velm {

// A rounded box of rows on the surface colour, with a one-pixel line between each two rows, padded
// 12 across; rows bring their own vertical padding. A hidden row takes its line with it, so the lines
// always stand between two shown rows.
class OVBox final : public QWidget {
public:
    explicit OVBox(QWidget* parent = nullptr);

    void addRow(QWidget* row);
    int rowCount() const { return rows_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showSeparators();

    QVBoxLayout* layout_;
    int rows_ = 0;
    // Each row with the line above it (none above the first); a row deleted on its own leaves a null.
    std::vector<std::pair<QPointer<QWidget>, QPointer<QWidget>>> rowsAndLines_;
};

} // namespace velm
