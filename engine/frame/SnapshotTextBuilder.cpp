/*
 * Turns one snapshot row into text segments plus lists of geometric shapes, image placeholders and
 * images. The row walk takes cells in visual order, finds each cell's attribute set through
 * caches, joins neighbours of equal look into a run and appends finished runs to a segment of one
 * column width. Attribute sets are valid only for one context identity, one arena and one
 * collection epoch, so these are checked before a row looks any up. The colour, glyph coverage and
 * fallback font caches have a size limit and are emptied whole when they reach it.
 */
#include "engine/frame/SnapshotTextBuilder.h"

#include "engine/frame/PowerlineRenderer.h"
#include "engine/frame/SnapshotPlainRow.h"

#include <algorithm>

#include "engine/frame/GlyphFallbackResolver.h"
#include "engine/kitty/KittyPlaceholder.h"
#include "engine/screen/UnicodeUtil.h"
#include "platform/log/Fatal.h"
#include "platform/unicode/Utf8.h"

namespace pallux {

namespace {

using Tag = Attribute::Color::Tag;

// Code points of the powerline shapes the engine draws by geometry: U+E0B0...U+E0C3 and
// U+E0D6...U+E0D7. The rest of the powerline range comes from the font.
bool isPowerlineShape(uint32_t scalar) {
    return PowerlineRenderer::isShape(scalar);
}

// Both ends are included: box drawing is U+2500 to U+257F, and block elements follow directly from
// U+2580 to U+259F.
bool isBoxOrBlock(uint32_t scalar) {
    return scalar >= 0x2500 && scalar <= 0x259F;
}

// Arabic script blocks, whose cells of a bidi row are shaped one by one.
bool isArabicScalar(uint32_t s) {
    return (s >= 0x0600 && s <= 0x06FF) || (s >= 0x0750 && s <= 0x077F) || (s >= 0x0870 && s <= 0x08FF) ||
           (s >= 0xFB50 && s <= 0xFDFF) || (s >= 0xFE70 && s <= 0xFEFC);
}

bool isPaletteOrTrueColor(Attribute::Color c) {
    return c.tag() != Tag::defaultPair;
}

void appendUtf16(std::u16string& out, std::u32string_view scalars) {
    for (char32_t c : scalars) {
        if (c < 0x10000) {
            out.push_back(char16_t(c));
        } else {
            // Scalars above U+FFFF become a surrogate pair. U+1F600 gives v = 0xF600, so the high
            // unit is 0xD800 + 0x3D = 0xD83D and the low one 0xDC00 + 0x200 = 0xDE00.
            const uint32_t v = uint32_t(c) - 0x10000;
            out.push_back(char16_t(0xD800 + (v >> 10)));
            out.push_back(char16_t(0xDC00 + (v & 0x3FF)));
        }
    }
}

// Has to count exactly what appendUtf16 writes, because the row walk records this number as the
// cell's share of the run's text.
int64_t utf16Length(std::u32string_view scalars) {
    int64_t n = 0;
    for (char32_t c : scalars)
        n += c < 0x10000 ? 1 : 2;
    return n;
}

} // namespace

SnapshotTextBuilder::SnapshotTextBuilder(int64_t trueColorCacheCapacity, FontForString fontForString)
    : fontForString_(std::move(fontForString)), trueColorCacheCapacity_(trueColorCacheCapacity) {
    PLATFORM_PRECONDITION(trueColorCacheCapacity >= 1,
                          "SnapshotTextBuilder: true-colour cache capacity below 1");
    // At most 1024 places are reserved up front, so a large capacity costs little until it is
    // used; the map can still grow up to the capacity.
    trueColorCache_.reserve(size_t(std::min<int64_t>(trueColorCacheCapacity, 1024)));
}

// ---- Colours

FrameColor SnapshotTextBuilder::mapColor(Attribute::Color color, bool isFg, bool isBold,
                                         const SnapshotRenderContext& context) {
    // Only true colours are cached here. Their key is the three channels alone, so the cache
    // relies on a true colour mapping to the same result for either side, bold or not, and in
    // every context.
    if (color.tag() != Tag::trueColor) return pallux::mapColor(color, isFg, isBold, context);
    const uint32_t key = uint32_t(color.red()) << 16 | uint32_t(color.green()) << 8 | color.blue();
    if (auto it = trueColorCache_.find(key); it != trueColorCache_.end()) return it->second;
    // Emptied before the insertion, so the map never holds more entries than its capacity.
    if (int64_t(trueColorCache_.size()) >= trueColorCacheCapacity_) trueColorCache_.clear();
    const FrameColor made = pallux::mapColor(color, isFg, isBold, context);
    trueColorCache_.emplace(key, made);
    return made;
}

FrameColor SnapshotTextBuilder::platformColor(const PlainColor& color, const SnapshotRenderContext& context) {
    if (!color.isRgb()) return color.resolved();
    // The payload's lowest byte is passed first: 0x563412 becomes trueColor(0x12, 0x34, 0x56). The
    // cache key in mapColor runs the other way, with red in the highest byte.
    const uint32_t p = color.rgbPayload();
    return mapColor(Attribute::Color::trueColor(uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16)), true, false,
                    context);
}

