/*
 * Interns cell attributes and character clusters into small ids, and converts between full
 * character data and PackedCell values that carry those ids. Style 0 is the default attribute and
 * cluster ids start at 1, so 0 can mean empty in the style slot table. When a table is full,
 * collect marks the ids in use through the collector and sweeps the rest onto a free list; each
 * reuse of a freed id is logged. Snapshot copies hold entries but no lookup tables: they decode
 * cells, add nothing, and follow their source by replaying that log and appending its new entries.
 */
#include "engine/screen/CellArena.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/log/Fatal.h"
#include "platform/unicode/Utf8.h"

namespace pallux {

using platform::Utf8::isValidScalar;

namespace {

// Writes four bytes from `at`: three of payload, then the tag. getColor reads them back in the
// same order, so the two must change together.
void putColor(AttributeEntry& e, int at, Attribute::Color c) {
    e[at] = c.payloadByte(0);
    e[at + 1] = c.payloadByte(1);
    e[at + 2] = c.payloadByte(2);
    e[at + 3] = static_cast<uint8_t>(c.tag());
}

// Stops the program when the four bytes form no colour, so a damaged entry never decodes to a
// made-up one.
Attribute::Color getColor(const AttributeEntry& e, int at) {
    auto c = Attribute::Color::fromBytes(e[at], e[at + 1], e[at + 2], e[at + 3]);
    PLATFORM_PRECONDITION(c.has_value(), "corrupt attribute entry");
    return *c;
}

// Gives a cluster that could not be interned one scalar to show: the first valid one, or U+FFFD
// when the list is empty or holds none.
uint32_t firstValidScalarOrReplacement(std::span<const uint32_t> scalars) {
    for (uint32_t s : scalars)
        if (isValidScalar(s)) return s;
    return 0xFFFD;
}

// Codes 0 to 6 pass through and anything higher becomes 0, so pack(CharData) and unpack never fail
// because of this field.
uint8_t storedSemanticCode(uint8_t code) {
    return code <= 6 ? code : 0;
}

CellArena::Scalars toScalars(std::u32string_view character) {
    return CellArena::Scalars(character.begin(), character.end());
}

} // namespace

// Lays an attribute out in 14 bytes: foreground at 0, background at 4, style at 8, underline style
// at 9, underline colour at 10. The colour's tag byte, 13, holds 0xFF when there is no underline
// colour, which relies on no real colour tag having that value.
AttributeEntry encodeAttributeEntry(const Attribute& a) {
    AttributeEntry e{};
    putColor(e, 0, a.fg);
    putColor(e, 4, a.bg);
    e[8] = rawValue(a.style);
    e[9] = static_cast<uint8_t>(a.underlineStyle);
    if (a.underlineColor) {
        putColor(e, 10, *a.underlineColor);
    } else {
        e[10] = e[11] = e[12] = 0;
        e[13] = 0xFF;
    }
    return e;
}

// The reverse of encodeAttributeEntry. Unknown colour tags and underline styles stop the program,
// while the style byte is taken as it stands.
Attribute decodeAttributeEntry(const AttributeEntry& e) {
    Attribute a;
    a.fg = getColor(e, 0);
    a.bg = getColor(e, 4);
    a.style = static_cast<CharacterStyle>(e[8]);
    auto ul = underlineStyleFromRawValue(e[9]);
    PLATFORM_PRECONDITION(ul.has_value(), "corrupt attribute entry");
    a.underlineStyle = *ul;
    if (e[13] != 0xFF) a.underlineColor = getColor(e, 10);
    return a;
}

// Assembles bytes 0 to 7 with byte 0 lowest, whatever the host's byte order: an entry starting
// 0x11, 0x22 and then zeros gives 0x2211.
uint64_t attributeEntryWord0(const AttributeEntry& e) {
    uint64_t w = 0;
    for (int i = 7; i >= 0; --i)
        w = (w << 8) | e[i];
    return w;
}

// Bytes 8 to 13 in the same order, so the top 16 bits are always zero.
uint64_t attributeEntryWord1(const AttributeEntry& e) {
    uint64_t w = 0;
    for (int i = 13; i >= 8; --i)
        w = (w << 8) | e[i];
    return w;
}

// Each scalar is xored in before the multiplication, which makes the result depend on their order.
// The last shift brings high bits down for tables that index by the low ones.
size_t CellArena::ScalarsHash::operator()(std::span<const uint32_t> s) const noexcept {
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint32_t v : s)
        h = (h ^ v) * 0x100000001B3ull;
    return static_cast<size_t>(h ^ (h >> 29));
}

