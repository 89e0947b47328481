#pragma once

#include <functional>

class QWidget;

namespace velm::AppWindows {

// Shows the window kept in `window`, made by `make` on first use and centred then only; it comes to
// the front with the keyboard every time. Closing it only hides it.
QWidget* showKept(QWidget*& window, const std::function<QWidget*()>& make);

} // namespace velm::AppWindows
