#pragma once

#include <QString>

#include "platform/text/TextFont.h"

namespace platform {

// The four faces a terminal view draws with.
struct TextFontFaces {
    TextFontRef normal;
    TextFontRef bold;
    TextFontRef italic;
    TextFontRef boldItalic;

    // The bold, italic and bold-italic faces of the normal font's family, found through fontconfig
    // at the normal font's size. A face the family does not have is the nearest one it has:
    // bold-italic falls back to bold, then italic; bold and italic to the normal font. Nothing is
    // synthesised from another face.
    static TextFontFaces forFont(const TextFontRef& normal);
    // The regular face of `family` and its other faces; all null when the family is not installed.
    static TextFontFaces forFamily(const QString& family, double pixelSize);
    // Faces from named files; an empty or unreadable name falls back as forFont does.
    static TextFontFaces fromFiles(const QString& normal, const QString& bold, const QString& italic,
                                   const QString& boldItalic, double pixelSize);
};

} // namespace platform