bool SnapshotTextBuilder::sameColor(const PlainColor& a, const PlainColor& b,
                                    const SnapshotRenderContext& context) {
    // Colours of one kind are compared as stored, without any lookup. Only a mixed pair has to be
    // resolved, since an RGB payload and a ready colour can come out as the same value.
    if (a.isRgb() == b.isRgb()) return a == b;
    return platformColor(a, context) == platformColor(b, context);
}

FrameColor SnapshotTextBuilder::dimmedColor(const PlainColor& foreground, const PlainColor& background,
                                            const SnapshotRenderContext& context) {
    const auto key = std::make_pair(foreground, background);
    if (auto it = dimmedColors_.find(key); it != dimmedColors_.end()) return it->second;
    const FrameColor d =
        pallux::dimmedColor(platformColor(foreground, context), platformColor(background, context));
    // The check comes after the miss and before the insertion, so the map holds at most 1024
    // pairs; the next new pair empties it and goes in alone.
    if (dimmedColors_.size() > 1023) dimmedColors_.clear();
    dimmedColors_.emplace(key, d);
    return d;
}

PlainColor SnapshotTextBuilder::contrastedColor(const PlainColor& foreground, const PlainColor& background,
                                                const SnapshotRenderContext& context) {
    const double ratio = context.minimumContrastRatio;
    // The negated test also catches NaN. In all these cases the foreground passes through and the
    // cache is left alone.
    if (!(ratio > 1)) return foreground;
    // The ratio is not part of the key, so the cache serves one ratio at a time: colours adjusted
    // for 4.5 would be wrong answers for 7.
    if (ratio != contrastRatio_) {
        contrastedColors_.clear();
        contrastRatio_ = ratio;
    }
    const auto key = std::make_pair(foreground, background);
    if (auto it = contrastedColors_.find(key); it != contrastedColors_.end()) return it->second;
    const FrameColor f = platformColor(foreground, context);
    const FrameColor n = withContrast(f, ratio, platformColor(background, context));
    // When the contrast already suffices, the caller's own value is returned, so an RGB foreground
    // stays RGB and sameColor can still compare it directly.
    const PlainColor adjusted = n == f ? foreground : PlainColor::color(n);
    if (contrastedColors_.size() >= 1024) contrastedColors_.clear();
    contrastedColors_.emplace(key, adjusted);
    return adjusted;
}

// ---- Attribute sets

