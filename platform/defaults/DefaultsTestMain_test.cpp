#include <gtest/gtest.h>

#include <QCoreApplication>

// The settings store needs an application object for its standard paths.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
