/*
 * Keeps the shared selection and finds sections by key.
 */
#include "app/kit/OVSection.h"

namespace velm {

void OVSelection::set(const QString& value) {
    // Stops an observer that sets the same value again from causing an endless round of calls.
    if (value == value_) return;
    value_ = value;
    // A copy: an observer may add another.
    const auto observers = observers_;
    for (const auto& observer : observers)
        observer(value_);
}

std::optional<size_t> sectionIndex(const std::vector<OVSection>& sections, const QString& key) {
    for (size_t i = 0; i < sections.size(); ++i)
        if (sections[i].key == key) return i;
    return std::nullopt;
}

} // namespace velm