SnapshotTextAttributes SnapshotTextBuilder::buildAttributes(const Attribute& attribute, bool withUrl,
                                                            const SnapshotRenderContext& context) {
    // The order of the steps matters: inverse picks the sides, then come mapping, dim, link colour
    // and last the contrast against the finished background. If contrast came earlier, dim or the
    // link colour could undo it.
    const bool bold = contains(attribute.style, CharacterStyle::bold);
    const bool italic = contains(attribute.style, CharacterStyle::italic);

    // Inverse exchanges the sides; a default of either side then reads as the inverted default.
    Attribute::Color fgWord = attribute.fg, bgWord = attribute.bg;
    // For example, an inverse cell with palette foreground 1 on the default background gets
    // palette colour 1 as its background and the inverted default as its foreground.
    if (contains(attribute.style, CharacterStyle::inverse)) {
        fgWord =
            attribute.bg.tag() == Tag::defaultPair ? Attribute::Color::defaultInvertedColor() : attribute.bg;
        bgWord =
            attribute.fg.tag() == Tag::defaultPair ? Attribute::Color::defaultInvertedColor() : attribute.fg;
    }

    // A bright colour collapsed to its base is shown in the bold face instead.
    const bool boldFace = bold || (fgWord.tag() == Tag::ansi256 && fgWord.code() > 7 &&
                                   !context.useBrightColors && context.collapseBrightColorsToBase);

    SnapshotTextAttributes set;
    set.font = context.fonts.font(boldFace, italic);
    // The cell's own bold flag is passed, not boldFace, so a collapsed bright colour gets the bold
    // face without being mapped as bold text.
    FrameColor fg = mapColor(fgWord, true, bold, context);
    const FrameColor bg = mapColor(bgWord, false, false, context);
    if (contains(attribute.style, CharacterStyle::dim)) fg = pallux::dimmedColor(fg, bg);
    if (withUrl && context.linkColor) fg = *context.linkColor;
    const FrameColor text = withContrast(fg, context.minimumContrastRatio, bg);

    set.foregroundColor = text;
    set.backgroundColor = bg;
    // Set only after the contrast step, which therefore measured against the background as mapped.
    // A plain default background keeps the alpha it was mapped with.
    if (context.translucentCellBackgroundAlpha && isPaletteOrTrueColor(bgWord))
        set.backgroundColor.alpha = *context.translucentCellBackgroundAlpha;
    set.shapeColor = fg;
    set.explicitBackground = isPaletteOrTrueColor(bgWord) || bgWord.isDefaultInverted();

    if (contains(attribute.style, CharacterStyle::underline)) {
        const FrameColor color =
            attribute.underlineColor ? mapColor(*attribute.underlineColor, true, false, context) : text;
        const UnderlineStyle style = attribute.underlineStyle == UnderlineStyle::none
                                         ? UnderlineStyle::single
                                         : attribute.underlineStyle;
        set.underline = SnapshotTextUnderline{color, style};
    }
    if (contains(attribute.style, CharacterStyle::crossedOut)) set.strikethroughColor = text;
    // A highlighted link's dashed underline replaces any underline of the cell.
    if (withUrl)
        set.underline =
            SnapshotTextUnderline{context.linkUnderlineColor.value_or(text), UnderlineStyle::dashed};
    return set;
}

FrameColor SnapshotTextBuilder::shapeColor(const SnapshotTextAttributes& attributes) {
    return attributes.shapeColor.value_or(attributes.foregroundColor);
}

void SnapshotTextBuilder::prepareAttributeCache(const SnapshotRenderContext& context) {
    if (attributeCacheContextID_ == context.identity) return;
    // The slots of styleAttributeSets_ point into this map, so the two must be emptied together.
    // Coverage and the fallback font go as well, because they came from the old context's fonts
    // and provider.
    packedAttributeCache_.clear();
    styleAttributeSets_.clear();
    styleBits_.clear();
    glyphCoverageCache_.clear();
    cachedGlyphFallbackFont_.reset();
    attributeCacheContextID_ = context.identity;
}

void SnapshotTextBuilder::keepAttributeCacheFor(const CellArena& arena) {
    // A snapshot copy numbers its styles as its source does.
    const std::shared_ptr<const CellArena::Identity>& source =
        arena.snapshotSourceIdentity() ? arena.snapshotSourceIdentity() : arena.identity();
    if (source == attributeCacheArena_ && arena.collectionEpoch() == attributeCacheEpoch_) return;
    // Style numbers have meaning only within one arena and epoch, so sets found by number cannot
    // be carried over. Glyph coverage and the fallback font depend on the context alone and stay.
    packedAttributeCache_.clear();
    styleAttributeSets_.clear();
    styleBits_.clear();
    // Holding the shared identity keeps its address from being reused, so a later arena cannot be
    // mistaken for this one.
    attributeCacheArena_ = source;
    attributeCacheEpoch_ = arena.collectionEpoch();
}

// A lookup that never builds: null tells the caller to go through attributeSet, which needs the
// decoded attribute. The style is written only when a set is returned.
const std::shared_ptr<const SnapshotTextAttributes>*
SnapshotTextBuilder::keptAttributeSet(PackedAttributeKey key, bool withUrl, const SnapshotRenderContext& context,
                                      CharacterStyle& style) {
    prepareAttributeCache(context);
    // Each style number has two neighbouring slots: key 5 uses slot 10 for plain cells and slot 11
    // for cells shown as links.
    const size_t slot = (size_t(key.rawValue) << 1) | (withUrl ? 1 : 0);
    if (key.rawValue >= styleKeyLimit || slot >= styleAttributeSets_.size() || !styleAttributeSets_[slot])
        return nullptr;
    style = styleBits_[slot];
    return styleAttributeSets_[slot];
}

