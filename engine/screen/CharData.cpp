/*
 * Fills single cells and turns them back into text, keeping code, cluster, width and width state
 * in step. Both setters check the width first and then replace all four together. Reading goes the
 * other way: getText prefers the cluster over the code, and getCharacter cuts the first grapheme
 * cluster out of that text.
 */
#include "engine/screen/CharData.h"

#include "platform/log/Fatal.h"
#include "platform/unicode/Graphemes.h"
#include "platform/unicode/Utf8.h"

namespace pallux {

namespace {
// Checked before the cast, which would otherwise turn a width of 300 into 44.
int8_t checkedWidth(int32_t size) {
    PLATFORM_PRECONDITION(size >= INT8_MIN && size <= INT8_MAX, "cell width out of range");
    return static_cast<int8_t>(size);
}
} // namespace

CharData::CharData(const Attribute& attribute, int32_t code, int8_t size)
    : code(code), width(size), widthStateCode(widthStateCodeFor(size)), attribute(attribute) {}

void CharData::setValue(int32_t newCode, int32_t size) {
    width = checkedWidth(size);
    code = newCode;
    // getText looks at the cluster first, so one left from an earlier value would hide the new
    // code.
    graphemeScalarValues.reset();
    widthStateCode = widthStateCodeFor(width);
}

void CharData::setCharacter(std::u32string_view character, int32_t size) {
    width = checkedWidth(size);
    code = character.empty() ? 0 : static_cast<int32_t>(character.front());
    if (character.size() > 1)
        graphemeScalarValues.emplace(character.begin(), character.end());
    else
        graphemeScalarValues.reset();
    widthStateCode = widthStateCodeFor(width);
}

std::string CharData::getText() const {
    if (graphemeScalarValues) {
        std::string out;
        for (uint32_t s : *graphemeScalarValues) {
            // One invalid scalar discards the whole cluster: 'a' followed by 0xDFFF reads as a
            // single space, not as "a".
            if (!platform::Utf8::isValidScalar(s)) return " ";
            platform::Utf8::append(out, s);
        }
        return out;
    }
    // Code 0 is a valid scalar, so an empty cell gives a string of one NUL byte, not a space.
    if (code >= 0 && platform::Utf8::isValidScalar(static_cast<uint32_t>(code))) {
        std::string out;
        platform::Utf8::append(out, static_cast<uint32_t>(code));
        return out;
    }
    return " ";
}

std::u32string CharData::getCharacter() const {
    std::u32string text = platform::Utf8::decode(getText());
    if (text.empty()) return U" ";
    return text.substr(0, platform::Graphemes::firstClusterLength(text));
}

std::string CharData::debugDescription() const {
    std::string out = "CharData: " + std::to_string(code) + " ";
    if (code >= 0 && platform::Utf8::isValidScalar(static_cast<uint32_t>(code)))
        platform::Utf8::append(out, static_cast<uint32_t>(code));
    else
        out += "?";
    return out;
}

} // namespace pallux
