// OSC 8 hyperlinks: the open link, payload codes in cells and their collection, and the line queries
// link detection reads cells through.
#include "engine/emulation/TerminalHyperlinks.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#include "engine/emulation/Terminal.h"
#include "engine/emulation/TerminalPerformer.h"
#include "engine/screen/Buffer.h"
#include "engine/emulation/TerminalLimits.h"
#include "platform/unicode/Graphemes.h"
#include "platform/unicode/Utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    // The parameter part is short, and mostly empty: the search for its end stops at the limit.
    const size_t searched = std::min(payload.size(), TerminalLimits::maximumLinkParameterBytes + 1);
    size_t semicolon = 0;
    while (semicolon < searched && payload[semicolon] != ';')
        ++semicolon;
    if (semicolon > TerminalLimits::maximumLinkParameterBytes) return false;
    if (semicolon == payload.size()) semicolon = std::string_view::npos;
    const std::string_view parameters = payload.substr(0, semicolon);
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

constexpr uint64_t hashMultiplier = 0x9E3779B97F4A7C15ull;

uint64_t mixWord(uint64_t h, uint64_t word) {
    h = (h ^ word) * hashMultiplier;
    return h ^ (h >> 32);
}

uint64_t littleEndianWord(const char* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

// A link text's hash and whether all of its bytes are below 0x80, in one pass a word at a time:
// link texts run to dozens of bytes, and most are plain ASCII. The words go alternately into two
// hashes, each a chain of multiplications, so that the two chains overlap: one chain over every
// word waits for each multiplication in turn.
struct ScannedText {
    uint64_t hash = 0;
    bool ascii = true;
};

ScannedText scanText(std::string_view text) {
    uint64_t even = mixWord(0, text.size());
    uint64_t odd = mixWord(hashMultiplier, text.size());
    uint64_t any = 0;
    size_t at = 0;
    for (; at + 16 <= text.size(); at += 16) {
        const uint64_t first = littleEndianWord(text.data() + at);
        const uint64_t second = littleEndianWord(text.data() + at + 8);
        any |= first | second;
        even = mixWord(even, first);
        odd = mixWord(odd, second);
    }
    if (at + 8 <= text.size()) {
        const uint64_t word = littleEndianWord(text.data() + at);
        any |= word;
        even = mixWord(even, word);
        std::swap(even, odd); // the next word, if any, is an odd one
        at += 8;
    }
    if (const size_t rest = text.size() - at; rest > 0) {
        // The last one to seven bytes, lowest first, zeros above them.
        uint64_t word = 0;
        if (text.size() >= 8) {
            // The word that ends with the text, its bytes before `at` shifted out.
            word = littleEndianWord(text.data() + text.size() - 8) >> (8 * (8 - rest));
        } else {
            for (size_t i = 0; i < rest; ++i)
                word |= uint64_t(static_cast<uint8_t>(text[at + i])) << (8 * i);
        }
        any |= word;
        even = mixWord(even, word);
    }
    // Put back in their places when an odd number of whole words swapped them.
    if ((text.size() / 8) % 2 == 1) std::swap(even, odd);
    return {mixWord(even, odd) * hashMultiplier, (any & 0x8080808080808080ull) == 0};
}

// Appends the code of every run of cells that carry one (a run: neighbouring cells with the same
// code), left to right. A collection reads every new line of the history this way, so eight cells
// are compared with their left neighbours at a time: the codes sit in the upper halves of the cells,
// and four upper halves fill one register.
void appendPayloadRuns(std::span<const PackedCell> cells, std::vector<uint16_t>& codes) {
    static_assert(sizeof(PackedCell) == 8 && PackedCell::payloadShift >= 32);
    uint16_t previous = 0;
    size_t i = 0;
#if defined(__SSE2__)
    if (cells.size() >= 8) {
        const auto* raw = reinterpret_cast<const __m128i*>(cells.data());
        const __m128i mask = _mm_set1_epi32(static_cast<int>(PackedCell::payloadMask << (PackedCell::payloadShift - 32)));
        // The upper halves of the four cells from 4 * `quad` on, in order.
        const auto upperHalves = [&](size_t quad) {
            const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(raw + 2 * quad));
            const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(raw + 2 * quad + 1));
            return _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        };
        // Bit k set where cell k of `halves` differs in its code from its left neighbour, the last
        // cell of `before` for the first.
        const auto changes = [&](__m128 halves, __m128 before) {
            const __m128 lastBefore = _mm_shuffle_ps(before, halves, _MM_SHUFFLE(1, 0, 3, 3));
            const __m128 left = _mm_shuffle_ps(lastBefore, halves, _MM_SHUFFLE(2, 1, 2, 0));
            const __m128i changed = _mm_and_si128(_mm_castps_si128(_mm_xor_ps(halves, left)), mask);
            return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(changed, _mm_setzero_si128())))) ^ 0xFu;
        };
        // Before the first cell, code 0: all four lanes hold upper halves with a code of 0.
        __m128 before = _mm_setzero_ps();
        for (; i + 8 <= cells.size(); i += 8) {
            const __m128 first = upperHalves(i / 4);
            const __m128 second = upperHalves(i / 4 + 1);
            for (unsigned bits = changes(first, before) | (changes(second, first) << 4); bits != 0; bits &= bits - 1)
                if (const uint16_t code = cells[i + static_cast<size_t>(std::countr_zero(bits))].payloadCode(); code != 0)
                    codes.push_back(code);
            before = second;
        }
        previous = cells[i - 1].payloadCode();
    }
