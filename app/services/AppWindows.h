#pragma once

#include <functional>

#include <QPoint>
#include <QWidget>

namespace velm::AppWindows {

// A window that moves by dragging it anywhere its content leaves the mouse to it.
class MovableByBackground : public QWidget {
public:
    explicit MovableByBackground(Qt::WindowFlags flags = Qt::Window) : QWidget(nullptr, flags) {}

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QPoint grab_;
};

// Shows the window kept in `window`, made by `make` on first use and centred then only; it comes to
// the front with the keyboard every time. Closing it only hides it.
QWidget* showKept(QWidget*& window, const std::function<QWidget*()>& make);

} // namespace velm::AppWindows