void SnapshotTextBuilder::prefetchAttributeSet(PackedAttributeKey key, int stage) const {
    // Only the slot for cells not shown as links is fetched ahead. These are mere hints, so a
    // wrong guess changes no result.
    const size_t slot = size_t(key.rawValue) << 1;
    if (key.rawValue >= styleKeyLimit || slot >= styleAttributeSets_.size()) return;
    if (stage == 0) {
        __builtin_prefetch(&styleAttributeSets_[slot]);
        __builtin_prefetch(&styleBits_[slot]);
    } else if (const std::shared_ptr<const SnapshotTextAttributes>* set = styleAttributeSets_[slot]) {
        if (stage == 1)
            __builtin_prefetch(set);
        else if (const SnapshotTextAttributes* attributes = set->get()) {
            // The set with the count that shares its allocation, through its last member: the
            // painter reads the selection fill and the glyph placement at its end too.
            const char* const start = reinterpret_cast<const char*>(attributes) - 16;
            for (size_t offset = 0; offset < sizeof(SnapshotTextAttributes) + 16; offset += 64)
                __builtin_prefetch(start + offset);
        }
    }
}

const std::shared_ptr<const SnapshotTextAttributes>&
SnapshotTextBuilder::attributeSet(PackedAttributeKey key, const Attribute& attribute, bool withUrl,
                                  const SnapshotRenderContext& context) {
    prepareAttributeCache(context);
    // Sets of a cell style are found by the style's number, without hashing; the map holds them.
    const bool styled = key.rawValue < styleKeyLimit;
    const size_t slot = (size_t(key.rawValue) << 1) | (withUrl ? 1 : 0);
    if (styled && slot < styleAttributeSets_.size() && styleAttributeSets_[slot]) return *styleAttributeSets_[slot];
    // Keys at or above styleKeyLimit are found only through this map. A set is built only when the
    // key is new, so repeated blanks share one.
    auto [it, inserted] = packedAttributeCache_.try_emplace(PackedAttributeCacheKey{key, withUrl});
    if (inserted)
        it->second =
            std::make_shared<const SnapshotTextAttributes>(buildAttributes(attribute, withUrl, context));
    if (styled) {
        // Both tables grow together, because the style bits are read at a slot after only the
        // other table's size has been checked.
        if (slot >= styleAttributeSets_.size()) {
            styleAttributeSets_.resize(slot + 1, nullptr);
            styleBits_.resize(slot + 1);
        }
        // Points at the value inside the map, which needs a map whose elements stay in place as it
        // grows. Wherever the map is emptied, the slots are emptied with it.
        styleAttributeSets_[slot] = &it->second;
        styleBits_[slot] = attribute.style;
    }
    return it->second;
}

// ---- Glyph fallback

std::optional<SnapshotTextBuilder::GlyphFallback>
SnapshotTextBuilder::resolveGlyphFallback(std::u32string_view character, const FontReference& styleFont,
                                          const SnapshotRenderContext& context) {
    // An empty result means that the style's own font stays. Coverage is looked up only after the
    // provider has accepted the scalar, so ordinary text does not fill the coverage cache.
    const auto& provider = context.glyphFallbackProvider;
    if (!provider) return std::nullopt;
    const std::optional<char32_t> scalar = GlyphFallbackResolver::baseScalar(character);
    if (!scalar) return std::nullopt;
    const std::optional<TerminalGlyphPlacementPolicy> policy = provider->placementPolicy(*scalar);
    if (!policy) return std::nullopt;

    // The index stands for the font in the coverage key. Any font that is not the normal, bold or
    // italic one gets 3, as a separate bold italic face does.
    uint64_t styleIndex = 3;
    if (styleFont == context.fonts.normal())
        styleIndex = 0;
    else if (styleFont == context.fonts.bold())
        styleIndex = 1;
    else if (styleFont == context.fonts.italic())
        styleIndex = 2;
    // The index takes the upper 32 bits and the scalar the lower: U+E001 in the bold font gives
    // 0x10000E001.
    const uint64_t coverageKey = styleIndex << 32 | uint64_t(*scalar);
    bool covered = false;
    if (auto it = glyphCoverageCache_.find(coverageKey); it != glyphCoverageCache_.end()) {
        covered = it->second;
    } else {
        // A missing style font covers nothing, so the provider's font is used then.
        covered = styleFont && GlyphFallbackResolver::fontHasGlyph(*styleFont, *scalar);
        if (glyphCoverageCache_.size() > 1023) glyphCoverageCache_.clear();
        glyphCoverageCache_.emplace(coverageKey, covered);
    }
    if (covered) return std::nullopt;

    // One font for all of the provider's scalars, asked for once per context.
    if (!cachedGlyphFallbackFont_) {
        const double pointSize = context.fonts.normal() ? context.fonts.normal()->pointSize() : 0;
        cachedGlyphFallbackFont_ = provider->fallbackFont(pointSize);
    }
    // The cached value may itself be a null font. That differs from an empty cache, so a provider
    // that has no font to give is not asked again for each cell.
    if (!*cachedGlyphFallbackFont_) return std::nullopt;
    return GlyphFallback{*cachedGlyphFallbackFont_, *policy};
}

