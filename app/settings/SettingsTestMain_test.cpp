#include <QApplication>
#include <QFontDatabase>
#include <gtest/gtest.h>

#include "tests/support/DejaVuFonts.h"
#include "tests/support/FontconfigLeakSuppression.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // Widths are measured in one known font, whatever the machine has.
    const int id = QFontDatabase::addApplicationFont(platform::testing::sans);
    if (id < 0) {
        fprintf(stderr, "DejaVu Sans (fonts-dejavu-core) is missing\n");
        return 1;
    }
    QApplication::setFont(QFont(QFontDatabase::applicationFontFamilies(id).value(0)));
    return RUN_ALL_TESTS();
}