#endif
    for (; i < cells.size(); ++i)
        if (const uint16_t code = cells[i].payloadCode(); code != previous) {
            if (code != 0) codes.push_back(code);
            previous = code;
        }
}

} // namespace

// ---- The payload record

std::optional<TinyAtom> TerminalHyperlinkStore::makePayload(std::string_view value) {
    const uint16_t code = makeCode(value);
    return code != 0 ? std::optional<TinyAtom>(TinyAtom{code}) : std::nullopt;
}

uint16_t TerminalHyperlinkStore::makeCode(std::string_view value) {
    // A full table answers without a call: once the history holds more links than there are codes,
    // about every other new link ends here.
    if (atoms_.full()) return 0;
    const uint16_t code = atoms_.store(value);
    if (code != 0) insert(code);
    return code;
}

void TerminalHyperlinkStore::setOpenLink(ActiveHyperlink link) {
    if (const auto* pending = std::get_if<ActiveHyperlinks::Pending>(&link)) pendingHash_ = hash(pending->payload);
    open_ = std::move(link);
}

void TerminalHyperlinkStore::openPendingLink(std::string_view text, uint64_t textHash) {
    pendingHash_ = textHash;
    // The link's first cell asks the cache for the text's slot, as a rule right after this: the
    // slot is on its way by then.
    if (!cache_.empty()) __builtin_prefetch(&cache_[static_cast<size_t>(slotOf(textHash))]);
    std::string* payload = nullptr;
    if (open_)
        if (auto* pending = std::get_if<ActiveHyperlinks::Pending>(&*open_)) payload = &pending->payload;
    if (!payload)
        // The kept buffer goes straight into the new link, with no empty text made first.
        payload = &std::get<ActiveHyperlinks::Pending>(
                       open_.emplace(std::in_place_type<ActiveHyperlinks::Pending>,
                                     ActiveHyperlinks::Pending{std::move(spareText_)}))
                       .payload;
    // clear() and append() rather than assign(): the text never overlaps the buffer, and assign
    // costs a check for that on every link.
    payload->clear();
    payload->append(text);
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
        for (CacheEntry& entry : cache_)
            if (entry.code != 0 && !bitIsSet(inUse, entry.code)) entry = CacheEntry{};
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

std::optional<uint16_t> TerminalHyperlinkStore::linkCode(std::string_view text, uint64_t textHash) const {
    const uint16_t code = cachedCode(text, textHash);
    return code != 0 ? std::optional<uint16_t>(code) : std::nullopt;
}

uint16_t TerminalHyperlinkStore::cachedCode(std::string_view text, uint64_t textHash) const {
    if (cache_.empty()) return 0;
    const CacheEntry& entry = cache_[static_cast<size_t>(slotOf(textHash))];
    // Equal hashes all but always mean equal texts; the table tells for sure.
    if (entry.code == 0 || entry.hash != textHash || !atoms_.holds(entry.code, text)) return 0;
    return entry.code;
}

void TerminalHyperlinkStore::setLinkCode(uint16_t code, uint64_t textHash) {
    if (cache_.empty()) cache_.assign(cacheSize, CacheEntry{});
    cache_[static_cast<size_t>(slotOf(textHash))] = CacheEntry{textHash, code};
}

uint64_t TerminalHyperlinkStore::hash(std::string_view text) { return scanText(text).hash; }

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
    const ScannedText scanned = scanText(bytes);
    if (scanned.ascii || platform::Utf8::isValid(bytes))
        links.openPendingLink(bytes, scanned.hash);
    else
        links.openPendingLink({}, TerminalHyperlinkStore::hash({}));
}

