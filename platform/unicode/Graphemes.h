#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// Extended grapheme clusters by the rules of Unicode Standard Annex #29 over the Unicode 17.0 data
// (GraphemeBreakData.h), with no outside Unicode library. Scalars that are not valid (surrogates,
// values past U+10FFFF) cluster like U+FFFD.
//
// The rules only look back within a cluster, so a cluster found by calling firstClusterLength on
// the text after a boundary is the same as the one the whole text has there.
namespace platform::Graphemes {

// The length, in scalars, of the first extended grapheme cluster of `scalars` (0 for empty input).
size_t firstClusterLength(std::u32string_view scalars);

// Whether the whole of `scalars` is one extended grapheme cluster (false for empty input).
bool isSingleCluster(std::u32string_view scalars);

// The offsets of every cluster boundary, 0 and scalars.size() included; empty for empty input.
std::vector<size_t> clusterBoundaries(std::u32string_view scalars);

} // namespace platform::Graphemes
