#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace pallux {

// Bounds on what a program can make a terminal, or a host that obeys it, allocate. The terminal,
// the window commands it hands to its host, the pseudo-terminal's window size and a view's grid all
// clamp with these, so they agree on one size.
namespace TerminalLimits {

// The widest and tallest grid. A 4,096 x 4,096 screen is far beyond any real window, and a grid of
// that size (twice, for the alternate screen) still fits in memory, where one of 65,535 x 65,535
// asked for by a sequence would not.
inline constexpr int64_t maximumColumns = 4096;
inline constexpr int64_t maximumRows = 4096;
// A pseudo-terminal's window size counts in 16 bits.
static_assert(maximumColumns <= UINT16_MAX && maximumRows <= UINT16_MAX);

// The longest window title or icon name kept, in UTF-8 bytes. A title bar shows a few hundred
// characters at most; the cap keeps a program from parking megabytes in each title and in every
// entry of the title stacks.
inline constexpr std::size_t maximumTitleBytes = 4096;

// The longest OSC 8 link kept, in bytes: its URI, its id= value, and its whole parameter part (the
// id and whatever other keys a program adds). A link over any of them prints its text with no link,
// so a program cannot park megabytes in each of the link table's 65,534 entries. 250 bytes of id is
// what terminals that show these links allow.
inline constexpr std::size_t maximumLinkUriBytes = 8192;
inline constexpr std::size_t maximumLinkIdBytes = 250;
inline constexpr std::size_t maximumLinkParameterBytes = 1024;

// A column or row count held to 0 ... the maximum. The lower bound of a real grid (two columns,
// one row) is the terminal's own; 0 stays 0, since a window command uses it for "as it is".
constexpr int64_t clampColumns(int64_t cols) {
    return std::clamp<int64_t>(cols, 0, maximumColumns);
}
constexpr int64_t clampRows(int64_t rows) {
    return std::clamp<int64_t>(rows, 0, maximumRows);
}

// Cuts `title` to at most maximumTitleBytes, backing off to the start of the character the limit
// falls into, so that a valid UTF-8 title stays valid.
inline void truncateTitle(std::string& title) {
    if (title.size() <= maximumTitleBytes) return;
    std::size_t end = maximumTitleBytes;
    // Continuation bytes are 10xxxxxx; the character begins at the first byte that is not one.
    while (end > 0 && (static_cast<unsigned char>(title[end]) & 0xC0) == 0x80)
        --end;
    title.resize(end);
}

} // namespace TerminalLimits

} // namespace pallux