CellArena::CellArena(int64_t styleCapacity, int64_t graphemeCapacity)
    : identity_(std::make_shared<const Identity>()) {
    // Style ids are 16 bits wide. Id 0 does not count against the capacity, so the largest table
    // holds ids 0 to 65535.
    attributeCapacity_ = std::clamp<int64_t>(styleCapacity, 0, 65535);
    attributes_.push_back(encodeAttributeEntry(Attribute()));
    attributeCountValue_ = 1;
    // A placeholder for style 0, so that an index into attributeKeys_ is the style id.
    attributeKeys_.push_back(StoredKey{});
    // The slot count must stay two to the power of attributeSlotBits_ (1024 and 10 here), because
    // the hash is shifted by those bits to find a key's home slot.
    attributeSlots_.assign(1024, 0);
    attributeSlotBits_ = 10;

    // The largest capacity is 2^24 - 1, so that each cluster id stays below the 1 << 24 limit that
    // pack checks.
    graphemeCapacity_ = std::clamp<int64_t>(graphemeCapacity, 0, 16'777'215);
    graphemeBlockCapacity_ =
        graphemeCapacity > 0 ? (graphemeCapacity_ + graphemeBlockSize - 1) / graphemeBlockSize : 1;
    // Only the array of block pointers is made here, rounded up to whole blocks; ensureBlock
    // allocates a block when its first cluster arrives.
    graphemeBlocks_ = std::make_unique<std::unique_ptr<Block>[]>(graphemeBlockCapacity_);
}

// Copies the entries and remembers where the source's reuse logs end, so that
// synchronizeSnapshotPrefix replays only what was reused afterwards. The source is recognised
// later by its identity object rather than its address.
CellArena::CellArena(SnapshotTag, const CellArena& source)
    : identity_(std::make_shared<const Identity>()), attributeCapacity_(source.attributeCapacity_),
      attributeCountValue_(source.attributeCountValue_), graphemeCapacity_(source.graphemeCapacity_),
      graphemeBlockCapacity_(source.graphemeBlockCapacity_),
      allocatedGraphemeBlockCount_(source.allocatedGraphemeBlockCount_),
      graphemeCountValue_(source.graphemeCountValue_), snapshotSourceIdentity_(source.identity_),
      isSnapshotCopy_(true), collectionEpoch_(source.collectionEpoch_),
      appliedStyleReuses_(source.reusedStyleIds_.end()), appliedGraphemeReuses_(source.reusedGraphemeIds_.end()) {
    // Room for the whole table up front: the copy is brought level for as long as its source lives,
    // and each growth would write a fresh block of memory under the terminal lock.
    attributes_.reserve(size_t(attributeCapacity_) + 1);
    attributes_.assign(source.attributes_.begin(), source.attributes_.begin() + attributeCountValue_);
    // Keys and slots are left as in an empty arena, and the cluster map is not copied either.
    // Decoding goes by id and needs none of them; lookups in a copy find only the default style.
    attributeKeys_.push_back(StoredKey{});
    attributeSlots_.assign(1024, 0);
    attributeSlotBits_ = 10;
    graphemeBlocks_ = std::make_unique<std::unique_ptr<Block>[]>(graphemeBlockCapacity_);
    for (int64_t b = 0; b < allocatedGraphemeBlockCount_; ++b) {
        // Copying a block copies its slots, which share ownership of the clusters. The copy
        // therefore keeps a cluster alive after the source has freed it.
        if (source.graphemeBlocks_[b])
            graphemeBlocks_[b] = std::make_unique<Block>(*source.graphemeBlocks_[b]);
    }
}

std::shared_ptr<CellArena> CellArena::snapshotOf(const CellArena& source) {
    return std::shared_ptr<CellArena>(new CellArena(SnapshotTag{}, source));
}

CellArena::~CellArena() = default;

namespace {
// The key a freed style id keeps: no attribute folds to it (the underline style stops at 5).
constexpr InternedAttributeKey freedKey{~uint64_t(0), ~uint64_t(0)};
} // namespace

// Doubles the table and places every live key again, since one more hash bit now decides each home
// slot. Freed ids are skipped: their shared marker key must not take up slots.
void CellArena::growAttributeSlots() {
    attributeSlots_.assign(attributeSlots_.size() * 2, 0);
    ++attributeSlotBits_;
    for (size_t id = 1; id < attributeKeys_.size(); ++id)
        if (attributeKeys_[id].key() != freedKey)
            attributeSlots_[findAttributeSlot(attributeKeys_[id].key())] = static_cast<uint16_t>(id);
}

