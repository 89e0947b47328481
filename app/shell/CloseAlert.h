#pragma once

#include <QMessageBox>

#include <cstdint>
#include <functional>

namespace velm {

// The question before a close that ends `count` running terminal sessions: the title as the message,
// the count as the informative text, "Close" then "Cancel". Not yet shown.
QMessageBox* makeCloseAlert(QWidget* window, const QString& title, int64_t count);
// Shows that question as a sheet on `window` and returns at once; `close` runs when the user picks
// "Close", and nothing happens on "Cancel".
QMessageBox* askClose(QWidget* window, const QString& title, int64_t count, std::function<void()> close);

} // namespace velm
