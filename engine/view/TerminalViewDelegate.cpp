#include "engine/view/TerminalViewDelegate.h"

#include <QApplication>

namespace pallux {

void TerminalViewDelegate::bell(TerminalView&) {
    QApplication::beep();
}

} // namespace pallux
