/*
 * Renders a cell's attribute as the SGR escape text that reproduces it on a terminal. sgrSequence
 * wraps what sgrParameters builds, and that method asks sgrColorParameters for the foreground and
 * background parts. The list starts with 0, a reset, so the result does not depend on earlier
 * output and whatever is at its default can be left out.
 */
#include "engine/screen/Attribute.h"

namespace pallux {

std::optional<std::string> Attribute::sgrColorParameters(Color color, int base) {
    switch (color.tag()) {
    case Color::Tag::ansi256: {
        const int n = color.code();
        // With base 40, code 12 takes the bright form, 40 + 60 + 4 = 104; with base 30, code 196
        // needs the long form 38;5;196.
        if (n < 8) return std::to_string(base + n);
        if (n < 16) return std::to_string(base + 60 + (n - 8));
        return std::to_string(base + 8) + ";5;" + std::to_string(n);
    }
    case Color::Tag::trueColor:
        return std::to_string(base + 8) + ";2;" + std::to_string(color.red()) + ";" +
               std::to_string(color.green()) + ";" + std::to_string(color.blue());
    // The inverted default has this tag too, so it adds no parameter either.
    case Color::Tag::defaultPair:
        return std::nullopt;
    }
    return std::nullopt;
}

std::string Attribute::sgrParameters() const {
    std::string out = "0";
    auto add = [&out](const std::string& p) {
        out += ';';
        out += p;
    };
    if (contains(style, CharacterStyle::bold)) add("1");
    if (contains(style, CharacterStyle::dim)) add("2");
    if (contains(style, CharacterStyle::italic)) add("3");
    // A style other than none underlines even without the bit, and the bit with style none gives a
    // plain 4.
    if (contains(style, CharacterStyle::underline) || underlineStyle != UnderlineStyle::none) {
        switch (underlineStyle) {
        case UnderlineStyle::double_:
            add("4:2");
            break;
        case UnderlineStyle::curly:
            add("4:3");
            break;
        case UnderlineStyle::dotted:
            add("4:4");
            break;
        case UnderlineStyle::dashed:
            add("4:5");
            break;
        case UnderlineStyle::none:
        case UnderlineStyle::single:
            add("4");
            break;
        }
    }
    if (contains(style, CharacterStyle::blink)) add("5");
    if (contains(style, CharacterStyle::inverse)) add("7");
    if (contains(style, CharacterStyle::invisible)) add("8");
    if (contains(style, CharacterStyle::crossedOut)) add("9");
    if (auto p = sgrColorParameters(fg, 30)) add(*p);
    if (auto p = sgrColorParameters(bg, 40)) add(*p);
    // An underline colour has no short form: code 3 gives 58;5;3. One that is set to a default
    // colour emits 59, while an unset one emits nothing.
    if (underlineColor) {
        const Color& u = *underlineColor;
        switch (u.tag()) {
        case Color::Tag::ansi256:
            add("58;5;" + std::to_string(u.code()));
            break;
        case Color::Tag::trueColor:
            add("58;2;" + std::to_string(u.red()) + ";" + std::to_string(u.green()) + ";" +
                std::to_string(u.blue()));
            break;
        case Color::Tag::defaultPair:
            add("59");
            break;
        }
    }
    return out;
}

std::string Attribute::sgrSequence() const {
    return "\x1b[" + sgrParameters() + "m";
}

} // namespace pallux
