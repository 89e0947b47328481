// A content snapshot written back out as escape sequences: SGR only where the parameters change,
// gaps skipped by cursor moves, runs of coloured blanks as erase-and-move pairs, and characters
// whose width other terminals may judge differently placed from the last column.
#include <algorithm>
#include <string>

#include "engine/emulation/TerminalContentSnapshot.h"
#include "engine/screen/UnicodeUtil.h"
#include "engine/screen/UnicodeWidthData.h"
#include "platform/unicode/Utf8.h"

namespace pallux {

namespace {

namespace W = UnicodeWidthData;

constexpr std::string_view ESC = "\x1b";

// The search takes the index of the last entry rather than the table's size, hence the minus one.
bool inTable(char32_t c, std::span<const UnicodeUtil::LH> table) {
    return UnicodeUtil::bisearch(static_cast<uint32_t>(c), table, static_cast<int>(table.size()) - 1) != 0;
}

bool isPrintableAscii(char32_t c) {
    return c >= 0x20 && c <= 0x7E;
}

// Values above the last Unicode scalar carry no property bits and are kept away from the table
// lookup.
uint8_t property(char32_t c) {
    return c <= 0x10FFFF ? W::graphemeProperty(static_cast<uint32_t>(c)) : 0;
}

// Printable ASCII is answered without a lookup, and values beyond Unicode count as controls.
uint8_t widthClassOf(char32_t c) {
    if (isPrintableAscii(c)) return W::narrowClass;
    return c <= 0x10FFFF ? W::widthClass(static_cast<uint32_t>(c)) : W::controlClass;
}

// Styles that leave a mark even where there is no character. Bold or a foreground colour changes
// nothing on a blank, so they are absent.
constexpr CharacterStyle visibleBlankStyles =
    CharacterStyle::inverse | CharacterStyle::underline | CharacterStyle::crossedOut;

bool showsOnBlank(const Attribute& a) {
    return (a.style & visibleBlankStyles) != CharacterStyle::none;
}

// A blank cell that needs nothing written: no visible style and a default background.
bool isGap(const TerminalCellSnapshot& cell) {
    return cell.isBlank() && !showsOnBlank(cell.attribute) &&
           (cell.attribute.bg.isDefault() || cell.attribute.bg.isDefaultInverted());
}

// Drops what cannot be seen on a blank, so neighbours merge into one run: a bold blank and a plain
// one, both on green, reduce to the same attribute.
Attribute normalizedBlankAttribute(const Attribute& a) {
    if (showsOnBlank(a)) return a;
    Attribute n;
    n.bg = a.bg;
    return n;
}

// Zero stands for empty text, and exportPieces tests for it before asking for a width class.
char32_t firstScalar(std::string_view text) {
    const std::u32string scalars = platform::Utf8::decode(text);
    return scalars.empty() ? 0 : scalars.front();
}

// The stream being written, with the attribute in effect and the SGR text last written.
struct ExportWriter {
    std::string out;
    Attribute current = Attribute::empty();
    // Must match what the receiver was last sent. It starts as the default parameters, which
    // ansiRepresentation writes first.
    std::string lastSgr = Attribute::empty().sgrParameters();

