/*
 * Decides whether two JSON values are equal, comparing numbers as doubles however they are stored.
 */
#include "app/settings/SyncedSetting.h"

namespace velm::SyncedValues {

bool same(const QJsonValue& a, const QJsonValue& b) {
    if (a.isDouble() && b.isDouble()) return a.toDouble() == b.toDouble();
    return a == b;
}

} // namespace velm::SyncedValues
