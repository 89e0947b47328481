#include <QApplication>
#include <gtest/gtest.h>

#include "app/shell/Translations.h"
#include "tests/support/FontconfigLeakSuppression.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // The application's English texts, as the application has them.
    velm::installTranslations();
    return RUN_ALL_TESTS();
}
