#include "platform/defaults/WindowGeometry.h"

namespace platform {

namespace {

// The store keeps texts, numbers and booleans; the frame's bytes go in as base64 text.
std::string keyOf(const std::string& name) {
    return "windowGeometry." + name;
}

} // namespace

void saveGeometry(UserDefaults& defaults, const std::string& name, const QByteArray& geometry) {
    defaults.set(keyOf(name), geometry.toBase64().toStdString());
}

std::optional<QByteArray> restoreGeometry(const UserDefaults& defaults, const std::string& name) {
    const auto text = defaults.string(keyOf(name));
    if (!text || text->empty()) return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(*text),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return *decoded;
}

} // namespace platform
