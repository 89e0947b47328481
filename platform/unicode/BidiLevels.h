#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One paragraph resolved by the Unicode bidirectional algorithm (ICU's ubidi) with a base level the
// caller chooses, then cut into lines. Characters are never mirrored or dropped here: the visual map
// places every UTF-16 unit of the text exactly once.
class BidiLevels {
public:
    // The resolved order of one line: `visualToLogical[v]` is the index (from the line's start) of
    // the unit shown at visual position v, left to right; `rightToLeft[i]` whether unit i of the
    // line got an odd (right-to-left) level.
    struct Line {
        std::vector<int32_t> visualToLogical;
        std::vector<bool> rightToLeft;
    };

    // Base level 1 when `rightToLeft`, else 0; never guessed from the text. A text ICU refuses
    // leaves the paragraph without lines.
    BidiLevels(std::u16string text, bool rightToLeft);
    ~BidiLevels();
    BidiLevels(const BidiLevels&) = delete;
    BidiLevels& operator=(const BidiLevels&) = delete;

    bool isValid() const { return paragraph_ != nullptr; }
    // The units start ..< end as one line, resolved with the whole paragraph's context; none when
    // the range is not inside the text or ICU refuses it (a line may not cross a paragraph
    // separator such as U+2029).
    std::optional<Line> line(int32_t start, int32_t end) const;

    // Paragraphs handed to ICU so far in this process.
    static uint64_t resolvedParagraphCount();

private:
    struct Handle;
    std::u16string text_;
    std::unique_ptr<Handle> paragraph_;
};

} // namespace platform
