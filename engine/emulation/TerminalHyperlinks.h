#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/screen/TinyAtom.h"

namespace pallux {

class Buffer;
class BufferLine;

// The OSC 8 link that printed cells carry.
namespace ActiveHyperlinks {
struct Pending {
    std::string payload;
    bool operator==(const Pending&) const = default;
};
struct Resolved {
    TinyAtom atom;
    bool operator==(const Resolved&) const = default;
};
struct Unavailable {
    bool operator==(const Unavailable&) const = default;
};
} // namespace ActiveHyperlinks
using ActiveHyperlink = std::variant<ActiveHyperlinks::Pending, ActiveHyperlinks::Resolved, ActiveHyperlinks::Unavailable>;

// One terminal's hyperlink payloads: the open link, the table its codes mean link texts in, the
// codes it holds, a direct-mapped cache from link text to code that lets every cell of one link
// share a code, and the collection that gives back the codes no cell carries any more. The terminal
// owns one; every call is made with the terminal's lock held.
class TerminalHyperlinkStore {
public:
    static constexpr size_t wordCount = 1024; // 65,536 bits: one per 16-bit code
    static constexpr size_t cacheSize = 1024;
    static constexpr int64_t minimumCollectAtCount = 1024;
    using Bitmap = std::vector<uint64_t>;

    TerminalHyperlinkStore() = default;
    TerminalHyperlinkStore(const TerminalHyperlinkStore&) = delete;
    TerminalHyperlinkStore& operator=(const TerminalHyperlinkStore&) = delete;

    // ---- The open link
    const std::optional<ActiveHyperlink>& openLink() const { return open_; }
    bool linkIsOpen() const { return open_.has_value(); }
    void closeLink() { open_.reset(); }
    void setOpenLink(ActiveHyperlink link);
    // Opens a link whose code is made when a cell first needs it: `text` is the link text and
    // `textHash` its hash(). The text goes into a buffer the store keeps from link to link.
    void openPendingLink(std::string_view text, uint64_t textHash);
    // The payload code printed cells carry for the open link, made on first use; 0 for none. A
    // collection it needs reads the cells of both buffers.
    uint16_t resolveOpenLink(const Buffer& normal, const Buffer& alternate) {
        if (!open_) return 0;
        if (const auto* resolved = std::get_if<ActiveHyperlinks::Resolved>(&*open_)) return resolved->atom.code;
        return resolvePending(normal, alternate);
    }

    // ---- Codes
    // The table this terminal's payload codes mean values in; no other terminal uses it.
    const TinyAtom::Table& atoms() const { return atoms_; }
    TinyAtom::Table& atoms() { return atoms_; }
    // A new atom for the value, recorded as held; none when the table is full.
    std::optional<TinyAtom> makePayload(std::string_view value);

    // Marks a code held.
    void insert(uint16_t code);
    // Drops every held code whose bit is clear in `inUse` and answers them in ascending order;
    // cache entries of codes not in use go too.
    std::vector<uint16_t> release(const Bitmap& inUse);
    bool holds(uint16_t code) const { return !held_.empty() && (held_[code >> 6] >> (code & 63)) & 1; }
    // One bit per code; empty until the first code is held.
    const Bitmap& held() const { return held_; }
    int64_t count() const { return count_; }

    // ---- The cache
    // The code a link text had when it was last made, while the code still means that text; the
    // hash is the text's hash().
    std::optional<uint16_t> linkCode(std::string_view text, uint64_t textHash) const;
    // Notes the code for the text of that hash in the text's slot, in place of what the slot held.
    void setLinkCode(uint16_t code, uint64_t textHash);
    // The text's bytes as little-endian words of eight (the last padded with zeros), even and odd
    // ones mixed into two 64-bit hashes seeded with the length, those mixed together, once more.
    static uint64_t hash(std::string_view text);
    // The hash's top ten bits: the text's slot, 0...1023.
    static int64_t slotOf(uint64_t textHash) { return static_cast<int64_t>((textHash >> 54) & 0x3FF); }
    static int64_t slot(std::string_view text) { return slotOf(hash(text)); }

