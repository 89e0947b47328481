#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace pallux {

// The tables behind the ISO 2022 designations into G0-G3: DEC Special Graphics and the DEC national
// replacement sets. A byte missing from a table prints unchanged.
class CharSets {
public:
    // Printable 7-bit byte to the one character (UTF-8) shown in its place.
    using Table = std::unordered_map<uint8_t, std::string>;
    // Designator (the final byte of the designation sequence) to its table.
    using TableSet = std::unordered_map<uint8_t, Table>;

    CharSets() = delete;

    // Built on first use, thread-safely, and never changed afterwards.
    static const TableSet& all();

    static TableSet initAll();
};

} // namespace pallux
