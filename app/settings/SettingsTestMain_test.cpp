#include <QApplication>
#include <QLocale>
#include <gtest/gtest.h>

#include "tests/support/FontconfigLeakSuppression.h"

// The settings' tests make widgets and read the relative dates in English.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    return RUN_ALL_TESTS();
}
