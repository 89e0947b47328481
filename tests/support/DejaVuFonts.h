#pragma once

#include <QString>

// The font files of Debian's fonts-dejavu-core, which the tests that measure or draw text load by
// name so their results do not depend on the machine's default fonts.
namespace platform::test_support {

inline const QString dejaVuFolder = QStringLiteral("/usr/share/fonts/truetype/dejavu/");
inline const QString sansMono = dejaVuFolder + QStringLiteral("DejaVuSansMono.ttf");
inline const QString sansMonoBold = dejaVuFolder + QStringLiteral("DejaVuSansMono-Bold.ttf");
inline const QString sansMonoOblique = dejaVuFolder + QStringLiteral("DejaVuSansMono-Oblique.ttf");
inline const QString sansMonoBoldOblique = dejaVuFolder + QStringLiteral("DejaVuSansMono-BoldOblique.ttf");
inline const QString sans = dejaVuFolder + QStringLiteral("DejaVuSans.ttf");

// The colour emoji of fonts-noto-color-emoji: colour bitmaps in one size only.
inline const QString colorEmoji = QStringLiteral("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf");

} // namespace platform::test_support