FontReference SnapshotTextBuilder::resolvedFont(std::u32string_view character, const FontReference& base) {
    // Without a callback every string keeps its base font.
    if (!fontForString_) return base;
    FallbackFontKey key{base, std::u32string(character)};
    if (auto it = fallbackFonts_.find(key); it != fallbackFonts_.end()) return it->second;
    if (fallbackFonts_.size() >= 1024) fallbackFonts_.clear();
    FontReference font = fontForString_(base, character);
    // A null answer is stored as the base font, so a string that the callback cannot serve is not
    // asked about again while its entry lasts.
    if (!font) font = base;
    fallbackFonts_.emplace(std::move(key), font);
    return font;
}

// ---- Row walk

ViewLineInfo SnapshotTextBuilder::buildAttributedString(const TerminalSnapshot::Row& row, int64_t absoluteRow,
                                                        const SnapshotRenderContext& context) {
    // Starts from an empty result. The overload below is the one to call repeatedly with the same
    // object, as it reuses the segments from the row before.
    ViewLineInfo info;
    buildAttributedString(row, absoluteRow, context, info);
    return info;
}

void SnapshotTextBuilder::buildAttributedString(const TerminalSnapshot::Row& row, int64_t absoluteRow,
                                                const SnapshotRenderContext& context, ViewLineInfo& info) {
    info.images.clear();
    info.kittyPlaceholders.clear();
    info.blockElements.clear();
    info.boxDrawings.clear();
    info.powerlineGlyphs.clear();
    // Segments are rebuilt in place; those the row does not use go to the spares.
    size_t segmentCount = 0;
    // Adding to the vector may move its elements, so a segment returned earlier must no longer be
    // in use at the next call. That is why the walk closes its segment builder before it opens
    // another.
    const auto nextSegment = [&]() -> ViewLineSegment& {
        if (segmentCount == info.segments.size()) {
            if (spareSegments_.empty()) {
                info.segments.emplace_back();
            } else {
                info.segments.push_back(std::move(spareSegments_.back()));
                spareSegments_.pop_back();
            }
        }
        return info.segments[segmentCount++];
    };
    const std::optional<ColumnRange> selection = context.selection.columns(absoluteRow);
    const std::optional<BidiRowLayout>& layout = row.bidiLayout();
    const BufferLine& line = row.line();
    const CellArena& arena = *line.arena();
    // Done once ahead of the walk, because set and runAttributes point into the attribute cache,
    // which must not be emptied midway. The identity checks inside the loop see the same context
    // and leave it alone.
    prepareAttributeCache(context);
    keepAttributeCacheFor(arena);
    const std::span<const PackedCell> cells = line.cells();

    // The highlighted link's columns on this row, for the hover modes.
    const std::optional<ColumnRange> hoverRange = linkHoverRange(absoluteRow, context);

    // Neighbours with equal signatures share a run; any difference starts a new one. A bare
    // pointer is enough for the fallback font, since cachedGlyphFallbackFont_ keeps it alive for
    // the context.
    struct Signature {
        PackedAttributeKey key;
        bool link = false;
        bool selected = false;
        bool hidden = false;
        bool shape = false;
        const FontHandle* fallbackFont = nullptr;
        std::optional<TerminalGlyphPlacementPolicy> policy;
        bool operator==(const Signature&) const = default;
    };

    std::optional<ViewLineSegmentBuilder> segment;
    std::u16string& pending = pending_;
    std::vector<int64_t>& pendingLengths = pendingLengths_;
    pending.clear();
    pendingLengths.clear();
    // The run's set: the cell's own set where the builder keeps it, else one made for the run.
    // Pointed to, not copied, so that a run of one cell touches no count.
    std::shared_ptr<const SnapshotTextAttributes> madeRunAttributes;
    const std::shared_ptr<const SnapshotTextAttributes>* runAttributes = nullptr;
    std::optional<Signature> runSignature;
    std::optional<PackedAttributeKey> previousKey;
    bool previousLink = false;
    Attribute attribute;
    PackedCell attributeCell;
    bool attributeDecoded = false;
    CharacterStyle attributeStyle{};
    // Reads the arena at most once per change of key. For a blank cell the attribute is already
    // filled in and marked as decoded, so no style is looked up.
    const auto currentAttribute = [&]() -> const Attribute& {
        if (!attributeDecoded) {
            attribute = arena.attribute(attributeCell.styleId());
            attributeDecoded = true;
        }
        return attribute;
    };
    // The cell's set, where the builder's caches hold it for the row.
    const std::shared_ptr<const SnapshotTextAttributes>* set = nullptr;
    static constexpr int64_t oneCell[] = {1};

    // Appends with the current run's set to the current segment, so it has to run before either of
    // them changes. The lengths hold one entry per pending cell, in UTF-16 units.
    const auto flush = [&] {
        if (!pending.empty() && segment) segment->append(pending, *runAttributes, pendingLengths);
        pending.clear();
        pendingLengths.clear();
    };
    const auto closeSegment = [&] { segment.reset(); };

    // The placeholder cell to the left, which a placeholder with fewer marks continues.
    std::optional<KittyPlaceholderCell> previousPlaceholder;
    std::optional<Attribute> previousPlaceholderAttribute;

    // x is the visual column where the cell is drawn, col the logical one where it is stored.
    // Without a bidi layout they stay equal; with one, col comes from each visual cell.
    int64_t x = 0;
    int64_t col = 0;
    size_t visualIndex = 0;
    // The cell's text and its first character, in storage that lasts the row walk.
    std::u32string& text = cellText_;
    std::u32string& character = cellCharacter_;
    for (;;) {
        // The next cell, in visual order.
        const std::u32string* display = nullptr;
        if (layout) {
            if (visualIndex >= layout->visualCells.size()) break;
            const BidiCell& b = layout->visualCells[visualIndex++];
            col = b.logicalCol;
            if (b.display) display = &*b.display;
        } else if (col >= context.cols) {
            break;
        }

        // The sets of the cells ahead are fetched into the cache in three steps, each a load the
        // last one brought: a screen of many styles spends its time waiting for them otherwise.
        if (!layout && !cells.empty()) {
            // At column 10 this fetches the slot of column 34, the pointer to the set of column 24
            // and the set itself for column 16.
            for (const auto [ahead, stage] : {std::pair{24, 0}, std::pair{14, 1}, std::pair{6, 2}})
                if (col + ahead < int64_t(cells.size()))
                    prefetchAttributeSet(PackedAttributeKey::of(cells[size_t(col + ahead)]), stage);
        }

        // The packed cell; a line that stores no cells reads as blanks.
        const PackedCell cell = cells.empty()
                                    ? PackedCell{}
                                    : cells[size_t(std::clamp<int64_t>(col, 0, int64_t(cells.size()) - 1))];
        // Without a bidi layout the walk steps over the second column of a wide cell, as x and col
        // both advance by this width.
        const int64_t w = cell.widthState() == RenderSnapshotWidthState::wide ? 2 : 1;

        // Attribute, link state and the attribute set, looked up only when they change. A cell's
        // attribute is decoded only where it makes a new set or a placeholder reads it; its style
        // bits come straight from the arena's entry.
        const PackedAttributeKey key = PackedAttributeKey::of(cell);
        const bool keyChanged = !previousKey || key != *previousKey;
        if (keyChanged) {
            // The first cell of a new key serves for decoding: cells with equal keys share one
            // attribute.
            attributeCell = cell;
            attributeDecoded = false;
            if (cell.kind() != PackedCell::scalar && cell.kind() != PackedCell::grapheme) {
                attribute = CellArena::blankAttribute(cell);
                attributeDecoded = true;
            }
        }
        const bool link = cellShowsLink(cell, col, col + w, hoverRange, context);
        // The link state can change while the key stays the same, as where the hovered range ends
        // inside evenly styled text. The set is then looked up again, but the style bits remain
        // valid.
        if (keyChanged || link != previousLink) {
            CharacterStyle keptStyle{};
            const std::shared_ptr<const SnapshotTextAttributes>* kept = keptAttributeSet(key, link, context, keptStyle);
            // Where no set is kept, evaluating the argument decodes the attribute, so its style
            // can be read right afterwards.
            set = kept ? kept : &attributeSet(key, currentAttribute(), link, context);
            // A kept set keeps its cells' style bits; a blank's or a new set's attribute is decoded.
            if (keyChanged) attributeStyle = kept ? keptStyle : attribute.style;
        }
        previousKey = key;
        previousLink = link;

        // A new segment wherever the column width changes.
        if (!segment || segment->columnWidth() != w) {
            // Pending text belongs to the old segment, so it is flushed before closing. The run's
            // signature stays: if the look is unchanged, the same set goes on in the new segment.
            flush();
            closeSegment();
            segment.emplace(nextSegment(), x, w);
        }

        // Selection and hidden text.
        const bool selected = selection && selection->lowerBound < col + w && col < selection->upperBound;
        const bool hidden = contains(attributeStyle, CharacterStyle::invisible) ||
                            (contains(attributeStyle, CharacterStyle::blink) && !context.textBlinkVisible);

        // The cell's text and its first character.
        if (display) {
            text = *display;
            character = *display;
        } else if (cell.kind() == PackedCell::scalar) {
            const uint32_t v = cell.content();
            // Content 0 reads as a space, and a value that is no valid scalar, such as 0xD800,
            // becomes U+FFFD.
            text.assign(1, v == 0 ? U' ' : platform::Utf8::isValidScalar(v) ? char32_t(v) : U'\uFFFD');
            character = text;
        } else {
            row.textScalars(col, cell, text);
            row.character(col, cell, character);
        }
        // Neither string may stay empty: the first scalar is read just below, and the cell has to
        // put something in its column.
        if (text.empty()) text.assign(1, U' ');
        if (character.empty()) character.assign(1, U' ');
        const uint32_t scalar = uint32_t(character[0]);
        const bool geometryScalar = isBoxOrBlock(scalar) || isPowerlineShape(scalar);

        // Shapes drawn from the font keep the uncontrasted shape colour.
        const bool shape = !context.customBlockGlyphs && context.minimumContrastRatio > 1 && geometryScalar;

        // A host's fallback font for characters the style font lacks.
        std::optional<GlyphFallback> fallback;
        // Hidden cells show no glyph, and shapes drawn by geometry need no font, so neither asks
        // the provider.
        if (!hidden && context.glyphFallbackProvider && (!context.customBlockGlyphs || !geometryScalar))
            fallback =
                resolveGlyphFallback(character, (*set)->font ? (*set)->font : context.fonts.normal(), context);

        // Runs: cells of one look share one run.
        const Signature signature{key,
                                  link,
                                  selected,
                                  hidden,
                                  shape,
                                  fallback ? fallback->font.get() : nullptr,
                                  fallback ? std::optional(fallback->policy) : std::nullopt};
        if (!runSignature || !(*runSignature == signature)) {
            // Must come before runAttributes is changed, or the waiting cells would be appended
            // with the new run's look.
            flush();
            if (!shape && !selected && !hidden && !fallback) {
                runAttributes = set;
            } else {
                SnapshotTextAttributes a = **set;
                if (shape) a.foregroundColor = shapeColor(**set);
                // The order of these blocks counts. Selection replaces the shape colour chosen
                // above, and hidden then clears glyph colour and lines but leaves the selection
                // fill, so hidden text still shows as selected.
                if (selected) {
                    a.selectionBackgroundColor = context.selectionFillColor;
                    a.foregroundColor = context.selectedTextForegroundColor;
                    a.shapeColor = context.selectedTextForegroundColor;
                    if (a.underline) a.underline->color = context.selectedTextForegroundColor;
                    if (a.strikethroughColor) a.strikethroughColor = context.selectedTextForegroundColor;
                }
                if (hidden) {
                    a.foregroundColor = FrameColor{0, 0, 0, 0};
                    a.underline.reset();
                    a.strikethroughColor.reset();
                }
                if (fallback) {
                    a.font = fallback->font;
                    a.glyphPolicy = fallback->policy;
                }
                // The previous run has been flushed already, so its set can be replaced here.
                madeRunAttributes = std::make_shared<const SnapshotTextAttributes>(std::move(a));
                runAttributes = &madeRunAttributes;
            }
            runSignature = signature;
        }

        // Cells drawn by geometry keep a space in the text.
        bool drawnByGeometry = false;
        if (context.customBlockGlyphs && !hidden) {
            // Taken from the run and not from the cell's cached set, so that a selected shape gets
            // the selected text colour.
            const FrameColor color = shapeColor(**runAttributes);
            if (isPowerlineShape(scalar)) {
                flush();
                info.powerlineGlyphs.push_back({x, w, scalar, color});
                drawnByGeometry = true;
            } else if (scalar >= 0x2500 && scalar <= 0x257F) {
                flush();
                info.boxDrawings.push_back({x, w, scalar, color});
                drawnByGeometry = true;
            } else if (const auto rects = BlockElementMapping::mapping(scalar)) {
                // A block element for which the mapping gives no rectangles does not come here and
                // is drawn as text from the font.
                flush();
                info.blockElements.push_back({x, w, scalar, *rects, color});
                drawnByGeometry = true;
            }
            // Goes straight to the segment. The flush in each branch has emptied the pending text,
            // so the order of the cells is kept.
            if (drawnByGeometry) segment->append(u" ", *runAttributes, oneCell);
        }

        // A kitty placeholder cell (hidden or not) shows a piece of an image instead of its text.
        bool placeholder = false;
        if (!drawnByGeometry && scalar == uint32_t(KittyPlaceholder::character)) {
            // The visual column is passed, so continuing from the left neighbour follows the order
            // on screen. If decoding fails, the cell is treated as ordinary text.
            if (auto decoded = KittyPlaceholderDecoder::decode(character, currentAttribute(), absoluteRow, x,
                                                               previousPlaceholder, previousPlaceholderAttribute)) {
                flush();
                info.kittyPlaceholders.push_back(*decoded);
                segment->append(u" ", *runAttributes, oneCell);
                previousPlaceholder = std::move(decoded);
                previousPlaceholderAttribute = currentAttribute();
                placeholder = true;
            }
        }
        if (!placeholder) {
            // Any other cell breaks the chain, so a later placeholder with fewer marks cannot
            // continue one that is not directly to its left.
            previousPlaceholder.reset();
            previousPlaceholderAttribute.reset();
        }

        if (!drawnByGeometry && !placeholder) {
            if (layout && !hidden && (text.size() > character.size() || isArabicScalar(scalar))) {
                // A cluster or an Arabic cell of a bidi row is shaped on its own.
                flush();
                closeSegment();
                segment.emplace(nextSegment(), x, w);
                std::shared_ptr<const SnapshotTextAttributes> attributes = *runAttributes;
                if (!fallback) {
                    const FontReference& base =
                        (*runAttributes)->font ? (*runAttributes)->font : context.fonts.normal();
                    FontReference font = resolvedFont(character, base);
                    // The set is copied only when the resolved font is a different object;
                    // otherwise the segment gets the run's own set.
                    if (font != (*runAttributes)->font) {
                        SnapshotTextAttributes a = **runAttributes;
                        a.font = std::move(font);
                        attributes = std::make_shared<const SnapshotTextAttributes>(std::move(a));
                    }
                }
                std::u16string piece;
                appendUtf16(piece, text);
                const int64_t length[] = {int64_t(piece.size())};
                segment->append(piece, std::move(attributes), length);
                // Leaving no open segment makes the next cell start its own, so its text is not
                // joined to this one. The width check at the top of the loop opens it.
                closeSegment();
            } else {
                // An ordinary cell joins the pending run.
                if (hidden) {
                    // One space stands for the whole cell however long its text is, and the
                    // recorded length matches it.
                    pending.push_back(u' ');
                    pendingLengths.push_back(1);
                } else {
                    appendUtf16(pending, text);
                    int64_t n = utf16Length(text);
                    // The appended selector asks for the text form of the character. It is counted
                    // as part of the cell, so a character of one unit is recorded with length 2.
                    if (!fallback && UnicodeUtil::prefersTextPresentation(character)) {
                        pending.push_back(u'\uFE0E');
                        n += 1;
                    }
                    pendingLengths.push_back(n);
                }
            }
        }

        // The next column.
        x += w;
        if (!layout) col += w;
    }

    // The last run has no following cell to push it out, so it is flushed here, while its segment
    // is still open.
    flush();
    closeSegment();
    // A shorter row leaves old segments at the end, which would otherwise be drawn as part of this
    // one. They are moved out so that nextSegment can use them again for a later row.
    while (info.segments.size() > segmentCount) {
        spareSegments_.push_back(std::move(info.segments.back()));
        info.segments.pop_back();
    }
    info.images = row.images();
}

} // namespace pallux
