#include <QLocale>

#include "tests/support/FontconfigLeakSuppression.h"
#include "tests/support/WidgetTestMain.h"

// The settings' tests make widgets in one known font and read the relative dates in English.
int main(int argc, char** argv) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    return platform::test_support::runWidgetTests(argc, argv);
}
