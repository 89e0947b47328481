#include "platform/text/FontFallback.h"

#include <hb.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_map>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/WorkerPool.h"
#include "platform/text/Fontconfig.h"
#include "platform/unicode/EmojiProperties.h"
#include "platform/unicode/Graphemes.h"

namespace platform {

namespace {

// Caches are emptied whole when they reach these sizes. A large screen of ideographs asks for
// several thousand characters, which must fit, or each frame would ask again.
constexpr size_t answerLimit = 16384;
constexpr size_t loadedFontLimit = 64;

// The characters of common scripts a pane's font is likely to lack, whose fonts prepareFor loads
// ahead, likeliest first: east-Asian scripts, and emoji (asked of colour fonts).
struct CommonRange {
    char32_t first;
    char32_t last;
    bool colorOnly;
};
constexpr CommonRange commonRanges[] = {
    {0x4E00, 0x9FFF, false},   // ideographs
    {0x3000, 0x30FF, false},   // CJK punctuation, hiragana, katakana
    {0xAC00, 0xD7AF, false},   // hangul syllables
    {0xFF00, 0xFFEF, false},   // half-width and full-width forms
    {0x1100, 0x11FF, false},   // hangul jamo
    {0x3100, 0x33FF, false},   // bopomofo, compatibility jamo, enclosed and compatibility CJK
    {0x3400, 0x4DBF, false},   // ideographs, extension A
    {0xF900, 0xFAFF, false},   // compatibility ideographs
    {0x1F300, 0x1FAFF, true},  // emoji
    {0x2600, 0x27BF, true},    // symbols and dingbats shown as emoji
};

std::atomic<uint64_t> nextIdentity{1};

// Engines made on the workers ahead of their use need the application's font database: once the
// application goes none starts, and it waits for those under way.
struct EngineMaking {
    std::mutex lock;
    std::condition_variable finished;
    size_t running = 0;
    bool closed = false;

    static EngineMaking& shared() {
        // Never destroyed: workers may still look at it while the process exits.
        static auto* const making = [] {
            auto* made = new EngineMaking;
            qAddPostRoutine([] {
                EngineMaking& m = EngineMaking::shared();
                std::unique_lock guard(m.lock);
                m.closed = true;
                m.finished.wait(guard, [&] { return m.running == 0; });
            });
            return made;
        }();
        return *making;
    }
};

// Has each of the process's workers make its own engine of `font` (made on the main thread) now,
// rather than at the first glyph it rasterizes. The font's last references go back to the main
// thread, as its engine goes with the thread that made it.
void makeEnginesOnWorkers(TextFontRef font) {
    EngineMaking& making = EngineMaking::shared();
    WorkerPool::shared().runOnEachWorker([&making, font = std::move(font)]() mutable {
        bool open = false;
        {
            std::lock_guard guard(making.lock);
            open = !making.closed;
            making.running += open;
        }
        if (open) {
            font->rawFontOfThisThread();
            std::lock_guard guard(making.lock);
            --making.running;
            making.finished.notify_all();
        }
        MainQueue::shared().async([font = std::move(font)] {});
    });
}

bool countsForCoverage(char32_t s) {
    const bool variationSelector =
        (s >= 0xFE00 && s <= 0xFE0F) || (s >= 0x180B && s <= 0x180F) || (s >= 0xE0100 && s <= 0xE01EF);
    return !variationSelector && s != 0x200C && s != 0x200D;
}

struct Scalar {
    char32_t value;
    size_t offset; // in UTF-16 units
};

std::vector<Scalar> decode(std::u16string_view text) {
    std::vector<Scalar> scalars;
    scalars.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            scalars.push_back({char32_t(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00)), i});
            i += 2;
        } else {
            // A lone surrogate stands for U+FFFD, as the grapheme rules read it.
            scalars.push_back({(unit >= 0xD800 && unit <= 0xDFFF) ? U'\uFFFD' : char32_t(unit), i});
            i += 1;
        }
    }
    return scalars;
}

} // namespace

// An answer's question: the family and size of the font asked for, the scalar, colour fonts only.
struct FallbackQuestion {
    QString family;
    double pixelSize = 0;
    char32_t scalar = 0;
    bool colorOnly = false;
    bool operator==(const FallbackQuestion&) const = default;
};

struct FallbackQuestionHash {
    size_t operator()(const FallbackQuestion& q) const noexcept {
        uint64_t h = qHash(q.family) * 0x9E3779B97F4A7C15ull;
        h ^= (uint64_t(q.scalar) << 1 | uint64_t(q.colorOnly)) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
        h ^= uint64_t(q.pixelSize * 64) + (h << 6) + (h >> 2);
        return size_t(h);
    }
};

struct FontFallbackList::State {
    // Shared with the preparing thread's work.
    std::shared_ptr<fontconfig::Configuration> configuration;
    std::mutex lock;
    // The answers by question.
    std::unordered_map<FallbackQuestion, TextFontRef, FallbackQuestionHash> answers;
    std::map<std::tuple<QString, int, double>, TextFontRef> loaded;
    std::set<QString> preparedFamilies;
    std::set<std::pair<QString, double>> preloadedSizes;
    size_t fontsLoaded = 0;
    // Last, so it is joined before the rest goes.
    std::unique_ptr<SerialQueue> preparer;

