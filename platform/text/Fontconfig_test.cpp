#include "platform/text/Fontconfig.h"

#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>

#include "tests/support/DejaVuFonts.h"

namespace platform::fontconfig {
namespace {

const QString droidFallback = QStringLiteral("/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf");

// fontconfig's own sort of the fonts for one character, the scalable ones that have it, best first.
std::vector<FontLocation> sortedForCharacter(FcConfig* config, char32_t scalar, const QString& family,
                                             bool colorOnly) {
    FcPattern* pattern = FcPatternCreate();
    const QByteArray name = family.toUtf8();
    if (!family.isEmpty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.constData()));
    if (colorOnly) FcPatternAddBool(pattern, FC_COLOR, FcTrue);
    FcCharSet* wanted = FcCharSetCreate();
    FcCharSetAddChar(wanted, scalar);
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    FcCharSetDestroy(wanted);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet* sorted = FcFontSort(config, pattern, FcFalse, nullptr, &result);
    FcPatternDestroy(pattern);
    std::vector<FontLocation> fonts;
    for (int i = 0; sorted && i < sorted->nfont; ++i) {
        FcPattern* font = sorted->fonts[i];
        FcBool scalable = FcFalse;
        FcBool color = FcFalse;
        FcCharSet* charset = nullptr;
        FcChar8* file = nullptr;
        int index = 0;
        if (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable) continue;
        if (colorOnly && (FcPatternGetBool(font, FC_COLOR, 0, &color) != FcResultMatch || !color)) continue;
        if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch || !FcCharSetHasChar(charset, scalar))
            continue;
        if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
        FcPatternGetInteger(font, FC_INDEX, 0, &index);
        fonts.push_back({QString::fromUtf8(reinterpret_cast<const char*>(file)), index});
    }
    if (sorted) FcFontSetDestroy(sorted);
    return fonts;
}

TEST(FontconfigConfiguration, TheFontsForACharacterAreFontconfigsOwnSortForIt) {
    // One ordering of the fonts per family, filtered by the character's block and then by the
    // character, stands in for a sort per character: the answers must be the same, order included.
    const std::vector<QString> files{test_support::sansMono, test_support::sans, test_support::sansMonoBold, droidFallback,
                                     test_support::colorEmoji};
    Configuration configuration(files);
    FcConfig* reference = FcConfigCreate();
    for (const QString& file : files)
        FcConfigAppFontAddFile(reference, reinterpret_cast<const FcChar8*>(file.toUtf8().constData()));
    // Block edges, letters every font has, ideographs, hangul, symbols, emoji and a character no
    // font has; asked in an order that reuses blocks already seen.
    const char32_t scalars[] = {U'A', 0xFF, 0x100, 0x431, 0x2603, 0x4E2D, 0x4EFF, 0x4E00, 0xAC00,
                                0x1F600, 0x1F9D1, 0x10FFFD, 0x4E01, U'z'};
    size_t found = 0;
    for (const QString family : {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Droid Sans Fallback"), QString()}) {
        for (const bool colorOnly : {false, true}) {
            for (const char32_t scalar : scalars) {
                const auto expected = sortedForCharacter(reference, scalar, family, colorOnly);
                EXPECT_EQ(configuration.fontsCovering(scalar, family, colorOnly), expected)
                    << family.toStdString() << " U+" << std::hex << uint32_t(scalar) << (colorOnly ? " colour" : "");
                found += expected.size();
            }
        }
        configuration.prepare(family);
    }
    // The files were found: the comparison is not of empty answers.
    EXPECT_GT(found, 40u);
    FcConfigDestroy(reference);
}

} // namespace
} // namespace platform::fontconfig
