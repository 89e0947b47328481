#pragma once

// Reading the Unicode character database's text files in tests: entries of the form
// `code points ; field ; ... # comment`, and the break test files (`÷ 0020 × 0308 ÷ # comment`).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace platform::test_support {

inline constexpr char32_t kUcdCodeSpace = 0x110000;

// The Unicode data folder: VELM_UCD_DIR when set, else shared/data beside the repository.
inline std::filesystem::path ucdDir() {
    if (const char* dir = std::getenv("VELM_UCD_DIR"); dir && *dir) return dir;
    return std::filesystem::path(__FILE__).parent_path() / ".." / ".." / ".." / "shared" / "data" / "ucd-17.0.0";
}

// The copies of the conformance files that travel with the repository.
inline std::filesystem::path unicodeFixtureDir() {
    return std::filesystem::path(__FILE__).parent_path() / ".." / "fixtures" / "unicode";
}

inline std::string trimmed(std::string_view s) {
    const size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const size_t last = s.find_last_not_of(" \t\r");
    return std::string(s.substr(first, last - first + 1));
}

// The lines of a file with their comments cut off; blank lines left out. Empty with an error
// message when the file cannot be read.
struct UcdLines {
    std::vector<std::pair<size_t, std::string>> lines; // (line number, text without comment)
    std::string error;
};

inline UcdLines ucdLines(const std::filesystem::path& path) {
    UcdLines out;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        out.error = "cannot read " + path.string();
        return out;
    }
    std::string line;
    for (size_t number = 1; std::getline(in, line); ++number) {
        std::string body = trimmed(std::string_view(line).substr(0, line.find('#')));
        if (!body.empty()) out.lines.emplace_back(number, std::move(body));
    }
    return out;
}

inline std::optional<char32_t> hexScalar(std::string_view s) {
    if (s.empty() || s.size() > 6) return std::nullopt;
    uint32_t v = 0;
    for (char c : s) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) return std::nullopt;
        v = v * 16 + uint32_t(d);
    }
    if (v >= kUcdCodeSpace) return std::nullopt;
    return char32_t(v);
}

// One `code points ; fields` entry of a property file: a single code point or a range.
struct UcdEntry {
    char32_t first = 0;
    char32_t last = 0;
    std::vector<std::string> fields;
};

struct UcdEntries {
    std::vector<UcdEntry> entries;
    std::string error; // the first unreadable line, or why the file could not be read
};

inline UcdEntries ucdEntries(const std::filesystem::path& path) {
    UcdEntries out;
    UcdLines lines = ucdLines(path);
    if (!lines.error.empty()) {
        out.error = lines.error;
        return out;
    }
    for (const auto& [number, body] : lines.lines) {
        std::vector<std::string> parts;
        std::stringstream fields(body);
        for (std::string part; std::getline(fields, part, ';');)
            parts.push_back(trimmed(part));
        while (parts.size() > 1 && parts.back().empty())
            parts.pop_back();
        const std::string& points = parts.front();
        const size_t dots = points.find("..");
        std::optional<char32_t> first = hexScalar(points.substr(0, dots));
        std::optional<char32_t> last = dots == std::string::npos ? first : hexScalar(points.substr(dots + 2));
        if (parts.size() < 2 || !first || !last || *first > *last) {
            out.error = path.filename().string() + ":" + std::to_string(number) + ": unreadable entry '" + body + "'";
            return out;
        }
        parts.erase(parts.begin());
        out.entries.push_back({*first, *last, std::move(parts)});
    }
    return out;
}

// One line of a break test file: "÷ 0020 × 0308 ÷" gives scalars {0x20, 0x308} and boundaries {0, 2}.
struct BreakCase {
    std::u32string scalars;
    std::vector<size_t> boundaries;
    std::string text;
};

struct BreakCases {
    std::vector<BreakCase> cases;
    std::string error;
};

inline BreakCases breakCases(const std::filesystem::path& path) {
    BreakCases out;
    UcdLines lines = ucdLines(path);
    if (!lines.error.empty()) {
        out.error = lines.error;
        return out;
    }
    for (const auto& [number, body] : lines.lines) {
        BreakCase c;
        c.text = body;
        std::istringstream words(body);
        bool expectMark = true, ok = true;
        for (std::string word; ok && words >> word; expectMark = !expectMark) {
            if (expectMark) {
                if (word == "÷")
                    c.boundaries.push_back(c.scalars.size());
                else
                    ok = word == "×";
            } else if (std::optional<char32_t> scalar = hexScalar(word)) {
                c.scalars.push_back(*scalar);
            } else {
                ok = false;
            }
        }
        if (!ok || expectMark || c.scalars.empty() || c.boundaries.size() < 2 || c.boundaries.front() != 0 ||
            c.boundaries.back() != c.scalars.size()) {
            out.error = path.filename().string() + ":" + std::to_string(number) + ": unreadable case '" + body + "'";
            return out;
        }
        out.cases.push_back(std::move(c));
    }
    return out;
}

} // namespace platform::test_support
