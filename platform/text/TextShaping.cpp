#include "platform/text/TextShaping.h"

#include <hb.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace platform {

namespace {

// Moves the last glyph, a mark with no place of its own, over the last glyph of its cluster that
// has an advance, when its ink does not already lie over that base.
void placeOverBase(const TextFont& font, std::vector<ShapedGlyph>& glyphs) {
    ShapedGlyph& mark = glyphs.back();
    const ShapedGlyph* base = nullptr;
    for (size_t k = glyphs.size() - 1; k-- > 0 && glyphs[k].cluster == mark.cluster;)
        if (glyphs[k].advance > 0) {
            base = &glyphs[k];
            break;
        }
    if (!base) return;
    const QRectF markInk = font.inkBounds(mark.glyph);
    const QRectF baseInk = font.inkBounds(base->glyph);
    if (markInk.isEmpty() || baseInk.isEmpty()) return;
    const double left = mark.x + markInk.left();
    const double right = mark.x + markInk.right();
    if (left >= base->x && right <= base->x + base->advance) return;
    mark.x = base->x + baseInk.center().x() - markInk.center().x();
}

// The thread's shaping buffer, emptied before each use; it keeps its storage.
hb_buffer_t* threadBuffer() {
    thread_local std::unique_ptr<hb_buffer_t, decltype(&hb_buffer_destroy)> buffer(hb_buffer_create(),
                                                                                   hb_buffer_destroy);
    hb_buffer_clear_contents(buffer.get());
    return buffer.get();
}

void shapeRunInto(const TextFontRef& font, std::u16string_view text, size_t start, size_t length, ShapedRun& run) {
    run.font = font;
    run.start = std::min(start, text.size());
    run.length = std::min(length, text.size() - run.start);
    run.isFallback = false;
    run.glyphs.clear();
    if (!font || run.length == 0) return;

    hb_buffer_t* const buffer = threadBuffer();
    hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text.data()), int(text.size()),
                        unsigned(run.start), int(run.length));
    hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font->harfBuzzFont(), buffer, nullptr, 0);

    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
    const double scale = font->unitScale();
    run.glyphs.reserve(count);
    double pen = 0;
    for (unsigned i = 0; i < count; ++i) {
        ShapedGlyph g;
        g.glyph = infos[i].codepoint;
        g.cluster = infos[i].cluster;
        g.x = (pen + positions[i].x_offset) * scale;
        // HarfBuzz offsets grow upward; the run's positions grow downward.
        g.y = -positions[i].y_offset * scale;
        g.advance = positions[i].x_advance * scale;
        pen += positions[i].x_advance;
        run.glyphs.push_back(g);
        // A mark the font gives no place on this base (no anchor for the pair, as for a second
        // mark on a base the font composed with the first) is left at the pen, past the base:
        // centred over the base's ink instead, the way the marks of fonts without anchors are.
        const bool unplaced = positions[i].x_advance == 0 && positions[i].x_offset == 0 &&
                              positions[i].y_offset == 0;
        if (unplaced && run.glyphs.size() > 1) placeOverBase(*font, run.glyphs);
    }
}

// Whether every unit of `unitStarts` in the run starts the cluster of one of its glyphs.
bool everyUnitStartsACluster(const ShapedRun& run, std::span<const size_t> unitStarts) {
    const size_t end = run.start + run.length;
    auto unit = std::lower_bound(unitStarts.begin(), unitStarts.end(), run.start);
    const auto last = std::lower_bound(unit, unitStarts.end(), end);
    if (unit == last) return true;
    // Clusters in text order, as left-to-right text mostly shapes: the units are walked beside them.
    const auto byCluster = [](const ShapedGlyph& a, const ShapedGlyph& b) { return a.cluster < b.cluster; };
    if (std::is_sorted(run.glyphs.begin(), run.glyphs.end(), byCluster)) {
        auto glyph = run.glyphs.begin();
        for (; unit != last; ++unit) {
            while (glyph != run.glyphs.end() && glyph->cluster < *unit)
                ++glyph;
            if (glyph == run.glyphs.end() || glyph->cluster != *unit) return false;
        }
        return true;
    }
    // In any other order: which text offsets of the run start a cluster.
    std::vector<bool> startsCluster(run.length, false);
    for (const ShapedGlyph& g : run.glyphs)
        if (g.cluster >= run.start && g.cluster < end) startsCluster[g.cluster - run.start] = true;
    return std::all_of(unit, last, [&](size_t at) { return startsCluster[at - run.start]; });
}

} // namespace

ShapedRun shapeRun(const TextFontRef& font, std::u16string_view text, size_t start, size_t length) {
    ShapedRun run;
    shapeRunInto(font, text, start, length, run);
    return run;
}

namespace {

// The run shaped unit by unit, each unit of `unitStarts` after the advances of the ones before it.
ShapedRun shapeUnitByUnit(const TextFontRef& font, std::u16string_view text, const ShapedRun& run,
                          std::span<const size_t> unitStarts) {
    const size_t end = run.start + run.length;
    const auto first = std::lower_bound(unitStarts.begin(), unitStarts.end(), run.start);
    const auto last = std::lower_bound(first, unitStarts.end(), end);
    ShapedRun whole;
    whole.font = run.font;
    whole.start = run.start;
    whole.length = run.length;
    double pen = 0;
    for (auto it = first; it != last; ++it) {
        // The range's text before its first unit start belongs to the first unit.
        const size_t from = it == first ? run.start : *it;
        const size_t to = it + 1 == last ? end : *(it + 1);
        const ShapedRun part = shapeRun(font, text, from, to - from);
        double advance = 0;
        for (ShapedGlyph g : part.glyphs) {
            g.x += pen;
            advance += g.advance;
            whole.glyphs.push_back(g);
        }
        pen += advance;
    }
    return whole;
}

} // namespace

void shapeRunInUnits(const TextFontRef& font, std::u16string_view text, size_t start, size_t length,
                     std::span<const size_t> unitStarts, ShapedRun& into) {
    shapeRunInto(font, text, start, length, into);
    if (!everyUnitStartsACluster(into, unitStarts)) into = shapeUnitByUnit(font, text, into, unitStarts);
}

ShapedRun shapeRunInUnits(const TextFontRef& font, std::u16string_view text, size_t start, size_t length,
                          std::span<const size_t> unitStarts) {
    ShapedRun run;
    shapeRunInUnits(font, text, start, length, unitStarts, run);
    return run;
}

} // namespace platform
