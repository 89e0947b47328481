#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <unordered_set>

namespace pallux {

// Reads a font's glyph substitution table (GSUB 1.0 or 1.1) to tell whether a substitution that
// is on by default may change a set of glyphs. Every read is checked against the table's end; a
// table that cannot be read answers none.
namespace OpenTypeSubstitutionCheck {

// A read outside the table or an impossible structure.
struct Malformed : std::runtime_error {
    Malformed() : std::runtime_error("malformed substitution table") {}
};

// True when some default-on substitution may change one of `glyphs`, false when none can, none
// for a malformed table.
std::optional<bool> canChange(const std::unordered_set<uint32_t>& glyphs, std::span<const uint8_t> gsub);

// Features that stay off unless an application turns them on: the fixed list, and "ss" or "cv"
// followed by digits only.
bool isOptionalFeature(std::string_view tag);

} // namespace OpenTypeSubstitutionCheck

} // namespace pallux
