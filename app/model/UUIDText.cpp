/*
 * Checks, normalises and creates UUID texts; canonical() relies on isUUID() before it lowers the
 * case, so hyphens and length are already settled there.
 */
#include "app/model/UUIDText.h"

#include <cctype>

#include <QUuid>

namespace velm::UUIDText {

bool isUUID(std::string_view text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        // The cast keeps bytes above 127 from reaching isxdigit as negative values, which is
        // undefined behaviour.
        if (hyphen ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

std::optional<std::string> canonical(const std::optional<std::string>& text) {
    if (!text || !isUUID(*text)) return std::nullopt;
    std::string lower = *text;
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

std::string random() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
}

} // namespace velm::UUIDText
