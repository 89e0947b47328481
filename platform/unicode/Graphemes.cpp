#include "platform/unicode/Graphemes.h"

#include "platform/unicode/GraphemeBreakData.h"

namespace platform::Graphemes {

namespace {

using GraphemeBreakData::Gcb;
using GraphemeBreakData::InCB;
using GraphemeBreakData::Properties;

// Decides the boundaries left to right. Besides the previous scalar's Gcb it keeps the three
// look-behinds the rules need: the parity of the regional indicator run (GB12, GB13), an emoji ZWJ
// sequence in progress (GB11) and an Indic conjunct in progress (GB9c).
class BreakState {
public:
    explicit BreakState(Properties first) { advance(first); }

    // Whether there is a boundary between the scalars fed so far and `next`; then feeds `next`.
    bool breaksBefore(Properties next) {
        bool result = decide(next);
        advance(next);
        return result;
    }

private:
    enum class Pictographic : uint8_t { None, Seen, SeenZwj }; // ExtPict Extend*, then ZWJ
    enum class Conjunct : uint8_t { None, Consonant, Linked }; // Consonant [Extend Linker]*

    static bool isControl(Gcb g) { return g == Gcb::Control || g == Gcb::CR || g == Gcb::LF; }

    bool decide(Properties next) const {
        Gcb cur = next.gcb();
        if (prev_ == Gcb::CR && cur == Gcb::LF) return false; // GB3
        if (isControl(prev_) || isControl(cur)) return true;  // GB4, GB5
        switch (prev_) {                                      // GB6-GB8: Hangul syllables
        case Gcb::L:
            if (cur == Gcb::L || cur == Gcb::V || cur == Gcb::LV || cur == Gcb::LVT) return false;
            break;
        case Gcb::LV:
        case Gcb::V:
            if (cur == Gcb::V || cur == Gcb::T) return false;
            break;
        case Gcb::LVT:
        case Gcb::T:
            if (cur == Gcb::T) return false;
            break;
        default:
            break;
        }
        if (cur == Gcb::Extend || cur == Gcb::ZWJ || cur == Gcb::SpacingMark) return false;      // GB9, GB9a
        if (prev_ == Gcb::Prepend) return false;                                                 // GB9b
        if (conjunct_ == Conjunct::Linked && next.incb() == InCB::Consonant) return false;       // GB9c
        if (pictographic_ == Pictographic::SeenZwj && next.extendedPictographic()) return false; // GB11
        if (cur == Gcb::RegionalIndicator && prev_ == Gcb::RegionalIndicator && oddIndicators_)
            return false; // GB12, GB13
        return true;      // GB999
    }

    void advance(Properties p) {
        Gcb g = p.gcb();
        oddIndicators_ = g == Gcb::RegionalIndicator && !oddIndicators_;

        if (p.extendedPictographic())
            pictographic_ = Pictographic::Seen;
        else if (pictographic_ == Pictographic::Seen && g == Gcb::Extend)
            pictographic_ = Pictographic::Seen;
        else if (pictographic_ == Pictographic::Seen && g == Gcb::ZWJ)
            pictographic_ = Pictographic::SeenZwj;
        else
            pictographic_ = Pictographic::None;

        switch (p.incb()) {
        case InCB::Consonant:
            conjunct_ = Conjunct::Consonant;
            break;
        case InCB::Linker:
            if (conjunct_ != Conjunct::None) conjunct_ = Conjunct::Linked;
            break;
        case InCB::Extend:
            break;
        case InCB::None:
            conjunct_ = Conjunct::None;
            break;
        }
        prev_ = g;
    }

    Gcb prev_ = Gcb::Other;
    bool oddIndicators_ = false;
    Pictographic pictographic_ = Pictographic::None;
    Conjunct conjunct_ = Conjunct::None;
};

Properties propertiesAt(std::u32string_view scalars, size_t i) {
    return GraphemeBreakData::properties(scalars[i]);
}

} // namespace

size_t firstClusterLength(std::u32string_view scalars) {
    if (scalars.size() < 2) return scalars.size();
    // Printable ASCII followed by ASCII: no rule can join them, and it is most of what a terminal sees.
    if (scalars[0] >= 0x20 && scalars[0] < 0x7F && scalars[1] < 0x80) return 1;
    BreakState state(propertiesAt(scalars, 0));
    for (size_t i = 1; i < scalars.size(); ++i)
        if (state.breaksBefore(propertiesAt(scalars, i))) return i;
    return scalars.size();
}

bool isSingleCluster(std::u32string_view scalars) {
    return !scalars.empty() && firstClusterLength(scalars) == scalars.size();
}

std::vector<size_t> clusterBoundaries(std::u32string_view scalars) {
    std::vector<size_t> out;
    if (scalars.empty()) return out;
    out.push_back(0);
    BreakState state(propertiesAt(scalars, 0));
    for (size_t i = 1; i < scalars.size(); ++i)
        if (state.breaksBefore(propertiesAt(scalars, i))) out.push_back(i);
    out.push_back(scalars.size());
    return out;
}

} // namespace platform::Graphemes
