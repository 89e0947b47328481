#pragma once

#include <cstdint>
#include <optional>

#include "engine/screen/Position.h"

namespace pallux {

// What the terminal asks of a selection registered with it (the text layer's selection service
// implements it): to follow output that moves or rewrites the text under it. The terminal holds
// registered selections without owning them; every call is made with the terminal lock held.
class TerminalSelection {
public:
    virtual bool active() const = 0;
    // Rows top...bottom (buffer rows) moved up by `lines` (negative: down): a selection inside the
    // block moves with its text; one that straddles the block or would leave it is dropped.
    virtual void adjustForInPlaceScroll(int64_t top, int64_t bottom, int64_t lines) = 0;
    // A scroll inside left and right margins touched rows top...bottom, columns left...right.
    virtual void invalidateForColumnRestrictedScroll(int64_t top, int64_t bottom, int64_t left,
                                                     int64_t right) = 0;
    virtual void setPivot(std::optional<Position> p) = 0;

protected:
    TerminalSelection() = default;
    TerminalSelection(const TerminalSelection&) = default;
    TerminalSelection& operator=(const TerminalSelection&) = default;
    ~TerminalSelection() = default;
};

} // namespace pallux
