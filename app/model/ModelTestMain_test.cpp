/*
 * Runs the registered tests while one QApplication lives.
 */
#include <QApplication>
#include <gtest/gtest.h>

#include "tests/support/FontconfigLeakSuppression.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // GoogleTest has already taken its flags out of argv.
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
