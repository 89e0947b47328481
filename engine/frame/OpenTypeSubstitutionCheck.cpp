/*
 * Decides whether a font's GSUB table could substitute any of a given set of glyphs, without
 * shaping text. The walk goes from scripts to feature indices, from the features that are not
 * optional to lookup indices, and from those to subtables, whose coverage is tested against the
 * glyph set. The answer leans towards true, since glyph order, the rules inside context subtables
 * and lookup flags are not examined. Reads outside the table throw Malformed, which the public
 * canChange turns into no answer.
 */
#include "engine/frame/OpenTypeSubstitutionCheck.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

namespace pallux::OpenTypeSubstitutionCheck {

namespace {

// A view that owns neither the bytes nor the glyph set, so both must outlive it. Offsets passed to
// its methods count from the start of the table.
class Table {
public:
    Table(std::span<const uint8_t> bytes, const std::unordered_set<uint32_t>& glyphs) : bytes_(bytes), glyphs_(glyphs) {}

    size_t size() const { return bytes_.size(); }

    // Reads big-endian. Both bytes must lie inside the table, so in a table of 10 bytes the last
    // offset accepted is 8.
    uint32_t u16(int64_t offset) const {
        if (offset < 0 || uint64_t(offset) + 2 > bytes_.size())
            throw Malformed();
        return uint32_t(bytes_[size_t(offset)]) << 8 | bytes_[size_t(offset) + 1];
    }
    uint32_t u32(int64_t offset) const { return u16(offset) << 16 | u16(offset + 2); }

    bool coverageIntersects(int64_t at) const {
        const uint32_t format = u16(at);
        const uint32_t count = u16(at + 2);
        if (format == 1) {
            for (uint32_t i = 0; i < count; ++i)
                if (glyphs_.contains(u16(at + 4 + 2 * int64_t(i))))
                    return true;
            return false;
        }
        if (format == 2) {
            // The loop goes on after a match so that a reversed range later in the list is still
            // reported as malformed; only the glyph search is skipped.
            bool found = false;
            for (uint32_t i = 0; i < count; ++i) {
                const int64_t record = at + 4 + 6 * int64_t(i);
                const uint32_t start = u16(record);
                const uint32_t end = u16(record + 2);
                if (end < start)
                    throw Malformed();
                if (!found)
                    found = std::any_of(glyphs_.begin(), glyphs_.end(),
                                        [&](uint32_t glyph) { return glyph >= start && glyph <= end; });
            }
            return found;
        }
        throw Malformed();
    }

    // Whether every coverage of a list (a count, then offsets relative to `base`) intersects.
    bool everyCoverage(int64_t base, int64_t& cursor) const {
        const uint32_t count = u16(cursor);
        cursor += 2;
        bool all = true;
        for (uint32_t i = 0; i < count; ++i) {
            // Once one coverage misses, the rest are not read, but the cursor still moves past
            // their offsets because the caller reads the next list from where it stops. An empty
            // list counts as intersecting.
            if (all && !coverageIntersects(base + u16(cursor)))
                all = false;
            cursor += 2;
        }
        return all;
    }

    // Tells whether the subtable could act on the glyph set, with true for whatever cannot be
    // ruled out, such as an unknown lookup type.
    bool subtableCanApply(uint32_t type, int64_t at) const {
        const uint32_t format = u16(at);
        switch (type) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 8: return coverageIntersects(at + u16(at + 2));
        case 5:
            if (format == 3) {
                const uint32_t glyphCount = u16(at + 2);
                if (glyphCount == 0)
                    return true;
                // A format 3 context has one coverage for each input position, so a single
                // position that no glyph can fill rules the whole subtable out.
                for (uint32_t i = 0; i < glyphCount; ++i)
                    if (!coverageIntersects(at + u16(at + 6 + 2 * int64_t(i))))
                        return false;
                return true;
            }
            return coverageIntersects(at + u16(at + 2));
        case 6:
            if (format == 3) {
                int64_t cursor = at + 2;
                // The three lists lie one after another and share the cursor, so each call must
                // run, and in this order. Joining the calls with && would skip a list and leave
                // the cursor on the wrong count.
                const bool backtrack = everyCoverage(at, cursor);
                const bool input = everyCoverage(at, cursor);
                const bool lookahead = everyCoverage(at, cursor);
                return backtrack && input && lookahead;
            }
            return coverageIntersects(at + u16(at + 2));
        case 7: {
            if (format != 1)
                return true;
            const uint32_t extensionType = u16(at + 2);
            // An extension may not wrap another extension, which also limits the recursion to one
            // level.
            if (extensionType == 7)
                throw Malformed();
            // The 32-bit offset counts from the extension subtable itself, not from the lookup.
            return subtableCanApply(extensionType, at + int64_t(u32(at + 4)));
        }
        default: return true;
        }
    }

