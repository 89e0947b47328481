// Character attributes, character sets, line size and protection.
#include "engine/emulation/Terminal.h"

namespace pallux {

void Terminal::setCurrentAttribute(const Attribute& attribute) {
    if (auto id = cellArena_->intern(attribute)) {
        curAttr_ = attribute;
        curStyleID_ = *id;
    } else {
        // A full style table leaves printing in the default style.
        curAttr_ = Attribute();
        curStyleID_ = 0;
    }
    Attribute erase;
    erase.bg = curAttr_.bg;
    currentEraseAttribute_ = erase;
    const uint16_t eraseID = cellArena_->intern(erase).value_or(0);
    currentEraseBlankCell_ = PackedCell::make(0, 0, eraseID, 0, false, 0, 0);
    currentEraseSpaceCell_ = PackedCell::make(0, 32, eraseID, 0, false, 0, 0);
}

void Terminal::setgLevel(uint8_t level) {
    gLevel_ = level;
    charset_ = level < gCharsets_.size() ? gCharsets_[level] : std::nullopt;
}

void Terminal::setgCharset(uint8_t index, std::optional<CharSets::Table> charset) {
    if (index >= gCharsets_.size()) return;
    gCharsets_[index] = std::move(charset);
    if (index == gLevel_) charset_ = gCharsets_[index];
}

void Terminal::selectCharset(std::span<const uint8_t> designation) {
    if (designation.size() != 2) return;
    const auto& all = CharSets::all();
    const auto table = all.find(designation[1]);
    if (table == all.end()) return;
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
    setgCharset(slot, table->second);
}

// Not handled yet: these sequences are routed here and change nothing.
void Terminal::cmdCsiM(Pars, Collect) {}
void Terminal::setLineRenderMode(BufferLine::RenderLineMode) {}
void Terminal::cmdScreenAlignmentPattern() {}
void Terminal::cmdSelectCharacterPath(Pars, Collect) {}
void Terminal::csiOpenBrace(Pars, Collect) {}

} // namespace pallux
