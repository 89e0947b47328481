// Printing text and the line controls that go with it.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "engine/emulation/PlainLines.h"
#include "engine/emulation/Terminal.h"
#include "engine/screen/ByteRunScanner.h"
#include "engine/screen/ScalarInfo.h"
#include "engine/screen/UnicodeUtil.h"
#include "engine/screen/UnicodeWidthData.h"
#include "platform/unicode/Graphemes.h"
#include "platform/unicode/Utf8.h"

namespace pallux {

namespace {

namespace W = UnicodeWidthData;

constexpr uint32_t zeroWidthJoiner = 0x200D;
constexpr uint32_t textPresentationSelector = 0xFE0E;
constexpr uint32_t emojiPresentationSelector = 0xFE0F;

using ScalarInfo::isEmojiModifier;
using ScalarInfo::isRegionalIndicator;

uint8_t hangulClass(uint8_t property) { return property & W::hangulControlMask; }
uint8_t incb(uint8_t property) { return property & W::incbMask; }

// The length of the UTF-8 sequence a lead byte starts, 0 for anything else.
int leadLength(uint8_t b) {
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
}

// A complete sequence of `length` bytes at `at`: the scalar when well-formed, or the number of
// continuation bytes that directly follow the lead byte.
struct Sequence {
    std::optional<uint32_t> scalar;
    size_t continuationBytes = 0;
};

inline bool isContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

constexpr uint32_t malformed = UINT32_MAX;

// The scalar a well-formed sequence of `length` bytes at `p` encodes, else `malformed`. Unrolled by
// length and returned in a register: this runs for every scalar printed.
inline uint32_t decodeScalar(const uint8_t* p, int length) {
    if (length == 2) {
        // Lead bytes C2-DF: never overlong, never a surrogate.
        return isContinuation(p[1]) ? (uint32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F) : malformed;
    }
    if (length == 3) {
        if (!isContinuation(p[1]) || !isContinuation(p[2])) return malformed;
        const uint32_t value = (uint32_t(p[0] & 0x0F) << 12) | (uint32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        return value >= 0x800 && (value < 0xD800 || value > 0xDFFF) ? value : malformed;
    }
    if (!isContinuation(p[1]) || !isContinuation(p[2]) || !isContinuation(p[3])) return malformed;
    const uint32_t value = (uint32_t(p[0] & 0x07) << 18) | (uint32_t(p[1] & 0x3F) << 12) |
                           (uint32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    return value >= 0x10000 && value <= 0x10FFFF ? value : malformed;
}

// The printable ASCII character or well-formed UTF-8 sequence at `at` into s and length; false for
// anything else (a control, a stray or malformed byte, or a sequence the input cuts short).
inline bool readPrintable(std::span<const uint8_t> input, size_t at, uint32_t& s, size_t& length) {
    const uint8_t lead = input[at];
    if (lead < 0x80) {
        s = lead;
        length = 1;
        return lead >= 0x20 && lead <= 0x7E;
    }
    if (input.size() - at >= 4) {
        // Four bytes read at once (the usual case), the lead and continuation bits checked together.
        uint32_t w = 0;
        std::memcpy(&w, input.data() + at, 4);
        if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
        if ((w & 0xC0C0F0) == 0x8080E0) {
            s = ((w & 0x0F) << 12) | ((w >> 2) & 0xFC0) | ((w >> 16) & 0x3F);
            length = 3;
            return s >= 0x800 && s - 0xD800 >= 0x800;
        }
        if ((w & 0xC0C0C0F8) == 0x808080F0) {
            s = ((w & 0x07) << 18) | ((w << 4) & 0x3F000) | ((w >> 10) & 0xFC0) | ((w >> 24) & 0x3F);
            length = 4;
            return s - 0x10000 < 0x100000;
        }
        if ((w & 0xC0E0) == 0x80C0) {
            s = ((w & 0x1F) << 6) | ((w >> 8) & 0x3F);
            length = 2;
            return lead >= 0xC2;
        }
        return false;
    }
    const int l = leadLength(lead);
    if (l == 0 || at + static_cast<size_t>(l) > input.size()) return false;
    s = decodeScalar(input.data() + at, l);
    length = static_cast<size_t>(l);
    return s != malformed;
}

// The sequence of `length` bytes at `at`; one the input cuts short is ill-formed, with the
// continuation bytes the input still has.
Sequence decodeSequence(std::span<const uint8_t> input, size_t at, int length) {
    const uint8_t* p = input.data() + at;
    const size_t available = std::min(input.size() - at, static_cast<size_t>(length));
    Sequence out;
    if (available == static_cast<size_t>(length)) {
        if (const uint32_t s = decodeScalar(p, length); s != malformed) {
            out.scalar = s;
            out.continuationBytes = static_cast<size_t>(length - 1);
            return out;
        }
    }
    while (out.continuationBytes + 1 < available && isContinuation(p[out.continuationBytes + 1]))
        ++out.continuationBytes;
    return out;
}

// The last scalar a cell holds: its own for kind 0, the cluster's last for kind 1, else 0.
uint32_t lastScalarOf(const CellArena& arena, PackedCell cell) {
    if (cell.kind() == 0) return cell.content();
    if (cell.kind() == 1) {
        if (const auto* g = arena.grapheme(cell.content()); g && !g->empty()) return g->back();
    }
    return 0;
}

// The number of scalars a cell holds.
size_t scalarCountOf(const CellArena& arena, PackedCell cell) {
    if (cell.kind() == 0) return 1;
    if (cell.kind() == 1) {
        if (const auto* g = arena.grapheme(cell.content())) return g->size();
    }
    return 0;
}

// A cell's scalars into `out`, reusing its storage.
void loadScalars(const CellArena& arena, PackedCell cell, std::vector<uint32_t>& out) {
    out.clear();
    if (cell.kind() == 0) {
        out.push_back(cell.content());
    } else if (cell.kind() == 1) {
        if (const auto* g = arena.grapheme(cell.content())) out.assign(g->begin(), g->end());
    }
}

// Whether a cell's scalars with the last one appended still make one cell: one grapheme cluster,
// or an Indic conjunct the segmentation rules would split.
bool formsOneCluster(const std::vector<uint32_t>& scalars) {
    const std::u32string text(scalars.begin(), scalars.end());
    if (platform::Graphemes::isSingleCluster(text)) return true;
    const uint8_t kind = incb(W::graphemeProperty(scalars.back()));
    if (kind == W::incbLinker || kind == W::incbExtend) return true;
    if (kind != W::incbConsonant) return false;
    bool linker = false;
    for (size_t i = scalars.size() - 1; i-- > 0;) {
        switch (incb(W::graphemeProperty(scalars[i]))) {
        case W::incbExtend:
            continue;
        case W::incbLinker:
            if (i == 0) return false;
            linker = true;
            continue;
        case W::incbConsonant:
            return linker;
        default:
            return false;
        }
    }
    return false;
}

bool isHangulPairThatJoins(uint8_t before, uint8_t after) {
    switch (before) {
    case W::hangulL:
        return after == W::hangulL || after == W::hangulV || after == W::hangulLV || after == W::hangulLVT;
    case W::hangulV:
    case W::hangulLV:
        return after == W::hangulV || after == W::hangulT;
    case W::hangulT:
    case W::hangulLVT:
        return after == W::hangulT;
    default:
        return false;
    }
}

bool isEmojiModifierBase(uint32_t c) {
    return c <= 0x10FFFF && (ScalarInfo::of(c) & ScalarInfo::emojiModifierBase) != 0;
}

// The joining rules from the control test on (those that need no cursor state), for scalar s of
// property p after `prev` of property q. `zeroWidth()` says whether s takes no column; it is asked
// only when no other rule decides.
template <class ZeroWidth>
inline UnicodeUtil::GraphemeJoin joinAfter(uint32_t prev, uint8_t q, uint32_t s, uint8_t p, ZeroWidth zeroWidth) {
    using J = UnicodeUtil::GraphemeJoin;
    if (hangulClass(q) == W::controlBreak || hangulClass(p) == W::controlBreak) return J::none;
    if ((p & (W::extendFlag | W::spacingMarkFlag)) || (q & W::prependFlag)) return J::join;
    if (hangulClass(p) >= W::hangulL && hangulClass(p) <= W::hangulLVT)
        return isHangulPairThatJoins(hangulClass(q), hangulClass(p)) ? J::join : J::none;
    if (prev == zeroWidthJoiner) return J::joinIfSingleCluster;
    if (isRegionalIndicator(s)) return isRegionalIndicator(prev) ? J::joinIfSingleCluster : J::none;
    if (incb(p) == W::incbConsonant)
        return incb(q) == W::incbLinker || incb(q) == W::incbExtend ? J::joinIfSingleCluster : J::none;
    return zeroWidth() ? J::joinIfSingleCluster : J::none;
}

// The same with the emoji modifier rule in front: a modifier joins exactly the bases it modifies.
template <class ZeroWidth>
inline UnicodeUtil::GraphemeJoin joinAfterScalar(uint32_t prev, uint8_t q, uint32_t s, uint8_t p,
                                                 ZeroWidth zeroWidth) {
    if (isEmojiModifier(s))
        return isEmojiModifierBase(prev) ? UnicodeUtil::GraphemeJoin::join : UnicodeUtil::GraphemeJoin::none;
    return joinAfter(prev, q, s, p, zeroWidth);
}

// Whether s would join a cell whose last scalar is prev, of property q, judged by the scalars
// alone, with what one lookup tells of s.
inline UnicodeUtil::GraphemeJoin joinByScalarInfo(uint32_t prev, uint8_t q, uint32_t s, uint16_t info) {
    if (info & ScalarInfo::emojiModifier)
        return isEmojiModifierBase(prev) ? UnicodeUtil::GraphemeJoin::join : UnicodeUtil::GraphemeJoin::none;
    return joinAfter(prev, q, s, ScalarInfo::property(info),
                     [info] { return ScalarInfo::widthClass(info) == W::zeroWidthClass; });
}

// One scalar's step in scanning a cluster: whether s, of `info`, joins the scalars before it (the
// state says what they left), and if not why. `fits`: the cluster with s still fits a cache entry.
enum class ClusterStep { joins, joinsNothing, afterFlag, stops, tooLong };
struct ClusterState {
    uint32_t last = 0;
    uint8_t lastProperty = 0;
    uint8_t regionalIndicators = 0;
    bool linked = false;
};

inline ClusterStep stepCluster(ClusterState& state, uint32_t s, uint16_t info, bool fits) {
    // Judged against the cluster's last scalar, as the next step judges it when that is the scalar
    // it is left with.
    if (joinByScalarInfo(state.last, state.lastProperty, s, info) == UnicodeUtil::GraphemeJoin::none)
        return ClusterStep::joinsNothing;
    // A third regional indicator never makes one cluster with a flag's two.
    if ((info & ScalarInfo::regionalIndicator) && state.regionalIndicators++ % 2 == 0) return ClusterStep::afterFlag;
    // A consonant that no linker joins to the one before starts a cluster.
    const uint8_t property = ScalarInfo::property(info);
    const uint8_t conjunct = incb(property);
    if (conjunct == W::incbConsonant) {
        if (!state.linked) return ClusterStep::stops;
        state.linked = false;
    } else if (conjunct == W::incbLinker) {
        state.linked = true;
    }
    if (!fits) return ClusterStep::tooLong;
    state.last = s;
    state.lastProperty = property;
    return ClusterStep::joins;
}

// The bits of word `word` that the first `length` bytes take, for keys of little-endian words.
constexpr uint64_t keyMask(size_t length, size_t word) {
    if (length >= 8 * (word + 1)) return ~uint64_t(0);
    if (length <= 8 * word) return 0;
    return (uint64_t(1) << (8 * (length - 8 * word))) - 1;
}

// The masks of keys up to 32 bytes, by length.
constexpr auto keyMasks = [] {
    std::array<std::array<uint64_t, 4>, 33> masks{};
    for (size_t length = 0; length < masks.size(); ++length)
        for (size_t word = 0; word < 4; ++word)
            masks[length][word] = keyMask(length, word);
    return masks;
}();

constexpr size_t maximumBatch = 256;

// Scalars that join nothing before them after one another, by the rules the batches apply: those
// with no grapheme property at all (ideographs, kana, most letters), and Hangul syllables (LV and
// LVT join only jamo that follow them). From the ScalarInfo, in one test.
constexpr bool isPlainRunScalar(uint16_t info) {
    return (info & (ScalarInfo::unbatchable | 0xF8)) == 0 &&
           ((1u << 0 | 1u << W::hangulLV | 1u << W::hangulLVT) >> (info & 7) & 1) != 0;
}
static_assert(W::hangulControlMask == 0x07 && W::hangulLVT < 8);

} // namespace

// Entry from the parser: ASCII goes straight to the row writer, the rest down the general paths.
void Terminal::handlePrintBorrowed(std::span<const uint8_t> run, Buffer& buffer, size_t asciiPrefix) {
    if (!charset_ && putbackBuffer_.empty() && !run.empty()) {
        // A lone character (one between two sequences) needs no scan, nor a run the parser scanned.
        size_t n = asciiPrefix != ParserHandler::unknownAsciiPrefix ? asciiPrefix
                   : run.size() == 1                 ? (run[0] >= 0x20 && run[0] <= 0x7E ? 1 : 0)
                                                     : ByteRunScanner::printableAsciiPrefix(run);
        // What follows may join the last character (a combining mark): unless it is one scalar
        // that ends the run, which the single-scalar way judges, that character goes with it, so
        // that the two are printed as one cluster the cache serves.
        if (n != run.size() && n != 0) [[unlikely]] {
            const auto length = static_cast<size_t>(leadLength(run[n]));
            if (length != 0 && length != run.size() - n) --n;
        }
        if (n > 0) {
            const auto taken =
                static_cast<size_t>(buffer.insertAsciiRun(run.first(n), curStyleID_, resolveActiveHyperlink()));
            std::optional<uint32_t> previous;
            if (taken >= 1) {
                cursorStartsNewGrapheme_ = false;
                // Printable ASCII all behaves alike in the joining rules.
                previous = 'A';
            }
            if (taken == run.size()) return;
            handlePrintRemainder(run, taken, buffer, previous);
            return;
        }
    }
    handlePrintRemainder(run, 0, buffer, std::nullopt);
}

void Terminal::handlePrintRemainder(std::span<const uint8_t> run, size_t from, Buffer& buffer,
                                    std::optional<uint32_t> previousScalar) {
    if (run[from] >= 0x80 && !charset_ && putbackBuffer_.empty() &&
        insertPlainScalar(run, from, buffer, previousScalar))
        return;
    handlePrintSlow(run, from, previousScalar);
}

bool Terminal::insertPlainScalar(std::span<const uint8_t> run, size_t from, Buffer& buffer,
                                 std::optional<uint32_t> previousScalar) {
    const int length = leadLength(run[from]);
    if (length == 0 || from + static_cast<size_t>(length) != run.size()) return false;
    const Sequence seq = decodeSequence(run, from, length);
    if (!seq.scalar) return false;
    const uint32_t s = *seq.scalar;
    if (W::graphemeProperty(s) != 0 || isRegionalIndicator(s) || isEmojiModifier(s)) return false;
    const uint8_t cls = W::widthClass(s);
    if (cls < W::narrowClass) return false;
    uint32_t prev = 0;
    if (previousScalar) {
        prev = *previousScalar;
    } else if (auto target = combiningTarget(buffer)) {
        prev = lastScalarOf(*cellArena_, buffer.lines()[target->row]->packedCell(target->col));
    }
    if (prev == zeroWidthJoiner || (W::graphemeProperty(prev) & W::prependFlag)) return false;
    updateRange(buffer.y(), false);
    buffer.insertCharacter(
        PackedCell::make(0, s, curStyleID_, cls == W::wideClass ? 1 : 0, false, resolveActiveHyperlink(), 0));
    cursorStartsNewGrapheme_ = false;
    updateRange(buffer.y(), false);
    return true;
}

std::optional<Terminal::CellLocation> Terminal::combiningTarget(Buffer& buffer) {
    if (buffer.x() == 0) return std::nullopt;
    const int64_t row = buffer.y() + buffer.yBase();
    if (row < 0 || row >= buffer.lines().count()) return std::nullopt;
    const auto& line = buffer.lines()[row];
    int64_t col = std::min(buffer.x() - 1, line->count() - 1);
    while (col > 0 && line->packedCell(col).widthStateCode() == 2)
        --col;
    const PackedCell cell = line->packedCell(col);
    if (cell.widthStateCode() == 2) return std::nullopt;
    if (cell.kind() == 0 && cell.content() != 0) return CellLocation{row, col};
    if (cell.kind() == 1) {
        const auto* g = cellArena_->grapheme(cell.content());
        if (g && !g->empty() && g->front() != 0) return CellLocation{row, col};
    }
    return std::nullopt;
}

uint32_t Terminal::resolvePreviousScalar(std::optional<uint32_t>& previousScalar) {
    if (!previousScalar) {
        uint32_t value = 0;
        if (auto target = combiningTarget(*buffer_))
            value = lastScalarOf(*cellArena_, buffer_->lines()[target->row]->packedCell(target->col));
        previousScalar = value;
    }
    return *previousScalar;
}

Terminal::GraphemeJoin Terminal::joinWithPrevious(uint32_t s, uint8_t properties, int width,
                                                  std::optional<uint32_t>& previousScalar) {
    if (cursorStartsNewGrapheme_ && width > 0) return GraphemeJoin::none;
    const uint32_t prev = resolvePreviousScalar(previousScalar);
    if (prev == 0) return GraphemeJoin::none;
    return joinAfterScalar(prev, W::graphemeProperty(prev), s, properties, [width] { return width == 0; });
}

std::optional<std::vector<uint32_t>> Terminal::combinedGraphemeScalars(PackedCell cell, uint32_t appending) {
    std::vector<uint32_t> scalars = cellArena_->scalarValues(cell, appending);
    if (!formsOneCluster(scalars)) return std::nullopt;
    return scalars;
}

void Terminal::placeOwnCell(uint32_t s, int width, uint16_t payload, std::optional<uint32_t>& previousScalar) {
    if (width == 0) return;
    finishGrowingCluster();
    // A character with no room to go to leaves the cell before the cursor as it was: what joins
    // next is judged against that cell, as it would be in the next run.
    if (buffer_->insertCharacter(PackedCell::make(0, s, curStyleID_, width == 2 ? 1 : 0, false, payload, 0)))
        previousScalar = s;
    else
        previousScalar.reset();
}

void Terminal::printScalar(uint32_t s, uint16_t payload, std::optional<uint32_t>& previousScalar) {
    const int width = UnicodeUtil::columnWidth(s, options_.regionalIndicatorWidth);
    if (width < 0) return;
    const uint8_t p = W::graphemeProperty(s);
    const GraphemeJoin kind = joinWithPrevious(s, p, width, previousScalar);
    if (width > 0) cursorStartsNewGrapheme_ = false;
    if (kind == GraphemeJoin::none) return placeOwnCell(s, width, payload, previousScalar);
    applyJoin(s, p, width, kind, payload, previousScalar);
}

void Terminal::applyJoin(uint32_t s, uint8_t p, int width, GraphemeJoin kind, uint16_t payload,
                         std::optional<uint32_t>& previousScalar) {
    Buffer& b = *buffer_;
    const auto target = combiningTarget(b);
    GrowingCluster& growing = growingCluster_;
    const bool grows = growing.active && target && growing.row == target->row && growing.col == target->col;
    if (!grows) finishGrowingCluster();
    if (!target) {
        previousScalar = 0;
        return placeOwnCell(s, width, payload, previousScalar);
    }
    const auto& line = b.lines()[target->row];
    const PackedCell cell = line->packedCell(target->col);
    const uint32_t lastBefore = grows ? growing.scalars.back() : lastScalarOf(*cellArena_, cell);
    previousScalar = lastBefore;
    // A known cluster id stands for the cell's scalars with s appended; otherwise those scalars are
    // gathered in the growing cluster's storage (left as it was when s does not join after all).
    std::optional<uint32_t> clusterId;
    std::vector<uint32_t>& scalars = growing.scalars;
    const bool cacheable = !grows &&
                           (cell.kind() == PackedCell::scalar || cell.kind() == PackedCell::grapheme) &&
                           cell.semanticContentCode() != 7;
    JoinCacheEntry* entry = nullptr;
    uint64_t key = 0;
    if (cacheable) {
        key = joinCacheKey(cell, s, kind == GraphemeJoin::join);
        entry = &joinCacheSlot(key);
        if (entry->key == key) {
            if (entry->id == JoinCacheEntry::noCluster) return placeOwnCell(s, width, payload, previousScalar);
            clusterId = entry->id;
        } else {
            entry->key = key;
            entry->id = JoinCacheEntry::uncached;
        }
    }
    if (!clusterId) {
        // A full cluster takes nothing more: s goes as one that joins nothing (a mark is dropped).
        if ((grows ? scalars.size() : scalarCountOf(*cellArena_, cell)) >= maximumClusterScalars) {
            if (entry) entry->id = JoinCacheEntry::noCluster;
            return placeOwnCell(s, width, payload, previousScalar);
        }
        if (!grows) loadScalars(*cellArena_, cell, scalars);
        scalars.push_back(s);
        if (kind == GraphemeJoin::joinIfSingleCluster && !formsOneCluster(scalars)) {
            scalars.pop_back();
            if (entry) entry->id = JoinCacheEntry::noCluster;
            return placeOwnCell(s, width, payload, previousScalar);
        }
    }

    const bool wasWide = cell.widthStateCode() == 1;
    bool wide = wasWide;
    bool widen = false;
    if (s == textPresentationSelector || s == emojiPresentationSelector) {
        const auto& bases = W::emojiVs16Base;
        if (!UnicodeUtil::bisearch(lastBefore, bases, static_cast<int>(bases.size()) - 1)) {
            // The selector is lost, as it is whenever it follows this cell's content.
            if (!clusterId) {
                scalars.pop_back();
                if (entry) entry->id = JoinCacheEntry::noCluster;
            }
            return;
        }
        if (s == emojiPresentationSelector) {
            widen = !wasWide;
        } else {
            wide = false;
        }
    } else if (!wasWide) {
        if (width > 0) {
            widen = true;
        } else {
            const auto& marks = W::spacingMarkWidth;
            const auto& viramas = W::virama;
            widen = UnicodeUtil::bisearch(s, marks, static_cast<int>(marks.size()) - 1) &&
                    incb(p) != W::incbLinker &&
                    !UnicodeUtil::bisearch(s, viramas, static_cast<int>(viramas.size()) - 1);
        }
    }
    // The cell grows until the run moves on, and is interned once then; a new width is given to it
    // now. Only a widening that wraps, which moves the cell to the next row, writes it whole at once.
    bool grow = !clusterId;
    if (grow && widen) {
        const int64_t right = marginMode_ ? b.marginRight() : cols_ - 1;
        grow = target->col + 1 <= right && target->col + 1 < cols_;
    }
    if (grow) {
        if (!grows) {
            growing.active = true;
            growing.row = target->row;
            growing.col = target->col;
            growing.scalarsBefore = scalars.size() - 1;
            growing.cacheKey = key;
            // Filled when the cell is finished with this one join.
            if (entry) entry->key = 0;
        }
        const auto withWidth = [&](RenderSnapshotWidthState state) {
            PackedCell c = cell;
            c.rawValue = (c.rawValue & ~(PackedCell::widthMask << PackedCell::widthShift)) |
                         (uint64_t(state) << PackedCell::widthShift);
            return c;
        };
        if (widen) {
            widenCombinedCell(target->row, target->col, cell, withWidth(RenderSnapshotWidthState::wide));
        } else if (wasWide && !wide) {
            if (target->col + 1 < line->count()) line->clearWideHalf(target->col + 1);
            if (b.x() > 0) b.setX(b.x() - 1);
            line->storePacked(target->col, withWidth(RenderSnapshotWidthState::narrow));
        }
        previousScalar = s;
        updateRange(target->row - b.yBase(), false);
        return;
    }
    if (!clusterId) {
        // Written now, with s, and then no longer growing.
        growing.active = false;
        if (entry) {
            if (auto id = cellArena_->intern(std::span<const uint32_t>(scalars)); id && *id < (1u << 24)) {
                entry->id = *id;
                clusterId = id;
            } else {
                entry->key = 0;
            }
        }
    }
    if (wasWide && !wide) {
        if (target->col + 1 < line->count()) line->clearWideHalf(target->col + 1);
        if (b.x() > 0) b.setX(b.x() - 1);
    }
    const auto joinedCell = [&](RenderSnapshotWidthState state) -> std::optional<PackedCell> {
        if (clusterId)
            return PackedCell::make(PackedCell::grapheme, *clusterId, cell.styleId(),
                                    static_cast<uint8_t>(state), cell.isProtected(), cell.payloadCode(),
                                    cell.semanticContentCode());
        return cellArena_->replacingContent(cell, scalars, state);
    };
    if (!(widen &&
          widenCombinedCell(target->row, target->col, cell, joinedCell(RenderSnapshotWidthState::wide)))) {
        const auto state = wide ? RenderSnapshotWidthState::wide : RenderSnapshotWidthState::narrow;
        line->storePacked(target->col,
                          clusterId ? *joinedCell(state) : replacedOrFirstScalar(cell, scalars, state));
    }
    previousScalar = s;
    updateRange(target->row - b.yBase(), false);
}

void Terminal::finishGrowingCluster() {
    GrowingCluster& growing = growingCluster_;
    if (!growing.active) return;
    growing.active = false;
    const auto& line = buffer_->lines()[growing.row];
    const PackedCell cell = line->packedCell(growing.col);
    const PackedCell joined = replacedOrFirstScalar(
        cell, growing.scalars, static_cast<RenderSnapshotWidthState>(cell.widthStateCode()));
    line->storePacked(growing.col, joined);
    // The cell took one join: the join cache remembers it, as for a join written at once.
    if (growing.cacheKey != 0 && growing.scalars.size() == growing.scalarsBefore + 1 &&
        joined.kind() == PackedCell::grapheme) {
        JoinCacheEntry& entry = joinCacheSlot(growing.cacheKey);
        entry.key = growing.cacheKey;
        entry.id = joined.content();
    }
}

Terminal::JoinCacheEntry& Terminal::joinCacheSlot(uint64_t key) {
    if (!joinCache_) joinCache_ = std::make_unique<std::array<JoinCacheEntry, size_t(1) << joinCacheBits>>();
    return (*joinCache_)[(key * 0x9E3779B97F4A7C15ull) >> (64 - joinCacheBits)];
}

bool Terminal::joinKnownToMakeNoCluster(uint32_t s) {
    const auto target = combiningTarget(*buffer_);
    if (!target) return true;
    const PackedCell cell = buffer_->lines()[target->row]->packedCell(target->col);
    if ((cell.kind() != PackedCell::scalar && cell.kind() != PackedCell::grapheme) || cell.semanticContentCode() == 7)
        return false;
    const uint64_t key = joinCacheKey(cell, s, false);
    const JoinCacheEntry& entry = joinCacheSlot(key);
    return entry.key == key && entry.id == JoinCacheEntry::noCluster;
}

PackedCell Terminal::replacedOrFirstScalar(PackedCell cell, const std::vector<uint32_t>& scalars,
                                           RenderSnapshotWidthState state) {
    if (auto replaced = cellArena_->replacingContent(cell, scalars, state)) return *replaced;
    // A full cluster table keeps the first scalar that is valid.
    uint32_t first = 0xFFFD;
    for (uint32_t v : scalars) {
        if (platform::Utf8::isValidScalar(v)) {
            first = v;
            break;
        }
    }
    const uint32_t one[] = {first};
    return cellArena_->replacingContent(cell, one, state).value_or(cell);
}

PackedCell Terminal::widenedCellSpacer(PackedCell cell) {
    if (!wideSpacer_.valid || wideSpacer_.styleId != cell.styleId())
        wideSpacer_ = {cell.styleId(), BufferLine::packedBlankCell(*cellArena_, cellArena_->attribute(cell.styleId())),
                       true};
    PackedCell second = wideSpacer_.blank;
    constexpr uint64_t keep = ~((PackedCell::widthMask << PackedCell::widthShift) |
                                (PackedCell::payloadMask << PackedCell::payloadShift) |
                                (PackedCell::semanticMask << PackedCell::semanticShift));
    second.rawValue = (second.rawValue & keep) | (uint64_t(2) << PackedCell::widthShift) |
                      (uint64_t(cell.payloadCode()) << PackedCell::payloadShift) |
                      (uint64_t(cell.semanticContentCode()) << PackedCell::semanticShift);
    return second;
}

bool Terminal::widenCombinedCell(int64_t lineIndex, int64_t x, PackedCell cell, std::optional<PackedCell> wideCell) {
    Buffer& b = *buffer_;
    const int64_t right = marginMode_ ? b.marginRight() : cols_ - 1;
    if (!wideCell) return false;
    const auto& line = b.lines()[lineIndex];
    if (x + 1 <= right && x + 1 < cols_) {
        if (insertMode_) line->insertPackedCells(x + 1, 1, right, PackedCell::make(0, 0, cell.styleId(), 0, false, 0, 0));
        line->repairWideSeam(x + 2);
        line->storePacked(x, *wideCell);
        line->storePacked(x + 1, widenedCellSpacer(cell));
        b.setX(b.x() + 1);
        return true;
    }
    if (wraparound_ && x == right && lineIndex == b.y() + b.yBase()) {
        line->storePacked(x, PackedCell::make(0, 0, cell.styleId(), 0, false, 0, 0));
        b.setX(x);
        b.insertCharacter(*wideCell);
        updateRange(lineIndex - b.yBase(), false);
        updateRange(b.y(), false);
        return true;
    }
    return false;
}

Terminal::ClusterCacheSet& Terminal::clusterCacheSet(uint32_t first, uint32_t second) {
    if (!clusterCache_)
        clusterCache_ = std::make_unique<std::array<ClusterCacheSet, size_t(1) << clusterCacheSetBits>>();
    const uint64_t pair = (uint64_t(first) << 21 | second) * 0x9E3779B97F4A7C15ull;
    return (*clusterCache_)[pair >> (64 - clusterCacheSetBits)];
}

namespace {

// The input's last bytes from `at` on, fewer than `Bytes`, as cache entries keep theirs: little-endian
// words, padded with zeros. No printable scalar has a zero byte, so an entry longer than the input
// there never matches it. Out of line: most lookups have the whole key's bytes ahead of them.
template <size_t Bytes>
[[gnu::noinline]] std::array<uint64_t, Bytes / 8> keyWordsAtEnd(std::span<const uint8_t> input, size_t at) {
    std::array<uint64_t, Bytes / 8> words{};
    const uint8_t* p = input.data() + at;
    const size_t available = input.size() - at;
    // The end of a run: whole words, then the last bytes from a word that ends with them.
    size_t k = 0;
    for (; k + 8 <= available; k += 8)
        std::memcpy(&words[k / 8], p + k, 8);
    if (k < available) {
        uint64_t tail = 0;
        if (available >= 8) {
            std::memcpy(&tail, p + available - 8, 8);
            tail >>= 8 * (8 - (available - k));
        } else {
            for (size_t b = k; b < available; ++b)
                tail |= uint64_t(p[b]) << (8 * (b - k));
        }
        words[k / 8] = tail;
    }
    return words;
}

// Whether the words after the first match an entry's key of `length` bytes (its first word is
// compared before, as most candidates differ there). An entry's key is zero past its bytes, so the
// masked input equals it exactly on a match.
template <class Key> bool restMatches(const Key& words, const Key& key, size_t length) {
    const auto& mask = keyMasks[length];
    return (((words[1] & mask[1]) ^ key[1]) | ((words[2] & mask[2]) ^ key[2]) | ((words[3] & mask[3]) ^ key[3])) == 0;
}

} // namespace

// Inlined where it is asked, as it is for every cluster a batch takes: a call costs about as much
// as the lookup.
[[gnu::always_inline]] inline Terminal::ClusterCacheEntry*
Terminal::cachedCluster(std::span<const uint8_t> input, size_t at, size_t length, uint32_t first, uint32_t second) {
    ClusterCacheSet& set = clusterCacheSet(first, second);
    constexpr size_t keyBytes = ClusterCacheEntry::maximumBytes;
    std::array<uint64_t, keyBytes / 8> words;
    if (input.size() - at >= keyBytes)
        std::memcpy(words.data(), input.data() + at, keyBytes);
    else
        words = keyWordsAtEnd<keyBytes>(input, at);
    const auto riWidth = uint8_t(options_.regionalIndicatorWidth);
    for (ClusterCacheEntry& candidate : set.entries) {
        // An empty entry has no regional indicator width, so the width test passes it over.
        const size_t n = candidate.length;
        if ((words[0] & keyMasks[n][0]) != candidate.key[0] || candidate.regionalIndicatorWidth != riWidth ||
            (length != anyLength && n != length) || !restMatches(words, candidate.key, n))
            continue;
        return &candidate;
    }
    return nullptr;
}

std::optional<Terminal::BatchScalar> Terminal::batchableScalar(std::span<const uint8_t> input, size_t at,
                                                               DecodedScalar& decoded) const {
    uint32_t s = 0;
    size_t length = 0;
    if (!readPrintable(input, at, s, length) || (length == 1 && charset_)) return std::nullopt;
    const uint16_t info = ScalarInfo::of(s);
    if (info & ScalarInfo::unbatchable) {
        if (length > 1) decoded = DecodedScalar{s, static_cast<uint8_t>(length)};
        return std::nullopt;
    }
    return BatchScalar{s, length, static_cast<uint8_t>(ScalarInfo::widthClass(info) - 1),
                       ScalarInfo::property(info), info};
}

bool Terminal::insertScalarBatch(std::span<const uint8_t> input, size_t& index, uint16_t payload,
                                 std::optional<uint32_t>& previousScalar, bool& batching,
                                 DecodedScalar& decoded, bool firstJoinsNothing) {
    Buffer& b = *buffer_;
    if (b.bulkInsertBlocked()) return false;
    const auto first = batchableScalar(input, index, decoded);
    // A scalar the batches do not take may still start a cluster the cache serves (a flag, say):
    // then the batch starts with that cluster.
    uint16_t startInfo = 0;
    if (!first) {
        if (decoded.length == 0) return false;
        startInfo = ScalarInfo::of(decoded.scalar);
        const uint8_t width = ScalarInfo::widthClass(startInfo) >= W::narrowClass ? 1 : 0;
        if (!firstJoinsNothing && joinWithPrevious(decoded.scalar, ScalarInfo::property(startInfo), width,
                                                   previousScalar) != GraphemeJoin::none)
            return false;
    } else if (!firstJoinsNothing && joinWithPrevious(first->scalar, first->property, first->width,
                                                      previousScalar) != GraphemeJoin::none) {
        if (first->length > 1) decoded = DecodedScalar{first->scalar, static_cast<uint8_t>(first->length)};
        return false;
    }
    // What the run writer takes: the cells column by column, a wide one as its two halves. A
    // narrow cell writes a right half after it too, which the next cell overwrites.
    std::array<uint64_t, 2 * maximumBatch> cells;
    // By entry (a scalar or a cluster): the scalar the next one is joined against, and its bytes.
    std::array<uint32_t, maximumBatch> lastScalars;
    std::array<uint8_t, maximumBatch> lengths;
    size_t count = 0;
    int64_t columns = 0;
    // The width of the last entry.
    uint8_t lastWidth = 0;
    const uint64_t raw =
        PackedCell::make(0, 0, curStyleID_, 0, false, payload, b.semanticContent().code()).rawValue;
    const uint64_t plainHalf = raw | (uint64_t(2) << PackedCell::widthShift);
    // The right half of a cluster that widened, made when the first one comes.
    uint64_t widenedHalf = 0;
    size_t at = index;
    // Clusters join the batch where printing them alone would serve them from the cache: with
    // none of the modes that keep it from serving, and with room to widen where the cursor is then.
    // The batch is written from the cursor on; once it reaches the last column (and may wrap) no
    // cluster joins it.
    const bool clusters = !marginMode_ && !insertMode_ && !charset_;
    const int64_t lastClusterColumn = cols_ - 2 - b.x();
    bool anyCluster = false;
    auto add = [&](uint64_t cell, uint64_t rightHalf, uint32_t last, uint8_t width, size_t length) {
        cells[static_cast<size_t>(columns)] = cell;
        cells[static_cast<size_t>(columns) + 1] = rightHalf;
        lastScalars[count] = last;
        lengths[count] = static_cast<uint8_t>(length);
        lastWidth = width;
        columns += width;
        at += length;
        ++count;
    };
    // A scalar of ScalarInfo `info` that takes one or two columns.
    auto addScalar = [&](uint32_t s, uint16_t info, size_t length) {
        const auto wide = uint8_t(ScalarInfo::widthClass(info) - W::narrowClass);
        add(raw | (uint64_t(s) << PackedCell::contentShift) | (uint64_t(wide) << PackedCell::widthShift), plainHalf,
            s, uint8_t(1 + wide), length);
    };
    // The last entry is a scalar that isPlainRunScalar takes (never a cluster).
    bool lastPlain = false;
    // The cluster the last entry is, served from the cache for the bytes it starts with. Whether
    // the scalar after it continues it is seen when that scalar is read: then the batch ends, and
    // the scalar joins it the scalar-by-scalar way, as it would join those bytes printed so.
    ClusterCacheEntry* served = nullptr;
    // The cluster that `start` (known to join nothing before it, of ScalarInfo `startInfo`) begins at
    // `at`, appended when the cache has it; `second` is the scalar after `start` when already
    // decoded, else 0.
    // Kept inline in the loop (it is used three times there): called, it costs more than it does.
    auto addCachedCluster = [&](DecodedScalar start, uint16_t startInfo,
                                uint32_t second) __attribute__((always_inline)) {
        // A scalar that takes no column starts no cluster here (a regional indicator is wide in the
        // width classes, whatever width the options give it).
        if (!clusters || columns > lastClusterColumn || ScalarInfo::widthClass(startInfo) < W::narrowClass)
            return false;
        if (second == 0) {
            size_t length = 0;
            if (at + start.length >= input.size() || !readPrintable(input, at + start.length, second, length))
                return false;
        }
        ClusterCacheEntry* found = cachedCluster(input, at, anyLength, start.scalar, second);
        if (!found) return false;
        served = found;
        uint64_t rightHalf = plainHalf;
        if (found->widened()) {
            if (widenedHalf == 0) widenedHalf = widenedCellSpacer(PackedCell{raw}).rawValue;
            rightHalf = widenedHalf;
        }
        add(raw | found->cell, rightHalf, found->lastScalar, found->wide ? 2 : 1, found->length);
        anyCluster = true;
        lastPlain = false;
        return true;
    };
    uint8_t lastProperty = 0;
    uint16_t lastInfo = 0;
    if (first) {
        addScalar(first->scalar, first->info, first->length);
        lastProperty = first->property;
        lastInfo = first->info;
        lastPlain = isPlainRunScalar(first->info);
    } else if (addCachedCluster(DecodedScalar{decoded.scalar, decoded.length, true}, startInfo, 0)) {
        decoded = {};
    } else {
        return false;
    }
    // The scalar that ended the batch, when it was decoded: it goes the single-scalar way next.
    DecodedScalar stopper;
    // Printable ASCII is taken only without a character set in force.
    const bool asciiStops = charset_.has_value();
    while (count < maximumBatch && at < input.size()) {
        uint32_t s = 0;
        size_t length = 0;
        if (!readPrintable(input, at, s, length)) break;
        const DecodedScalar here{s, static_cast<uint8_t>(length)};
        const uint16_t info = length == 1 ? ScalarInfo::ofFirstPage(s) : ScalarInfo::of(s);
        if (here.length == 1 && asciiStops) break;
        if (lastPlain && isPlainRunScalar(info)) {
            // The common case first: such a scalar after another joins nothing.
            addScalar(here.scalar, info, here.length);
            lastProperty = ScalarInfo::property(info);
            lastInfo = info;
            continue;
        }
        bool joinsNothing = true;
        if (served) {
            ClusterCacheEntry& cluster = *served;
            served = nullptr;
            // Printable ASCII, and any scalar with no grapheme property that takes a column and no
            // rule of its own (no regional indicator, no modifier), meet the same joining rules:
            // they join only what the entry says printable ASCII joins. For others the answer
            // depends on the ScalarInfo and the length alone: the entry keeps the last one.
            bool startsCluster = false;
            if ((info & (0xFF | ScalarInfo::unbatchable)) == 0) {
                startsCluster = !cluster.asciiJoins;
            } else if (cluster.nextInfo == info && cluster.nextLength == here.length) {
                startsCluster = cluster.nextStartsCluster;
            } else {
                startsCluster = startsClusterAfter(cluster, here.scalar, info, here.length);
                cluster.nextInfo = info;
                cluster.nextLength = here.length;
                cluster.nextStartsCluster = startsCluster;
            }
            if (!startsCluster || cluster.lastScalar != cluster.scanLast) break;
        } else if (!(info & ScalarInfo::unbatchable)) {
            // A scalar with no grapheme property joins only what is a prefix (after the checks on
            // control characters, which never get into a batch).
            const uint8_t property = ScalarInfo::property(info);
            joinsNothing = property == 0 ? (lastProperty & W::prependFlag) == 0
                                         : joinAfter(lastScalars[count - 1], lastProperty, here.scalar, property, [] {
                                               return false;
                                           } /* batched scalars take columns */) == GraphemeJoin::none;
        } else {
            joinsNothing =
                joinByScalarInfo(lastScalars[count - 1], lastProperty, here.scalar, info) == GraphemeJoin::none;
        }
        if (!joinsNothing) {
            // The last scalar starts a cluster: served from the cache, or else it leaves the batch and
            // goes next, known to join nothing before it.
            --count;
            columns -= lastWidth;
            at -= lengths[count];
            const DecodedScalar start{lastScalars[count], lengths[count], true};
            if (addCachedCluster(start, lastInfo, here.scalar)) continue;
            stopper = start;
            break;
        }
        if (info & ScalarInfo::unbatchable) {
            // Joins nothing, and may start a cluster itself.
            if (here.length == 1) break;
            if (addCachedCluster(DecodedScalar{here.scalar, here.length, true}, info, 0)) continue;
            stopper = here;
            break;
        }
        addScalar(here.scalar, info, here.length);
        lastProperty = ScalarInfo::property(info);
        lastInfo = info;
        lastPlain = isPlainRunScalar(info);
    }
    if (count == 0) {
        decoded = stopper;
        return false;
    }
    if (count < 2 && !anyCluster) {
        // Already decoded and known to join nothing: place it here rather than decode it again.
        placeOwnCell(first->scalar, first->width, payload, previousScalar);
        cursorStartsNewGrapheme_ = false;
        index += first->length;
        decoded = stopper;
        return true;
    }
    finishGrowingCluster();
    const int64_t takenColumns = b.insertCellRun(std::span(cells.data(), static_cast<size_t>(columns)));
    size_t taken = count;
    if (takenColumns == columns) {
        index = at;
    } else {
        // Whole entries only: count them by their widths.
        taken = 0;
        for (int64_t column = 0; column < takenColumns; ++taken) {
            column += column + 1 < columns && PackedCell{cells[size_t(column) + 1]}.widthStateCode() == 2 ? 2 : 1;
            index += lengths[taken];
        }
    }
    if (taken > 0) {
        cursorStartsNewGrapheme_ = false;
        previousScalar = lastScalars[taken - 1];
    }
    if (taken < count) batching = false;
    if (taken == count) decoded = stopper;
    return taken > 0;
}

Terminal::ClusterScan Terminal::scanCluster(std::span<const uint8_t> input, size_t start, DecodedScalar first) {
    ClusterScan scan;
    scan.end = start + first.length;
    const uint16_t firstInfo = ScalarInfo::of(first.scalar);
    ClusterState state{first.scalar, ScalarInfo::property(firstInfo),
                       uint8_t((firstInfo & ScalarInfo::regionalIndicator) ? 1 : 0), false};
    while (scan.end < input.size()) {
        uint32_t s = 0;
        size_t length = 0;
        if (!readPrintable(input, scan.end, s, length)) break;
        scan.stopper = DecodedScalar{s, static_cast<uint8_t>(length), true};
        ClusterState next = state;
        const ClusterStep step =
            stepCluster(next, s, ScalarInfo::of(s), scan.end + length - start <= ClusterCacheEntry::maximumBytes);
        if (step != ClusterStep::joins) {
            scan.stopperJoinsNothing = step == ClusterStep::joinsNothing;
            scan.stoppedAfterFlag = step == ClusterStep::afterFlag;
            scan.tooLong = step == ClusterStep::tooLong;
            break;
        }
        state = next;
        if (scan.count == 1) scan.second = s;
        scan.end += length;
        ++scan.count;
    }
    scan.last = state.last;
    scan.lastProperty = state.lastProperty;
    scan.regionalIndicators = state.regionalIndicators;
    scan.linked = state.linked;
    return scan;
}

bool Terminal::startsClusterAfter(const ClusterCacheEntry& cluster, uint32_t s, uint16_t info, size_t length) {
    ClusterState state{cluster.scanLast, cluster.scanLastProperty, cluster.scanRegionalIndicators, cluster.scanLinked};
    const ClusterStep step = stepCluster(state, s, info, cluster.length + length <= ClusterCacheEntry::maximumBytes);
    // A consonant that no linker joins to the cluster starts one of its own unless a prefix ends
    // it: nothing else lets it join, scalar by scalar or as an Indic conjunct.
    return step == ClusterStep::joinsNothing || step == ClusterStep::afterFlag ||
           (step == ClusterStep::stops && (cluster.scanLastProperty & W::prependFlag) == 0);
}

bool Terminal::printCluster(std::span<const uint8_t> input, size_t& index, DecodedScalar first, uint16_t payload,
                            std::optional<uint32_t>& previousScalar, bool& nextJoinsNothing) {
    nextJoinsNothing = false;
    Buffer& b = *buffer_;
    // Room to widen the cell in place, and none of the modes that make printing depend on more
    // than the cluster's own bytes.
    if (b.x() + 1 >= cols_ || marginMode_ || insertMode_ || b.bulkInsertBlocked() || charset_) return false;
    const RegionalIndicatorWidth riWidth = options_.regionalIndicatorWidth;
    int firstWidth = UnicodeUtil::columnWidth(first.scalar, riWidth);
    if (firstWidth <= 0) return false;
    // A scalar that might join only if the result is one cluster (a regional indicator after a
    // flag) starts a cluster of its own when that join is known to fail, as it then does anyway.
    const GraphemeJoin before =
        first.joinsNothingBefore
            ? GraphemeJoin::none
            : joinWithPrevious(first.scalar, W::graphemeProperty(first.scalar), firstWidth, previousScalar);
    if (before == GraphemeJoin::join) return false;
    // What follows reads and writes cells.
    finishGrowingCluster();
    if (before == GraphemeJoin::joinIfSingleCluster && !joinKnownToMakeNoCluster(first.scalar)) return false;

    // Clusters that follow each other are printed here one after another, while each is served
    // from the cache and the next one's first scalar is known to join nothing before it.
    bool printed = false;
    for (;;) {
        // The scalars that would join, judged by the scalars alone, and cut where a cluster ends:
        // after a pair of regional indicators, and before a consonant that no linker joins to the
        // one before.
        const size_t start = index;
        const ClusterScan scan = scanCluster(input, start, first);
        // A cluster too long for an entry is grown scalar by scalar and interned once, whole.
        if (scan.count < 2 || scan.tooLong) break;
        // Every scalar takes a byte at least, so no cluster an entry keeps reaches past the bound on
        // a cell's scalars: the cache never serves what printing scalar by scalar would cut short.
        static_assert(ClusterCacheEntry::maximumBytes <= maximumClusterScalars);

        const size_t end = scan.end;
        const ClusterCacheEntry* found = cachedCluster(input, start, end - start, first.scalar, scan.second);

        const int64_t x0 = b.x();
        const int64_t row = b.yBase() + b.y();
        if (!found) {
            // The first scalar is placed as printing it alone would place it, then the rest scalar
            // by scalar; what that leaves is remembered when it is one cell at the same place.
            placeOwnCell(first.scalar, firstWidth, payload, previousScalar);
            cursorStartsNewGrapheme_ = false;
            index += first.length;
            while (index < end) {
                const uint8_t lead = input[index];
                const int l = lead < 0x80 ? 1 : leadLength(lead);
                const uint32_t s = l == 1 ? lead : decodeScalar(input.data() + index, l);
                index += static_cast<size_t>(l);
                printScalar(s, payload, previousScalar);
            }
            finishGrowingCluster();
            nextJoinsNothing = scan.stopperJoinsNothing && previousScalar == scan.last && !cursorStartsNewGrapheme_;
            if (b.yBase() + b.y() != row) return true;
            const PackedCell cell = b.lines()[row]->packedCell(x0);
            const bool wide = cell.widthStateCode() == 1;
            if (b.x() != x0 + (wide ? 2 : 1) || (firstWidth == 2 && !wide) ||
                (cell.kind() != PackedCell::scalar && cell.kind() != PackedCell::grapheme) || !previousScalar)
                return true;
            nextJoinsNothing = nextJoinsNothing || (scan.stoppedAfterFlag && *previousScalar == scan.last);
            // Where the run ends, or ends inside a sequence, the cluster may go on in the next one:
            // an entry for its start would be found before the whole cluster's, and then not serve.
            if (end == input.size() || end + static_cast<size_t>(leadLength(input[end])) > input.size()) return true;
            ClusterCacheSet& set = clusterCacheSet(first.scalar, scan.second);
            ClusterCacheEntry& entry = set.entries[set.nextVictim];
            set.nextVictim = uint8_t((set.nextVictim + 1) % clusterCacheWays);
            entry.length = static_cast<uint8_t>(end - start);
            entry.key = {};
            std::memcpy(entry.key.data(), input.data() + start, end - start);
            entry.regionalIndicatorWidth = uint8_t(riWidth);
            entry.firstWide = firstWidth == 2;
            entry.wide = wide;
            entry.scanRegionalIndicators = scan.regionalIndicators;
            entry.scanLinked = scan.linked;
            entry.scanLast = scan.last;
            entry.scanLastProperty = scan.lastProperty;
            entry.nextInfo = 0;
            // What printable ASCII after the cluster does, as scanning would find.
            ClusterState state{scan.last, scan.lastProperty, scan.regionalIndicators, scan.linked};
            entry.asciiJoins = stepCluster(state, 'A', ScalarInfo::of('A'), true) != ClusterStep::joinsNothing;
            entry.cell = PackedCell::make(cell.kind(), cell.content(), 0, wide ? 1 : 0, false, 0, 0).rawValue;
            entry.lastScalar = *previousScalar;
            return true;
        }

        // The cell the scalar-by-scalar way ends with, put where that puts the first scalar; a cell
        // that widened on the way has the right half widening gives it.
        const PackedCell cell{found->cell};
        b.insertCharacter(
            PackedCell::make(cell.kind(), cell.content(), curStyleID_, cell.widthStateCode(), false, payload, 0));
        if (found->widened()) {
            const auto& line = b.lines()[row];
            line->storePacked(x0 + 1, widenedCellSpacer(line->packedCell(x0)));
        }
        cursorStartsNewGrapheme_ = false;
        previousScalar = found->lastScalar;
        nextJoinsNothing = (scan.stopperJoinsNothing || scan.stoppedAfterFlag) && found->lastScalar == scan.last;
        index = end;
        printed = true;
        if (!nextJoinsNothing || scan.stopper.scalar < 0x80 || b.x() + 1 >= cols_) break;
        first = scan.stopper;
        firstWidth = UnicodeUtil::columnWidth(first.scalar, riWidth);
        if (firstWidth <= 0) break;
    }
    if (printed) updateRange(b.y(), false);
    return printed;
}

void Terminal::printCharsetEntry(const std::string& entry, uint16_t payload, std::optional<uint32_t>& previousScalar) {
    const std::u32string decoded = platform::Utf8::decode(entry);
    if (decoded.empty()) return;
    const size_t length = std::max<size_t>(platform::Graphemes::firstClusterLength(decoded), 1);
    const std::vector<uint32_t> character(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(length));
    PackedCell cell;
    if (character.size() == 1) {
        cell = PackedCell::make(0, character[0], curStyleID_, 0, false, payload, 0);
    } else if (auto id = cellArena_->intern(std::span<const uint32_t>(character))) {
        cell = PackedCell::make(1, *id, curStyleID_, 0, false, payload, 0);
    } else {
        uint32_t first = 0xFFFD;
        for (uint32_t v : character) {
            if (platform::Utf8::isValidScalar(v)) {
                first = v;
                break;
            }
        }
        cell = PackedCell::make(0, first, curStyleID_, 0, false, payload, 0);
    }
    finishGrowingCluster();
    buffer_->insertCharacter(cell);
    previousScalar = character.back();
    cursorStartsNewGrapheme_ = false;
}

void Terminal::flushPutbackBuffer() {
    if (putbackBuffer_.empty()) return;
    handlePrintSlow({}, 0, std::nullopt, true);
}

void Terminal::handlePrintSlow(std::span<const uint8_t> run, size_t from,
                               std::optional<uint32_t> previousScalar, bool inputEnds) {
    Buffer& b = *buffer_;
    growingCluster_.active = false;
    std::vector<uint8_t> joined;
    std::span<const uint8_t> input = run.subspan(from);
    if (!putbackBuffer_.empty()) {
        joined = putbackBuffer_;
        joined.insert(joined.end(), input.begin(), input.end());
        input = joined;
    }
    const uint16_t payload = resolveActiveHyperlink();
    updateRange(b.y(), false);
    bool batching = true;
    size_t i = 0;
    DecodedScalar decoded;
    // Where the scalar is known to join nothing before it, when a cluster just ended there.
    size_t joinsNothingAt = SIZE_MAX;
    bool nextJoinsNothing = false;
    while (i < input.size()) {
        if (decoded.length != 0) {
            // Decoded while batching, known to be a well-formed scalar at i.
            const DecodedScalar d = decoded;
            decoded = {};
            if (printCluster(input, i, d, payload, previousScalar, nextJoinsNothing)) {
                joinsNothingAt = nextJoinsNothing ? i : SIZE_MAX;
                continue;
            }
            i += d.length;
            printScalar(d.scalar, payload, previousScalar);
            continue;
        }
        if (batching && insertScalarBatch(input, i, payload, previousScalar, batching, decoded, i == joinsNothingAt))
            continue;
        if (decoded.length != 0) continue;
        const size_t start = i;
        const uint8_t byte = input[i++];
        if (const int length = leadLength(byte)) {
            if (input.size() - start < static_cast<size_t>(length) && !inputEnds) {
                // An incomplete sequence waits for the next run.
                finishGrowingCluster();
                putbackBuffer_.assign(input.begin() + static_cast<std::ptrdiff_t>(start), input.end());
                return;
            }
            const Sequence seq = decodeSequence(input, start, length);
            if (seq.scalar) {
                i = start + static_cast<size_t>(length);
                printScalar(*seq.scalar, payload, previousScalar);
                continue;
            }
            i = start + 1 + seq.continuationBytes;
        } else if (byte <= 0x7E && charset_) {
            if (auto it = charset_->find(byte); it != charset_->end()) {
                printCharsetEntry(it->second, payload, previousScalar);
                continue;
            }
        }
        if (byte >= 0x20 && byte <= 0x7E) {
            finishGrowingCluster();
            b.insertCharacter(PackedCell::make(0, byte, curStyleID_, 0, false, payload, 0));
            previousScalar = byte;
            cursorStartsNewGrapheme_ = false;
            continue;
        }
        // Anything else stands for the Latin-1 character of the same value, when that prints.
        if (W::widthClass(byte) >= W::narrowClass) {
            finishGrowingCluster();
            b.insertCharacter(PackedCell::make(0, byte, curStyleID_, 0, false, payload, 0));
            previousScalar = byte;
            cursorStartsNewGrapheme_ = false;
        }
    }
    finishGrowingCluster();
    updateRange(b.y(), false);
    putbackBuffer_.clear();
}

void Terminal::cmdLineFeedBasic(Buffer& b) {
    cursorStartsNewGrapheme_ = true;
    bool moved = false;
    if (b.y() == b.scrollBottom()) {
        if (!marginMode_ || (b.marginLeft() <= b.x() && b.x() <= b.marginRight())) {
            scroll(b, 1, false);
            moved = true;
        }
    } else if (b.y() + 1 != rows_) {
        const int64_t oldY = b.y();
        b.setY(oldY + 1);
        const auto& line = b.lines()[b.yBase() + b.y()];
        if (line->isWrapped()) {
            line->setIsWrapped(false);
            updateRange(oldY, false);
            updateRange(b.y(), false);
        }
        if (!(line->bidiState() == currentBidiState_)) line->setBidiState(currentBidiState_);
        moved = true;
    }
    if (b.x() >= cols_) b.setX(cols_ - 1);
    if (moved && (b.semanticInput() == SemanticInputState::prompt || b.semanticInput() == SemanticInputState::armed))
        stampSemanticContinuation(b);
    if (lineFeedMode_) b.setX(originMode_ && marginMode_ ? b.marginLeft() : 0);
}

namespace {

// Where a walk of plain lines over the ring has got to.
struct PlainLineWalk {
    const uint8_t* p = nullptr;
    int64_t x = 0;
    // The row that comes round next, waiting for its line's text.
    BufferLine* line = nullptr;
    // Rows whose recycle dropped images.
    int64_t imagesDropped = 0;
};

// The recycle for what the loop below does not inline: empty lines, and clear cells that are half a
// wide character.
[[gnu::noinline]] bool recycleWithAsciiRunOutOfLine(BufferLine& row,
                                                    const BufferLine::AsciiRunRecycle& recycle, int64_t at,
                                                    const uint8_t* text, int64_t k) {
    return row.recycleWithAsciiRun(recycle, at, text, k);
}

// Turns a full ring by `n` rows, putting each of the next n lines (known to be plain and to fit)
// on the row waiting for it, the row that came round before. Out of line and made for each mode, so
// that the checks that hold for every line are made once, outside the loop, and the loop's values
// stay in registers rather than in the large caller's frame.
template <bool lineFeedMode, bool wideClearCell>
[[gnu::noinline]] PlainLineWalk recyclePlainLinesIn(CircularBufferLineList& ring, int64_t n,
                                                    PlainLineWalk walk, const uint8_t* end, int64_t cols,
                                                    const BufferLine::AsciiRunRecycle recycle) {
    PlainLineEnds lines(walk.p, end);
    const uint8_t* p = walk.p;
    int64_t x = walk.x;
    BufferLine* line = walk.line;
    int64_t dropped = 0;
    const int64_t lastColumn = cols - 1;
    ring.rotateOldestToEnd(n, [&](BufferLine& next) {
        const uint8_t* const text = p;
        const uint8_t* const stop = lines.lineEnd(text);
        const bool carriageReturn = *stop == '\r';
        p = stop + 1 + carriageReturn;
        const int64_t at = x;
        const int64_t k = stop - text;
        // What PlainLineCursor::advanceFitting does, without branches.
        x = carriageReturn || lineFeedMode ? 0 : std::min(at + k, lastColumn);
        if (wideClearCell || k == 0) [[unlikely]]
            dropped += recycleWithAsciiRunOutOfLine(*line, recycle, at, text, k);
        else
            dropped += line->recycleWithNonEmptyAsciiRun(recycle, at, text, k, true);
        line = &next;
    });
    return {p, x, line, walk.imagesDropped + dropped};
}

PlainLineWalk recyclePlainLines(CircularBufferLineList& ring, int64_t n, PlainLineWalk walk,
                                const uint8_t* end, const PlainLineCursor cursor,
                                const BufferLine::AsciiRunRecycle recycle) {
    if (recycle.clearCellIsWideHalf)
        return cursor.lineFeedMode
                   ? recyclePlainLinesIn<true, true>(ring, n, walk, end, cursor.cols, recycle)
                   : recyclePlainLinesIn<false, true>(ring, n, walk, end, cursor.cols, recycle);
    return cursor.lineFeedMode ? recyclePlainLinesIn<true, false>(ring, n, walk, end, cursor.cols, recycle)
                               : recyclePlainLinesIn<false, false>(ring, n, walk, end, cursor.cols, recycle);
}

} // namespace

// Output that is a stream of plain lines (`yes`, logs, `cat`) at the bottom of a full scrollback:
// each line is printed, carriage-returned and line-fed in one loop, with what the separate paths
// check for every line checked once for the whole run. The loop stops before the first line that
// needs anything else (a wrap, a byte outside printable ASCII, another control), and the general
// paths take over from there.
//
// When the rest of the run holds more lines than the ring, the text of its first lines would be
// written into rows that the same run recycles again before it ends; those lines only move the
// cursor. Every row is still recycled, in ring order, by the end of the run, so the buffer ends
// exactly as line-by-line processing leaves it.
size_t Terminal::printPlainLines(std::span<const uint8_t> data) {
    Buffer& b = *buffer_;
    // The cheapest checks first: a cursor off the bottom row of the region (text at addressed
    // places, whose line ends only move the cursor down), then a line that is not plain (text in
    // other scripts).
    if (b.y() != b.scrollBottom()) return 0;
    if (PlainLine firstLine; !readPlainLine(data.data(), data.data() + data.size(), firstLine)) return 0;
    auto& ring = b.lines();
    // The conditions of the print path's ASCII run and of the scroll that recycles the oldest line
    // (or scrolls a region, below); printing and line feeds change none of them.
    if (charset_ || !putbackBuffer_.empty() || b.bulkInsertBlocked() || parseDepth_ == 0 || hyperlinks_.linkIsOpen() ||
        b.y() != b.scrollBottom() || b.semanticInput() == SemanticInputState::prompt ||
        b.semanticInput() == SemanticInputState::armed)
        return 0;
    if (!scrollRecyclesOldestLine(b)) return printRegionLines(data);

    const int64_t ringLength = ring.count();
    const int64_t row = ringLength - 1;
    const PlainLineCursor cursor{cols_, lineFeedMode_};
    const PackedCell base = PackedCell::make(0, 0, curStyleID_, 0, false, 0, b.semanticContent().code());
    const PackedCell fill = currentEraseBlankCell_;
    const BidiPresentationState bidi = currentBidiState_;
    // After this many lines the run checks whether the rest is a flood longer than the ring.
    constexpr int64_t floodProbe = 64;

    const uint8_t* const start = data.data();
    const uint8_t* const end = start + data.size();
    const uint8_t* p = start;
    int64_t x = b.x();
    int64_t lines = 0;
    BufferLine* line = ring[row].get();
    // Whether `line` came round from the top of the ring and waits to be recycled: with the text
    // that goes on it, the recycle clears only what the text leaves.
    bool recyclePending = false;
    auto recycleWith = [&](int64_t at, std::span<const uint8_t> text) {
        if (line->recycleWithAsciiRun(fill, bidi, at, text, base) && ring.isLive())
            b.setLinesWithImagesCount(b.linesWithImagesCount() - 1);
        recyclePending = false;
    };
    PlainLine plain;
    PlainLineScanner scanner(end);
    while (true) {
        // Lines at this rate would fill the ring before the data ends: count them.
        if (lines == floodProbe && end - p >= ringLength && (p - start) * ringLength <= (end - p) * lines) {
            std::vector<LineCheckpoint> checkpoints;
            const int64_t counted = countPlainLines({p, x}, end, cursor, checkpoints);
            const int64_t overwritten = counted - ringLength + 1;
            if (overwritten > 0) {
                const LinePosition at = positionAfterLines(checkpoints, overwritten, cursor, end);
                // The first surviving line goes on the row the last line feed recycled, and the rest
                // of the run recycles every other row of the ring in order.
                p = at.at;
                x = at.x;
                lines += overwritten;
            }
            // The lines counted and not skipped are plain and fit: each goes on the pending row, and
            // its line feed brings the next row round, in one walk over the ring.
            const int64_t known = counted - std::max<int64_t>(overwritten, 0);
            if (known > 0) {
                // The row pending now takes the first of them.
                const PlainLineWalk walk = recyclePlainLines(ring, known, {p, x, line, 0}, end, cursor,
                                                             BufferLine::asciiRunRecycle(fill, bidi, base));
                if (walk.imagesDropped > 0 && ring.isLive())
                    b.setLinesWithImagesCount(b.linesWithImagesCount() - walk.imagesDropped);
                p = walk.p;
                x = walk.x;
                line = walk.line;
            }
            recyclePending = true;
            lines += known;
        }
        if (p == end || !endPlainLine(p, scanner.firstStop(p), end, plain)) break;
        const int64_t at = x;
        if (!cursor.advance(x, plain)) break;
        const std::span<const uint8_t> text(p, static_cast<size_t>(plain.length));
        if (recyclePending) {
            recycleWith(at, text);
        } else if (plain.length > 0) {
            if (line->hasImages()) b.clearImagesFromLine(row);
            line->storeAsciiRun(at, text, base);
        }
        line = &ring.rotateOldestToEnd();
        recyclePending = true;
        ++lines;
        p = plain.next;
    }
    if (recyclePending) recycleWith(0, {});
    if (lines == 0) return 0;
    b.setX(x);
    cursorStartsNewGrapheme_ = true;
    finishRecyclingScroll(b, lines);
    return static_cast<size_t>(p - start);
}

void TerminalPerformer::cmdBackspace() {
    Terminal& t = terminal_;
    t.cursorStartsNewGrapheme_ = true;
    if (t.wraparound_ && (t.reverseWraparound_ || t.reverseWraparoundExtended_))
        return reverseWrapBackward(1);
    t.restrictCursor(true);
    Buffer& b = *t.buffer_;
    const int64_t left = t.marginMode_ ? b.marginLeft() : 0;
    if (b.x() != 0 && b.x() != left) b.setX(b.x() - 1);
}

void Terminal::cmdCarriageReturn() {
    cursorStartsNewGrapheme_ = true;
    Buffer& b = *buffer_;
    b.setX(marginMode_ && b.x() >= b.marginLeft() ? b.marginLeft() : 0);
}

void Terminal::stampSemanticContinuation(Buffer& b) {
    const int64_t row = b.y() + b.yBase();
    if (row < 0 || row >= b.lines().count()) return;
    const auto& line = b.lines()[row];
    const uint64_t group = b.activeSemanticGroupID();
    const auto current = line->semanticHardContinuationGroup();
    if (current == group) return;
    if (current) b.clearStaleSemanticCells(*line);
    line->setSemanticHardContinuationGroup(group);
}

void Terminal::clearEchoedEnterContinuationBeforeOutput() {
    Buffer& b = *buffer_;
    const int64_t row = b.y() + b.yBase();
    if (row < 0 || row >= b.lines().count()) return;
    const auto& line = b.lines()[row];
    if (line->semanticHardContinuationGroup()) line->setSemanticHardContinuationGroup(std::nullopt);
}

} // namespace pallux
