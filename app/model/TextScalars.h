#pragma once

#include <string>
#include <string_view>

#include <QChar>
#include <QString>

namespace velm::TextScalars {

// Space separators, line and paragraph separators, tab, line feed, vertical tab, form feed, carriage
// return and next line.
inline bool isWhitespaceOrNewline(char32_t c) {
    return QChar::isSpace(c);
}

// General categories Cc and Cf.
inline bool isControl(char32_t c) {
    const QChar::Category category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

inline std::u32string scalars(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).toStdU32String();
}

inline std::string utf8(const std::u32string& scalars) {
    return QString::fromStdU32String(scalars).toStdString();
}

// The text without white space and newlines at either end.
inline std::string trimmed(std::string_view text) {
    std::u32string s = scalars(text);
    size_t start = 0, end = s.size();
    while (start < end && isWhitespaceOrNewline(s[start]))
        ++start;
    while (end > start && isWhitespaceOrNewline(s[end - 1]))
        --end;
    return utf8(s.substr(start, end - start));
}

// The scalars without tabs and space separators at either end (the platform's white space without
// its line breaks, which stay).
inline std::u32string trimSpacesAndTabs(std::u32string s) {
    const auto blank = [](char32_t c) { return c == U'\t' || QChar::category(c) == QChar::Separator_Space; };
    size_t start = 0, end = s.size();
    while (start < end && blank(s[start]))
        ++start;
    while (end > start && blank(s[end - 1]))
        --end;
    return s.substr(start, end - start);
}

} // namespace velm::TextScalars
