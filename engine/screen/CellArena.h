#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/screen/Attribute.h"
#include "engine/screen/CharData.h"
#include "engine/screen/PackedCell.h"

namespace pallux {

// The canonical form of an attribute, the style table's key. Each colour folds into a 26-bit code:
// default 0, inverted default 0x1000000, palette n 0x2000000 + n, RGB 0x3000000 + rgb.
struct InternedAttributeKey {
    uint64_t word0 = 0;
    uint64_t word1 = 0;

    static InternedAttributeKey of(const Attribute& attribute) {
        InternedAttributeKey k;
        k.word0 = foldColor(attribute.fg) + (foldColor(attribute.bg) << 26) +
                  (uint64_t(rawValue(attribute.style)) << 52) + (uint64_t(attribute.underlineStyle) << 60);
        k.word1 = attribute.underlineColor ? foldColor(*attribute.underlineColor) + 0x4000000 : 0;
        return k;
    }
    bool operator==(const InternedAttributeKey&) const = default;

    // One colour's code.
    static uint64_t foldColor(Attribute::Color c) {
        switch (c.tag()) {
        case Attribute::Color::Tag::defaultPair:
            return c.payload() == 0 ? 0 : 0x1000000;
        case Attribute::Color::Tag::ansi256:
            return 0x2000000 + c.code();
        case Attribute::Color::Tag::trueColor:
            return 0x3000000 + (uint64_t(c.red()) << 16) + (uint64_t(c.green()) << 8) + c.blue();
        }
        return 0;
    }
};

struct InternedAttributeKeyHash {
    size_t operator()(const InternedAttributeKey& k) const noexcept {
        return static_cast<size_t>((k.word1 * 0x9E3779B97F4A7C15ull) ^ k.word0) * 0xBF58476D1CE4E5B9ull;
    }
};

// A style table entry, byte for byte the layout the drawing side reads:
//   0-2 foreground payload, 3 foreground tag, 4-6 background payload, 7 background tag,
//   8 style bits, 9 underline style, 10-12 underline colour payload, 13 its tag (0xFF = none).
using AttributeEntry = std::array<uint8_t, 14>;

AttributeEntry encodeAttributeEntry(const Attribute& attribute);
Attribute decodeAttributeEntry(const AttributeEntry& entry);
// The entry as two little-endian words: bytes 0-7 and bytes 8-13.
uint64_t attributeEntryWord0(const AttributeEntry& entry);
uint64_t attributeEntryWord1(const AttributeEntry& entry);

// The intern tables of styles and grapheme clusters that the packed cells of both screen buffers
// point into. Not thread-safe: a live arena is touched only under the terminal lock. A snapshot
// copy is a read-only image for the drawing side that never interns and is brought level with its
// source.
//
// Ids stay valid while anything the arena's collector reports holds them. When a table is full and
// a new entry is asked for, a live arena with a collector frees the entries nothing holds and hands
// their ids out again; each such collection starts a new collection epoch. A cache keyed by id made
// in an earlier epoch no longer reads the live cells right and is rebuilt; a snapshot copy is brought
// level with the ids handed out again (synchronizeSnapshotPrefix).
class CellArena {
public:
    // Names one arena by its address; a snapshot copy keeps its source's alive.
    class Identity {};

    using Scalars = std::vector<uint32_t>;

    static constexpr int graphemeBlockSize = 256;
    // What a request for a new entry pays towards collections, in cells scanned: over the arena's
    // life, collections scan about this much per request at most (the rule is in collect()).
    static constexpr int64_t scanCellsPerRequest = 256;

    enum class Table : uint8_t { styles, graphemes };

    // The ids a collection keeps. The collector marks everything that holds an id.
    class Marks {
    public:
        // The style of a scalar or cluster cell, and a cluster cell's cluster.
        void cell(PackedCell cell) {
            const uint16_t style = cell.styleId();
            styles_[style >> 6] |= uint64_t(1) << (style & 63);
            if (cell.kind() == PackedCell::grapheme) grapheme(cell.content());
        }
        void cells(std::span<const PackedCell> cells) {
            for (const PackedCell c : cells)
                cell(c);
            cellsMarked_ += static_cast<int64_t>(cells.size());
        }
        void style(uint16_t id) { styles_[id >> 6] |= uint64_t(1) << (id & 63); }
        void grapheme(uint32_t id) {
            if (id >> 6 < graphemes_.size()) graphemes_[id >> 6] |= uint64_t(1) << (id & 63);
        }
        // The style of an attribute the table holds; nothing is interned.
        void attribute(const Attribute& attribute);

