/*
 * Loads the embedded English translation and hands it to Qt, keeping the first call's outcome, a
 * failure included, for later calls.
 */
#include "app/shell/Translations.h"

#include <QCoreApplication>
#include <QTranslator>

namespace velm {

bool installTranslations() {
    static QTranslator* const translator = [] {
        // Owned by the application object, which must therefore exist before the first call.
        auto* t = new QTranslator(QCoreApplication::instance());
        if (!t->load(QStringLiteral(":/translations/velm_en.qm")) ||
            !QCoreApplication::installTranslator(t)) {
            delete t;
            return static_cast<QTranslator*>(nullptr);
        }
        return t;
    }();
    return translator != nullptr;
}

} // namespace velm
