/*
 * Answers which font files can draw a character or a face by asking fontconfig and keeping the
 * costly results. A character query narrows in steps: the set of all covered characters, one
 * sorted ranking per family and colour choice, the fonts touching the character's block of 256,
 * then each font's own character set. Each step is made on first use and kept until the
 * configuration is destroyed, so fonts added to it later would not show up. Looking up a face goes
 * straight to fontconfig's matcher and uses none of these caches. One mutex per configuration
 * guards both the caches and the fontconfig calls of its queries.
 */
#include "platform/text/Fontconfig.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace platform::fontconfig {

namespace {

// Characters are looked up in blocks of fontconfig's own page size.
constexpr char32_t blockShift = 8;

// The scalable fonts of the configuration in fontconfig's order of preference for one family (and
// colour or not), each with its character set, and per block of characters the fonts that have
// any character of it. Sorting the fonts is the expensive step of a fallback query, and the order
// does not depend on the character: the fonts that have it come first, each group in the order
// the rest of the pattern gives. So one sort serves every character, and a character is answered
// by the fonts of its block that have it, in this order.
struct Ranking {
    struct Font {
        FontLocation location;
        // The ranking owns one reference to this set, released in its destructor.
        FcCharSet* charset = nullptr; // referenced
    };
    std::vector<Font> fonts;
    // Keyed by the first character of the block. The values are indices into `fonts`, ascending
    // and so still best first; an empty list is a kept answer too.
    std::unordered_map<char32_t, std::vector<uint32_t>> blocks;

    Ranking() = default;
    // A copy would release the same character set references twice.
    Ranking(const Ranking&) = delete;
    Ranking& operator=(const Ranking&) = delete;
    ~Ranking() {
        for (Font& font : fonts)
            FcCharSetDestroy(font.charset);
    }
};

} // namespace

struct Configuration::State {
    // Taken by the public queries. The methods of State do not take it, since a std::mutex cannot
    // be locked twice by one thread: their callers must hold it.
    std::mutex lock;
    FcConfig* config = nullptr;
    // Every character some scalable font of the configuration has, made at the first query:
    // characters no font has are answered without sorting the fonts.
    FcCharSet* covered = nullptr;
    // By (family, colour fonts only).
    std::map<std::pair<QString, bool>, Ranking> rankings;

    void makeCovered();
    Ranking& ranking(const QString& family, bool colorOnly);
    const std::vector<uint32_t>& block(Ranking& ranking, char32_t scalar);
};