        int64_t cellsMarked() const { return cellsMarked_; }
        bool holdsStyle(uint16_t id) const { return (styles_[id >> 6] >> (id & 63)) & 1; }
        bool holdsGrapheme(uint32_t id) const {
            return id >> 6 < graphemes_.size() && ((graphemes_[id >> 6] >> (id & 63)) & 1);
        }

    private:
        friend class CellArena;
        explicit Marks(const CellArena& arena);

        const CellArena& arena_;
        std::vector<uint64_t> styles_;
        std::vector<uint64_t> graphemes_;
        int64_t cellsMarked_ = 0;
    };

    // The owner of the cells packed against a live arena: the one that knows what holds ids. A
    // collection runs inside an intern that needs a new entry; whatever holds ids then (cells
    // outside the buffers included) must be marked, or be under a CollectionHold.
    class Collector {
    public:
        // About how many cells markArenaRoots would mark now; asked before each collection.
        virtual int64_t arenaRootCellCount() const = 0;
        virtual void markArenaRoots(Marks& marks) = 0;
        // Ids of `table` were freed and may be handed out again: drop what is kept by those ids.
        virtual void arenaCollected(Table table) = 0;

    protected:
        ~Collector() = default;
    };

    // No collection runs while one lives: a full table then answers no id, as without a collector.
    class CollectionHold {
    public:
        explicit CollectionHold(CellArena& arena) : arena_(arena) { ++arena_.collectionHolds_; }
        ~CollectionHold() { --arena_.collectionHolds_; }
        CollectionHold(const CollectionHold&) = delete;
        CollectionHold& operator=(const CollectionHold&) = delete;

    private:
        CellArena& arena_;
    };

    CellArena(int64_t styleCapacity, int64_t graphemeCapacity);
    // A complete read-only copy that the drawing side can use without the lock.
    static std::shared_ptr<CellArena> snapshotOf(const CellArena& source);

    CellArena(const CellArena&) = delete;
    CellArena& operator=(const CellArena&) = delete;
    ~CellArena();

    std::optional<uint16_t> intern(const Attribute& attribute) {
        return styleIdOrNone(internStyle(attribute));
    }
    std::optional<uint32_t> intern(std::span<const uint32_t> grapheme);
    // The style of default attributes on `background`, what erased cells carry: intern with a memo
    // of the ids backgrounds got in front, since an SGR that changes the background asks for it.
    std::optional<uint16_t> internBackground(const Attribute::Color& background) {
        return styleIdOrNone(internBackgroundStyle(background));
    }
    // Empties the memo in front of interning; whatever renumbers or drops styles calls it.
    void forgetInternMemo() { backgroundMemo_.fill({}); }

    std::optional<PackedCell> pack(const CharData& data);
    std::optional<PackedCell> pack(const Attribute& attribute, std::u32string_view character,
                                   RenderSnapshotWidthState widthState, uint16_t payloadCode,
                                   uint8_t semanticContentCode, bool isProtected);
    std::optional<PackedCell> replacingContent(PackedCell cell, std::u32string_view character,
                                               RenderSnapshotWidthState widthState);
    std::optional<PackedCell> replacingContent(PackedCell cell, std::span<const uint32_t> scalars,
                                               RenderSnapshotWidthState widthState);
    CharData unpack(PackedCell cell) const;

    // The cell's text in UTF-8: blanks give one NUL, invalid content one space.
    std::string text(PackedCell cell) const;
    // The same into storage that is reused.
    void text(PackedCell cell, std::string& into) const;
    Scalars scalarValues(PackedCell cell) const;
    Scalars scalarValues(PackedCell cell, uint32_t appending) const;

    // On a snapshot copy: copies what `source` appended, and the entries of ids it handed out again
    // after collections, since the copy was made or last brought level; the copy then reads every
    // cell `source` holds as `source` does, in its epoch. Entries `source` freed and did not hand out
    // again keep what they were here: only cells nothing in `source` holds any more read them.
    // False, changing nothing, when this is not a copy of `source`, cannot hold its tables, or fell
    // so far behind that `source` no longer keeps the ids it handed out again since (make a new copy).
    bool synchronizeSnapshotPrefix(const CellArena& source);
    // On a snapshot copy: packed cells of `source` may be copied into it bit for bit (same source,
    // same collection epoch, nothing missing).
    bool preservesEncoding(const CellArena& source) const;

    // The collector is not owned; it clears itself before it goes.
    void setCollector(Collector* collector) { collector_ = collector; }
    // Collections that freed something so far; a snapshot copy remembers its source's.
    uint64_t collectionEpoch() const { return collectionEpoch_; }
    // The style id of an attribute the table holds, without interning it.
    std::optional<uint16_t> find(const Attribute& attribute) const;

