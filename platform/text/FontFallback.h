#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/text/TextFont.h"
#include "platform/text/TextShaping.h"

namespace platform {

namespace fontconfig {
class Configuration;
}

// Where the fonts come from that stand in for characters a view's fonts lack. The system list asks
// fontconfig for every font on the machine; a list of files holds only those, which keeps the
// choice the same on every machine. Safe to use from any thread.
class FontFallbackList {
public:
    static std::shared_ptr<const FontFallbackList> system();
    static std::shared_ptr<const FontFallbackList> fromFiles(const std::vector<QString>& files);
    ~FontFallbackList();

    // The best font of the list for `scalar` next to `like`, at `like`'s size; null when no font of
    // the list has a glyph for it. Answers are remembered, "none" included.
    TextFontRef fontFor(char32_t scalar, const TextFont& like) const;
    // The best colour font of the list for `scalar`, as fontFor; null when no colour font has it.
    TextFontRef colorFontFor(char32_t scalar, const TextFont& like) const;
    // Has fontconfig's answers for fonts like `like` worked out on a thread of the list's own, so
    // that the first character a view's font lacks finds them ready, once per family. Then, once
    // per family and size, finds there the fonts that would stand in for the characters of common
    // scripts that `like` lacks (east-Asian scripts, and emoji from colour fonts). Asked on the main
    // thread, which draws with them, it has them loaded there, one font to a block of the main
    // queue, and has each of the process's worker threads make its own engine of those whose
    // grey-scale glyphs it rasterizes: a font's engine stays with the thread that made it. Returns
    // at once.
    void prepareFor(const TextFont& like) const;
    // Returns once what prepareFor has handed to the list's thread so far is done (the blocks it
    // has left to the main queue may still wait there).
    void waitUntilPrepared() const;
    // How many fonts the list has loaded from their files, ahead or when first asked for.
    size_t fontsLoaded() const;
    // Differs between lists.
    uint64_t identity() const { return identity_; }

    struct State;

private:
    explicit FontFallbackList(std::shared_ptr<fontconfig::Configuration> configuration);

    // Shared with the blocks left to the main queue, which do nothing once the list is gone.
    std::shared_ptr<State> state_;
    uint64_t identity_;
};

// A stretch of text drawn in one font.
struct FontPiece {
    TextFontRef font;
    // UTF-16 range of the text.
    size_t start = 0;
    size_t length = 0;
    bool isFallback = false;

    bool operator==(const FontPiece&) const = default;
};

// Splits `text` into pieces by the font that draws each character cluster: a cluster shown as an
// emoji picture in the list's colour font when one has all its characters; else `font` where it
// has the cluster's characters, else the fallback list's font for the first one it lacks. Variation
// selectors and joiners do not count, since fonts draw them as nothing. A cluster that no font
// has stays in `font`, which draws its missing-glyph shape. Neighbouring clusters of one font make
// one piece. Without a list, the whole text is one piece in `font`.
std::vector<FontPiece> splitByFontCoverage(std::u16string_view text, const TextFontRef& font,
                                           const FontFallbackList* fallback);

// The pieces of splitByFontCoverage, each shaped in its font with the whole text as context.
std::vector<ShapedRun> shapeWithFallback(std::u16string_view text, const TextFontRef& font,
                                         const FontFallbackList* fallback);

} // namespace platform
