#pragma once

#include <QApplication>
#include <QFontDatabase>
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/DejaVuFonts.h"

namespace platform::test_support {

// The main of a widget test binary: a Qt application whose font is DejaVu Sans, so that widths are
// measured in one known font, whatever the machine has.
inline int runWidgetTests(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    const int id = QFontDatabase::addApplicationFont(sans);
    if (id < 0) {
        fprintf(stderr, "DejaVu Sans (fonts-dejavu-core) is missing\n");
        return 1;
    }
    QApplication::setFont(QFont(QFontDatabase::applicationFontFamilies(id).value(0)));
    return RUN_ALL_TESTS();
}

} // namespace platform::test_support