    TextFontRef load(const fontconfig::FontLocation& where, double pixelSize) {
        const auto key = std::make_tuple(where.path, where.faceIndex, pixelSize);
        if (auto it = loaded.find(key); it != loaded.end()) return it->second;
        if (loaded.size() >= loadedFontLimit) loaded.clear();
        TextFontRef font = TextFont::fromFile(where.path, pixelSize, where.faceIndex);
        loaded.emplace(key, font);
        ++fontsLoaded;
        return font;
    }

    TextFontRef find(char32_t scalar, const TextFont& like, bool colorOnly);
    // The fonts that stand in first for fonts of `family` for the characters of the common ranges
    // that font `own` lacks, `own` left out.
    std::vector<fontconfig::FontLocation> commonFonts(const QString& family, const fontconfig::FontLocation& own,
                                                      const std::function<bool(char32_t)>& lacks);
    // Loads the font as find would unless it is loaded; answers it when it is new.
    TextFontRef loadAhead(const fontconfig::FontLocation& where, double pixelSize);
};

FontFallbackList::FontFallbackList(std::shared_ptr<fontconfig::Configuration> configuration)
    : state_(std::make_shared<State>()), identity_(nextIdentity.fetch_add(1)) {
    state_->configuration = std::move(configuration);
}

FontFallbackList::~FontFallbackList() = default;

std::shared_ptr<const FontFallbackList> FontFallbackList::system() {
    // The system configuration lives as long as the process: a pointer that owns nothing.
    static const std::shared_ptr<const FontFallbackList> list(new FontFallbackList(
        std::shared_ptr<fontconfig::Configuration>(std::shared_ptr<void>(), &fontconfig::Configuration::system())));
    return list;
}

std::shared_ptr<const FontFallbackList> FontFallbackList::fromFiles(const std::vector<QString>& files) {
    return std::shared_ptr<const FontFallbackList>(
        new FontFallbackList(std::make_shared<fontconfig::Configuration>(files)));
}

void FontFallbackList::prepareFor(const TextFont& like) const {
    const QString family = like.familyName();
    std::lock_guard guard(state_->lock);
    const bool newFamily = state_->preparedFamilies.insert(family).second;
    if (!state_->preloadedSizes.emplace(family, like.pixelSize()).second) return;
    if (!state_->preparer)
        state_->preparer = std::make_unique<SerialQueue>("font-fallback", DispatchQoS::utility);
    // The preparing thread's work keeps no font of this thread's, whose engine must go here: the
    // HarfBuzz font, which any thread may use, tells it which characters `like` has.
    const std::shared_ptr<hb_font_t> glyphs(hb_font_reference(like.harfBuzzFont()), hb_font_destroy);
    const fontconfig::FontLocation own{like.filePath(), like.faceIndex()};
    const bool onMain = MainQueue::shared().isCurrent();
    // The preparing thread goes before the rest of the state, so it may keep a pointer to it; the
    // blocks left to the main queue may outlive the list.
    state_->preparer->async([state = state_.get(), weak = std::weak_ptr<State>(state_), family, newFamily, glyphs,
                             own, pixelSize = like.pixelSize(), onMain] {
        if (newFamily) state->configuration->prepare(family);
        if (!onMain) return;
        const auto lacks = [&](char32_t scalar) {
            hb_codepoint_t glyph = 0;
            return !hb_font_get_nominal_glyph(glyphs.get(), scalar, &glyph);
        };
        for (const fontconfig::FontLocation& where : state->commonFonts(family, own, lacks))
            MainQueue::shared().async([weak, where, pixelSize] {
                const std::shared_ptr<State> alive = weak.lock();
                if (!alive) return;
                // Colour bitmaps are never rasterized on the workers.
                if (TextFontRef loaded = alive->loadAhead(where, pixelSize); loaded && !loaded->isColorBitmap())
                    makeEnginesOnWorkers(std::move(loaded));
            });
    });
}

void FontFallbackList::waitUntilPrepared() const {
    SerialQueue* preparer = nullptr;
    {
        std::lock_guard guard(state_->lock);
        preparer = state_->preparer.get();
    }
    // Made once and kept as long as the list.
    if (preparer) preparer->sync([] {});
}

size_t FontFallbackList::fontsLoaded() const {
    std::lock_guard guard(state_->lock);
    return state_->fontsLoaded;
}

std::vector<fontconfig::FontLocation> FontFallbackList::State::commonFonts(
    const QString& family, const fontconfig::FontLocation& own, const std::function<bool(char32_t)>& lacks) {
    std::vector<fontconfig::FontLocation> fonts;
    for (const CommonRange& range : commonRanges)
        for (char32_t block = range.first; block <= range.last; block += 256)
            for (fontconfig::FontLocation& where : configuration->firstFontsOfBlock(
                     block, family, range.colorOnly,
                     [&](char32_t c) { return c >= range.first && c <= range.last && (range.colorOnly || lacks(c)); }))
                if (where != own && std::find(fonts.begin(), fonts.end(), where) == fonts.end())
                    fonts.push_back(std::move(where));
    return fonts;
}

