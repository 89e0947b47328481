// OSC 8 hyperlinks: the open link, payload codes in cells and their collection, and the line queries
// link detection reads cells through.
#include "engine/emulation/TerminalHyperlinks.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include "engine/emulation/Terminal.h"
#include "engine/emulation/TerminalPerformer.h"
#include "engine/screen/Buffer.h"
#include "engine/emulation/TerminalLimits.h"
#include "platform/unicode/Graphemes.h"
#include "platform/unicode/Utf8.h"

namespace pallux {

namespace {

using Bitmap = TerminalHyperlinkStore::Bitmap;

void setBit(Bitmap& bits, uint16_t code) { bits[code >> 6] |= uint64_t(1) << (code & 63); }
bool bitIsSet(const Bitmap& bits, uint16_t code) {
    const size_t word = code >> 6;
    return word < bits.size() && ((bits[word] >> (code & 63)) & 1);
}

// The Unicode White_Space property.
bool isWhiteSpace(char32_t c) {
    switch (c) {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return (c >= 0x09 && c <= 0x0D) || (c >= 0x2000 && c <= 0x200A);
    }
}

// The character a stored cell holds itself; none for an empty cell, a background-only blank and a
// missing, empty or NUL-led cluster. Invalid scalars read as a space.
std::optional<std::u32string> ownCharacter(const BufferLine& line, PackedCell cell) {
    if (cell.kind() == PackedCell::scalar) {
        const uint32_t s = cell.content();
        if (s == 0) return std::nullopt;
        return platform::Utf8::isValidScalar(s) ? std::u32string(1, char32_t(s)) : std::u32string(U" ");
    }
    if (cell.kind() != PackedCell::grapheme) return std::nullopt;
    const auto* scalars = line.arena()->grapheme(cell.content());
    if (!scalars || scalars->empty() || (*scalars)[0] == 0) return std::nullopt;
    if (!std::all_of(scalars->begin(), scalars->end(), platform::Utf8::isValidScalar)) return U" ";
    const std::u32string text(scalars->begin(), scalars->end());
    return text.substr(0, platform::Graphemes::firstClusterLength(text));
}

bool isFirstHalfOfWide(PackedCell cell) { return cell.widthState() == RenderSnapshotWidthState::wide; }

// Whether an OSC 8 payload ("params;URI", params a ':'-separated list of key=value) is short enough
// to keep: its URI, its parameter part and every id= value within the link limits.
bool linkFitsLimits(std::string_view payload) {
    const size_t semicolon = payload.find(';');
    const std::string_view parameters = payload.substr(0, semicolon);
    if (parameters.size() > TerminalLimits::maximumLinkParameterBytes) return false;
    if (semicolon != std::string_view::npos && payload.size() - semicolon - 1 > TerminalLimits::maximumLinkUriBytes)
        return false;
    for (size_t start = 0; start <= parameters.size();) {
        const size_t end = std::min(parameters.find(':', start), parameters.size());
        const std::string_view parameter = parameters.substr(start, end - start);
        if (parameter.starts_with("id=") && parameter.size() - 3 > TerminalLimits::maximumLinkIdBytes) return false;
        start = end + 1;
    }
    return true;
}

// Whether every byte is below 0x80, eight at a time: most link texts are plain ASCII.
bool isAscii(std::string_view bytes) {
    uint64_t any = 0;
    size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        uint64_t word;
        std::memcpy(&word, bytes.data() + at, 8);
        any |= word;
    }
    for (; at < bytes.size(); ++at)
        any |= static_cast<uint8_t>(bytes[at]);
    return (any & 0x8080808080808080ull) == 0;
}

} // namespace

// ---- The payload record

std::optional<TinyAtom> TerminalHyperlinkStore::makePayload(std::string_view value) {
    auto atom = atoms_.lookup(value);
    if (atom) insert(atom->code);
    return atom;
}

void TerminalHyperlinkStore::insert(uint16_t code) {
    if (holds(code)) return;
    // Most terminals never make a link: the bitmap is made by the first.
    if (held_.empty()) held_.assign(wordCount, 0);
    setBit(held_, code);
    ++count_;
}

std::vector<uint16_t> TerminalHyperlinkStore::release(const Bitmap& inUse) {
    std::vector<uint16_t> dropped;
    for (size_t i = 0; i < held_.size(); ++i) {
        uint64_t gone = held_[i] & ~(i < inUse.size() ? inUse[i] : 0);
        if (gone == 0) continue;
        held_[i] &= ~gone;
        for (; gone != 0; gone &= gone - 1)
            dropped.push_back(static_cast<uint16_t>(i * 64 + static_cast<size_t>(std::countr_zero(gone))));
    }
    count_ -= static_cast<int64_t>(dropped.size());
    if (!dropped.empty())
        for (size_t s = 0; s < linkCodes_.size(); ++s)
            if (linkCodes_[s] != 0 && !bitIsSet(inUse, linkCodes_[s])) {
                linkCodes_[s] = 0;
                linkPayloads_[s].reset();
            }
    return dropped;
}

