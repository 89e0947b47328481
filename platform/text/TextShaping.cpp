#include "platform/text/TextShaping.h"

#include <hb.h>

#include <algorithm>
#include <memory>

namespace platform {

ShapedRun shapeRun(const TextFontRef& font, std::u16string_view text, size_t start, size_t length) {
    ShapedRun run;
    run.font = font;
    run.start = std::min(start, text.size());
    run.length = std::min(length, text.size() - run.start);
    if (!font || run.length == 0) return run;

    std::unique_ptr<hb_buffer_t, decltype(&hb_buffer_destroy)> buffer(hb_buffer_create(), hb_buffer_destroy);
    hb_buffer_add_utf16(buffer.get(), reinterpret_cast<const uint16_t*>(text.data()), int(text.size()),
                        unsigned(run.start), int(run.length));
    hb_buffer_set_direction(buffer.get(), HB_DIRECTION_LTR);
    hb_buffer_guess_segment_properties(buffer.get());
    hb_shape(font->harfBuzzFont(), buffer.get(), nullptr, 0);

    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer.get(), &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer.get(), &count);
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
    }
    return run;
}

} // namespace platform