    // Two attributes can differ yet give the same SGR text, in which case nothing is written. Each
    // sequence is sent without undoing the previous one, so the parameters have to describe the
    // full state, as `0;1` does for bold.
    void attribute(const Attribute& a) {
        if (a == current) return;
        std::string sgr = a.sgrParameters();
        if (sgr != lastSgr) {
            out += std::string(ESC) + "[" + sgr + "m";
            lastSgr = std::move(sgr);
        }
        current = a;
    }
    void reset() { attribute(Attribute::empty()); }
    // Column arguments for `G` are one-based, while piece columns count from 0.
    void csi(int64_t n, std::string_view final) {
        out += std::string(ESC) + "[" + std::to_string(n) + std::string(final);
    }
};

} // namespace

// The base scalar is skipped, as its width is already known. U+2764 followed by U+FE0F answers
// true because the selector turns that base into a wide emoji; the text selector U+FE0E is passed
// over.
bool TerminalExportPiece::widens(std::string_view text) {
    const std::u32string scalars = platform::Utf8::decode(text);
    for (size_t i = 1; i < scalars.size(); ++i) {
        const char32_t c = scalars[i];
        if (c == 0xFE0E) continue;
        if (c == 0xFE0F && inTable(scalars[i - 1], W::emojiVs16Base)) return true;
        const uint8_t width = widthClassOf(c);
        if (width == W::narrowClass || width == W::wideClass) return true;
        // Spacing marks add width, except the linkers and viramas that bind consonants together.
        if (inTable(c, W::spacingMarkWidth) && (property(c) & W::incbMask) != W::incbLinker &&
            !inTable(c, W::virama))
            return true;
    }
    return false;
}

// The order of the tests matters: skin tone modifiers are settled by their base alone, and
// controls refuse to join before the extend and prepend flags are looked at. Just the last scalar
// of `text` is examined, so a third regional indicator also answers true, which costs no more than
// an extra cursor move.
bool TerminalExportPiece::joins(std::string_view text, char32_t next) {
    const std::u32string scalars = platform::Utf8::decode(text);
    if (scalars.empty()) return false;
    const char32_t prev = scalars.back();
    const uint8_t p = property(prev);
    const uint8_t n = property(next);
    if (next >= 0x1F3FB && next <= 0x1F3FF) return inTable(prev, W::emojiModifierBase);
    const uint8_t pk = p & W::hangulControlMask;
    const uint8_t nk = n & W::hangulControlMask;
    if (pk == W::controlBreak || nk == W::controlBreak) return false;
    if ((p & W::prependFlag) || (n & W::extendFlag) || (n & W::spacingMarkFlag)) return true;
    // Hangul syllables build up in order: a leading consonant takes a vowel, and a vowel or an
    // open syllable takes a trailing consonant. A trailing consonant followed by a vowel starts a
    // new cluster.
    if (nk >= W::hangulL && nk <= W::hangulLVT) {
        if (pk == W::hangulL)
            return nk == W::hangulL || nk == W::hangulV || nk == W::hangulLV || nk == W::hangulLVT;
        if (pk == W::hangulV || pk == W::hangulLV) return nk == W::hangulV || nk == W::hangulT;
        if (pk == W::hangulT || pk == W::hangulLVT) return nk == W::hangulT;
        return false;
    }
    if (prev == 0x200D) return true;
    const auto regional = [](char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; };
    if (regional(next)) return regional(prev);
    if ((n & W::incbMask) == W::incbConsonant) return (p & W::incbLinker) != 0;
    return widthClassOf(next) == W::zeroWidthClass;
}

// Pieces come out in ascending column order, which both passes of ansiRepresentation depend on.
// Gaps produce no piece; the writer sees them as a jump between columns.
std::vector<TerminalExportPiece> TerminalContentSnapshot::exportPieces(const TerminalContentRowSnapshot& row,
                                                                       int64_t width, bool continues) {
    std::vector<TerminalExportPiece> pieces;
    const auto& cells = row.cells;
    int64_t kept = static_cast<int64_t>(cells.size());
    if (!continues) {
        // Stops at the first blank that shows, so coloured or underlined cells at the row's end
        // are kept.
        while (kept > 0 && isGap(cells[static_cast<size_t>(kept - 1)]))
            --kept;
    }
    for (int64_t i = 0; i < kept;) {
        const TerminalCellSnapshot& cell = cells[static_cast<size_t>(i)];
        // Right halves are covered by the wide cell before them.
        if (cell.width <= 0) {
            ++i;
            continue;
        }
        // At width 4, a wide cell at column 3 would need column 4 as well, so it is exported as
        // one blank column.
        const bool overflow = cell.width >= 2 && i + cell.width > width;
        if (!overflow && isGap(cell)) {
            ++i;
            continue;
        }
        if (!overflow && !cell.isBlank()) {
            TerminalExportPiece piece{i,         cell.width, cell.attribute,
                                      cell.text, cell.text,  TerminalExportPiece::Placement::inPlace};
            const char32_t first = firstScalar(cell.text);
            if (cell.width == 1 && TerminalExportPiece::widens(cell.text)) {
                // If the receiver draws this cell wider, the extra column would overwrite its
                // neighbour, so it is written where nothing follows it.
                piece.placement = TerminalExportPiece::Placement::fromLastColumn;
            } else if (cell.width == 1 && width > 1 && i == width - 1 && first != 0 &&
                       !isPrintableAscii(first) && widthClassOf(first) == W::wideClass) {
                // Covers a character stored as one cell that the width table calls wide, such as a
                // lone regional indicator. Written straight into the last column, it could wrap in
                // a receiver that gives it two cells. A width of 1 is excluded because there is no
                // previous column.
                piece.placement = TerminalExportPiece::Placement::fromPreviousColumn;
            }
            pieces.push_back(std::move(piece));
            ++i;
            continue;
        }
        // A run of blanks that show (or a wide character that cannot fit), written as one piece.
        const Attribute attribute = normalizedBlankAttribute(cell.attribute);
        int64_t columns = overflow ? 1 : cell.width;
        int64_t j = i + 1;
        for (; j < kept; ++j) {
            const TerminalCellSnapshot& next = cells[static_cast<size_t>(j)];
            if (next.width < 1 || !next.isBlank() || normalizedBlankAttribute(next.attribute) != attribute)
                break;
            columns += next.width;
        }
        TerminalExportPiece piece{i,  columns,      attribute,
                                  "", std::nullopt, TerminalExportPiece::Placement::inPlace};
        // `X` erases with the current background but leaves the cursor, so `C` must carry it
        // across. Two coloured blanks give `ESC[2X ESC[2C`. As no character is left behind,
        // `lastCell` stays empty.
        if (!showsOnBlank(attribute)) {
            piece.text = std::string(ESC) + "[" + std::to_string(columns) + "X" + std::string(ESC) + "[" +
                         std::to_string(columns) + "C";
        } else {
            // An erase would not draw underlines or inversion, so these blanks are sent as real
            // spaces.
            piece.text = std::string(static_cast<size_t>(columns), ' ');
            piece.lastCell = " ";
        }
        pieces.push_back(std::move(piece));
        i = j;
    }
    return pieces;
}

std::string TerminalContentSnapshot::colorSequences() const {
    std::string out;
    if (foregroundColor) out += std::string(ESC) + "]10;" + foregroundColor->formatAsXcolor() + "\x07";
    if (backgroundColor) out += std::string(ESC) + "]11;" + backgroundColor->formatAsXcolor() + "\x07";
    if (palette.size() == 256) {
        for (size_t i = 0; i < palette.size(); ++i)
            out += std::string(ESC) + "]4;" + std::to_string(i) + ";" + palette[i].formatAsXcolor() + "\x07";
    }
    return out;
}

// Each row is written in two passes. Pieces needing the last column go first, because the inserts
// and deletes that place them would shift anything already in the row. In-place pieces then fill
// in from left to right.
std::string TerminalContentSnapshot::ansiRepresentation() const {
    using Placement = TerminalExportPiece::Placement;
    ExportWriter w;
    w.out = colorSequences() + std::string(ESC) + "[" + w.lastSgr + "m\r";
    const int64_t cols = dimensions.cols;
    for (size_t r = 0; r < rows.size(); ++r) {
        const bool continues = r + 1 < rows.size() && rows[r + 1].isWrapped;
        const auto pieces = exportPieces(rows[r], cols, continues);
        bool wroteFirstPass = false;
        for (const auto& piece : pieces) {
            if (piece.placement == Placement::inPlace) continue;
            wroteFirstPass = true;
            if (piece.placement == Placement::fromPreviousColumn) {
                // With 4 columns the character goes to the third one, and the blank inserted there
                // moves it to the fourth. Attributes are reset in between so the inserted blank
                // has no colour.
                w.csi(cols - 1, "G");
                w.attribute(piece.attribute);
                w.out += piece.text;
                w.reset();
                // Inserting a blank pushes the character into the last column.
                w.csi(cols - 1, "G");
                w.out += std::string(ESC) + "[@";
            } else {
                w.csi(cols, "G");
                w.attribute(piece.attribute);
                // Autowrap is off just for this write, so a character judged too wide stays on the
                // row, and is turned back on for the soft wraps.
                w.out += std::string(ESC) + "[?7l" + piece.text + std::string(ESC) + "[?7h";
                if (piece.column < cols - 1) {
                    // Deleting the cells between pulls the character to its column.
                    w.reset();
                    w.csi(piece.column + 1, "G");
                    // With 4 columns and a piece at column 0, deleting 3 cells from the first
                    // column brings it from index 3 to 0. Later pieces lie further right, so their
                    // deletes leave this one alone.
                    w.csi(cols - 1 - piece.column, "P");
                }
            }
        }
        // The column the cursor is at after the last in-place piece. Cells placed in the first
        // pass do not advance it, so they are crossed with `C` like gaps.
        int64_t m = 0;
        const TerminalExportPiece* previous = nullptr;
        bool firstInPlace = true;
        for (const auto& piece : pieces) {
            if (piece.placement != Placement::inPlace) continue;
            // The first pass leaves the cursor elsewhere, while `m` assumes column 0.
            if (firstInPlace && wroteFirstPass) w.out += "\r";
            firstInPlace = false;
            if (m < piece.column) {
                w.csi(piece.column - m, "C");
            } else if (previous && previous->lastCell && piece.lastCell &&
                       previous->column + previous->width == piece.column &&
                       TerminalExportPiece::joins(*previous->lastCell, firstScalar(*piece.lastCell))) {
                // An explicit move makes the receiver start a new cell instead of joining.
                w.csi(piece.column + 1, "G");
            }
            w.attribute(piece.attribute);
            w.out += piece.text;
            m = piece.column + piece.width;
            previous = &piece;
        }
        // Comes before the line end so that neither a wrap nor a scroll fills cells with the
        // piece's background.
        w.reset();
        if (continues) {
            // A wide space cannot fit in the last column: the receiver wraps and marks the next
            // row as a continuation; the two cells it took are erased again.
            w.csi(cols, "G");
            w.out += "\xe3\x80\x80\r" + std::string(ESC) + "[2X";
        } else {
            // The last row gets a line end too, so the cursor finishes on the line below the
            // export.
            w.out += "\r\n";
        }
    }
    const std::string defaultSgr = Attribute::empty().sgrParameters();
    if (w.lastSgr != defaultSgr) w.out += std::string(ESC) + "[" + defaultSgr + "m";
    return w.out;
}

} // namespace pallux