    // ---- Collection
    // What one collection did: the codes it gave back and the stored cells it covered.
    struct Collection {
        int64_t freed = 0;
        int64_t scannedCells = 0;
    };
    // Gives the table back every held code that no stored cell of either buffer carries and that
    // is not the open link's.
    Collection collect(const Buffer& normal, const Buffer& alternate);
    int64_t collectAtCount() const { return collectAtCount_; }
    void setCollectAtCount(int64_t v) { collectAtCount_ = v; }
    int64_t linksUntilCollectRetry() const { return linksUntilCollectRetry_; }
    void setLinksUntilCollectRetry(int64_t v) { linksUntilCollectRetry_ = v; }
    // A collection covers every stored cell whatever it frees, so the next one waits for at least
    // one new link per this many cells it covered: each link pays for a few cells of it. This
    // holds for the threshold too, which is also never below twice the codes left held.
    static constexpr int64_t scannedCellsPerLink = 128;
    static constexpr int64_t minimumCollectRetryDistance = 256;
    static constexpr int64_t maximumCollectRetryDistance = 65536;
    // Spaces the collections made because no code was left. After one that freed codes, links
    // take those, and failing links then give up until the collection is paid for; after one that
    // freed nothing the distance doubles, up to the maximum, until one frees codes again.
    void collectedWhenFull(Collection collection);
    int64_t collectRetryDistance() const { return collectRetryDistance_; }

private:
    // The codes one stored line carried when a collection last read it, one per run of cells. A
    // line whose identity and generation are unchanged still has the same cells (every change of a
    // cell moves the generation on), so the next collection does not read it again.
    struct LineCodes {
        bool known = false;
        uint64_t identity = 0;
        uint64_t generation = 0;
        std::vector<uint16_t> codes;
    };
    // What a link text's slot holds: the text's hash and the code made for it; code 0 for none.
    struct CacheEntry {
        uint64_t hash = 0;
        uint16_t code = 0;
    };

    uint16_t resolvePending(const Buffer& normal, const Buffer& alternate);
    // makePayload() and linkCode() as plain codes, 0 for none.
    uint16_t makeCode(std::string_view value);
    uint16_t cachedCode(std::string_view text, uint64_t textHash) const;
    // Brings the record of `buffer`'s stored lines (in storage order) up to date, reading only
    // the lines that changed since the last collection, and with it the count of runs that carry
    // each code.
    void markRing(const Buffer& buffer, std::vector<LineCodes>& ring, Collection& collection);
    void carry(uint16_t code) {
        if (carriers_[code]++ == 0) carried_[code >> 6] |= uint64_t(1) << (code & 63);
    }
    void dropCarrier(uint16_t code) {
        if (--carriers_[code] == 0) carried_[code >> 6] &= ~(uint64_t(1) << (code & 63));
    }

    std::optional<ActiveHyperlink> open_;
    // The hash of the open link's text while it waits for a code.
    uint64_t pendingHash_ = 0;
    TinyAtom::Table atoms_;
    Bitmap held_;
    int64_t count_ = 0;
    std::vector<CacheEntry> cache_;
    std::string spareText_;
    int64_t collectAtCount_ = minimumCollectAtCount;
    int64_t linksUntilCollectRetry_ = 0;
    int64_t collectRetryDistance_ = minimumCollectRetryDistance;
    // Per buffer, what its stored lines carried when a collection last read them.
    std::array<std::vector<LineCodes>, 2> ringCodes_;
    // The stored lines of the buffer a collection is reading, kept from one to the next.
    std::vector<const BufferLine*> storedLines_;
    // Per code, the runs of cells in the record above that carry it, and a bit for each code
    // carried at all; made by the first collection.
    std::vector<uint32_t> carriers_;
    Bitmap carried_;
};

} // namespace pallux
