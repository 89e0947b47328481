/*
 * Collects candidate faces from fontconfig or from named files, null where one is not found or not
 * readable, then fills the gaps in one shared step, so a result holds either four faces or none.
 */
#include "platform/text/TextFontFaces.h"

#include "platform/text/Fontconfig.h"

namespace platform {

namespace {

TextFontRef face(const QString& family, bool bold, bool italic, double pixelSize) {
    auto where = fontconfig::Configuration::system().face(family, bold, italic);
    return where ? TextFont::fromFile(where->path, pixelSize, where->faceIndex) : nullptr;
}

TextFontFaces complete(TextFontFaces faces) {
    // Without a normal face the others are dropped too, even if they loaded.
    if (!faces.normal) return {};
    if (!faces.bold) faces.bold = faces.normal;
    if (!faces.italic) faces.italic = faces.normal;
    if (!faces.boldItalic) {
        // Bold is already filled in, so bold equal to normal means none was found: given only
        // normal and italic, this picks italic; given normal alone, italic is normal too.
        if (faces.bold != faces.normal)
            faces.boldItalic = faces.bold;
        else
            faces.boldItalic = faces.italic;
    }
    return faces;
}

} // namespace

TextFontFaces TextFontFaces::forFont(const TextFontRef& normal) {
    if (!normal) return {};
    const QString family = normal->familyName();
    const double size = normal->pixelSize();
    return complete({normal, face(family, true, false, size), face(family, false, true, size),
                     face(family, true, true, size)});
}

TextFontFaces TextFontFaces::forFamily(const QString& family, double pixelSize) {
    TextFontRef normal = face(family, false, false, pixelSize);
    // The other faces are looked up by the family name the loaded font reports, not by `family`.
    return normal ? forFont(normal) : TextFontFaces{};
}

TextFontFaces TextFontFaces::fromFiles(const QString& normal, const QString& bold, const QString& italic,
                                       const QString& boldItalic, double pixelSize) {
    auto load = [&](const QString& path) {
        return path.isEmpty() ? nullptr : TextFont::fromFile(path, pixelSize);
    };
    return complete({load(normal), load(bold), load(italic), load(boldItalic)});
}

} // namespace platform