// Looks an attribute up without adding it. Style 0 is answered before the table is probed because
// it has no slot there: a slot holding 0 is an empty one.
std::optional<uint16_t> CellArena::find(const Attribute& attribute) const {
    const InternedAttributeKey key = InternedAttributeKey::of(attribute);
    if (key.word0 == 0 && key.word1 == 0) return 0;
    if (const uint16_t found = attributeSlots_[findAttributeSlot(key)]) return found;
    return std::nullopt;
}

// Adds an attribute that is not in the table yet; `at` must be the empty slot where
// findAttributeSlot ended for `key`. Returns noStyle in a snapshot copy, or when the table is full
// and a collection frees nothing.
int32_t CellArena::addStyle(const Attribute& attribute, const InternedAttributeKey& key, size_t at) {
    if (isSnapshotCopy_) return noStyle;
    // Every request for a new style earns credit, even one that then fails, so a full table can
    // pay for a collection in time.
    collectionCredit_ += scanCellsPerRequest;
    if (freeStyleIds_.empty() && attributeCountValue_ >= attributeCapacity_ + 1) {
        if (!collect(Table::styles)) return noStyle;
        // The collection moved keys between slots.
        at = findAttributeSlot(key);
    }
    uint16_t id = 0;
    if (!freeStyleIds_.empty()) {
        id = freeStyleIds_.back();
        freeStyleIds_.pop_back();
        // Copies made earlier still hold the former attribute under this id; the log tells them to
        // fetch it again.
        reusedStyleIds_.ids.push_back(id);
        attributes_[id] = encodeAttributeEntry(attribute);
        attributeKeys_[id] = StoredKey::of(key);
        attributeSlots_[at] = id;
    } else {
        id = static_cast<uint16_t>(attributeCountValue_);
        attributes_.push_back(encodeAttributeEntry(attribute));
        attributeKeys_.push_back(StoredKey::of(key));
        attributeSlots_[at] = id;
        // Keeps the table at most half full, so that probing always meets an empty slot. With 1024
        // slots, adding id 512 gives 513 * 2 = 1026 and doubles it. The new key is already in
        // attributeKeys_, so the rebuild places it too.
        if (size_t(attributeCountValue_ + 1) * 2 > attributeSlots_.size()) growAttributeSlots();
        ++attributeCountValue_;
    }
    return id;
}

// Finds the style that has only this background, with a 256-entry memo in front of the full
// lookup. A folded code of 0x123456 goes to entry 0x56 ^ 0x34 ^ 0x12 = 0x70. Codes that share an
// entry overwrite each other, and the stored code tells them apart.
int32_t CellArena::internBackgroundStyle(const Attribute::Color& background) {
    const auto code = static_cast<uint32_t>(InternedAttributeKey::foldColor(background));
    if (code == 0) return 0;
    BackgroundMemoEntry& memo = backgroundMemo_[(code ^ (code >> 8) ^ (code >> 16)) & 0xFF];
    if (memo.codePlusOne == code + 1) return memo.id;
    Attribute attribute;
    attribute.bg = background;
    const int32_t id = internStyle(attribute);
    // Written after internStyle, which may run a collection that clears the memo. Failures are not
    // remembered, so a later call tries again.
    if (id >= 0) memo = {code + 1, static_cast<uint16_t>(id)};
    return id;
}

// Allocates a block on first use. allocatedGraphemeBlockCount_ is one past the highest block
// allocated, the range a snapshot has to copy.
void CellArena::ensureBlock(size_t blockIndex) {
    PLATFORM_PRECONDITION(blockIndex < size_t(graphemeBlockCapacity_), "grapheme block out of range");
    if (!graphemeBlocks_[blockIndex]) {
        graphemeBlocks_[blockIndex] = std::make_unique<Block>();
        allocatedGraphemeBlockCount_ =
            std::max<int64_t>(allocatedGraphemeBlockCount_, int64_t(blockIndex) + 1);
    }
}

// Returns the cluster's id, adding it when it is new. Gives nothing for an empty cluster, in a
// snapshot copy, or when the table is full and no id can be freed; callers then fall back to a
// single scalar.
std::optional<uint32_t> CellArena::intern(std::span<const uint32_t> grapheme) {
    if (auto it = graphemeIdentifiers_.find(grapheme); it != graphemeIdentifiers_.end()) return it->second;
    if (isSnapshotCopy_ || grapheme.empty()) return std::nullopt;
    collectionCredit_ += scanCellsPerRequest;
    // Copied first: a collection may free the storage the scalars were read from.
    auto stored = std::make_shared<const Scalars>(grapheme.begin(), grapheme.end());
    // A collection that succeeds has freed at least one cluster id, so the branch below finds one.
    // Without that, the code would go on to an index beyond the capacity.
    if (freeGraphemeIds_.empty() && int64_t(graphemeCountValue_) >= graphemeCapacity_ &&
        !collect(Table::graphemes))
        return std::nullopt;
    if (!freeGraphemeIds_.empty()) {
        const uint32_t id = freeGraphemeIds_.back();
        freeGraphemeIds_.pop_back();
        reusedGraphemeIds_.ids.push_back(id);
        slotFor(id) = stored;
        graphemeIdentifiers_.emplace(*stored, id);
        return id;
    }
    // The id is the index plus one: the first cluster takes slot 0 of block 0 and gets id 1.
    const uint32_t index = graphemeCountValue_;
    ensureBlock(index / graphemeBlockSize);
    (*graphemeBlocks_[index / graphemeBlockSize])[index % graphemeBlockSize] = stored;
    ++graphemeCountValue_;
    graphemeIdentifiers_.emplace(*stored, graphemeCountValue_);
    return graphemeCountValue_;
}