void TerminalHyperlinkStore::collectedWhenFull(Collection collection) {
    const int64_t paidFor = collection.scannedCells / scannedCellsPerLink;
    if (collection.freed > 0) {
        collectRetryDistance_ = minimumCollectRetryDistance;
        linksUntilCollectRetry_ = std::max<int64_t>(0, std::min(paidFor, maximumCollectRetryDistance) - collection.freed);
        return;
    }
    linksUntilCollectRetry_ = std::min(std::max(collectRetryDistance_, paidFor), maximumCollectRetryDistance);
    collectRetryDistance_ = std::min(2 * collectRetryDistance_, maximumCollectRetryDistance);
}

std::optional<uint16_t> TerminalHyperlinkStore::linkCode(std::string_view text, int64_t slot) const {
    if (slot < 0 || static_cast<size_t>(slot) >= linkCodes_.size()) return std::nullopt;
    const auto s = static_cast<size_t>(slot);
    if (linkCodes_[s] == 0 || linkPayloads_[s] != text) return std::nullopt;
    return linkCodes_[s];
}

std::string TerminalHyperlinkStore::setLinkCode(uint16_t code, std::string text, int64_t slot) {
    if (slot < 0 || static_cast<size_t>(slot) >= cacheSize) return text;
    if (linkCodes_.empty()) {
        linkCodes_.assign(cacheSize, 0);
        linkPayloads_.assign(cacheSize, std::nullopt);
    }
    linkCodes_[static_cast<size_t>(slot)] = code;
    auto& held = linkPayloads_[static_cast<size_t>(slot)];
    if (!held) {
        held = std::move(text);
        return {};
    }
    std::swap(*held, text);
    return text;
}

int64_t TerminalHyperlinkStore::slot(std::string_view text) {
    // A word at a time: link texts run to dozens of bytes, and each is hashed once when it opens.
    constexpr uint64_t multiplier = 0x9E3779B97F4A7C15ull;
    const auto mix = [](uint64_t h, uint64_t word) {
        h = (h ^ word) * multiplier;
        return h ^ (h >> 32);
    };
    const auto littleEndian = [](uint64_t word) {
        if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
        return word;
    };
    uint64_t h = mix(0, text.size());
    size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + at, 8);
        h = mix(h, littleEndian(word));
    }
    if (const size_t rest = text.size() - at; rest > 0) {
        // The last one to seven bytes, lowest first.
        uint64_t word = 0;
        for (size_t i = 0; i < rest; ++i)
            word |= uint64_t(static_cast<uint8_t>(text[at + i])) << (8 * i);
        h = mix(h, word);
    }
    h *= multiplier;
    return static_cast<int64_t>((h >> 54) & 0x3FF);
}

// ---- OSC 8 and the open link

