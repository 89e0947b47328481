#include <gtest/gtest.h>

#include <QApplication>

#include "tests/support/FontconfigLeakSuppression.h"

// Views need a widget application, though no display: the offscreen platform, unless the caller
// chose one.
int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
