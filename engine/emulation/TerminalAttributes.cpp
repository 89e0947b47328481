// Character attributes, character sets, line size and protection.
#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include "engine/emulation/Terminal.h"

namespace pallux {

namespace {

using CellColor = Attribute::Color;

bool colonAfter(uint64_t mask, int64_t index) {
    return index >= 0 && index < 64 && ((mask >> index) & 1) != 0;
}

uint8_t clampedByte(int64_t value) {
    // Parameters are almost always in range: one test for that case.
    if (static_cast<uint64_t>(value) <= 255) [[likely]]
        return static_cast<uint8_t>(value);
    return value < 0 ? 0 : 255;
}

// The colour after 38, 48 or 58, starting at its selector, handed to `set` when well formed (a
// malformed one leaves the colour as it was); answers how many parameters it took. The ":" form
// owns the whole run of sub-parameters; the ";" form takes only what a well-formed colour needs,
// so that a short one leaves the rest to be read as ordinary parameters. The colour goes straight
// to its setter: SGR runs for every styled cell, and a colour returned in an aggregate cost a
// store-forwarding stall each time.
template <class Set>
int64_t readExtendedColor(const CsiParameters& p, uint64_t mask, int64_t start, bool usesColon, Set set) {
    const int64_t n = p.count();
    if (start >= n) return 0;
    const int64_t selector = p[start];
    if (usesColon) {
        // The selector and the sub-parameters the colons after it join to it, up to the last one.
        const int64_t g = 1 + (start < 64 ? std::min<int64_t>(std::countr_one(mask >> start),
                                                              std::min<int64_t>(64, n - 1) - start)
                                          : 0);
        if (selector == 5 && g >= 2) {
            set(CellColor::ansi256(clampedByte(p[start + 1])));
        } else if (selector == 2 && g >= 5) {
            // The colour-space id comes first and is not used.
            set(CellColor::trueColor(clampedByte(p[start + 2]), clampedByte(p[start + 3]),
                                     clampedByte(p[start + 4])));
        } else if (selector == 2 && g == 4) {
            set(CellColor::trueColor(clampedByte(p[start + 1]), clampedByte(p[start + 2]),
                                     clampedByte(p[start + 3])));
        }
        return g;
    }
    if (selector == 5 && start + 1 < n) {
        set(CellColor::ansi256(clampedByte(p[start + 1])));
        return 2;
    }
    if (selector == 2 && start + 3 < n) {
        set(CellColor::trueColor(clampedByte(p[start + 1]), clampedByte(p[start + 2]),
                                 clampedByte(p[start + 3])));
        return 4;
    }
    return 1;
}

UnderlineStyle underlineStyleOf(int64_t n) {
    switch (n) {
    case 0:
        return UnderlineStyle::none;
    case 2:
        return UnderlineStyle::double_;
    case 3:
        return UnderlineStyle::curly;
    case 4:
        return UnderlineStyle::dotted;
    case 5:
        return UnderlineStyle::dashed;
    default:
        return UnderlineStyle::single;
    }
}

void addStyle(Attribute& a, CharacterStyle s) {
    a.style |= s;
}
void removeStyle(Attribute& a, CharacterStyle s) {
    a.style &= ~s;
}

// Applies an SGR parameter list to `work`; the numbers it does not know go to `unknown`.
template <class Unknown>
void applySgr(Attribute& work, const CsiParameters& pars, uint64_t mask, Unknown&& unknown) {
    using S = CharacterStyle;
    const int64_t n = pars.count();
    for (int64_t i = 0; i < n;) {
        const int64_t ps = pars[i];
        int64_t next = i + 1;
        switch (ps) {
        case 0:
            work = Attribute();
            break;
        case 1:
            addStyle(work, S::bold);
            break;
        case 2:
            addStyle(work, S::dim);
            break;
        case 3:
            addStyle(work, S::italic);
            break;
        case 4:
            if (colonAfter(mask, i) && i + 1 < n) {
                const UnderlineStyle u = underlineStyleOf(pars[i + 1]);
                work.underlineStyle = u;
                if (u == UnderlineStyle::none)
                    removeStyle(work, S::underline);
                else
                    addStyle(work, S::underline);
                next = i + 2;
            } else {
                addStyle(work, S::underline);
                work.underlineStyle = UnderlineStyle::single;
            }
            break;
        case 5:
            addStyle(work, S::blink);
            break;
        case 7:
            addStyle(work, S::inverse);
            break;
        case 8:
            addStyle(work, S::invisible);
            break;
        case 9:
            addStyle(work, S::crossedOut);
            break;
        case 21:
            addStyle(work, S::underline);
            work.underlineStyle = UnderlineStyle::double_;
            break;
        case 22:
            removeStyle(work, S::bold | S::dim);
            break;
        case 23:
            removeStyle(work, S::italic);
            break;
        case 24:
            removeStyle(work, S::underline);
            work.underlineStyle = UnderlineStyle::none;
            break;
        case 25:
            removeStyle(work, S::blink);
            break;
        case 27:
            removeStyle(work, S::inverse);
            break;
        case 28:
            removeStyle(work, S::invisible);
            break;
        case 29:
            removeStyle(work, S::crossedOut);
            break;
        case 38:
        case 48:
        case 58: {
            const auto set = [&](CellColor color) {
                if (ps == 38)
                    work.fg = color;
                else if (ps == 48)
                    work.bg = color;
                else
                    work.underlineColor = color;
            };
            next = i + 1 + readExtendedColor(pars, mask, i + 1, colonAfter(mask, i), set);
            break;
        }
        case 39:
            work.fg = CellColor::defaultColor();
            break;
        case 49:
            work.bg = CellColor::defaultColor();
            break;
        case 59:
            work.underlineColor.reset();
            break;
        default:
            if (ps >= 30 && ps <= 37)
                work.fg = CellColor::ansi256(static_cast<uint8_t>(ps - 30));
            else if (ps >= 40 && ps <= 47)
                work.bg = CellColor::ansi256(static_cast<uint8_t>(ps - 40));
            else if (ps >= 90 && ps <= 97)
                work.fg = CellColor::ansi256(static_cast<uint8_t>(ps - 82));
            else if (ps >= 100 && ps <= 107)
                work.bg = CellColor::ansi256(static_cast<uint8_t>(ps - 92));
            else
                unknown(ps);
            break;
        }
        i = next;
    }
}

// What erased cells get while `current` is the attribute: only its background survives. Written
// field by field into the terminal's own copies: an attribute put together in a temporary and then
// copied whole is read back right after its parts are stored, and that read waits for all of them.
void setEraseState(CellArena& arena, const Attribute& current, uint16_t currentID, Attribute& attribute,
                   PackedCell& blank, PackedCell& space) {
    attribute.fg = CellColor::defaultColor();
    attribute.bg = current.bg;
    attribute.style = CharacterStyle::none;
    attribute.underlineStyle = UnderlineStyle::none;
    attribute.underlineColor.reset();
    const uint16_t id = attribute == current ? currentID : arena.internBackground(current.bg).value_or(0);
    blank = PackedCell::make(PackedCell::scalar, 0, id, 0, false, 0, 0);
    space = PackedCell::make(PackedCell::scalar, ' ', id, 0, false, 0, 0);
}

[[gnu::cold, gnu::noinline]] void logUnknownSgr(const Terminal& t, int64_t ps, const CsiParameters& pars) {
    t.log([&] { return "Unknown SGR attribute: " + std::to_string(ps) + " " + Terminal::parameterListText(pars); });
}

} // namespace

std::string Terminal::parameterListText(Pars pars) {
    std::string s = "[";
    for (int64_t i = 0; i < pars.count(); ++i) {
        if (i) s += ", ";
        s += std::to_string(pars[i]);
    }
    return s + "]";
}

void Terminal::setCurrentAttribute(const Attribute& attribute) {
    if (auto id = cellArena_->intern(attribute)) {
        curAttr_ = attribute;
        curStyleID_ = *id;
    } else {
        // A full style table leaves printing in the default style.
        curAttr_ = Attribute();
        curStyleID_ = 0;
    }
    setEraseState(*cellArena_, curAttr_, curStyleID_, currentEraseAttribute_, currentEraseBlankCell_,
                  currentEraseSpaceCell_);
}

void TerminalPerformer::cmdCsiM(Pars pars, Collect collect) {
    Terminal& t = terminal_;
    if (!collect.empty()) return;
    // Built apart and compared before anything is stored: SGR runs for every styled cell, and the
    // common bare reset of a default attribute changes nothing.
    Attribute work;
    if (pars.count() != 1 || pars[0] != 0) {
        work = t.curAttr_;
        applySgr(work, pars, t.parser_.parsColonMask(), [&](int64_t ps) { logUnknownSgr(t, ps, pars); });
    }
    if (work == t.curAttr_) return;
    const CellColor oldBackground = t.curAttr_.bg;
    uint16_t id = 0;
    if (const auto interned = t.cellArena_->intern(work))
        id = *interned;
    else
        work = Attribute(); // a full style table leaves printing in the default style
    t.curAttr_ = work;
    t.curStyleID_ = id;
    if (work.bg == oldBackground) return;
    setEraseState(*t.cellArena_, work, id, t.currentEraseAttribute_, t.currentEraseBlankCell_,
                  t.currentEraseSpaceCell_);
}

void TerminalPerformer::setgLevel(uint8_t level) {
    Terminal& t = terminal_;
    t.gLevel_ = level;
    t.charset_ = level < t.gCharsets_.size() ? t.gCharsets_[level] : std::nullopt;
}

void Terminal::setgCharset(uint8_t index, std::optional<CharSets::Table> charset) {
    if (index >= gCharsets_.size()) return;
    gCharsets_[index] = std::move(charset);
    if (index == gLevel_) charset_ = gCharsets_[index];
}

void TerminalPerformer::selectCharset(std::span<const uint8_t> designation) {
    Terminal& t = terminal_;
    if (designation.size() != 2) {
        setgLevel(0);
        t.setgCharset(0, std::nullopt);
        return;
    }
    uint8_t slot = 0;
    switch (designation[0]) {
    case '(':
        slot = 0;
        break;
    case ')':
    case '-':
        slot = 1;
        break;
    case '*':
    case '.':
        slot = 2;
        break;
    case '+':
    case '/':
        slot = 3;
        break;
    default:
        return;
    }
    // A set that replaces nothing (US ASCII) is stored as no translation at all.
    const auto& all = CharSets::all();
    const auto table = all.find(designation[1]);
    if (table == all.end() || table->second.empty())
        t.setgCharset(slot, std::nullopt);
    else
        t.setgCharset(slot, table->second);
}

void TerminalPerformer::setLineRenderMode(BufferLine::RenderLineMode mode) {
    Terminal& t = terminal_;
    Buffer& b = *t.buffer_;
    const int64_t row = b.y() + b.yBase();
    if (row >= 0 && row < b.lines().maxLength()) {
        const auto& line = b.lines()[row];
        line->setRenderMode(mode);
    }
    t.updateRange(b.y(), false);
}

void TerminalPerformer::cmdScreenAlignmentPattern() {
    Terminal& t = terminal_;
    const uint16_t id = t.cellArena_->intern(t.curAttr_).value_or(0);
    const PackedCell e = PackedCell::make(PackedCell::scalar, 'E', id, 0, false, 0, 0);
    Buffer& b = *t.buffer_;
    b.setScrollTop(0);
    b.setScrollBottom(t.rows_ - 1);
    b.setMarginLeft(0);
    b.setMarginRight(t.cols_ - 1);
    t.setCursor(0, 0);
    auto& lines = b.lines();
    for (int64_t y = 0; y < t.rows_; ++y) {
        const int64_t row = b.yBase() + y;
        if (row < 0 || row >= lines.maxLength()) continue;
        const auto& line = lines[row];
        line->fill(e);
        line->setIsWrapped(false);
    }
    t.updateFullScreen();
    t.setCursor(0, 0);
}

void TerminalPerformer::cmdSelectCharacterPath(Pars pars, Collect) {
    Terminal& t = terminal_;
    const int64_t p = pars.valueOr(0);
    BidiDirection direction;
    switch (p) {
    case 0:
        direction = t.options_.initialBidiState.fallbackDirection;
        break;
    case 1:
        direction = BidiDirection::leftToRight;
        break;
    case 2:
        direction = BidiDirection::rightToLeft;
        break;
    default:
        return;
    }
    t.setFallbackDirection(direction);
}

void TerminalPerformer::csiOpenBrace(Pars pars, Collect collect) {
    Terminal& t = terminal_;
    if (Terminal::collectIs(collect, '$')) return cmdSelectiveEraseRectangularArea(pars);
    t.log([&] { return "CSI # { not implemented - XTPUSHSGR with " + Terminal::parameterListText(pars); });
}

} // namespace pallux
