#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QString>

#include "app/kit/OVAttention.h"

namespace velm {

// A section of a shell: its key (which identifies it and decides the selected row), title, symbol
// and optional attention.
struct OVSection {
    QString key;
    QString title;
    QString symbol;
    std::optional<OVAttention> attention;
};

// The selected section's key, shared by the caller and the shell: either side sets it, and every
// observer hears of each change.
class OVSelection final {
public:
    explicit OVSelection(QString value = {}) : value_(std::move(value)) {}
    OVSelection(const OVSelection&) = delete;
    OVSelection& operator=(const OVSelection&) = delete;

    const QString& value() const { return value_; }
    // Tells the observers when the value differs from the current one.
    void set(const QString& value);
    void observe(std::function<void(const QString&)> observer) { observers_.push_back(std::move(observer)); }

private:
    QString value_;
    std::vector<std::function<void(const QString&)>> observers_;
};

// The index of the first section with `key`, or none.
std::optional<size_t> sectionIndex(const std::vector<OVSection>& sections, const QString& key);

} // namespace velm
