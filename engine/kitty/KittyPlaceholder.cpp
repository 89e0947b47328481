/*
 * Turns placeholder characters in the visible text into the pieces of images they stand for. The
 * decoder reads a cell's marks and colours into an image id, a placement id and a grid position,
 * filling gaps from the cell to its left. The placement function walks the view, hands each
 * decoded cell on as the predecessor of the next, matches it to a virtual placement of the
 * snapshot and cuts the fitted image down to the cell's rectangle.
 */
#include "engine/kitty/KittyPlaceholder.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "engine/emulation/Terminal.h"

namespace pallux {

namespace {

// The low 24 bits an image or placement id takes from a colour; a default colour gives 0.
uint32_t colourNumber(const Attribute::Color& c) {
    if (c.isAnsi256()) return c.code();
    // True colour (0, 1, 2) gives 1 << 8 | 2 = 258.
    if (c.isTrueColor()) return uint32_t(c.red()) << 16 | uint32_t(c.green()) << 8 | c.blue();
    return 0;
}

} // namespace

std::optional<int64_t> KittyPlaceholder::diacriticIndex(char32_t scalar) {
    // The list is sorted, so the lookup needs no table of its own.
    auto it = std::lower_bound(diacritics.begin(), diacritics.end(), scalar);
    // An unlisted scalar lands on the next larger mark or on the end, so both are ruled out before
    // the position counts as a number.
    if (it == diacritics.end() || *it != scalar) return std::nullopt;
    return it - diacritics.begin();
}

std::optional<KittyPlaceholderCell>
KittyPlaceholderDecoder::decode(std::span<const char32_t> scalars, const Attribute& attribute, int64_t row, int64_t col,
                                const std::optional<KittyPlaceholderCell>& previous,
                                const std::optional<Attribute>& previousAttribute) {
    if (scalars.empty() || scalars[0] != KittyPlaceholder::character) return std::nullopt;
    int64_t numbers[3] = {0, 0, 0};
    int found = 0;
    // Scalars that are not in the list are skipped without using up a slot, so the first listed
    // mark is still the row.
    for (size_t i = 1; i < scalars.size() && found < 3; ++i)
        if (const auto n = KittyPlaceholder::diacriticIndex(scalars[i])) numbers[found++] = *n;
    // Only the two colours are compared, because they carry the ids; a change of another attribute
    // does not break the run.
    const bool continuing = previous && previous->row == row && previous->col == col - 1 && previousAttribute &&
                            previousAttribute->fg == attribute.fg &&
                            previousAttribute->underlineColor == attribute.underlineColor;
    int64_t gridRow = 0;
    int64_t gridCol = 0;
    int64_t msb = 0;
    switch (found) {
    case 0:
        if (continuing) {
            gridRow = previous->placeholderRow;
            gridCol = previous->placeholderCol + 1;
            msb = previous->msb;
        }
        break;
    case 1:
        gridRow = numbers[0];
        // With only a row given, the column goes on counting if that row is the neighbour's;
        // otherwise it starts at 0.
        if (continuing && previous->placeholderRow == numbers[0]) {
            gridCol = previous->placeholderCol + 1;
            msb = previous->msb;
        }
        break;
    case 2:
        gridRow = numbers[0];
        gridCol = numbers[1];
        // The high byte is inherited only when the marks name exactly the grid cell that would
        // have followed anyway.
        if (continuing && previous->placeholderRow == gridRow && gridCol == previous->placeholderCol + 1)
            msb = previous->msb;
        break;
    default:
        gridRow = numbers[0];
        gridCol = numbers[1];
        msb = numbers[2];
        break;
    }
    KittyPlaceholderCell cell;
    cell.row = row;
    cell.col = col;
    // Marks count up to 296 but the id has one byte for this, hence the cap. High byte 2 with
    // colour 7 gives 2 << 24 | 7 = 33554439. The cell's msb stays uncapped and is passed on like
    // that.
    cell.imageId = colourNumber(attribute.fg) | uint32_t(std::min<int64_t>(msb, 255)) << 24;
    cell.placementId = attribute.underlineColor ? colourNumber(*attribute.underlineColor) : 0;
    cell.placeholderRow = gridRow;
    cell.placeholderCol = gridCol;
    cell.msb = msb;
    return cell;
}

std::vector<TerminalKittyPlaceholderPlacement>
visibleKittyPlaceholderPlacements(Terminal& terminal, const KittyGraphicsRenderSnapshot& snapshot, int64_t cellWidth,
                                  int64_t cellHeight) {
    std::vector<TerminalKittyPlaceholderPlacement> result;
    if (cellWidth <= 0 || cellHeight <= 0) return result;
    // The pointers refer into the snapshot, and each list keeps the snapshot's order, which
    // decides between several matches below.
    std::map<uint32_t, std::vector<const KittyGraphicsRenderPlacement*>> virtualByImage;
    for (const auto& p : snapshot.placements)
        if (p.isVirtual) virtualByImage[p.imageId].push_back(&p);
    if (virtualByImage.empty()) return result;
    const double W = double(cellWidth);
    const double H = double(cellHeight);
    Buffer& buffer = terminal.buffer();
    auto& lines = buffer.lines();
    for (int64_t y = 0; y < terminal.rows(); ++y) {
        const int64_t index = buffer.yDisp() + y;
        if (index < 0 || index >= lines.count()) continue;
        const BufferLinePointer& line = lines[index];
        if (!line) continue;
        std::optional<KittyPlaceholderCell> previous;
        std::optional<Attribute> previousAttribute;
        // A line's length may differ from the terminal's width, so the shorter one bounds the
        // scan.
        const int64_t columns = std::min(line->count(), terminal.cols());
        for (int64_t x = 0; x < columns; ++x) {
            const CharData data = (*line)[x];
            std::optional<KittyPlaceholderCell> cell;
            if (data.isSimpleRune()) {
                if (static_cast<char32_t>(data.code) == KittyPlaceholder::character) {
                    const char32_t scalar = KittyPlaceholder::character;
                    cell = KittyPlaceholderDecoder::decode(std::span(&scalar, 1), data.attribute, y, x, previous,
                                                           previousAttribute);
                }
            } else {
                std::vector<char32_t> scalars(data.graphemeScalarValues->begin(), data.graphemeScalarValues->end());
                cell = KittyPlaceholderDecoder::decode(scalars, data.attribute, y, x, previous, previousAttribute);
            }
            if (!cell) {
                previous.reset();
                previousAttribute.reset();
                continue;
            }
            // Stored before the image lookup, so a cell that draws nothing still carries the count
            // on to its right neighbour.
            previous = cell;
            previousAttribute = data.attribute;
            auto group = virtualByImage.find(cell->imageId);
            if (group == virtualByImage.end()) continue;
            const KittyGraphicsRenderPlacement* placement = nullptr;
            // Placement id 0 accepts any virtual placement of the image; the first whose grid
            // contains the cell wins.
            for (const auto* p : group->second)
                if ((p->placementId == cell->placementId || cell->placementId == 0) &&
                    cell->placeholderCol < p->geometry.columns && cell->placeholderRow < p->geometry.rows) {
                    placement = p;
                    break;
                }
            if (!placement || !snapshot.imagesById.contains(placement->imageId)) continue;
            const double sw = double(placement->visibleSource.width);
            const double sh = double(placement->visibleSource.height);
            if (sw <= 0 || sh <= 0) continue;
            const double gw = W * double(placement->geometry.columns);
            const double gh = H * double(placement->geometry.rows);
            // The smaller ratio fits the whole image and keeps its shape: 100 x 50 pixels in a 20
            // x 20 grid give min(0.2, 0.4) = 0.2, so 20 x 10 is drawn.
            const double s = std::min(gw / sw, gh / sh);
            if (!(s > 0) || !std::isfinite(s)) continue;
            const double iw = s * sw;
            const double ih = s * sh;
            // Subtracting the grid position from the cell's own finds the grid's corner, which may
            // lie outside the view. Half the spare space then centres the image: (20 - 10) / 2 = 5
            // in the example above.
            const double left = W * double(x - cell->placeholderCol) + double(placement->pixelOffsetX) + (gw - iw) / 2;
            const double top = H * double(y - cell->placeholderRow) + double(placement->pixelOffsetY) + (gh - ih) / 2;
            const double x0 = std::max(left, W * double(x));
            const double y0 = std::max(top, H * double(y));
            const double x1 = std::min(left + iw, W * double(x + 1));
            const double y1 = std::min(top + ih, H * double(y + 1));
            // A cell that lies wholly in the empty margin around the fitted image yields no piece.
            if (!(x0 < x1 && y0 < y1)) continue;
            TerminalKittyPlaceholderPlacement piece;
            piece.imageId = placement->imageId;
            piece.token = placement->token;
            piece.insertionOrder = placement->insertionOrder;
            // Dividing by the scale leads back to image pixels: a cell starting 10 units right of
            // the image's edge at scale 0.2 shows pixels from 50 on.
            piece.source = {(x0 - left) / s + double(placement->visibleSource.x),
                            (y0 - top) / s + double(placement->visibleSource.y), (x1 - x0) / s, (y1 - y0) / s};
            piece.destination = {x0, y0, x1 - x0, y1 - y0};
            result.push_back(piece);
        }
    }
    return result;
}

} // namespace pallux
