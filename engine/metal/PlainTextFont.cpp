/*
 * Decides whether printable ASCII in a font can be drawn from a fixed glyph table instead of being
 * shaped. The font's tables and character map are checked first, then sample texts are really
 * shaped and compared with that table. The first check that fails ends the analysis with null, so
 * a result exists only when all of them passed.
 */
#include "engine/metal/PlainTextFont.h"

#include <QByteArray>
#include <QRawFont>
#include <string>
#include <unordered_set>

#include "engine/frame/OpenTypeSubstitutionCheck.h"
#include "platform/text/TextShaping.h"

namespace pallux {

platform::TextFontRef PlainTextFont::shapesOneToOne(std::u16string_view text, const platform::TextFontRef& font,
                                                    const std::vector<uint32_t>& expected) {
    // One run in the font, left to right: the shaper never reorders.
    const platform::ShapedRun run = platform::shapeRun(font, text, 0, text.size());
    if (run.glyphs.empty() || !run.font)
        return nullptr;
    if (run.glyphs.size() != expected.size())
        return nullptr;
    for (size_t j = 0; j < run.glyphs.size(); ++j) {
        const platform::ShapedGlyph& glyph = run.glyphs[j];
        // The cluster must equal the glyph's position, so a merged or reordered character shows up
        // even where the glyph number happens to match.
        if (glyph.glyph != expected[j] || glyph.cluster != j || glyph.y != 0)
            return nullptr;
    }
    return run.font;
}

std::shared_ptr<const PlainTextFont> PlainTextFont::analyze(const platform::TextFontRef& font) {
    if (!font)
        return nullptr;
    // Explicit feature settings would be checked first; Qt's raw fonts carry none.
    const QRawFont& raw = font->rawFont();
    // Qt lists no tables: each is asked for by its tag.
    for (const char* tag : {"morx", "mort", "kern", "GPOS"})
        if (!raw.fontTable(tag).isEmpty())
            return nullptr;

    std::array<uint32_t, glyphCount> glyphs{};
    for (size_t i = 0; i < glyphCount; ++i) {
        glyphs[i] = font->glyphIndex(char32_t(0x20 + i));
        // Glyph 0 is the font's missing-character glyph.
        if (glyphs[i] == 0)
            return nullptr;
    }

    const QByteArray gsub = raw.fontTable("GSUB");
    if (!gsub.isEmpty()) {
        const std::unordered_set<uint32_t> set(glyphs.begin(), glyphs.end());
        const auto answer = OpenTypeSubstitutionCheck::canChange(
            set, std::span(reinterpret_cast<const uint8_t*>(gsub.constData()), size_t(gsub.size())));
        // An empty answer counts like a yes: only a definite "cannot change" lets the font go on.
        if (!answer || *answer)
            return nullptr;
    }

    // Each character alone, then all of them in order, then reversed.
    std::vector<std::u16string> texts;
    for (size_t i = 0; i < glyphCount; ++i)
        texts.push_back(std::u16string(1, char16_t(0x20 + i)));
    std::u16string all;
    for (size_t i = 0; i < glyphCount; ++i)
        all.push_back(char16_t(0x20 + i));
    texts.push_back(all);
    // The reversed text puts each neighbouring pair in the other order, "BA" as well as "AB".
    texts.push_back(std::u16string(all.rbegin(), all.rend()));
    platform::TextFontRef shaped;
    for (const std::u16string& text : texts) {
        std::vector<uint32_t> expected;
        for (char16_t c : text)
            expected.push_back(glyphs[size_t(c - 0x20)]);
        platform::TextFontRef runFont = shapesOneToOne(text, font, expected);
        if (!runFont)
            return nullptr;
        // One font is stored for the whole table, and glyph numbers mean something only within
        // their font, so all 97 texts must have been shaped in the same one.
        if (!shaped)
            shaped = runFont;
        else if (!runFont->isSameFont(*shaped))
            return nullptr;
    }
    // The constructor is private, which std::make_shared could not reach.
    return std::shared_ptr<const PlainTextFont>(new PlainTextFont(shaped, glyphs));
}

} // namespace pallux