CellArena::Slot& CellArena::slotFor(uint32_t id) {
    // Wraps around for id 0, but the check below tests the id before it uses the index.
    const uint32_t index = id - 1;
    PLATFORM_PRECONDITION(id != 0 && id <= graphemeCountValue_ && graphemeBlocks_[index / graphemeBlockSize],
                          "grapheme slot of an id never handed out");
    return (*graphemeBlocks_[index / graphemeBlockSize])[index % graphemeBlockSize];
}

// ---- Collection

CellArena::Marks::Marks(const CellArena& arena)
    : arena_(arena), styles_(size_t(65536) / 64, 0), graphemes_(size_t(arena.graphemeCapacity_) / 64 + 1, 0) {
    // The default style is always in use.
    style(0);
}

// An attribute that is not in the table marks nothing. Using find rather than intern means that
// marking never adds entries to the table being collected.
void CellArena::Marks::attribute(const Attribute& attribute) {
    if (const auto id = arena_.find(attribute)) style(*id);
}

// Tries to free ids in one table and returns true only if at least one was freed. Roots are marked
// for both tables, but only the requested one is swept, so ids of the other kind keep their
// meaning.
bool CellArena::collect(Table table) {
    if (!collector_ || collectionHolds_ > 0) return false;
    const int64_t bitmapWords =
        (table == Table::styles ? attributeCountValue_ : int64_t(graphemeCountValue_) + 1) / 64 + 1;
    const int64_t expected = collector_->arenaRootCellCount() + bitmapWords;
    // A collection is paid for by the requests before it, so that a table full of entries still
    // in use is not scanned again for every request. One that scans at most half of what the last
    // scanned is free: what held ids before went (a cleared history), so it may well free them,
    // and such collections in a row cost at most twice the last paid one.
    const bool shrunk = expected * 2 <= lastCollectionCost_;
    if (!shrunk && collectionCredit_ < expected) return false;
    Marks marks(*this);
    collector_->markArenaRoots(marks);
    const int64_t cost = marks.cellsMarked() + bitmapWords;
    if (!shrunk) collectionCredit_ -= cost;
    // Recorded even when the sweep frees nothing, so the next attempt is measured against this
    // scan.
    lastCollectionCost_ = cost;
    const int64_t freed = table == Table::styles ? sweepStyles(marks) : sweepGraphemes(marks);
    if (freed == 0) return false;
    // Freed style ids go to other styles, so remembered answers of the background memo no longer hold.
    if (table == Table::styles) forgetInternMemo();
    // From here freed ids may come to mean something else. The new epoch makes preservesEncoding
    // false for copies made before, until they are synchronized.
    ++collectionEpoch_;
    if (table == Table::styles)
        reusedStyleIds_.keepLast(attributeCapacity_);
    else
        reusedGraphemeIds_.keepLast(graphemeCapacity_);
    // Called last, once the free list, memo, epoch and log all agree, and only when something was
    // freed.
    collector_->arenaCollected(table);
    return true;
}

void CellArena::eraseAttributeSlot(size_t at) {
    // Backward-shift deletion: every key after the hole that may live in it moves up, so that
    // lookups never need a marker for a removed key.
    const size_t mask = attributeSlots_.size() - 1;
    const int shift = 64 - attributeSlotBits_;
    size_t hole = at;
    for (size_t next = (hole + 1) & mask; attributeSlots_[next] != 0; next = (next + 1) & mask) {
        // The home slot is the top bits of the hash, and must be the slot where findAttributeSlot
        // starts probing.
        const auto home = size_t(
            uint64_t(InternedAttributeKeyHash()(attributeKeys_[attributeSlots_[next]].key())) >> shift);
        // A key may move only if the hole is not before its home. With the hole at 5 and a key at
        // 7, home 5 gives 2 >= 2 and it moves; home 6 gives 1 >= 2 and it stays, as a probe from 6
        // would never see slot 5. The mask keeps the distances right when a run wraps past the end
        // of the table.
        if (((next - home) & mask) >= ((next - hole) & mask)) {
            attributeSlots_[hole] = attributeSlots_[next];
            hole = next;
        }
    }
    attributeSlots_[hole] = 0;
}

