#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pallux {

// One piece of selected text: the text and where in the buffer it came from.
struct LineFragment {
    std::optional<std::string> text;
    // The buffer row the text comes from.
    int64_t line = 0;
    // Its first column.
    int64_t location = 0;
    // Characters in `text`.
    int64_t length = 0;

    bool operator==(const LineFragment&) const = default;
};

// Selected text of one line, as fragments; `length` is the sum of the fragments' lengths.
class Line {
public:
    Line() = default;
    Line(std::vector<LineFragment> fragments, int64_t length)
        : fragments_(std::move(fragments)), length_(length) {}

    std::vector<LineFragment>& fragments() { return fragments_; }
    const std::vector<LineFragment>& fragments() const { return fragments_; }
    void setFragments(std::vector<LineFragment> fragments) { fragments_ = std::move(fragments); }
    int64_t length() const { return length_; }
    void setLength(int64_t length) { length_ = length; }

    // "count/length: [text][text][" with a line feed shown as \n; "[]" without fragments.
    std::string debugDescription() const {
        if (fragments_.empty()) return "[]";
        std::string out = std::to_string(fragments_.size()) + "/" + std::to_string(length_) + ": [";
        for (const auto& fragment : fragments_) {
            if (fragment.text) out += *fragment.text == "\n" ? std::string("\\n") : *fragment.text;
            out += "][";
        }
        return out;
    }

private:
    std::vector<LineFragment> fragments_;
    int64_t length_ = 0;
};

} // namespace pallux
