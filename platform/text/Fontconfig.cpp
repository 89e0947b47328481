#include "platform/text/Fontconfig.h"

#include <fontconfig/fontconfig.h>

#include <mutex>

namespace platform::fontconfig {

struct Configuration::State {
    std::mutex lock;
    FcConfig* config = nullptr;
    // Every character some scalable font of the configuration has, made at the first query:
    // characters no font has are answered without sorting the fonts.
    FcCharSet* covered = nullptr;
};

namespace {

const FcChar8* utf8(const QByteArray& bytes) {
    return reinterpret_cast<const FcChar8*>(bytes.constData());
}

std::optional<FontLocation> location(FcPattern* font) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) return std::nullopt;
    int index = 0;
    if (FcPatternGetInteger(font, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    return FontLocation{QString::fromUtf8(reinterpret_cast<const char*>(file)), index};
}

bool hasFamily(FcPattern* font, const QString& family) {
    FcChar8* name = nullptr;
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
    for (const QString& file : files)
        FcConfigAppFontAddFile(state_->config, utf8(file.toUtf8()));
}

Configuration::~Configuration() {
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
    FcPattern* match = FcFontMatch(state_->config, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return std::nullopt;
    int weight = FC_WEIGHT_REGULAR;
    int slant = FC_SLANT_ROMAN;
    FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
    FcPatternGetInteger(match, FC_SLANT, 0, &slant);
    std::optional<FontLocation> found;
    if (hasFamily(match, family) && (weight >= FC_WEIGHT_DEMIBOLD) == bold &&
        (slant != FC_SLANT_ROMAN) == italic)
        found = location(match);
    FcPatternDestroy(match);
    return found;
}

std::vector<FontLocation> Configuration::fontsCovering(char32_t scalar, const QString& family, bool colorOnly) {
    std::lock_guard guard(state_->lock);
    std::vector<FontLocation> fonts;
    if (!state_->config) return fonts;
    if (!state_->covered) {
        state_->covered = FcCharSetCreate();
        FcPattern* all = FcPatternCreate();
        FcObjectSet* objects = FcObjectSetBuild(FC_CHARSET, FC_SCALABLE, nullptr);
        if (FcFontSet* list = FcFontList(state_->config, all, objects)) {
            for (int i = 0; i < list->nfont; ++i) {
                FcBool scalable = FcFalse;
                FcCharSet* charset = nullptr;
                if (FcPatternGetBool(list->fonts[i], FC_SCALABLE, 0, &scalable) == FcResultMatch && scalable &&
                    FcPatternGetCharSet(list->fonts[i], FC_CHARSET, 0, &charset) == FcResultMatch)
                    FcCharSetMerge(state_->covered, charset, nullptr);
            }
            FcFontSetDestroy(list);
        }
        FcObjectSetDestroy(objects);
        FcPatternDestroy(all);
    }
    if (!FcCharSetHasChar(state_->covered, scalar)) return fonts;
    FcPattern* pattern = FcPatternCreate();
    const QByteArray name = family.toUtf8();
    if (!family.isEmpty()) FcPatternAddString(pattern, FC_FAMILY, utf8(name));
    if (colorOnly) FcPatternAddBool(pattern, FC_COLOR, FcTrue);
    FcCharSet* wanted = FcCharSetCreate();
    FcCharSetAddChar(wanted, scalar);
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    FcCharSetDestroy(wanted);
    FcConfigSubstitute(state_->config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet* sorted = FcFontSort(state_->config, pattern, FcFalse, nullptr, &result);
    FcPatternDestroy(pattern);
    if (!sorted) return fonts;
    for (int i = 0; i < sorted->nfont; ++i) {
        FcPattern* font = sorted->fonts[i];
        FcBool scalable = FcFalse;
        if (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable) continue;
        FcBool color = FcFalse;
        if (colorOnly && (FcPatternGetBool(font, FC_COLOR, 0, &color) != FcResultMatch || !color)) continue;
        FcCharSet* charset = nullptr;
        if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch ||
            !FcCharSetHasChar(charset, scalar))
            continue;
        if (auto found = location(font)) fonts.push_back(*found);
    }
    FcFontSetDestroy(sorted);
    return fonts;
}

} // namespace platform::fontconfig