// A collection runs only once every freed id was handed out again, so every id below the count is
// in use: the unmarked ones are freed. Both sweeps go from the top, so that the lowest free id is
// handed out first, and cost the bitmap and the ids they free.
int64_t CellArena::sweepStyles(const Marks& marks) {
    const size_t before = freeStyleIds_.size();
    for (size_t word = size_t(attributeCountValue_ - 1) / 64 + 1; word-- > 0;) {
        // Style 0 was marked when Marks was built, so it never shows up here and cannot be freed.
        uint64_t unmarked = ~marks.styles_[word];
        // Cuts off bits past the last id. With 70 styles the scan starts at word 1, where 6 ids
        // remain, and the mask 0x3F keeps ids 64 to 69.
        if (const int64_t end = attributeCountValue_ - int64_t(word * 64); end < 64)
            unmarked &= (uint64_t(1) << end) - 1;
        for (; unmarked != 0; unmarked &= ~(uint64_t(1) << (63 - std::countl_zero(unmarked)))) {
            const auto id = static_cast<uint16_t>(word * 64 + size_t(63 - std::countl_zero(unmarked)));
            const InternedAttributeKey key = attributeKeys_[id].key();
            // An id that is already free must not go on the free list twice, or two attributes
            // would later share it.
            if (key == freedKey) continue;
            eraseAttributeSlot(findAttributeSlot(key));
            attributeKeys_[id] = StoredKey::of(freedKey);
            // attributes_ keeps the old entry until the id is handed out again; only the key and
            // the slot go now.
            freeStyleIds_.push_back(id);
        }
    }
    return static_cast<int64_t>(freeStyleIds_.size() - before);
}

int64_t CellArena::sweepGraphemes(const Marks& marks) {
    const size_t before = freeGraphemeIds_.size();
    for (size_t word = size_t(graphemeCountValue_) / 64 + 1; word-- > 0;) {
        uint64_t unmarked = ~marks.graphemes_[word];
        if (word == 0) unmarked &= ~uint64_t(1); // there is no cluster 0
        // Ids run from 1 up to and including the count, hence the extra one. With 64 clusters,
        // word 1 has 65 - 64 = 1 valid bit, which is id 64.
        if (const int64_t end = int64_t(graphemeCountValue_) + 1 - int64_t(word * 64); end < 64)
            unmarked &= (uint64_t(1) << end) - 1;
        for (; unmarked != 0; unmarked &= ~(uint64_t(1) << (63 - std::countl_zero(unmarked)))) {
            const auto id = static_cast<uint32_t>(word * 64 + size_t(63 - std::countl_zero(unmarked)));
            Slot& slot = slotFor(id);
            if (!slot) continue;
            // The map entry is looked up by the scalars in the slot, so it has to go before the
            // slot is reset.
            graphemeIdentifiers_.erase(*slot);
            slot.reset();
            freeGraphemeIds_.push_back(id);
        }
    }
    return static_cast<int64_t>(freeGraphemeIds_.size() - before);
}

// Returns null for id 0, for ids beyond the count and for freed slots. The pointer is borrowed: a
// later collection in this arena may free the cluster behind it.
const CellArena::Scalars* CellArena::grapheme(uint32_t id) const {
    if (id == 0 || id > graphemeCountValue_) return nullptr;
    const uint32_t index = id - 1;
    const auto& block = graphemeBlocks_[index / graphemeBlockSize];
    PLATFORM_PRECONDITION(block != nullptr, "grapheme block missing for an interned cluster");
    return (*block)[index % graphemeBlockSize].get();
}

// True when a palette or RGB background is all that differs from the default. An empty cell like
// that can carry its colour as content and needs no style id.
bool CellArena::qualifiesForBlank(const Attribute& a) {
    return a.fg.isDefault() && a.style == CharacterStyle::none && a.underlineStyle == UnderlineStyle::none &&
           !a.underlineColor && (a.bg.isAnsi256() || a.bg.isTrueColor());
}

