/*
 * Hands the command line to the shared widget test runner and returns its result as the exit code.
 */
#include "tests/support/FontconfigLeakSuppression.h"
#include "tests/support/WidgetTestMain.h"

int main(int argc, char** argv) {
    return platform::test_support::runWidgetTests(argc, argv);
}
