#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/screen/Attribute.h"
#include "engine/screen/SemanticContent.h"
#include "engine/screen/TinyAtom.h"

namespace pallux {

// One cell unpacked: its character or grapheme cluster, width, attribute, payload, semantic zone
// and protection.
struct CharData {
    // The scalar; the first scalar of a cluster; 0 for an empty cell.
    int32_t code = 0;
    // Present only for a cluster of several scalars.
    std::optional<std::vector<uint32_t>> graphemeScalarValues;
    int8_t width = 1;
    TinyAtom payload;
    uint8_t semanticContentCode = 0;
    // 0 narrow, 1 wide, 2 right half of a wide character (3 is never set).
    uint8_t widthStateCode = 0;
    bool isProtected = false;
    Attribute attribute;

    // The empty cell: code 0, width 1, the default attribute.
    static const CharData Null;

    CharData() = default;
    CharData(const Attribute& attribute, int32_t code, int8_t size);

    void setValue(int32_t code, int32_t size);
    void setCharacter(std::u32string_view character, int32_t size);
    // The first grapheme cluster of getText(), or a space when it is empty.
    std::u32string getCharacter() const;
    std::string getText() const;
    bool isSimpleRune() const { return !graphemeScalarValues.has_value(); }

    void setProtected(bool value) { isProtected = value; }
    void setPayload(TinyAtom atom) { payload = atom; }
    bool hasPayload() const { return payload.code != 0; }
    // The value behind the payload code in the table of the terminal the cell came from.
    std::optional<TinyAtom::Value> getPayload(const TinyAtom::Table& table) const {
        return payload.target(table);
    }
    SemanticContent semanticContent() const { return SemanticContent::fromCode(semanticContentCode); }

    std::string debugDescription() const;

    bool operator==(const CharData&) const = default;

    // Width state from a display width: 0 gives the right half of a wide character, 2 a wide one.
    static constexpr uint8_t widthStateCodeFor(int width) { return width == 0 ? 2 : width == 2 ? 1 : 0; }
};

inline const CharData CharData::Null{};

} // namespace pallux