// Rebuilds the attribute from a blank's content. Any kind but paletteBlank is read as RGB, so
// callers pass only blanks. The lowest byte is the first component: 0x332211 becomes
// trueColor(0x11, 0x22, 0x33).
Attribute CellArena::blankAttribute(PackedCell cell) {
    Attribute a;
    const uint32_t c = cell.content();
    if (cell.kind() == PackedCell::paletteBlank) {
        PLATFORM_PRECONDITION((c >> 8) == 0, "palette blank with stray content bits");
        a.bg = Attribute::Color::ansi256(static_cast<uint8_t>(c));
    } else {
        a.bg = Attribute::Color::trueColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    }
    return a;
}

PackedCell CellArena::backgroundBlankOrScalar(const Attribute& attribute, uint32_t code, uint8_t widthState,
                                              bool isProtected, uint16_t payload, uint8_t semantic) {
    if (code == 0 && qualifiesForBlank(attribute)) {
        const auto& bg = attribute.bg;
        if (bg.isAnsi256())
            return PackedCell::make(PackedCell::paletteBlank, bg.code(), 0, widthState, isProtected, payload,
                                    semantic);
        return PackedCell::make(PackedCell::rgbBlank, bg.payload(), 0, widthState, isProtected, payload,
                                semantic);
    }
    // When no style can be added, the cell falls back to style 0: its text survives and its look
    // is lost. The other packing paths do the same.
    const uint16_t style = intern(attribute).value_or(0);
    return PackedCell::make(PackedCell::scalar, code, style, widthState, isProtected, payload, semantic);
}

// Packs a cluster if there is one, otherwise the single code. Returns nothing for a width state
// above 3 or an invalid single code, while an unknown semantic code is stored as 0.
std::optional<PackedCell> CellArena::pack(const CharData& d) {
    const uint8_t semantic = storedSemanticCode(d.semanticContentCode);
    if (d.graphemeScalarValues) {
        if (d.widthStateCode > 3) return std::nullopt;
        // This id is held only in a local while the cluster is interned. A collection started by
        // that call sweeps clusters alone, so the style cannot be freed in between.
        const uint16_t style = intern(d.attribute).value_or(0);
        const auto& scalars = *d.graphemeScalarValues;
        if (auto id = intern(std::span<const uint32_t>(scalars))) {
            if (*id >= (1u << 24)) return std::nullopt;
            PackedCell cell = PackedCell::make(PackedCell::grapheme, *id, style, d.widthStateCode,
                                               d.isProtected, d.payload.code, semantic);
            if (!cell.hasValidEncoding()) return std::nullopt;
            return cell;
        }
        return PackedCell::make(PackedCell::scalar, firstValidScalarOrReplacement(scalars), style,
                                d.widthStateCode, d.isProtected, d.payload.code, semantic);
    }
    if (d.code < 0 || d.widthStateCode > 3 || !isValidScalar(static_cast<uint32_t>(d.code)))
        return std::nullopt;
    return backgroundBlankOrScalar(d.attribute, static_cast<uint32_t>(d.code), d.widthStateCode,
                                   d.isProtected, d.payload.code, semantic);
}

// Stricter than the CharData overload: a semantic code above 6 is refused rather than stored as 0,
// and one invalid scalar refuses the whole cluster.
std::optional<PackedCell> CellArena::pack(const Attribute& attribute, std::u32string_view character,
                                          RenderSnapshotWidthState widthState, uint16_t payloadCode,
                                          uint8_t semanticContentCode, bool isProtected) {
    if (semanticContentCode > 6 || character.empty()) return std::nullopt;
    const auto ws = static_cast<uint8_t>(widthState);
    if (character.size() == 1) {
        const auto code = static_cast<uint32_t>(character[0]);
        if (!isValidScalar(code)) return std::nullopt;
        return backgroundBlankOrScalar(attribute, code, ws, isProtected, payloadCode, semanticContentCode);
    }
    const uint16_t style = intern(attribute).value_or(0);
    const Scalars scalars = toScalars(character);
    for (uint32_t s : scalars)
        if (!isValidScalar(s)) return std::nullopt;
    if (auto id = intern(scalars)) {
        if (*id >= (1u << 24)) return std::nullopt;
        return PackedCell::make(PackedCell::grapheme, *id, style, ws, isProtected, payloadCode,
                                semanticContentCode);
    }
    // The cluster did not fit, so its first scalar stands in; the loop above has already found it
    // valid.
    return PackedCell::make(PackedCell::scalar, scalars[0], style, ws, isProtected, payloadCode,
                            semanticContentCode);
}

