/*
 * Builds the replacement tables by designator and hands out one shared set of them. A table lists
 * just the bytes whose printed character differs from ASCII, so a failed lookup means the byte
 * stands for itself, and an empty table is a valid set. Designators that name the same set hold
 * their own copies of the finished table, which is why they are filled in last.
 */
#include "engine/screen/CharSets.h"

#include <initializer_list>
#include <utility>

namespace pallux {

namespace {

using Pairs = std::initializer_list<std::pair<char, const char*>>;

// The first entry wins if a byte is listed twice, since emplace does not overwrite; a duplicate
// would be dropped silently.
CharSets::Table makeTable(Pairs pairs) {
    CharSets::Table table;
    for (const auto& [byte, replacement] : pairs)
        table.emplace(static_cast<uint8_t>(byte), replacement);
    return table;
}

} // namespace

// The static inside the function is built at the first call, so code that runs during static
// initialisation elsewhere can use it too. The reference stays good until the program's statics
// are destroyed.
const CharSets::TableSet& CharSets::all() {
    static const TableSet tables = initAll();
    return tables;
}

// Each call builds a complete new set; all() is what keeps a single one.
CharSets::TableSet CharSets::initAll() {
    TableSet sets;

    // clang-format off
    // DEC Special Graphics: line drawing and a few symbols over ` and a-~.
    sets['0'] = makeTable({
        {'`', "◆"}, {'a', "▒"}, {'b', "␉"}, {'c', "␌"}, {'d', "␍"}, {'e', "␊"}, {'f', "°"}, {'g', "±"},
        {'h', "␤"}, {'i', "␋"}, {'j', "┘"}, {'k', "┐"}, {'l', "┌"}, {'m', "└"}, {'n', "┼"}, {'o', "⎺"},
        {'p', "⎻"}, {'q', "─"}, {'r', "⎼"}, {'s', "⎽"}, {'t', "├"}, {'u', "┤"}, {'v', "┴"}, {'w', "┬"},
        {'x', "│"}, {'y', "≤"}, {'z', "≥"}, {'{', "π"}, {'|', "≠"}, {'}', "£"}, {'~', "·"}});

    // The national replacement sets change only a few punctuation bytes.
    sets['A'] = makeTable({{'#', "£"}}); // United Kingdom
    // The empty table is stored on purpose: it lets a lookup tell a known set that replaces
    // nothing from a designator that does not exist.
    sets['B'] = Table();                 // United States: plain ASCII
    // Replacements can be ASCII themselves: ']' gives '|' while '|' gives 'f'. A byte must
    // therefore be translated once; a second pass would turn ']' into 'f'.
    sets['4'] = makeTable({              // Dutch
        {'#', "£"}, {'@', "¾"}, {'[', "ĳ"}, {'\\', "½"}, {']', "|"},
        {'{', "¨"}, {'|', "f"}, {'}', "¼"}, {'~', "´"}});
    sets['5'] = makeTable({              // Finnish
        {'[', "Ä"}, {'\\', "Ö"}, {']', "Å"}, {'^', "Ü"}, {'`', "é"},
        {'{', "ä"}, {'|', "ö"}, {'}', "å"}, {'~', "ü"}});
    sets['R'] = makeTable({              // French
        {'#', "£"}, {'@', "à"}, {'[', "°"}, {'\\', "ç"}, {']', "§"},
        {'{', "é"}, {'|', "ù"}, {'}', "è"}, {'~', "¨"}});
    sets['Q'] = makeTable({              // French Canadian
        {'@', "à"}, {'[', "â"}, {'\\', "ç"}, {']', "ê"}, {'^', "î"},
        {'`', "ô"}, {'{', "é"}, {'|', "ù"}, {'}', "è"}, {'~', "û"}});
    sets['K'] = makeTable({              // German
        {'@', "§"}, {'[', "Ä"}, {'\\', "Ö"}, {']', "Ü"},
        {'{', "ä"}, {'|', "ö"}, {'}', "ü"}, {'~', "ß"}});
    sets['Y'] = makeTable({              // Italian
        {'#', "£"}, {'@', "§"}, {'[', "°"}, {'\\', "ç"}, {']', "é"},
        {'`', "ù"}, {'{', "à"}, {'|', "ò"}, {'}', "è"}, {'~', "ì"}});
    sets['6'] = makeTable({              // Norwegian/Danish
        {'@', "Ä"}, {'[', "Æ"}, {'\\', "Ø"}, {']', "Å"}, {'^', "Ü"},
        {'`', "ä"}, {'{', "æ"}, {'|', "ø"}, {'}', "å"}, {'~', "ü"}});
    sets['Z'] = makeTable({              // Spanish
        {'#', "£"}, {'@', "§"}, {'[', "¡"}, {'\\', "Ñ"},
        {']', "¿"}, {'{', "°"}, {'|', "ñ"}, {'}', "ç"}});
    sets['7'] = makeTable({              // Swedish
        {'@', "É"}, {'[', "Ä"}, {'\\', "Ö"}, {']', "Å"}, {'^', "Ü"},
        {'`', "é"}, {'{', "ä"}, {'|', "ö"}, {'}', "å"}, {'~', "ü"}});
    // The largest national table, with twelve entries, and the one that also replaces '_'.
    sets['='] = makeTable({              // Swiss
        {'#', "ù"}, {'@', "à"}, {'[', "é"}, {'\\', "ç"}, {']', "ê"}, {'^', "î"},
        {'_', "è"}, {'`', "ô"}, {'{', "ä"}, {'|', "ö"}, {'}', "ü"}, {'~', "û"}});
    // clang-format on

    // Alternative designators of the same sets.
    sets['2'] = sets.at('0');
    // at() throws if the original is not there yet, so these lines must follow the tables they
    // copy. Inserting the new key may rehash the map, but that does not move its elements, so the
    // reference from at() stays valid.
    sets['C'] = sets.at('5');
    sets['E'] = sets.at('6');
    sets['H'] = sets.at('7');
    return sets;
}

} // namespace pallux
