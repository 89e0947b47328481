#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/emulation/KittyGraphicsRenderSnapshot.h"
#include "engine/screen/Attribute.h"

namespace pallux {

class Terminal;

// A cell that shows one cell-sized piece of a virtual placement: U+10EEEE followed by up to three
// marks that number its row, its column and the image id's high byte. The foreground colour carries
// the low 24 bits of the image id, the underline colour the placement id.
struct KittyPlaceholderCell {
    int64_t row = 0;
    int64_t col = 0;
    uint32_t imageId = 0;
    uint32_t placementId = 0;
    int64_t placeholderRow = 0;
    int64_t placeholderCol = 0;
    int64_t msb = 0;

    bool operator==(const KittyPlaceholderCell&) const = default;
};

struct KittyPlaceholder {
    static constexpr char32_t character = 0x10EEEE;
    static constexpr size_t diacriticCount = 297;
    // The marks in ascending order (generated); a mark's position is the number it encodes.
    static const std::array<char32_t, diacriticCount> diacritics;
    // The number a mark encodes; none for any other scalar.
    static std::optional<int64_t> diacriticIndex(char32_t scalar);
};

struct KittyPlaceholderDecoder {
    // Decodes one cell from its scalars; `previous` is the decoded cell to its left (with its
    // attribute), which a cell with fewer than three marks continues. None for a cell that is not a
    // placeholder.
    static std::optional<KittyPlaceholderCell> decode(std::span<const char32_t> scalars, const Attribute& attribute,
                                                      int64_t row, int64_t col,
                                                      const std::optional<KittyPlaceholderCell>& previous,
                                                      const std::optional<Attribute>& previousAttribute);
};

struct TerminalKittyPlaceholderRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const TerminalKittyPlaceholderRect&) const = default;
};

// One placeholder cell's piece of an image: the image pixels it shows and where, in units of the
// cell size given, from the top left of the view.
struct TerminalKittyPlaceholderPlacement {
    uint32_t imageId = 0;
    uint64_t token = 0;
    uint64_t insertionOrder = 0;
    TerminalKittyPlaceholderRect source;
    TerminalKittyPlaceholderRect destination;

    bool operator==(const TerminalKittyPlaceholderPlacement&) const = default;
};

// The pieces the placeholder cells of the view show, row by row and left to right, for hosts that
// draw them themselves. Reads the live buffer: the caller holds the terminal lock.
std::vector<TerminalKittyPlaceholderPlacement>
visibleKittyPlaceholderPlacements(Terminal& terminal, const KittyGraphicsRenderSnapshot& snapshot, int64_t cellWidth,
                                  int64_t cellHeight);

} // namespace pallux