// Changes the text and width state, and keeps the style, payload, protection and semantic code.
// Invalid scalars in a longer cluster do not refuse it here, unlike in the span overload.
std::optional<PackedCell> CellArena::replacingContent(PackedCell cell, std::u32string_view character,
                                                      RenderSnapshotWidthState widthState) {
    // A blank holds its colour in the content about to be replaced, so the attribute is rebuilt
    // and packed anew. The result may be a blank again when the character is a single zero.
    if (cell.kind() == PackedCell::paletteBlank || cell.kind() == PackedCell::rgbBlank) {
        return pack(blankAttribute(cell), character, widthState, cell.payloadCode(),
                    cell.semanticContentCode(), cell.isProtected());
    }
    if (cell.semanticContentCode() == 7 || character.empty()) return std::nullopt;
    const Scalars scalars = toScalars(character);
    const auto ws = static_cast<uint8_t>(widthState);
    if (scalars.size() == 1) {
        if (!isValidScalar(scalars[0])) return std::nullopt;
        return PackedCell::make(PackedCell::scalar, scalars[0], cell.styleId(), ws, cell.isProtected(),
                                cell.payloadCode(), cell.semanticContentCode());
    }
    if (auto id = intern(scalars); id && *id < (1u << 24)) {
        return PackedCell::make(PackedCell::grapheme, *id, cell.styleId(), ws, cell.isProtected(),
                                cell.payloadCode(), cell.semanticContentCode());
    }
    return PackedCell::make(PackedCell::scalar, firstValidScalarOrReplacement(scalars), cell.styleId(), ws,
                            cell.isProtected(), cell.payloadCode(), cell.semanticContentCode());
}

// Checks every scalar before interning anything, so refused input leaves the tables as they were.
// A single scalar always gives a scalar cell, even zero on a former blank.
std::optional<PackedCell> CellArena::replacingContent(PackedCell cell, std::span<const uint32_t> scalars,
                                                      RenderSnapshotWidthState widthState) {
    if (cell.semanticContentCode() == 7 || scalars.empty()) return std::nullopt;
    for (uint32_t s : scalars)
        if (!isValidScalar(s)) return std::nullopt;
    uint16_t style = cell.styleId();
    if (cell.kind() == PackedCell::paletteBlank || cell.kind() == PackedCell::rgbBlank)
        style = intern(blankAttribute(cell)).value_or(0);
    const auto ws = static_cast<uint8_t>(widthState);
    if (scalars.size() > 1) {
        if (auto id = intern(scalars); id && *id < (1u << 24))
            return PackedCell::make(PackedCell::grapheme, *id, style, ws, cell.isProtected(),
                                    cell.payloadCode(), cell.semanticContentCode());
    }
    // After a failed intern the span can still be read, even if it points into this arena, because
    // a collection that fails has freed nothing.
    return PackedCell::make(PackedCell::scalar, scalars[0], style, ws, cell.isProtected(), cell.payloadCode(),
                            cell.semanticContentCode());
}

// Works in snapshot copies too, since it looks entries up by id only. The cluster is copied into
// the result, which therefore outlives later collections.
CharData CellArena::unpack(PackedCell cell) const {
    CharData d;
    d.width = static_cast<int8_t>(cell.width());
    d.widthStateCode = cell.widthStateCode();
    d.payload = TinyAtom{cell.payloadCode()};
    d.isProtected = cell.isProtected();
    d.semanticContentCode = storedSemanticCode(cell.semanticContentCode());
    switch (cell.kind()) {
    case PackedCell::scalar:
        d.code = static_cast<int32_t>(cell.content());
        d.attribute = attribute(cell.styleId());
        break;
    case PackedCell::grapheme:
        if (const Scalars* s = grapheme(cell.content())) {
            d.graphemeScalarValues = *s;
            d.code = s->empty() ? 0 : static_cast<int32_t>(s->front());
        }
        d.attribute = attribute(cell.styleId());
        break;
    default:
        d.code = 0;
        d.attribute = blankAttribute(cell);
        break;
    }
    return d;
}

std::string CellArena::text(PackedCell cell) const {
    std::string out;
    text(cell, out);
    return out;
}

// Replaces what `into` held with the cell's UTF-8 text, which is never empty: a missing cluster
// gives one space and a blank gives one NUL character.
void CellArena::text(PackedCell cell, std::string& into) const {
    into.clear();
    switch (cell.kind()) {
    case PackedCell::scalar: {
        const uint32_t v = cell.content();
        if (!isValidScalar(v)) return void(into.assign(1, ' '));
        platform::Utf8::append(into, v);
        return;
    }
    case PackedCell::grapheme: {
        const Scalars* s = grapheme(cell.content());
        if (!s || s->empty()) return void(into.assign(1, ' '));
        for (uint32_t v : *s) {
            // One invalid scalar turns the whole cluster into a space, dropping what was already
            // appended.
            if (!isValidScalar(v)) return void(into.assign(1, ' '));
            platform::Utf8::append(into, v);
        }
        return;
    }
    default:
        into.assign(1, '\0');
    }
}

