#pragma once

#include <cstdint>
#include <memory>

namespace pallux {

// A font as the frame layer sees it: metrics and coverage, nothing that needs a GUI toolkit. The
// text layer supplies the implementation; a handle never changes after it is made, so frames in
// flight may hold it on any thread.
class FontHandle {
public:
    virtual ~FontHandle() = default;

    virtual double pointSize() const = 0;
    // Equal fonts give equal hashes within one run of the program.
    virtual uint64_t hash() const = 0;
    virtual bool isEqual(const FontHandle& other) const = 0;
    virtual double underlinePosition() const = 0;
    virtual double underlineThickness() const = 0;
    virtual double ascent() const = 0;
    virtual double descent() const = 0;
    virtual double leading() const = 0;
    virtual bool hasGlyph(char32_t scalar) const = 0;
};

using FontReference = std::shared_ptr<const FontHandle>;

// A font that nothing mutates; frames hold these so a later change of the view's fonts cannot
// reach a frame in flight.
struct ImmutableFontReference {
    FontReference storage;

    bool operator==(const ImmutableFontReference&) const = default;
};

} // namespace pallux
