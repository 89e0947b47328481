#pragma once

#include <functional>

#include <QLineEdit>

namespace velm {

// A search field whose binding follows what the user types; setting the text from outside does
// not call it back.
class OVSearchField final : public QLineEdit {
public:
    OVSearchField(const QString& placeholder, std::function<void(const QString&)> onEdit, QWidget* parent = nullptr);
};

} // namespace velm