void TerminalPerformer::oscHyperlink(std::span<const uint8_t> data) {
    Terminal& t = terminal_;
    auto& links = t.hyperlinks_;
    // With the switch off every OSC 8 ends a link and none starts.
    if (!t.options_.enableOsc8Hyperlinks || (data.size() == 1 && data[0] == ';')) {
        links.closeLink();
        return;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
    // Too long to keep: the link is open, but its cells carry none, as when no code can be had.
    if (!linkFitsLimits(bytes)) {
        links.setOpenLink(ActiveHyperlinks::Unavailable{});
        return;
    }
    // Well-formed UTF-8 covers ASCII too; anything else opens a link with no text.
    std::string text = links.takeSpareText();
    if (isAscii(bytes) || platform::Utf8::isValid(bytes))
        text.assign(bytes);
    else
        text.clear();
    links.setOpenLink(ActiveHyperlinks::Pending{std::move(text)});
}

uint16_t TerminalHyperlinkStore::resolvePending(const Buffer& normal, const Buffer& alternate) {
    auto* pending = std::get_if<ActiveHyperlinks::Pending>(&*open_);
    if (!pending) return 0;

    // Every way out below replaces the pending link, so its text is taken rather than copied; the
    // buffer goes back to the record for the next link's text.
    std::string text = std::move(pending->payload);
    const auto settle = [&](ActiveHyperlink link, std::string spare) {
        open_ = std::move(link);
        keepSpareText(std::move(spare));
    };
    const int64_t textSlot = slot(text);
    if (const auto cached = linkCode(text, textSlot)) {
        settle(ActiveHyperlinks::Resolved{TinyAtom{*cached}}, std::move(text));
        return *cached;
    }
    if (count_ >= collectAtCount_) collect(normal, alternate);
    // A full table answers none without copying the text.
    const auto makeLinkPayload = [&] { return makePayload(text); };
    auto atom = makeLinkPayload();
    if (!atom) {
        if (linksUntilCollectRetry_ > 0) {
            --linksUntilCollectRetry_;
            settle(ActiveHyperlinks::Unavailable{}, std::move(text));
            return 0;
        }
        collectedWhenFull(collect(normal, alternate));
        atom = makeLinkPayload();
        if (!atom) {
            settle(ActiveHyperlinks::Unavailable{}, std::move(text));
            return 0;
        }
    }
    settle(ActiveHyperlinks::Resolved{*atom}, setLinkCode(atom->code, std::move(text), textSlot));
    return atom->code;
}

// ---- Collection

void TerminalHyperlinkStore::markRing(const Buffer& buffer, RingCodes& ring, Bitmap& used, Collection& collection) {
    RingCodes& next = nextRingCodes_;
    next.lines.clear();
    next.codes.clear();
    size_t at = 0;
    // Stale slots beyond a ring's count are read too: their lines can come back into view.
    buffer.lines().forEachStoredLine([&](const BufferLine& line) {
        const auto cells = line.cells();
        collection.scannedCells += static_cast<int64_t>(cells.size());
        LineCodes entry{line.renderIdentity().value(), line.generation(), static_cast<uint32_t>(next.codes.size()), 0};
        const LineCodes* last = at < ring.lines.size() ? &ring.lines[at] : nullptr;
        ++at;
        if (last && last->identity == entry.identity && last->generation == entry.generation) {
            const auto from = ring.codes.begin() + last->first;
            next.codes.insert(next.codes.end(), from, from + last->count);
        } else {
            // The cells of one link sit side by side: each run counts once.
            uint16_t previous = 0;
            for (const PackedCell cell : cells)
                if (const uint16_t code = cell.payloadCode(); code != previous) {
                    if (code != 0) next.codes.push_back(code);
                    previous = code;
                }
        }
        entry.count = static_cast<uint32_t>(next.codes.size() - entry.first);
        next.lines.push_back(entry);
    });
    for (const uint16_t code : next.codes)
        setBit(used, code);
    std::swap(ring, next);
}

TerminalHyperlinkStore::Collection TerminalHyperlinkStore::collect(const Buffer& normal, const Buffer& alternate) {
    Collection collection;
    if (count_ == 0) return collection;
    Bitmap used(wordCount, 0);
    if (open_)
        if (const auto* resolved = std::get_if<ActiveHyperlinks::Resolved>(&*open_)) setBit(used, resolved->atom.code);
    markRing(normal, ringCodes_[0], used, collection);
    markRing(alternate, ringCodes_[1], used, collection);
    const auto released = release(used);
    if (!released.empty()) atoms_.release(released);
    collection.freed = static_cast<int64_t>(released.size());
    setCollectAtCount(std::max({minimumCollectAtCount, 2 * count_, count_ + collection.scannedCells / scannedCellsPerLink}));
    return collection;
}

TerminalHyperlinkStore::Collection Terminal::garbageCollectPayload() {
    return hyperlinks_.collect(*normalBuffer_, *altBuffer_);
}

std::optional<TinyAtom> Terminal::makePayload(std::string_view value) { return hyperlinks_.makePayload(value); }

// ---- Reading links back

std::optional<std::string> Terminal::stringPayload(PackedCell cell) const {
    const uint16_t code = cell.payloadCode();
    if (code == 0) return std::nullopt;
    return hyperlinks_.atoms().target(code);
}

std::optional<std::string> Terminal::parseHyperlinkPayload(std::string_view payload) {
    const auto semicolon = payload.find(';');
    if (semicolon == std::string_view::npos) return std::nullopt;
    return std::string(payload.substr(semicolon + 1));
}

std::optional<std::u32string> Terminal::linkCharacterAt(const BufferLine& line, int64_t col) {
    if (col < 0 || col >= line.count()) return std::nullopt;
    if (auto own = ownCharacter(line, line.packedCell(col))) return own;
    if (col == 0) return std::nullopt;
    const PackedCell left = line.packedCell(col - 1);
    return isFirstHalfOfWide(left) ? ownCharacter(line, left) : std::nullopt;
}

std::string Terminal::implicitLineSegmentText(const BufferLine& line, int64_t startCol, int64_t endCol) {
    std::string text;
    for (int64_t col = std::max<int64_t>(0, startCol); col < std::min(endCol, line.count()); ++col) {
        const auto own = ownCharacter(line, line.packedCell(col));
        if (!own && col > 0 && isFirstHalfOfWide(line.packedCell(col - 1))) continue;
        text += own ? platform::Utf8::encode(*own) : std::string(" ");
    }
    return text;
}

int64_t Terminal::firstNonWhitespaceColumn(const BufferLine& line, int64_t lineLimit) {
    if (lineLimit <= 0) return 0;
    // Columns past the width would only read the last cell again.
    const int64_t end = std::min(lineLimit, line.count());
    for (int64_t col = 0; col < end; ++col) {
        const auto character = linkCharacterAt(line, col);
        if (character && !isWhiteSpace(character->front())) return col;
    }
    return lineLimit;
}

} // namespace pallux