    const std::shared_ptr<const Identity>& identity() const { return identity_; }
    const std::shared_ptr<const Identity>& snapshotSourceIdentity() const { return snapshotSourceIdentity_; }
    bool isSnapshotCopy() const { return isSnapshotCopy_; }

    int64_t attributeCapacity() const { return attributeCapacity_; }
    // Ids handed out so far, the default style included; freed ones among them are free.
    int64_t attributeCount() const { return attributeCountValue_; }
    int64_t freeAttributeCount() const { return static_cast<int64_t>(freeStyleIds_.size()); }
    // The style table; entries at or above attributeCount() are not in use.
    const AttributeEntry* attributes() const { return attributes_.data(); }
    // An id that was never handed out reads as the all-zero entry.
    const AttributeEntry& attributeEntry(uint16_t styleId) const {
        static constexpr AttributeEntry unused{};
        return styleId < attributes_.size() ? attributes_[styleId] : unused;
    }
    Attribute attribute(uint16_t styleId) const { return decodeAttributeEntry(attributeEntry(styleId)); }

    int64_t graphemeCapacity() const { return graphemeCapacity_; }
    int64_t graphemeBlockCapacity() const { return graphemeBlockCapacity_; }
    int64_t allocatedGraphemeBlockCount() const { return allocatedGraphemeBlockCount_; }
    // Cluster ids handed out so far; freed ones among them are free.
    uint32_t graphemeCount() const { return graphemeCountValue_; }
    int64_t freeGraphemeCount() const { return static_cast<int64_t>(freeGraphemeIds_.size()); }
    // The scalars of a 1-based cluster id; null for 0, an id beyond the count or an empty slot.
    const Scalars* grapheme(uint32_t id) const;

    // The attribute a background-only blank (kind 2 or 3) stands for: default foreground on its
    // background, nothing else.
    static Attribute blankAttribute(PackedCell cell);

private:
    using Slot = std::shared_ptr<const Scalars>;
    using Block = std::array<Slot, graphemeBlockSize>;

    struct ScalarsHash {
        using is_transparent = void;
        size_t operator()(std::span<const uint32_t> s) const noexcept;
        size_t operator()(const Scalars& s) const noexcept { return (*this)(std::span<const uint32_t>(s)); }
    };
    struct ScalarsEqual {
        using is_transparent = void;
        bool operator()(std::span<const uint32_t> a, std::span<const uint32_t> b) const noexcept {
            return std::equal(a.begin(), a.end(), b.begin(), b.end());
        }
    };

    // A style id in a whole register, or -1 for none: an optional<uint16_t> coming back from an out
    // of line call is stored in two parts and read back in one, and that read waits for both stores.
    static constexpr int32_t noStyle = -1;
    static std::optional<uint16_t> styleIdOrNone(int32_t id) {
        if (id < 0) return std::nullopt;
        return static_cast<uint16_t>(id);
    }
    // Inline up to the table probe: SGR interns for every styled run, and most styles it asks for
    // are in the table already.
    int32_t internStyle(const Attribute& attribute) {
        const InternedAttributeKey key = InternedAttributeKey::of(attribute);
        if ((key.word0 | key.word1) == 0) return 0;
        const size_t at = findAttributeSlot(key);
        if (const uint16_t found = attributeSlots_[at]) return found;
        return addStyle(attribute, key, at);
    }
    // Stores a style the table does not hold; `at` is the free slot where its key belongs.
    int32_t addStyle(const Attribute& attribute, const InternedAttributeKey& key, size_t at);
    int32_t internBackgroundStyle(const Attribute::Color& background);

    struct SnapshotTag {};
    CellArena(SnapshotTag, const CellArena& source);

    Slot& slotFor(uint32_t id);
    void ensureBlock(size_t blockIndex);
    PackedCell backgroundBlankOrScalar(const Attribute& attribute, uint32_t code, uint8_t widthState,
                                       bool isProtected, uint16_t payload, uint8_t semantic);
    static bool qualifiesForBlank(const Attribute& attribute);

    std::shared_ptr<const Identity> identity_;
    int64_t attributeCapacity_ = 0;
    // Grows as styles are interned, up to the capacity.
    std::vector<AttributeEntry> attributes_;
    int64_t attributeCountValue_ = 0;
    // Style ids by key: open addressing over ids (0 marks a free slot; id 0, the default style, is
    // answered before any lookup), with each id's key kept beside the table. A table of two-byte
    // ids stays in cache where a node-based map of tens of thousands of styles does not.
    // A key in 12 bytes: the second word fits 32 bits (an underline colour's code + 0x4000000 stays
    // below 2^27, a freed id's all-ones marker is 2^32 - 1), and a full table's keys stay in the
    // core's cache beside the slots.
    struct StoredKey {
        uint32_t word0Low = 0;
        uint32_t word0High = 0;
        uint32_t word1 = 0;

