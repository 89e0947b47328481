#pragma once

#include <functional>

#include <QWidget>

namespace velm {

// A secondary window that closes on an Escape none of its children takes, unless its hook says no.
// Closing hides it.
class OVWindow : public QWidget {
public:
    explicit OVWindow(QWidget* parent = nullptr);

    // Asked before Escape closes the window; false keeps it open. Without one, Escape closes.
    std::function<bool()> windowShouldClose;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace velm
