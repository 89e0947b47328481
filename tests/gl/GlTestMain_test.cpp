#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "tests/support/FontconfigLeakSuppression.h"

// The GPU renderer's tests need a real GL context: they run on Qt's X11 platform under Xvfb,
// where Mesa draws with llvmpipe (the offscreen platform has no usable GL).
// QApplication: some tests make terminal views, which are widgets.
// The renderer's statistics are read once per process, so they are switched on before anything asks.
int main(int argc, char** argv) {
    setenv("PALLUX_PROFILE_STATS", "1", 1);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
