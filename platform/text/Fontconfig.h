#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

// The few fontconfig queries the font layer makes, behind one small interface so fontconfig's
// types stay in one file.
namespace platform::fontconfig {

struct FontLocation {
    QString path;
    int faceIndex = 0;

    bool operator==(const FontLocation&) const = default;
};

// A font configuration: the system's, or one that holds only chosen files. Not copyable; queries
// on one configuration are serialised inside.
class Configuration {
public:
    // Every font fontconfig knows on this machine, with the system's substitution rules.
    static Configuration& system();
    // Only the given font files, in no configured order; files that are no font are left out.
    explicit Configuration(const std::vector<QString>& files);
    ~Configuration();
    Configuration(const Configuration&) = delete;
    Configuration& operator=(const Configuration&) = delete;

    // The face of `family` with that weight and slant when the family has one: a match fontconfig
    // finds in another family, or with another weight or slant, is not taken.
    std::optional<FontLocation> face(const QString& family, bool bold, bool italic);
    // The scalable fonts whose character sets hold `scalar`, best first for a font of `family`;
    // with `colorOnly`, only colour fonts.
    std::vector<FontLocation> fontsCovering(char32_t scalar, const QString& family, bool colorOnly = false);
    // Does the work of the first fontsCovering for `family` (colour or not) now, which otherwise
    // falls to the first character a font lacks.
    void prepare(const QString& family);
    // The fonts that come first in fontsCovering for the scalars of the block of characters that
    // holds `scalar` (fontconfig's page of 256) which `asked` takes, each font once, in the order
    // of the first scalar it comes first for.
    std::vector<FontLocation> firstFontsOfBlock(char32_t scalar, const QString& family, bool colorOnly,
                                                const std::function<bool(char32_t)>& asked);

private:
    Configuration();
    struct State;
    State* state_;
};

} // namespace platform::fontconfig
