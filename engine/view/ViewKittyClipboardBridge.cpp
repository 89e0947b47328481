/*
 * Answers how often each clipboard has changed by counting Qt's changed signals in process-wide
 * counters, hooked up on the first query.
 */
#include "engine/view/ViewKittyClipboardBridge.h"

#include <QClipboard>
#include <QGuiApplication>

namespace pallux {

namespace {

struct ChangeCounters {
    uint64_t standard = 0;
    uint64_t primary = 0;
};

ChangeCounters& counters() {
    static ChangeCounters counters;
    // Counted from the first question on: a snapshot only compares with later answers.
    static const bool connected = [] {
        // The hookup is tried once, so the first query must come after the application object
        // exists; without a clipboard both counts stay at 0.
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            QObject::connect(clipboard, &QClipboard::changed, clipboard, [](QClipboard::Mode mode) {
                if (mode == QClipboard::Clipboard) ++counters.standard;
                if (mode == QClipboard::Selection) ++counters.primary;
            });
        return true;
    }();
    (void)connected;
    return counters;
}

} // namespace

uint64_t ViewKittyClipboardBridge::changeCount(KittyClipboardLocation location) {
    const ChangeCounters& c = counters();
    return location == KittyClipboardLocation::primary ? c.primary : c.standard;
}

} // namespace pallux
