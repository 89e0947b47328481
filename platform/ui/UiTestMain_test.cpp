#include <gtest/gtest.h>

#include <QGuiApplication>

#include "tests/support/FontconfigLeakSuppression.h"

// Key events need a GUI application object, though no display: the offscreen platform, unless the
// caller chose one.
int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
