#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pallux {

// The MIME view of one clipboard's formats: each format cut at its first ";" and trimmed (X11
// owners offer "text/plain;charset=utf-8"), kept when it is a valid MIME name (which drops X11
// targets such as "TARGETS"); of names that differ in letter case only, the first wins.
class KittyClipboardCatalog {
public:
    explicit KittyClipboardCatalog(const std::vector<std::string>& identifiers);

    // In the clipboard's order.
    const std::vector<std::string>& mimeTypes() const { return mimeTypes_; }
    // The format to read for a MIME name, letter case aside.
    std::optional<std::string> identifier(std::string_view mimeType) const;

private:
    std::vector<std::string> mimeTypes_;
    std::unordered_map<std::string, std::string> identifiersByKey_;
};

} // namespace pallux