// Blanks and clusters that are not held give an empty list. A scalar cell gives its content
// unchecked, zero included.
CellArena::Scalars CellArena::scalarValues(PackedCell cell) const {
    switch (cell.kind()) {
    case PackedCell::scalar:
        return {cell.content()};
    case PackedCell::grapheme: {
        const Scalars* s = grapheme(cell.content());
        return s ? *s : Scalars();
    }
    default:
        return {};
    }
}

// For a blank the result is the appended scalar alone.
CellArena::Scalars CellArena::scalarValues(PackedCell cell, uint32_t appending) const {
    Scalars out = scalarValues(cell);
    out.push_back(appending);
    return out;
}

// Brings a copy level with its source without copying the tables again. Every check comes before
// the first write, so a false result leaves the copy as it was; it then takes a new snapshotOf to
// catch up.
bool CellArena::synchronizeSnapshotPrefix(const CellArena& source) {
    if (!isSnapshotCopy_ || snapshotSourceIdentity_ != source.identity_) return false;
    // Ids handed out again that the source no longer logs: which entries changed is not known.
    if (appliedStyleReuses_ < source.reusedStyleIds_.dropped ||
        appliedGraphemeReuses_ < source.reusedGraphemeIds_.dropped)
        return false;
    if (attributeCountValue_ > source.attributeCountValue_ ||
        graphemeCountValue_ > source.graphemeCountValue_)
        return false;
    // The copy's style storage was reserved, and its block array sized, for these capacities.
    if (source.attributeCountValue_ > attributeCapacity_ + 1 ||
        int64_t(source.graphemeCountValue_) > graphemeCapacity_)
        return false;
    // Freed ids the source handed out again since the copy: entries this copy already has changed.
    // One handed out again in several epochs is copied as it is now each time.
    for (size_t k = size_t(appliedStyleReuses_ - source.reusedStyleIds_.dropped);
         k < source.reusedStyleIds_.ids.size(); ++k) {
        const uint16_t id = source.reusedStyleIds_.ids[k];
        // Ids at or past the copy's count are skipped, as the insertion below brings them in with
        // their current entries.
        if (id < attributeCountValue_) attributes_[id] = source.attributes_[id];
    }
    // Moved to the end of the log so that the next call does not replay these ids.
    appliedStyleReuses_ = source.reusedStyleIds_.end();
    for (size_t k = size_t(appliedGraphemeReuses_ - source.reusedGraphemeIds_.dropped);
         k < source.reusedGraphemeIds_.ids.size(); ++k) {
        const uint32_t index = source.reusedGraphemeIds_.ids[k] - 1;
        if (index >= graphemeCountValue_) continue; // appended below
        const size_t b = index / graphemeBlockSize;
        const auto& sourceBlock = source.graphemeBlocks_[b];
        PLATFORM_PRECONDITION(sourceBlock != nullptr, "grapheme block missing for an interned cluster");
        ensureBlock(b);
        (*graphemeBlocks_[b])[index % graphemeBlockSize] = (*sourceBlock)[index % graphemeBlockSize];
    }
    appliedGraphemeReuses_ = source.reusedGraphemeIds_.end();
    // The copy's own count is still the old one here, so this adds just the entries it lacks; it
    // must be updated only afterwards.
    attributes_.insert(attributes_.end(), source.attributes_.begin() + attributeCountValue_,
                       source.attributes_.begin() + source.attributeCountValue_);
    attributeCountValue_ = source.attributeCountValue_;
    for (uint32_t index = graphemeCountValue_; index < source.graphemeCountValue_; ++index) {
        const size_t b = index / graphemeBlockSize;
        const auto& sourceBlock = source.graphemeBlocks_[b];
        PLATFORM_PRECONDITION(sourceBlock != nullptr, "grapheme block missing for an interned cluster");
        ensureBlock(b);
        (*graphemeBlocks_[b])[index % graphemeBlockSize] = (*sourceBlock)[index % graphemeBlockSize];
    }
    graphemeCountValue_ = source.graphemeCountValue_;
    collectionEpoch_ = source.collectionEpoch_;
    return true;
}

// Answers from identity, epoch and counts alone, without comparing entries. Once a collection in
// the source frees something, the answer is false until synchronizeSnapshotPrefix takes over the
// new epoch.
bool CellArena::preservesEncoding(const CellArena& source) const {
    return isSnapshotCopy_ && snapshotSourceIdentity_ == source.identity_ &&
           collectionEpoch_ == source.collectionEpoch_ &&
           attributeCountValue_ >= source.attributeCountValue_ &&
           graphemeCountValue_ >= source.graphemeCountValue_;
}

} // namespace pallux