namespace {

const FcChar8* utf8(const QByteArray& bytes) {
    return reinterpret_cast<const FcChar8*>(bytes.constData());
}

// The path is copied into a QString, so the result outlives the pattern. A font without a file
// gives nothing, while a missing index means face 0.
std::optional<FontLocation> location(FcPattern* font) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) return std::nullopt;
    int index = 0;
    if (FcPatternGetInteger(font, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    return FontLocation{QString::fromUtf8(reinterpret_cast<const char*>(file)), index};
}

bool hasFamily(FcPattern* font, const QString& family) {
    FcChar8* name = nullptr;
    // A font may carry several family names, for instance in different languages; the loop ends at
    // the first index without a value.
    for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &name) == FcResultMatch; ++i)
        if (QString::fromUtf8(reinterpret_cast<const char*>(name)).compare(family, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

Configuration::Configuration() : state_(new State) {
    // The process's current configuration, which Qt's font database uses as well.
    state_->config = FcConfigReference(nullptr);
}

Configuration::Configuration(const std::vector<QString>& files) : state_(new State) {
    state_->config = FcConfigCreate();
    // The result is ignored, so a file that cannot be added is just absent. The temporary bytes
    // live until the call returns.
    for (const QString& file : files)
        FcConfigAppFontAddFile(state_->config, utf8(file.toUtf8()));
}

Configuration::~Configuration() {
    // The rankings hold references to character sets that came from this configuration's fonts, so
    // they are released before it.
    state_->rankings.clear();
    if (state_->covered) FcCharSetDestroy(state_->covered);
    if (state_->config) FcConfigDestroy(state_->config);
    delete state_;
}

Configuration& Configuration::system() {
    // Made once and kept for the life of the process, like fontconfig's own current configuration.
    static Configuration* configuration = new Configuration;
    return *configuration;
}

std::optional<FontLocation> Configuration::face(const QString& family, bool bold, bool italic) {
    std::lock_guard guard(state_->lock);
    if (!state_->config) return std::nullopt;
    FcPattern* pattern = FcPatternCreate();
    const QByteArray name = family.toUtf8();
    FcPatternAddString(pattern, FC_FAMILY, utf8(name));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcConfigSubstitute(state_->config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // The matcher returns its nearest font even when the family is not installed, so the answer
    // has to be checked against the request below.
    FcPattern* match = FcFontMatch(state_->config, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return std::nullopt;
    // These stand when the match names no weight or slant, which then counts as regular and
    // upright.
    int weight = FC_WEIGHT_REGULAR;
    int slant = FC_SLANT_ROMAN;
    FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
    FcPatternGetInteger(match, FC_SLANT, 0, &slant);
    std::optional<FontLocation> found;
    // Weights from demibold up count as bold and any slant but roman as italic. If bold is asked
    // of a family that has only a regular face, the comparison gives false against true and
    // nothing is returned.
    if (hasFamily(match, family) && (weight >= FC_WEIGHT_DEMIBOLD) == bold &&
        (slant != FC_SLANT_ROMAN) == italic)
        found = location(match);
    FcPatternDestroy(match);
    return found;
}

void Configuration::State::makeCovered() {
    if (covered) return;
    covered = FcCharSetCreate();
    FcPattern* all = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_CHARSET, FC_SCALABLE, nullptr);
    // The empty pattern matches every font, and the object set limits what is fetched to the two
    // properties read here.
    if (FcFontSet* list = FcFontList(config, all, objects)) {
        for (int i = 0; i < list->nfont; ++i) {
            FcBool scalable = FcFalse;
            FcCharSet* charset = nullptr;
            if (FcPatternGetBool(list->fonts[i], FC_SCALABLE, 0, &scalable) == FcResultMatch && scalable &&
                FcPatternGetCharSet(list->fonts[i], FC_CHARSET, 0, &charset) == FcResultMatch)
                FcCharSetMerge(covered, charset, nullptr);
        }
        FcFontSetDestroy(list);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(all);
}

Ranking& Configuration::State::ranking(const QString& family, bool colorOnly) {
    const auto key = std::make_pair(family, colorOnly);
    if (auto it = rankings.find(key); it != rankings.end()) return it->second;
    // Built in place because a Ranking cannot be copied; map nodes do not move, so the reference
    // stays good as other rankings are added. As the entry exists before the sort, a failed sort
    // is kept as an empty ranking.
    Ranking& made = rankings.try_emplace(key).first->second;
    FcPattern* pattern = FcPatternCreate();
    const QByteArray name = family.toUtf8();
    if (!family.isEmpty()) FcPatternAddString(pattern, FC_FAMILY, utf8(name));
    // This only makes colour fonts sort earlier; the loop below drops the others.
    if (colorOnly) FcPatternAddBool(pattern, FC_COLOR, FcTrue);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // The first FcFalse turns trimming off. Trimming would drop fonts that add no characters to
    // those before them, and they would be missing from the list of fonts covering a character.
    FcFontSet* sorted = FcFontSort(config, pattern, FcFalse, nullptr, &result);
    FcPatternDestroy(pattern);
    if (!sorted) return made;
    for (int i = 0; i < sorted->nfont; ++i) {
        FcPattern* font = sorted->fonts[i];
        FcBool scalable = FcFalse;
        if (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable) continue;
        FcBool color = FcFalse;
        if (colorOnly && (FcPatternGetBool(font, FC_COLOR, 0, &color) != FcResultMatch || !color)) continue;
        FcCharSet* charset = nullptr;
        if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch) continue;
        // The reference taken here keeps the character set alive after the sorted set is
        // destroyed.
        if (auto found = location(font)) made.fonts.push_back({*found, FcCharSetCopy(charset)});
    }
    FcFontSetDestroy(sorted);
    return made;
}

const std::vector<uint32_t>& Configuration::State::block(Ranking& ranking, char32_t scalar) {
    // Clears the low eight bits: 0x4E2D gives 0x4E00, whose block ends at 0x4EFF.
    const char32_t first = scalar >> blockShift << blockShift;
    if (auto it = ranking.blocks.find(first); it != ranking.blocks.end()) return it->second;
    std::vector<uint32_t>& fonts = ranking.blocks[first];
    FcCharSet* block = FcCharSetCreate();
    for (char32_t c = first; c < first + (char32_t(1) << blockShift); ++c)
        FcCharSetAddChar(block, c);
    // Indices are stored, so `fonts` must be complete and unchanged once blocks are made from it.
    for (uint32_t i = 0; i < ranking.fonts.size(); ++i)
        if (FcCharSetIntersectCount(ranking.fonts[i].charset, block) > 0) fonts.push_back(i);
    FcCharSetDestroy(block);
    return fonts;
}

std::vector<FontLocation> Configuration::fontsCovering(char32_t scalar, const QString& family, bool colorOnly) {
    std::lock_guard guard(state_->lock);
    std::vector<FontLocation> fonts;
    if (!state_->config) return fonts;
    state_->makeCovered();
    if (!FcCharSetHasChar(state_->covered, scalar)) return fonts;
    Ranking& ranking = state_->ranking(family, colorOnly);
    for (const uint32_t i : state_->block(ranking, scalar))
        if (FcCharSetHasChar(ranking.fonts[i].charset, scalar)) fonts.push_back(ranking.fonts[i].location);
    return fonts;
}

void Configuration::prepare(const QString& family) {
    std::lock_guard guard(state_->lock);
    if (!state_->config) return;
    state_->makeCovered();
    // Only the two sorts are done ahead; the lists per block are still made by the first query
    // that needs them.
    state_->ranking(family, false);
    state_->ranking(family, true);
}

// `asked` runs while the lock is held, so it must not query this same configuration.
std::vector<FontLocation> Configuration::firstFontsOfBlock(char32_t scalar, const QString& family, bool colorOnly,
                                                         const std::function<bool(char32_t)>& asked) {
    std::lock_guard guard(state_->lock);
    std::vector<FontLocation> fonts;
    if (!state_->config) return fonts;
    state_->makeCovered();
    Ranking& ranking = state_->ranking(family, colorOnly);
    const std::vector<uint32_t>& candidates = state_->block(ranking, scalar);
    std::vector<uint32_t> taken;
    const char32_t first = scalar >> blockShift << blockShift;
    for (char32_t c = first; c < first + (char32_t(1) << blockShift); ++c) {
        // `asked` is called only for characters that some scalable font has.
        if (!FcCharSetHasChar(state_->covered, c) || !asked(c)) continue;
        for (const uint32_t i : candidates) {
            if (!FcCharSetHasChar(ranking.fonts[i].charset, c)) continue;
            // If the first fonts for three characters are 0, 2 and 0 again, the result holds fonts
            // 0 and 2.
            if (std::find(taken.begin(), taken.end(), i) == taken.end()) {
                taken.push_back(i);
                fonts.push_back(ranking.fonts[i].location);
            }
            // Stops at the best font for this character even if it was already taken; going on
            // would add fonts that do not come first for it.
            break;
        }
    }
    return fonts;
}

} // namespace platform::fontconfig
