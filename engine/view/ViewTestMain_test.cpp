#include <gtest/gtest.h>

#include <QApplication>

#include "tests/support/FontconfigLeakSuppression.h"

// The view's tests run widgets: a widget application on the offscreen platform, unless the caller
// chose one (the real-window tests run under Xvfb).
int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
