#include <QLocale>

#include <cstdlib>

#include "tests/support/FontconfigLeakSuppression.h"
#include "tests/support/WidgetTestMain.h"

// The services' tests run in a German system locale, so that a request that let the locale through
// (Qt adds Accept-Language from it) would show it; the texts stay the English source texts.
int main(int argc, char** argv) {
    setenv("LANG", "de_DE.UTF-8", 1);
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    unsetenv("LANGUAGE");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    return platform::test_support::runWidgetTests(argc, argv);
}
