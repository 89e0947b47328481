// The memo in front of interning background-only styles must answer exactly what interning the
// attribute would, whatever else was interned in between and however full the table is.
#include <gtest/gtest.h>

#include <random>

#include "engine/screen/CellArena.h"

namespace pallux {
namespace {

using C = Attribute::Color;

C randomColor(std::mt19937& random) {
    switch (random() % 5) {
    case 0:
        return random() % 2 ? C::defaultColor() : C::defaultInvertedColor();
    case 1:
        return C::trueColor(uint8_t(random() % 3), uint8_t(random() % 3), uint8_t(random() % 3));
    case 2:
        // Palette indexes and RGB values that share the memo's slots.
        return C::trueColor(uint8_t(random() % 4), 0, uint8_t(random() % 4));
    default:
        return C::ansi256(uint8_t(random() % 256));
    }
}

TEST(CellArenaInternMemo, BackgroundStylesAreThoseInterningGives) {
    for (int64_t capacity : {20, 400, 65535}) {
        std::mt19937 random{uint32_t(capacity)};
        CellArena arena(capacity, 100);
        for (int step = 0; step < 20000; ++step) {
            if (random() % 2) {
                // Something else, which fills the table and moves other styles through its cache.
                Attribute other;
                other.fg = randomColor(random);
                other.bg = randomColor(random);
                other.style = CharacterStyle(random() % 4);
                arena.intern(other);
            }
            if (random() % 500 == 0) arena.forgetInternMemo();
            const C background = randomColor(random);
            Attribute plain;
            plain.bg = background;
            ASSERT_EQ(arena.internBackground(background), arena.intern(plain))
                << "capacity " << capacity << ", step " << step;
        }
    }
}

} // namespace
} // namespace pallux
