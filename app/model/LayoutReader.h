#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/model/VelmLayout.h"

namespace velm::LayoutReader {

// The layout as the model may use it, none for a version other than 1. Every workspace id, tab id
// and pane key becomes a canonical UUID text unique across the whole layout (a fresh one where the
// stored text is no UUID or was used before, in file order), stored texts are cleaned, split ratios
// kept within 0.1 to 0.9, and each pane keeps only what its profile can use.
std::optional<VelmLayout> sanitize(const VelmLayout& layout);

// The text without control and format characters (Cc, Cf) anywhere and without space separators at
// either end. A newline inside joins the pieces around it without a space.
std::string clean(std::string_view text);

} // namespace velm::LayoutReader