uint16_t TerminalHyperlinkStore::resolvePending(const Buffer& normal, const Buffer& alternate) {
    auto* pending = std::get_if<ActiveHyperlinks::Pending>(&*open_);
    if (!pending) return 0;

    // Every way out below replaces the pending link; its text buffer is kept for the next link's.
    const std::string& text = pending->payload;
    const uint64_t textHash = pendingHash_;
    const auto settle = [&]<class Link>(Link link) {
        // Set in place, with no variant made first: the pending link's text, moved away, frees nothing.
        spareText_ = std::move(pending->payload);
        open_->emplace<Link>(link);
    };
    if (const uint16_t cached = cachedCode(text, textHash)) {
        settle(ActiveHyperlinks::Resolved{TinyAtom{cached}});
        return cached;
    }
    if (count_ >= collectAtCount_) collect(normal, alternate);
    uint16_t code = makeCode(text);
    if (code == 0) {
        if (linksUntilCollectRetry_ > 0) {
            --linksUntilCollectRetry_;
            settle(ActiveHyperlinks::Unavailable{});
            return 0;
        }
        collectedWhenFull(collect(normal, alternate));
        code = makeCode(text);
        if (code == 0) {
            settle(ActiveHyperlinks::Unavailable{});
            return 0;
        }
    }
    setLinkCode(code, textHash);
    settle(ActiveHyperlinks::Resolved{TinyAtom{code}});
    return code;
}

// ---- Collection

void TerminalHyperlinkStore::markRing(const Buffer& buffer, std::vector<LineCodes>& ring, Collection& collection) {
    // Every stored line's header is read, and by the time of a collection most of them have long
    // left the caches: with the lines' addresses gathered first, each one is asked for a few lines
    // before its turn, so that the reads overlap instead of waiting one after another.
    // Stale slots beyond a ring's count are read too: their lines can come back into view.
    storedLines_.clear();
    buffer.lines().forEachStoredLine([&](const BufferLine& line) { storedLines_.push_back(&line); });
    const size_t count = storedLines_.size();
    // Lines no longer stored carry nothing.
    for (size_t i = count; i < ring.size(); ++i)
        for (const uint16_t code : ring[i].codes)
            dropCarrier(code);
    ring.resize(count);
    // The cells of a line that changed are cold too: once its header is in, the first of them are
    // asked for a few lines before the line is read.
    constexpr size_t linesAhead = 8;
    constexpr size_t cellsAhead = 3;
    const auto unchanged = [](const LineCodes& entry, const BufferLine& line) {
        return entry.known && entry.identity == line.renderIdentity().value() && entry.generation == line.generation();
    };
    for (size_t i = 0; i < count; ++i) {
        if (i + linesAhead < count) {
            const auto* ahead = reinterpret_cast<const char*>(storedLines_[i + linesAhead]);
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + sizeof(BufferLine) - 1);
        }
        if (i + cellsAhead < count && !unchanged(ring[i + cellsAhead], *storedLines_[i + cellsAhead])) {
            const auto* cells = reinterpret_cast<const char*>(storedLines_[i + cellsAhead]->cells().data());
            for (size_t at = 0; at < 4 * 64; at += 64)
                __builtin_prefetch(cells + at);
        }
        const BufferLine& line = *storedLines_[i];
        const auto cells = line.cells();
        collection.scannedCells += static_cast<int64_t>(cells.size());
        LineCodes& entry = ring[i];
        const uint64_t identity = line.renderIdentity().value();
        if (unchanged(entry, line)) continue;
        for (const uint16_t code : entry.codes)
            dropCarrier(code);
        entry.codes.clear();
        // The cells of one link sit side by side: each run counts once.
        appendPayloadRuns(cells, entry.codes);
        for (const uint16_t code : entry.codes)
            carry(code);
        entry.known = true;
        entry.identity = identity;
        entry.generation = line.generation();
    }
}

TerminalHyperlinkStore::Collection TerminalHyperlinkStore::collect(const Buffer& normal, const Buffer& alternate) {
    Collection collection;
    if (count_ == 0) return collection;
    if (carriers_.empty()) {
        carriers_.assign(size_t{1} << 16, 0);
        carried_.assign(wordCount, 0);
    }
    markRing(normal, ringCodes_[0], collection);
    markRing(alternate, ringCodes_[1], collection);
    Bitmap used = carried_;
    if (open_)
        if (const auto* resolved = std::get_if<ActiveHyperlinks::Resolved>(&*open_)) setBit(used, resolved->atom.code);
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