        static StoredKey of(const InternedAttributeKey& key) {
            return {static_cast<uint32_t>(key.word0), static_cast<uint32_t>(key.word0 >> 32),
                    static_cast<uint32_t>(key.word1)};
        }
        InternedAttributeKey key() const {
            return {uint64_t(word0Low) | (uint64_t(word0High) << 32),
                    word1 == ~uint32_t(0) ? ~uint64_t(0) : uint64_t(word1)};
        }
        bool operator==(const InternedAttributeKey& key) const {
            return word0Low == static_cast<uint32_t>(key.word0) &&
                   word0High == static_cast<uint32_t>(key.word0 >> 32) && word1 == key.word1;
        }
    };
    std::vector<StoredKey> attributeKeys_;
    std::vector<uint16_t> attributeSlots_;
    // The slot that holds `key`, or the free slot where it belongs.
    size_t findAttributeSlot(const InternedAttributeKey& key) const {
        const size_t mask = (size_t(1) << attributeSlotBits_) - 1;
        // The hash's high bits mix every key bit; its low bits do not.
        for (size_t at = size_t(uint64_t(InternedAttributeKeyHash()(key)) >> (64 - attributeSlotBits_));;
             at = (at + 1) & mask) {
            const uint16_t id = attributeSlots_[at];
            if (id == 0 || attributeKeys_[id] == key) return at;
        }
    }
    void growAttributeSlots();
    // Frees the entries of a full table that nothing holds; false when it could not run or freed
    // nothing.
    bool collect(Table table);
    void eraseAttributeSlot(size_t at);
    int64_t sweepStyles(const Marks& marks);
    int64_t sweepGraphemes(const Marks& marks);
    std::unique_ptr<std::unique_ptr<Block>[]> graphemeBlocks_;
    int64_t graphemeCapacity_ = 0;
    int64_t graphemeBlockCapacity_ = 0;
    int64_t allocatedGraphemeBlockCount_ = 0;
    uint32_t graphemeCountValue_ = 0;
    std::unordered_map<Scalars, uint32_t, ScalarsHash, ScalarsEqual> graphemeIdentifiers_;
    struct BackgroundMemoEntry {
        uint32_t codePlusOne = 0; // the background's folded colour code + 1; 0 = empty slot
        uint16_t id = 0;
    };
    // By palette index; other backgrounds by a mix of their bytes.
    std::array<BackgroundMemoEntry, 256> backgroundMemo_{};
    std::shared_ptr<const Identity> snapshotSourceIdentity_;
    bool isSnapshotCopy_ = false;
    // log2 of attributeSlots_.size(), for the probe.
    uint8_t attributeSlotBits_ = 0;
    Collector* collector_ = nullptr;
    int64_t collectionHolds_ = 0;
    // Cells collections may still scan: earned by requests for new entries, spent by scans.
    int64_t collectionCredit_ = 0;
    // What the last collection scanned (cells and bitmap words).
    int64_t lastCollectionCost_ = 0;
    uint64_t collectionEpoch_ = 0;
    // Freed ids, the lowest last: they are handed out before the table grows.
    std::vector<uint16_t> freeStyleIds_;
    std::vector<uint32_t> freeGraphemeIds_;
    // Freed ids handed out again, in order: entries below the counts that changed, which copies bring
    // level along with what was appended. An id is logged at most once per epoch, since only a
    // collection puts it back on a free list; each collection keeps the last table's capacity of its
    // table's log and drops what is before, so a log stays below twice that and a copy at most a
    // table's worth of handed out ids behind is still brought level.
    template <class Id> struct ReuseLog {
        std::vector<Id> ids;
        // Ids logged and dropped before ids[0].
        uint64_t dropped = 0;
        uint64_t end() const { return dropped + ids.size(); }
        void keepLast(int64_t capacity) {
            if (int64_t(ids.size()) <= capacity) return;
            const auto drop = static_cast<ptrdiff_t>(int64_t(ids.size()) - capacity);
            ids.erase(ids.begin(), ids.begin() + drop);
            dropped += uint64_t(drop);
        }
    };
    ReuseLog<uint16_t> reusedStyleIds_;
    ReuseLog<uint32_t> reusedGraphemeIds_;
    // On a snapshot copy: how much of its source's logs it has applied, counted from their starts.
    uint64_t appliedStyleReuses_ = 0;
    uint64_t appliedGraphemeReuses_ = 0;
};

} // namespace pallux