TextFontRef FontFallbackList::State::loadAhead(const fontconfig::FontLocation& where, double pixelSize) {
    const auto key = std::make_tuple(where.path, where.faceIndex, pixelSize);
    {
        std::lock_guard guard(lock);
        if (loaded.contains(key)) return nullptr;
    }
    // Loaded outside the lock, which other threads' questions take meanwhile.
    TextFontRef font = TextFont::fromFile(where.path, pixelSize, where.faceIndex);
    if (!font) return nullptr;
    std::lock_guard guard(lock);
    if (loaded.contains(key)) return nullptr;
    if (loaded.size() >= loadedFontLimit) loaded.clear();
    loaded.emplace(key, font);
    ++fontsLoaded;
    return font;
}

TextFontRef FontFallbackList::fontFor(char32_t scalar, const TextFont& like) const {
    return state_->find(scalar, like, false);
}

TextFontRef FontFallbackList::colorFontFor(char32_t scalar, const TextFont& like) const {
    return state_->find(scalar, like, true);
}

TextFontRef FontFallbackList::State::find(char32_t scalar, const TextFont& like, bool colorOnly) {
    FallbackQuestion key{like.familyName(), like.pixelSize(), scalar, colorOnly};
    std::lock_guard guard(lock);
    if (auto it = answers.find(key); it != answers.end()) return it->second;
    TextFontRef found;
    for (const auto& where : configuration->fontsCovering(scalar, like.familyName(), colorOnly)) {
        // The character set fontconfig keeps may promise more than the glyph table holds.
        TextFontRef font = load(where, like.pixelSize());
        if (font && !font->isSameFont(like) && font->hasGlyph(scalar)) {
            found = std::move(font);
            break;
        }
    }
    if (answers.size() >= answerLimit) answers.clear();
    answers.emplace(std::move(key), found);
    return found;
}

std::vector<FontPiece> splitByFontCoverage(std::u16string_view text, const TextFontRef& font,
                                           const FontFallbackList* fallback) {
    std::vector<FontPiece> pieces;
    if (text.empty() || !font) return pieces;
    if (!fallback) return {FontPiece{font, 0, text.size(), false}};

    const std::vector<Scalar> scalars = decode(text);
    std::u32string values;
    values.reserve(scalars.size());
    for (const Scalar& s : scalars)
        values.push_back(s.value);
    const std::vector<size_t> boundaries = Graphemes::clusterBoundaries(values);

    for (size_t b = 0; b + 1 < boundaries.size(); ++b) {
        const size_t first = boundaries[b];
        const size_t end = boundaries[b + 1];
        const size_t start = scalars[first].offset;
        const size_t stop = end < scalars.size() ? scalars[end].offset : text.size();

        auto covers = [&](const TextFont& candidate) {
            for (size_t i = first; i < end; ++i)
                if (countsForCoverage(values[i]) && !candidate.hasGlyph(values[i])) return false;
            return true;
        };
        TextFontRef chosen = font;
        bool isFallback = false;
        // A cluster shown as an emoji picture comes from a colour font whenever one has it, even
        // when `font` has monochrome outlines of its characters.
        const std::u32string_view cluster = std::u32string_view(values).substr(first, end - first);
        const auto counted = std::find_if(cluster.begin(), cluster.end(), countsForCoverage);
        TextFontRef color = counted != cluster.end() && Emoji::presentsAsEmoji(cluster)
                                ? fallback->colorFontFor(*counted, *font)
                                : nullptr;
        if (color && covers(*color)) {
            chosen = std::move(color);
            isFallback = true;
        } else if (!covers(*font)) {
            size_t missing = first;
            while (missing < end && (!countsForCoverage(values[missing]) || font->hasGlyph(values[missing])))
                ++missing;
            TextFontRef substitute = missing < end ? fallback->fontFor(values[missing], *font) : nullptr;
            // A substitute that lacks the base as well would trade one missing glyph for another.
            if (substitute && (covers(*substitute) || !font->hasGlyph(values[first]))) {
                chosen = std::move(substitute);
                isFallback = true;
            }
        }
        if (!pieces.empty() && pieces.back().font->isSameFont(*chosen)) {
            pieces.back().length = stop - pieces.back().start;
        } else {
            pieces.push_back(FontPiece{std::move(chosen), start, stop - start, isFallback});
        }
    }
    return pieces;
}

std::vector<ShapedRun> shapeWithFallback(std::u16string_view text, const TextFontRef& font,
                                         const FontFallbackList* fallback) {
    std::vector<ShapedRun> runs;
    for (const FontPiece& piece : splitByFontCoverage(text, font, fallback)) {
        runs.push_back(shapeRun(piece.font, text, piece.start, piece.length));
        runs.back().isFallback = piece.isFallback;
    }
    return runs;
}

} // namespace platform