    bool canChange() const {
        if (size() < 4)
            throw Malformed();
        const uint32_t minor = u16(2);
        if (minor != 0) {
            if (size() < 14)
                throw Malformed();
            // A table with a nonzero minor version carries an offset to feature variations, which
            // can swap in other lookups. They are not followed, so their presence alone answers
            // true.
            if (u32(10) != 0)
                return true;
        } else if (size() < 10) {
            throw Malformed();
        }
        const int64_t scriptList = u16(4);
        const int64_t featureList = u16(6);
        const int64_t lookupList = u16(8);

        // Features of every script and language are pooled, because the text's script is not known
        // here. The set drops indices that several languages share.
        std::set<uint32_t> features;
        const auto addLangSys = [&](int64_t langSys) {
            const uint32_t required = u16(langSys + 2);
            // 0xFFFF means that the language has no required feature.
            if (required != 0xFFFF)
                features.insert(required);
            const uint32_t count = u16(langSys + 4);
            for (uint32_t i = 0; i < count; ++i)
                features.insert(u16(langSys + 6 + 2 * int64_t(i)));
        };
        const uint32_t scriptCount = u16(scriptList);
        for (uint32_t s = 0; s < scriptCount; ++s) {
            // A script record is a 4-byte tag and a 2-byte offset, after a 2-byte count. The
            // offset of record 1 is therefore at scriptList + 2 + 6 + 4 = scriptList + 12.
            const int64_t script = scriptList + u16(scriptList + 2 + 6 * int64_t(s) + 4);
            if (const uint32_t defaultLangSys = u16(script); defaultLangSys != 0)
                addLangSys(script + defaultLangSys);
            const uint32_t langSysCount = u16(script + 2);
            for (uint32_t l = 0; l < langSysCount; ++l)
                addLangSys(script + u16(script + 4 + 6 * int64_t(l) + 4));
        }

        std::set<uint32_t> lookups;
        const uint32_t featureCount = u16(featureList);
        for (uint32_t f : features) {
            if (f >= featureCount)
                throw Malformed();
            const int64_t record = featureList + 2 + 6 * int64_t(f);
            // The tag is taken straight from the bytes instead of through u16, so it needs its own
            // bounds check.
            if (record + 4 > int64_t(size()))
                throw Malformed();
            const std::string_view tag(reinterpret_cast<const char*>(bytes_.data()) + record, 4);
            if (isOptionalFeature(tag))
                continue;
            const int64_t feature = featureList + u16(record + 4);
            const uint32_t lookupCount = u16(feature + 2);
            for (uint32_t i = 0; i < lookupCount; ++i)
                lookups.insert(u16(feature + 4 + 2 * int64_t(i)));
        }

        const uint32_t lookupCount = u16(lookupList);
        for (uint32_t l : lookups) {
            if (l >= lookupCount)
                throw Malformed();
            const int64_t lookup = lookupList + u16(lookupList + 2 + 2 * int64_t(l));
            const uint32_t type = u16(lookup);
            const uint32_t subtables = u16(lookup + 4);
            // The first subtable that can apply settles the answer. If none can act on the
            // starting glyphs, no new glyph arises for another lookup to act on, so one pass is
            // enough.
            for (uint32_t i = 0; i < subtables; ++i)
                if (subtableCanApply(type, lookup + u16(lookup + 6 + 2 * int64_t(i))))
                    return true;
        }
        return false;
    }

private:
    std::span<const uint8_t> bytes_;
    const std::unordered_set<uint32_t>& glyphs_;
};

} // namespace

// Features named here do not count in canChange. Besides the fixed list these are ss or cv
// followed only by digits, so ss01 matches while a bare ss does not.
bool isOptionalFeature(std::string_view tag) {
    static constexpr std::array<std::string_view, 60> fixed{
        "aalt", "afrc", "c2pc", "c2sc", "case", "cpsp", "dlig", "dnom", "expt", "frac", "fwid", "halt",
        "hist", "hkna", "hlig", "hngl", "hojo", "hwid", "ital", "jp04", "jp78", "jp83", "jp90", "lnum",
        "mgrk", "nalt", "nlck", "numr", "onum", "ordn", "ornm", "palt", "pcap", "pkna", "pnum", "pwid",
        "qwid", "ruby", "salt", "sinf", "smcp", "smpl", "subs", "sups", "swsh", "titl", "tnam", "tnum",
        "trad", "twid", "unic", "valt", "vert", "vhal", "vkna", "vkrn", "vpal", "vrt2", "vrtr", "zero"};
    if (std::find(fixed.begin(), fixed.end(), tag) != fixed.end())
        return true;
    if (tag.size() > 2 && (tag.starts_with("ss") || tag.starts_with("cv")))
        return std::all_of(tag.begin() + 2, tag.end(), [](char c) { return c >= '0' && c <= '9'; });
    return false;
}

// No answer means a malformed table, including an empty one, and must be kept apart from false. A
// true found early returns before the remaining lookups are read, so it does not vouch for them.
std::optional<bool> canChange(const std::unordered_set<uint32_t>& glyphs, std::span<const uint8_t> gsub) {
    try {
        return Table(gsub, glyphs).canChange();
    } catch (const Malformed&) {
        return std::nullopt;
    }
}

} // namespace pallux::OpenTypeSubstitutionCheck
