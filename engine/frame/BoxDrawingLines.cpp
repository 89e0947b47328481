/*
 * Works out which arms a box-drawing character has, and the weight of each, by reading the words
 * of its character name. The first call to `lines()` has `makeTable()` run `parse()` over every
 * name; later calls only index the stored result. A name's position in `names` is its only link to
 * a code point, so the order of that list is part of the logic.
 */
#include "engine/frame/BoxDrawingLines.h"

#include <array>
#include <sstream>
#include <string>
#include <vector>

namespace pallux::BoxDrawingRenderer {

namespace {

// Index 0 of both `names` and the table, so U+250D is index 13, "DOWN LIGHT AND RIGHT HEAVY".
constexpr uint32_t firstCodePoint = 0x2500;
// Sizes both arrays. A `names` list with fewer entries would still compile, leaving null pointers
// for `parse()` to read.
constexpr uint32_t codePointCount = 128;

// The character names of U+2500-U+257F without their common "BOX DRAWINGS " prefix, in order.
constexpr std::array<const char*, codePointCount> names = {
    "LIGHT HORIZONTAL",
    "HEAVY HORIZONTAL",
    "LIGHT VERTICAL",
    "HEAVY VERTICAL",
    "LIGHT TRIPLE DASH HORIZONTAL",
    "HEAVY TRIPLE DASH HORIZONTAL",
    "LIGHT TRIPLE DASH VERTICAL",
    "HEAVY TRIPLE DASH VERTICAL",
    "LIGHT QUADRUPLE DASH HORIZONTAL",
    "HEAVY QUADRUPLE DASH HORIZONTAL",
    "LIGHT QUADRUPLE DASH VERTICAL",
    "HEAVY QUADRUPLE DASH VERTICAL",
    "LIGHT DOWN AND RIGHT",
    "DOWN LIGHT AND RIGHT HEAVY",
    "DOWN HEAVY AND RIGHT LIGHT",
    "HEAVY DOWN AND RIGHT",
    "LIGHT DOWN AND LEFT",
    "DOWN LIGHT AND LEFT HEAVY",
    "DOWN HEAVY AND LEFT LIGHT",
    "HEAVY DOWN AND LEFT",
    "LIGHT UP AND RIGHT",
    "UP LIGHT AND RIGHT HEAVY",
    "UP HEAVY AND RIGHT LIGHT",
    "HEAVY UP AND RIGHT",
    "LIGHT UP AND LEFT",
    "UP LIGHT AND LEFT HEAVY",
    "UP HEAVY AND LEFT LIGHT",
    "HEAVY UP AND LEFT",
    "LIGHT VERTICAL AND RIGHT",
    "VERTICAL LIGHT AND RIGHT HEAVY",
    "UP HEAVY AND RIGHT DOWN LIGHT",
    "DOWN HEAVY AND RIGHT UP LIGHT",
    "VERTICAL HEAVY AND RIGHT LIGHT",
    "DOWN LIGHT AND RIGHT UP HEAVY",
    "UP LIGHT AND RIGHT DOWN HEAVY",
    "HEAVY VERTICAL AND RIGHT",
    "LIGHT VERTICAL AND LEFT",
    "VERTICAL LIGHT AND LEFT HEAVY",
    "UP HEAVY AND LEFT DOWN LIGHT",
    "DOWN HEAVY AND LEFT UP LIGHT",
    "VERTICAL HEAVY AND LEFT LIGHT",
    "DOWN LIGHT AND LEFT UP HEAVY",
    "UP LIGHT AND LEFT DOWN HEAVY",
    "HEAVY VERTICAL AND LEFT",
    "LIGHT DOWN AND HORIZONTAL",
    "LEFT HEAVY AND RIGHT DOWN LIGHT",
    "RIGHT HEAVY AND LEFT DOWN LIGHT",
    "DOWN LIGHT AND HORIZONTAL HEAVY",
    "DOWN HEAVY AND HORIZONTAL LIGHT",
    "RIGHT LIGHT AND LEFT DOWN HEAVY",
    "LEFT LIGHT AND RIGHT DOWN HEAVY",
    "HEAVY DOWN AND HORIZONTAL",
    "LIGHT UP AND HORIZONTAL",
    "LEFT HEAVY AND RIGHT UP LIGHT",
    "RIGHT HEAVY AND LEFT UP LIGHT",
    "UP LIGHT AND HORIZONTAL HEAVY",
    "UP HEAVY AND HORIZONTAL LIGHT",
    "RIGHT LIGHT AND LEFT UP HEAVY",
    "LEFT LIGHT AND RIGHT UP HEAVY",
    "HEAVY UP AND HORIZONTAL",
    "LIGHT VERTICAL AND HORIZONTAL",
    "LEFT HEAVY AND RIGHT VERTICAL LIGHT",
    "RIGHT HEAVY AND LEFT VERTICAL LIGHT",
    "VERTICAL LIGHT AND HORIZONTAL HEAVY",
    "UP HEAVY AND DOWN HORIZONTAL LIGHT",
    "DOWN HEAVY AND UP HORIZONTAL LIGHT",
    "VERTICAL HEAVY AND HORIZONTAL LIGHT",
    "LEFT UP HEAVY AND RIGHT DOWN LIGHT",
    "RIGHT UP HEAVY AND LEFT DOWN LIGHT",
    "LEFT DOWN HEAVY AND RIGHT UP LIGHT",
    "RIGHT DOWN HEAVY AND LEFT UP LIGHT",
    "DOWN LIGHT AND UP HORIZONTAL HEAVY",
    "UP LIGHT AND DOWN HORIZONTAL HEAVY",
    "RIGHT LIGHT AND LEFT VERTICAL HEAVY",
    "LEFT LIGHT AND RIGHT VERTICAL HEAVY",
    "HEAVY VERTICAL AND HORIZONTAL",
    "LIGHT DOUBLE DASH HORIZONTAL",
    "HEAVY DOUBLE DASH HORIZONTAL",
    "LIGHT DOUBLE DASH VERTICAL",
    "HEAVY DOUBLE DASH VERTICAL",
    "DOUBLE HORIZONTAL",
    "DOUBLE VERTICAL",
    "DOWN SINGLE AND RIGHT DOUBLE",
    "DOWN DOUBLE AND RIGHT SINGLE",
    "DOUBLE DOWN AND RIGHT",
    "DOWN SINGLE AND LEFT DOUBLE",
    "DOWN DOUBLE AND LEFT SINGLE",
    "DOUBLE DOWN AND LEFT",
    "UP SINGLE AND RIGHT DOUBLE",
    "UP DOUBLE AND RIGHT SINGLE",
    "DOUBLE UP AND RIGHT",
    "UP SINGLE AND LEFT DOUBLE",
    "UP DOUBLE AND LEFT SINGLE",
    "DOUBLE UP AND LEFT",
    "VERTICAL SINGLE AND RIGHT DOUBLE",
    "VERTICAL DOUBLE AND RIGHT SINGLE",
    "DOUBLE VERTICAL AND RIGHT",
    "VERTICAL SINGLE AND LEFT DOUBLE",
    "VERTICAL DOUBLE AND LEFT SINGLE",
    "DOUBLE VERTICAL AND LEFT",
    "DOWN SINGLE AND HORIZONTAL DOUBLE",
    "DOWN DOUBLE AND HORIZONTAL SINGLE",
    "DOUBLE DOWN AND HORIZONTAL",
    "UP SINGLE AND HORIZONTAL DOUBLE",
    "UP DOUBLE AND HORIZONTAL SINGLE",
    "DOUBLE UP AND HORIZONTAL",
    "VERTICAL SINGLE AND HORIZONTAL DOUBLE",
    "VERTICAL DOUBLE AND HORIZONTAL SINGLE",
    "DOUBLE VERTICAL AND HORIZONTAL",
    "LIGHT ARC DOWN AND RIGHT",
    "LIGHT ARC DOWN AND LEFT",
    "LIGHT ARC UP AND LEFT",
    "LIGHT ARC UP AND RIGHT",
    "LIGHT DIAGONAL UPPER RIGHT TO LOWER LEFT",
    "LIGHT DIAGONAL UPPER LEFT TO LOWER RIGHT",
    "LIGHT DIAGONAL CROSS",
    "LIGHT LEFT",
    "LIGHT UP",
    "LIGHT RIGHT",
    "LIGHT DOWN",
    "HEAVY LEFT",
    "HEAVY UP",
    "HEAVY RIGHT",
    "HEAVY DOWN",
    "LIGHT LEFT AND HEAVY RIGHT",
    "LIGHT UP AND HEAVY DOWN",
    "HEAVY LEFT AND LIGHT RIGHT",
    "HEAVY UP AND LIGHT DOWN",
};

// Splits the name at each AND and gives the arms named in a part that part's weight; arms not
// named stay none. "UP HEAVY AND RIGHT DOWN LIGHT" gives a heavy up, a light right and down, and
// no left. Whole words are compared, so UPPER does not count as UP, and "LIGHT DIAGONAL CROSS",
// which names no arm, gives four empty ones.
Lines parse(const char* name) {
    Lines result;
    // Declared outside `finishPart` so that it outlives a part: in "LIGHT DOWN AND RIGHT" the
    // second part has no weight word and right is still light.
    BoxLineWeight weight = BoxLineWeight::none;
    std::istringstream words(name);
    std::vector<std::string> part;
    auto finishPart = [&] {
        for (size_t i = 0; i < part.size(); ++i) {
            const std::string& word = part[i];
            // "DOUBLE DASH" counts dashes; it is not a weight.
            const bool countsDashes = i + 1 < part.size() && part[i + 1] == "DASH";
            // The last weight word of a part wins, so in "LIGHT DOUBLE DASH VERTICAL" an unguarded
            // DOUBLE would replace light.
            if (word == "LIGHT" || word == "SINGLE")
                weight = BoxLineWeight::light;
            else if (word == "HEAVY")
                weight = BoxLineWeight::heavy;
            else if (word == "DOUBLE" && !countsDashes)
                weight = BoxLineWeight::doubled;
        }
        // A second pass, because the weight may follow its arm, as in "DOWN LIGHT": the whole part
        // has to be read before an arm is set.
        for (const std::string& word : part) {
            if (word == "UP" || word == "VERTICAL") result.up = weight;
            if (word == "DOWN" || word == "VERTICAL") result.down = weight;
            if (word == "LEFT" || word == "HORIZONTAL") result.left = weight;
            if (word == "RIGHT" || word == "HORIZONTAL") result.right = weight;
        }
        // Without this the next part would set the earlier arms again, and "DOWN LIGHT AND RIGHT
        // HEAVY" would end with down heavy.
        part.clear();
    };
    for (std::string word; words >> word;) {
        if (word == "AND") {
            finishPart();
        } else {
            part.push_back(word);
        }
    }
    // The last part has no AND after it; a name without any AND, such as "HEAVY VERTICAL", is
    // handled by this call alone.
    finishPart();
    return result;
}

std::array<Lines, codePointCount> makeTable() {
    std::array<Lines, codePointCount> table;
    for (uint32_t i = 0; i < codePointCount; ++i)
        table[i] = parse(names[i]);
    return table;
}

} // namespace

std::optional<Lines> lines(uint32_t codePoint) {
    // Built on the first call, whatever its argument, and only read afterwards. C++ runs this
    // initialisation once even when several threads arrive together.
    static const std::array<Lines, codePointCount> table = makeTable();
    // Has to precede the subtraction, which would wrap round for a smaller unsigned value. U+257F,
    // index 127, is the last one accepted.
    if (codePoint < firstCodePoint || codePoint >= firstCodePoint + codePointCount) return std::nullopt;
    return table[codePoint - firstCodePoint];
}

} // namespace pallux::BoxDrawingRenderer
