// The kitty image store of a terminal: ids, the quota with its eviction order, placements and
// their geometry, deletion and the terminal's screen maintenance, and the render snapshot.
#include "engine/kitty/KittyGraphicsStore.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>

#include "engine/emulation/Terminal.h"
#include "engine/screen/IOTimerQueue.h"

namespace pallux {

namespace {

// Last generation number before the counter wraps; see advanceGeneration().
constexpr uint64_t maxU64 = std::numeric_limits<uint64_t>::max();

uint64_t monotonicNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Rounds up, so a partly covered cell counts as a whole one: 25 pixels over 10-pixel cells give 3.
// The denominator must not be 0; displayImage() checks its source and cell sizes before it
// divides.
int64_t ceilDivision(double numerator, double denominator) {
    return static_cast<int64_t>(std::ceil(numerator / denominator));
}

// Whether the cell rectangle a placement keeps (its stored position) contains the cell.
bool covers(const KittyPlacementRecord& r, int64_t col, int64_t row) {
    // Both ends are inclusive and a size below 1 counts as one cell: col 3 with cols 2 covers
    // columns 3 and 4.
    return r.col <= col && col <= r.col + std::max<int64_t>(r.cols, 1) - 1 && r.row <= row &&
           row <= r.row + std::max<int64_t>(r.rows, 1) - 1;
}

} // namespace

const std::shared_ptr<const std::vector<uint8_t>>& KittyGraphicsImage::visiblePixels() const {
    // An index past the last frame falls back to the transmitted pixels. The result refers into
    // the image, so a caller that keeps the pixels after the image may be removed has to copy the
    // pointer.
    if (animation && animation->currentIndex < animation->frames.size())
        return animation->frames[animation->currentIndex].rgba;
    return payload.rgba;
}

// The terminal pointer is kept in a shared block, so a holder of the block that outlives the store
// can lock it and find null instead of a dangling pointer.
KittyGraphicsStore::KittyGraphicsStore(Terminal& terminal)
    : terminal_(terminal), clock_(monotonicNanoseconds), liveness_(std::make_shared<Liveness>()) {
    liveness_->terminal = &terminal;
    // The deadline is an absolute time in nanoseconds, not a delay.
    scheduler_ = [](uint64_t deadline, std::function<void()> work) {
        // The IO timer queue counts on the same monotonic clock.
        IOTimerQueue::shared().asyncAfter(
            platform::DispatchQueue::TimePoint(std::chrono::nanoseconds(static_cast<int64_t>(deadline))),
            std::move(work));
    };
}

// Covers a store that goes away without an earlier terminalDestroyed(); a second call just writes
// null again.
KittyGraphicsStore::~KittyGraphicsStore() { terminalDestroyed(); }

// Gives null when the terminal's graphics object is not of this class.
KittyGraphicsStore* KittyGraphicsStore::of(Terminal& terminal) {
    return dynamic_cast<KittyGraphicsStore*>(terminal.ensureKittyGraphics());
}

// Taking the mutex makes this wait for a holder that is using the terminal pointer under the same
// lock.
void KittyGraphicsStore::terminalDestroyed() {
    std::lock_guard guard(liveness_->mutex);
    liveness_->terminal = nullptr;
}

// ---- Screens and generations

bool KittyGraphicsStore::bufferIsAlternate() const {
    // clearAlternateScreen() sets the override to work on the alternate state while the terminal
    // shows the normal buffer. Without an override the terminal decides.
    return workingScreen_ ? *workingScreen_ : terminal_.isCurrentBufferAlternate();
}

// Follows the cached flag, not the terminal, so after a buffer switch it gives the old screen
// until the flag is refreshed.
KittyGraphicsStore::Screen& KittyGraphicsStore::activeScreen() { return activeIsAlternate_ ? alternate_ : primary_; }

// Call this before transmit(), display() or deleteCommand(): they read activeScreen() before
// anything in them refreshes the flag.
void KittyGraphicsStore::beginCommand() { activeIsAlternate_ = bufferIsAlternate(); }

// Stamps the active screen with the next number and returns it. Both screens draw from one
// counter, which goes from its maximum to 1 and so skips 0 when it wraps.
uint64_t KittyGraphicsStore::advanceGeneration() {
    const uint64_t g = nextGeneration_;
    nextGeneration_ = (g == 0 || g == maxU64) ? 1 : g + 1;
    // This refresh can change what activeScreen() returns, so a Screen reference taken before the
    // call need not be the screen that gets the stamp.
    activeIsAlternate_ = bufferIsAlternate();
    activeScreen().generation = g;
    return g;
}

// Read from the options at each call, so a changed limit applies from the next reservation on.
int64_t KittyGraphicsStore::storageLimit() const {
    return static_cast<int64_t>(terminal_.options().kittyGraphics.storageLimitBytesPerScreen);
}

// The terminal has one flag for both screens, so it stays set while either of them holds a
// placement.
void KittyGraphicsStore::updateHasPlacements() {
    terminal_.setHasKittyPlacements(!primary_.placementsByKey.empty() || !alternate_.placementsByKey.empty());
}

// ---- Used ids as ordered runs: the lowest free id and the next free implicit id in log time

bool KittyGraphicsStore::idUsed(const Screen& screen, uint32_t id) {
    // A run maps its first id to its last, both inclusive. The run before the first one that
    // starts above the id is the sole candidate: with runs 1-3 and 7-9, id 5 is checked against
    // 1-3, which ends too early, so 5 is free.
    auto it = screen.usedIdRuns.upper_bound(id);
    if (it == screen.usedIdRuns.begin()) return false;
    return std::prev(it)->second >= id;
}

// Keeps the runs disjoint and merged, so two neighbours have at least one free id between them.
// Marking 4 with runs 1-3 and 5-8 gives 1-8. An id already in use changes nothing.
// resolveImageId() relies on the merging, as it takes the id after a run to be free.
void KittyGraphicsStore::markIdUsed(Screen& screen, uint32_t id) {
    auto& runs = screen.usedIdRuns;
    auto next = runs.upper_bound(id);
    const bool hasPrevious = next != runs.begin();
    auto previous = hasPrevious ? std::prev(next) : runs.end();
    if (hasPrevious && previous->second >= id) return;
    const bool joinsPrevious = hasPrevious && previous->second + 1 == id;
    // At the largest id, id + 1 would wrap to 0, hence the test before the comparison.
    const bool joinsNext = next != runs.end() && id != std::numeric_limits<uint32_t>::max() && next->first == id + 1;
    if (joinsPrevious && joinsNext) {
        previous->second = next->second;
        runs.erase(next);
    } else if (joinsPrevious) {
        previous->second = id;
    } else if (joinsNext) {
        const uint32_t last = next->second;
        // The first id is the map key, so a run that grows downwards has to be erased and inserted
        // anew.
        runs.erase(next);
        runs.emplace(id, last);
    } else {
        runs.emplace(id, id);
    }
}

// The reverse of markIdUsed(): shortens, drops or splits the run. Freeing 5 in 3-8 leaves 3-4 and
// 6-8; freeing an id that lies in no run does nothing.
void KittyGraphicsStore::markIdFree(Screen& screen, uint32_t id) {
    auto& runs = screen.usedIdRuns;
    auto it = runs.upper_bound(id);
    if (it == runs.begin()) return;
    --it;
    const uint32_t first = it->first;
    const uint32_t last = it->second;
    if (last < id) return;
    if (first == last) {
        runs.erase(it);
    } else if (id == first) {
        runs.erase(it);
        runs.emplace(first + 1, last);
    } else if (id == last) {
        it->second = last - 1;
    } else {
        // The lower half keeps its key and is cut in place; the upper half becomes a new run that
        // still ends at the old last id.
        it->second = id - 1;
        runs.emplace(id + 1, last);
    }
}

// ---- Eviction order

bool KittyGraphicsStore::imageIsPlaced(const Screen& screen, uint32_t id) const {
    // Relies on the key order: image id first, with {id, 0, false} not above any other key of that
    // image. The lower bound is then the image's first placement, if it has one.
    auto it = screen.placementsByKey.lower_bound(KittyPlacementKey{id, 0, false});
    return it != screen.placementsByKey.end() && it->first.imageId == id;
}

// The set sorts by its tuple and its first entry is the next victim. As false sorts before true,
// transient images come first, then unplaced ones, then those with the oldest access tick; the id
// breaks ties. A transient image on screen thus goes before an unplaced one that is not transient.
void KittyGraphicsStore::evictionInsert(Screen& screen, uint32_t id, const KittyGraphicsImage& image) {
    screen.evictionOrder.emplace(!image.transient, imageIsPlaced(screen, id), image.lastAccessTick, id);
}

// Rebuilds the tuple from the image's present state to find the entry. Call it before changing the
// tick, the transient flag or whether the image is placed, and evictionInsert() afterwards;
// otherwise the old entry is not found and stays in the set.
void KittyGraphicsStore::evictionErase(Screen& screen, uint32_t id, const KittyGraphicsImage& image) {
    screen.evictionOrder.erase({!image.transient, imageIsPlaced(screen, id), image.lastAccessTick, id});
}

// ---- The store

std::tuple<uint32_t, std::optional<uint32_t>, bool>
KittyGraphicsStore::resolveImageId(const KittyGraphicsControl& control) {
    // Returns the id, the image number to record, and whether success is to be answered; that last
    // value is false when the command names neither id nor number. An explicit id wins over a
    // number. Nothing is reserved here: the id counts as used once storeImage() marks it.
    Screen& screen = activeScreen();
    if (control.imageId) return {*control.imageId, std::nullopt, true};
    if (control.imageNumber) {
        uint32_t id = 1;
        auto first = screen.usedIdRuns.begin();
        // Since runs are merged, the lowest free id is 1, or the one after the run that starts at
        // 1: runs 1-3 and 7-9 give 4. If that run reaches the largest id there is none free and 1
        // is taken.
        if (first != screen.usedIdRuns.end() && first->first == 1)
            id = first->second == std::numeric_limits<uint32_t>::max() ? 1 : first->second + 1;
        return {id, control.imageNumber, true};
    }
    // Ids for commands without id or number come from a counter of their own and skip runs in use:
    // a counter at 20 with a run 20-22 gives 23, and the next search starts at 24.
    uint32_t id = screen.nextImplicitImageId;
    // At most one jump per run of used ids, and every screen holds few runs of them.
    for (size_t guard = 0; guard <= screen.usedIdRuns.size() + 1; ++guard) {
        if (id == 0) id = 1;
        auto it = screen.usedIdRuns.upper_bound(id);
        if (it == screen.usedIdRuns.begin() || std::prev(it)->second < id) break;
        // The id after a run that ends at the largest value wraps to 0, which the top of the loop
        // turns into 1, so the search goes on from the bottom.
        id = std::prev(it)->second + 1;
    }
    screen.nextImplicitImageId = id + 1;
    return {id, std::nullopt, false};
}

// Evicts images of the active screen until the new bytes fit. A request larger than the whole
// limit fails before anything is evicted; a later failure does not bring back what was removed on
// the way.
bool KittyGraphicsStore::reserveStorageBytes(int64_t bytes, std::optional<uint32_t> excludingImageId) {
    const int64_t limit = storageLimit();
    if (bytes > limit) return false;
    Screen& screen = activeScreen();
    // Written as a subtraction so that the sum cannot overflow; the check above keeps the right
    // side from going negative. With a limit of 100 and 30 new bytes, eviction goes on while more
    // than 70 are in use.
    while (screen.totalImageBytes > limit - bytes) {
        auto it = screen.evictionOrder.begin();
        // The excluded image may stand at the head of the order; stepping past it picks the next
        // candidate instead.
        if (it != screen.evictionOrder.end() && excludingImageId && std::get<3>(*it) == *excludingImageId) ++it;
        if (it == screen.evictionOrder.end()) return false;
        // The removal changes the set and invalidates the iterator, so each pass starts again from
        // the beginning.
        removeImage(std::get<3>(*it));
    }
    return true;
}

bool KittyGraphicsStore::storeImage(const KittyGraphicsPayload& payload, uint32_t imageId,
                                    std::optional<uint32_t> imageNumber, bool transient) {
    const auto bytes = static_cast<int64_t>(payload.byteCount());
    // Bytes are reserved before the record is built, so on failure the new image is not in the
    // store.
    if (!reserveStorageBytes(bytes, std::nullopt)) return false;
    Screen& screen = activeScreen();
    // The count cap: the store makes room in its own eviction order.
    while (screen.imagesById.size() >= maximumImagesPerScreen && !screen.evictionOrder.empty())
        removeImage(std::get<3>(*screen.evictionOrder.begin()));
    const uint64_t tick = screen.nextImageAccessTick++;
    const uint64_t generation = advanceGeneration();
    KittyGraphicsImage image;
    image.payload = payload;
    image.byteSize = bytes;
    image.lastAccessTick = tick;
    image.imageNumber = imageNumber;
    image.contentGeneration = generation;
    image.transient = transient;
    // Fetched again because advanceGeneration() may have refreshed which screen is active.
    Screen& target = activeScreen();
    auto [it, inserted] = target.imagesById.insert_or_assign(imageId, std::move(image));
    (void)inserted;
    markIdUsed(target, imageId);
    evictionInsert(target, imageId, it->second);
    target.totalImageBytes += bytes;
    // A number leads to the image that was stored with it last. An older image keeps its own
    // imageNumber but can no longer be found by it.
    if (imageNumber) target.imageNumbers[*imageNumber] = imageId;
    return true;
}

// Marks the image as the most recently used and returns it, or null for an unknown id. The pointer
// holds until the image is removed.
KittyGraphicsImage* KittyGraphicsStore::touchImage(uint32_t imageId) {
    Screen& screen = activeScreen();
    auto it = screen.imagesById.find(imageId);
    if (it == screen.imagesById.end()) return nullptr;
    // The entry must come out while the image still has its old tick, since the tick is part of
    // the entry.
    evictionErase(screen, imageId, it->second);
    it->second.lastAccessTick = screen.nextImageAccessTick++;
    evictionInsert(screen, imageId, it->second);
    return &it->second;
}

// Prefers the id and falls back to the number when the id is missing or unknown. display() looks
// in the opposite order.
std::optional<uint32_t> KittyGraphicsStore::resolveExistingImage(const KittyGraphicsControl& control) const {
    const Screen& screen = active();
    if (control.imageId && screen.imagesById.contains(*control.imageId)) return control.imageId;
    if (control.imageNumber) {
        auto n = screen.imageNumbers.find(*control.imageNumber);
        if (n != screen.imageNumbers.end() && screen.imagesById.contains(n->second)) return n->second;
    }
    return std::nullopt;
}

void KittyGraphicsStore::removeImage(uint32_t imageId) {
    // Placements go first. removePlacementKeys() files the image again as unplaced, and that is
    // the entry evictionErase() then looks for below.
    removePlacementsOfImage(imageId, std::nullopt);
    Screen& screen = activeScreen();
    auto it = screen.imagesById.find(imageId);
    if (it == screen.imagesById.end()) return;
    evictionErase(screen, imageId, it->second);
    screen.totalImageBytes = std::max<int64_t>(screen.totalImageBytes - it->second.byteSize, 0);
    if (const auto number = it->second.imageNumber) {
        auto n = screen.imageNumbers.find(*number);
        // The number may have passed to a later image, whose mapping has to stay.
        if (n != screen.imageNumbers.end() && n->second == imageId) screen.imageNumbers.erase(n);
    }
    screen.imagesById.erase(it);
    markIdFree(screen, imageId);
    advanceGeneration();
}

KittyGraphicsOutcome KittyGraphicsStore::transmit(const KittyGraphicsControl& control, KittyGraphicsPayload payload,
                                                  bool display) {
    const auto [imageId, imageNumber, shouldReply] = resolveImageId(control);
    // Bit 0 of the usage value marks the image as transient, which puts it at the front of the
    // eviction order.
    if (!storeImage(payload, imageId, imageNumber, (control.usage & 1u) != 0))
        return KittyGraphicsOutcome::error("ENOMEM: out of memory");
    if (display) {
        std::string error;
        // The image stays stored when only its display fails, so a later display command can still
        // use it.
        if (!displayImage(payload, control, imageId, error)) return KittyGraphicsOutcome::error(std::move(error));
    }
    // The sender of a command without id or number has nothing to match a reply to, so success
    // gives no answer.
    if (!shouldReply) return KittyGraphicsOutcome::none();
    return KittyGraphicsOutcome::ok(imageId, imageNumber, control.placementId);
}

// ---- Placements

KittyGraphicsOutcome KittyGraphicsStore::display(const KittyGraphicsControl& control) {
    // Places an image that is already stored. The number is tried first and the id only if the
    // number finds nothing. Finding the image counts as an access, even if the placement is
    // refused afterwards.
    const Screen& screen = activeScreen();
    KittyGraphicsImage* image = nullptr;
    std::optional<uint32_t> imageId;
    std::optional<uint32_t> imageNumber;
    if (control.imageNumber) {
        auto n = screen.imageNumbers.find(*control.imageNumber);
        if (n != screen.imageNumbers.end() && (image = touchImage(n->second))) {
            imageId = n->second;
            imageNumber = control.imageNumber;
        }
    }
    if (!image && control.imageId && (image = touchImage(*control.imageId))) imageId = control.imageId;
    if (!image) return KittyGraphicsOutcome::error("ENOENT: image not found");
    const KittyGraphicsPayload payload = image->payload;
    std::string error;
    if (!displayImage(payload, control, *imageId, error)) return KittyGraphicsOutcome::error(std::move(error));
    if (control.suppressResponses != 0) return KittyGraphicsOutcome::none();
    return KittyGraphicsOutcome::ok(imageId, imageNumber, control.placementId);
}

KittyGraphicsStore::Origin KittyGraphicsStore::resolveOrigin(const KittyGraphicsControl& control) {
    // Finds the cell for a placement with a parent in three steps: choose the parent placement,
    // check the chain above it, then add the offsets to its position. Without a parent the origin
    // stays empty and displayImage() uses the cursor. A failure is reported through the error
    // field.
    Origin origin;
    if (!control.parentImageId) return origin;
    auto fail = [](const char* message) {
        Origin o;
        o.error = message;
        return o;
    };
    Screen& screen = activeScreen();
    const uint32_t parentImage = *control.parentImageId;
    if (!screen.imagesById.contains(parentImage)) return fail("ENOPARENT: parent image not found");
    KittyPlacementKey chosen;
    if (control.parentPlacementId) {
        // A parent named by placement id is looked up as a named placement; an anonymous one with
        // the same number has a different key.
        chosen = {parentImage, *control.parentPlacementId, false};
        if (!screen.placementsByKey.contains(chosen)) return fail("ENOPARENT: parent placement not found");
    } else {
        // With no parent placement named, one is picked from those on the buffer in use: named
        // before anonymous, then the lowest client id, then the oldest. Of p=5, p=2 and an
        // anonymous one, p=2 is chosen.
        const bool alternate = bufferIsAlternate();
        const KittyPlacementRecord* best = nullptr;
        for (auto it = screen.placementsByKey.lower_bound({parentImage, 0, false});
             it != screen.placementsByKey.end() && it->first.imageId == parentImage; ++it) {
            const KittyPlacementRecord& r = it->second;
            if (r.isAlternateBuffer != alternate) continue;
            if (!best) {
                best = &r;
                continue;
            }
            const bool named = r.clientPlacementId != 0;
            const bool bestNamed = best->clientPlacementId != 0;
            if (named != bestNamed) {
                if (named) best = &r;
            } else if (named && r.clientPlacementId != best->clientPlacementId) {
                if (r.clientPlacementId < best->clientPlacementId) best = &r;
            } else if (r.insertionOrder < best->insertionOrder) {
                best = &r;
            }
        }
        if (!best) return fail("ENOPARENT: parent placement not found");
        chosen = best->key();
    }
    // The key of the new placement is known here only if the command gives both ids.
    // displayImage() repeats the check for a direct self-reference with the image id it was
    // passed.
    const bool hasOwnKey = control.imageId && control.placementId;
    const KittyPlacementKey ownKey{control.imageId.value_or(0), control.placementId.value_or(0), false};
    if (hasOwnKey && chosen == ownKey) return fail("EINVAL: placement cannot be its own parent");
    int budget = maximumParentDepth;
    KittyPlacementKey current = chosen;
    while (true) {
        auto it = screen.placementsByKey.find(current);
        if (it == screen.placementsByKey.end() || !it->second.isRelative()) break;
        // With a limit of n, the chain from the chosen parent upwards may hold n - 1 relative
        // placements; the nth fails. This also ends the walk if the stored chain runs in a circle.
        if (--budget == 0) return fail("ETOODEEP: parent chain too deep");
        const KittyPlacementKey reference = it->second.parentKey();
        // The command would replace the placement with this key, so finding it among the ancestors
        // means the chain would lead back to itself.
        if (hasOwnKey && reference == ownKey) return fail("ECYCLE: parent chain creates a cycle");
        if (!screen.placementsByKey.contains(reference)) return fail("ENOENT: parent chain ancestor not found");
        current = reference;
    }
    std::map<KittyPlacementKey, Position> memo;
    std::set<KittyPlacementKey> visiting;
    const auto position = resolvePosition(chosen, memo, visiting);
    if (!position) return fail("ENOPARENT: parent placement not found");
    // A position is row first, then column, so the vertical offset belongs to the first member.
    origin.position = Position{position->first + control.offsetV, position->second + control.offsetH};
    origin.parent = chosen;
    return origin;
}

std::optional<KittyGraphicsStore::Position>
KittyGraphicsStore::resolvePosition(const KittyPlacementKey& key, std::map<KittyPlacementKey, Position>& memo,
                                    std::set<KittyPlacementKey>& visiting) {
    // Follows the parents up to a placement without one, whose stored cell counts, and adds the
    // offsets on the way back: a root at row 10, column 4 and offsets of 2 down and 1 across give
    // row 12, column 5. The result is empty when a link is missing, lies on the other buffer or
    // leads back into the chain.
    if (auto m = memo.find(key); m != memo.end()) return m->second;
    const Screen& screen = activeScreen();
    auto it = screen.placementsByKey.find(key);
    if (it == screen.placementsByKey.end() || it->second.isAlternateBuffer != bufferIsAlternate()) return std::nullopt;
    // A key that is already on the current path means a cycle; without this test the recursion
    // would not end.
    if (!visiting.insert(key).second) return std::nullopt;
    const KittyPlacementRecord& record = it->second;
    Position position{record.row, record.col};
    if (record.isRelative()) {
        const auto parent = resolvePosition(record.parentKey(), memo, visiting);
        if (!parent) {
            visiting.erase(key);
            return std::nullopt;
        }
        position = {parent->first + record.parentOffsetV, parent->second + record.parentOffsetH};
    }
    // The set holds just the path being followed, so the key comes out on success as well as on
    // failure.
    visiting.erase(key);
    // Only resolved positions are remembered. They hold while no placement changes, so a memo must
    // not be kept across edits of the store.
    memo.emplace(key, position);
    return position;
}

void KittyGraphicsStore::insertPlacement(KittyPlacementRecord record) {
    Screen& screen = activeScreen();
    // The count cap: a display beyond it removes the oldest placement of the screen.
    while (screen.placementsByKey.size() >= maximumPlacementsPerScreen && !screen.placementsByInsertionOrder.empty())
        removePlacementKeys({screen.placementsByInsertionOrder.begin()->second});
    const uint32_t imageId = record.imageId;
    // Asked after the cap has made room, because that may have removed the last placement of this
    // very image.
    const bool wasPlaced = imageIsPlaced(screen, imageId);
    auto image = screen.imagesById.find(imageId);
    // The first placement changes the placed part of the image's eviction entry, so the entry is
    // taken out before the insertion and put back after it. Further placements leave the entry as
    // it is.
    if (!wasPlaced && image != screen.imagesById.end()) evictionErase(screen, imageId, image->second);
    // This index has to be filled before the record is moved into the map. An older placement with
    // the same key must be gone by now, or its entry here would stay behind; displayImage()
    // removes it.
    screen.placementsByInsertionOrder.emplace(record.insertionOrder, record.key());
    screen.placementsByKey.insert_or_assign(record.key(), std::move(record));
    if (!wasPlaced && image != screen.imagesById.end()) evictionInsert(screen, imageId, image->second);
}

bool KittyGraphicsStore::displayImage(const KittyGraphicsPayload& payload, const KittyGraphicsControl& control,
                                      uint32_t imageId, std::string& error) {
    // Turns a stored image into a placement: checks the parent, fits the source rectangle, works
    // out the size in cells, inserts the record and moves the cursor. On failure it returns false
    // with the reply text in error.
    if (control.unicodePlaceholder != 0 && (control.parentImageId || control.parentPlacementId)) {
        error = "EINVAL: virtual placement cannot refer to a parent";
        return false;
    }
    const Origin origin = resolveOrigin(control);
    if (origin.error) {
        error = *origin.error;
        return false;
    }
    // Catches a command that names its image by number, for which resolveOrigin() had no image id
    // to compare.
    if (control.parentImageId && *control.parentImageId == imageId && control.parentPlacementId &&
        control.placementId && *control.parentPlacementId == *control.placementId) {
        error = "EINVAL: placement cannot be its own parent";
        return false;
    }
    // Displaying again with the same placement id replaces the old placement. This comes after the
    // parent checks, so a command they refuse leaves the old one in place.
    if (control.placementId) removePlacementsOfImage(imageId, control.placementId);

    const int64_t imageWidth = payload.width;
    const int64_t imageHeight = payload.height;
    // The crop origin is limited to the image, and a size that is 0 or reaches too far means the
    // rest up to the edge. For an image 100 wide, cropX 30 with cropWidth 90 gives 70; cropX 100
    // leaves 0 and is refused below.
    const int64_t x = std::min<int64_t>(control.cropX, imageWidth);
    const int64_t y = std::min<int64_t>(control.cropY, imageHeight);
    const int64_t width =
        control.cropWidth >= 1 && control.cropWidth <= imageWidth - x ? control.cropWidth : imageWidth - x;
    const int64_t height =
        control.cropHeight >= 1 && control.cropHeight <= imageHeight - y ? control.cropHeight : imageHeight - y;
    if (width < 1 || height < 1) {
        error = "EINVAL: invalid source rectangle";
        return false;
    }

    int64_t pixelOffsetX = 0;
    int64_t pixelOffsetY = 0;
    std::optional<TerminalDelegate::CellSize> cell;
    if (auto delegate = terminal_.delegate()) cell = delegate->cellSizeInPixels(terminal_);
    if (cell) {
        // The offset stays inside the first cell: with cells 10 pixels wide it is at most 9.
        pixelOffsetX = std::min<int64_t>(control.pixelOffsetX, std::max<int64_t>(cell->width - 1, 0));
        pixelOffsetY = std::min<int64_t>(control.pixelOffsetY, std::max<int64_t>(cell->height - 1, 0));
        // A cell without area would lead to a division by zero below, so it is treated like an
        // unknown cell size.
        if (cell->width < 1 || cell->height < 1) cell.reset();
    }
    const int64_t c = control.columns;
    const int64_t r = control.rows;
    int64_t cols = 1;
    int64_t rows = 1;
    // With both dimensions given, the size in pixels plays no part in the cell count.
    if (c >= 1 && r >= 1) {
        cols = c;
        rows = r;
    } else if (!cell) {
        // Without a cell size, pixels cannot be turned into cells, so a dimension that was not
        // given becomes 1.
        cols = std::max<int64_t>(c, 1);
        rows = std::max<int64_t>(r, 1);
    } else if (c >= 1) {
        cols = c;
        // Rows follow from the aspect ratio. With 4 columns, cells of 10x20, no offset and a
        // source of 100x80, 40 pixels are shown across, the height is 80 * 40 / 100 = 32, and that
        // takes 2 rows.
        const double shown = std::max<double>(double(c * cell->width - pixelOffsetX), 1.0);
        const int64_t h = ceilDivision(double(height) * shown, double(width));
        rows = std::max<int64_t>(ceilDivision(double(std::max<int64_t>(h, 1) + pixelOffsetY), double(cell->height)), 1);
    } else if (r >= 1) {
        rows = r;
        // The same with the axes swapped: 3 rows of 20 pixels are 60, the width is 100 * 60 / 80 =
        // 75, and that takes 8 columns of 10.
        const double shown = std::max<double>(double(r * cell->height - pixelOffsetY), 1.0);
        const int64_t w = ceilDivision(double(width) * shown, double(height));
        cols = std::max<int64_t>(ceilDivision(double(std::max<int64_t>(w, 1) + pixelOffsetX), double(cell->width)), 1);
    } else {
        // Natural size, where the offset can add a cell: 100 pixels plus an offset of 5 need 11
        // columns of 10.
        cols = std::max<int64_t>(ceilDivision(double(width + pixelOffsetX), double(cell->width)), 1);
        rows = std::max<int64_t>(ceilDivision(double(height + pixelOffsetY), double(cell->height)), 1);
    }

    activeIsAlternate_ = bufferIsAlternate();
    Screen& screen = activeScreen();
    uint32_t placementId = 0;
    if (control.placementId) {
        placementId = *control.placementId;
    } else {
        // Anonymous placements are numbered by a counter of the screen. The loop passes over 0 and
        // numbers this image still holds, which matters once the counter has wrapped.
        do {
            placementId = screen.nextPlacementId++;
        } while (placementId == 0 || screen.placementsByKey.contains({imageId, placementId, true}));
    }
    const Buffer& buffer = terminal_.buffer();
    KittyPlacementRecord record;
    record.token = screen.nextToken++;
    record.insertionOrder = screen.nextInsertionOrder++;
    record.imageId = imageId;
    // The client's id is kept apart from the key's number, so an anonymous placement has 0 here
    // and its generated number in placementId.
    record.clientPlacementId = control.placementId.value_or(0);
    record.placementId = placementId;
    record.parentImageId = control.parentImageId;
    if (origin.parent) {
        // Stores the parent that was actually chosen, so a parent picked by default stays the same
        // when its image gets more placements later.
        record.parentPlacementId = origin.parent->placementId;
        record.parentPlacementIsAnonymous = origin.parent->isAnonymous;
    }
    record.parentOffsetH = control.offsetH;
    record.parentOffsetV = control.offsetV;
    record.pixelOffsetX = pixelOffsetX;
    record.pixelOffsetY = pixelOffsetY;
    if (origin.position) {
        // For a relative placement this is the cell at display time; resolvePosition() works it
        // out again from the parent when drawing.
        record.row = origin.position->first;
        record.col = origin.position->second;
    } else {
        record.col = buffer.x();
        // Rows count from the top of the scrollback, not of the screen: cursor row 5 with yBase
        // 100 is stored as 105.
        record.row = buffer.y() + buffer.yBase();
    }
    record.cols = cols;
    record.rows = rows;
    record.zIndex = control.zIndex;
    record.isVirtual = control.unicodePlaceholder != 0;
    record.isAlternateBuffer = bufferIsAlternate();
    record.sourceX = x;
    record.sourceY = y;
    record.sourceWidth = width;
    record.sourceHeight = height;
    // Remembers which dimensions the client gave; cols and rows no longer show which of them were
    // computed.
    record.sizing = c >= 1 && r >= 1 ? KittyPlacementSizing::cells
                    : c >= 1         ? KittyPlacementSizing::columns
                    : r >= 1         ? KittyPlacementSizing::rows
                                     : KittyPlacementSizing::natural;
    // The record is moved away next, and the line feeds below can shift, clip or remove the stored
    // one, so the cursor step works from this copy.
    const KittyPlacementRecord placed = record;
    insertPlacement(std::move(record));
    terminal_.setHasKittyPlacements(true);
    advanceGeneration();

    if (auto image = activeScreen().imagesById.find(imageId); image != activeScreen().imagesById.end()) {
        const auto& animation = image->second.animation;
        if (animation && animation->playbackState != KittyGraphicsAnimation::PlaybackState::stopped)
            scheduleAnimationTimer();
    }
    // The cursor stays where it is for virtual placements, for those with a parent and when the
    // command asks for it with cursor policy 1.
    if (placed.isVirtual || origin.position || control.cursorPolicy == 1) {
        terminal_.updateFullScreen();
        return true;
    }
    const int64_t right = placed.col + placed.cols;
    const int64_t columnsOfTerminal = terminal_.cols();
    const Buffer& now = terminal_.buffer();
    // The cursor ends just right of the image on its last row, or at the start of the row below if
    // the image reaches the right edge. On 80 columns, 10x3 cells at column 10 take 2 line feeds
    // and end at column 20; at column 70 they take 3 and end at column 0.
    int64_t lineFeeds = right >= columnsOfTerminal ? placed.rows : placed.rows - 1;
    // The row count comes from the command and may be far larger than the screen. The way to the
    // bottom margin plus one screen of rows limits the loop.
    lineFeeds = std::min(lineFeeds, terminal_.rows() + std::max<int64_t>(now.scrollBottom() - now.y(), 0));
    for (int64_t i = 0; i < lineFeeds; ++i) terminal_.indexForKittyGraphics();
    terminal_.buffer().setX(right >= columnsOfTerminal ? 0 : right);
    terminal_.restrictCursorForKittyGraphics();
    terminal_.updateFullScreen();
    return true;
}

// ---- Removal

std::vector<KittyPlacementKey> KittyGraphicsStore::removePlacementKeys(const std::set<KittyPlacementKey>& keys) {
    // The other removal methods end up here, so the placement map, the insertion order and the
    // eviction order change together. Keys that do not exist are skipped, and the result lists
    // those really removed. The set must be the caller's own, since map entries disappear during
    // the loop.
    Screen& screen = activeScreen();
    const bool alternate = bufferIsAlternate();
    std::vector<KittyPlacementKey> removed;
    bool onBufferInUse = false;
    for (const auto& key : keys) {
        auto it = screen.placementsByKey.find(key);
        if (it == screen.placementsByKey.end()) continue;
        const uint32_t imageId = key.imageId;
        auto image = screen.imagesById.find(imageId);
        const bool hasImage = image != screen.imagesById.end();
        // Losing its last placement moves the image forward in the eviction order, so its entry is
        // rebuilt around the removal.
        if (hasImage) evictionErase(screen, imageId, image->second);
        onBufferInUse = onBufferInUse || it->second.isAlternateBuffer == alternate;
        // Needs the record's insertion order, so it has to run before the record is erased.
        screen.placementsByInsertionOrder.erase(it->second.insertionOrder);
        screen.placementsByKey.erase(it);
        if (hasImage) evictionInsert(screen, imageId, image->second);
        removed.push_back(key);
    }
    // With nothing removed there is no redraw and the generation stays, so an unchanged screen
    // does not look new.
    if (removed.empty()) return removed;
    updateHasPlacements();
    if (onBufferInUse) terminal_.updateFullScreen();
    advanceGeneration();
    return removed;
}

std::vector<KittyPlacementKey>
KittyGraphicsStore::removePlacements(const std::function<bool(const KittyPlacementRecord&)>& test) {
    // The keys are gathered first because erasing inside the loop would invalidate its iterator.
    std::set<KittyPlacementKey> keys;
    for (const auto& [key, record] : activeScreen().placementsByKey)
        if (test(record)) keys.insert(key);
    return removePlacementKeys(keys);
}

std::vector<KittyPlacementKey> KittyGraphicsStore::removePlacementsOfImage(uint32_t imageId,
                                                                           std::optional<uint32_t> clientPlacementId) {
    // Walks just the keys of this image, which stand together in the map. Without a placement id
    // they are all removed, otherwise those with that client id.
    const Screen& screen = activeScreen();
    std::set<KittyPlacementKey> keys;
    for (auto it = screen.placementsByKey.lower_bound({imageId, 0, false});
         it != screen.placementsByKey.end() && it->first.imageId == imageId; ++it)
        if (!clientPlacementId || it->second.clientPlacementId == *clientPlacementId) keys.insert(it->first);
    return removePlacementKeys(keys);
}

std::set<uint32_t> KittyGraphicsStore::imageIdsAtCell(int64_t col, int64_t row, std::optional<int64_t> zIndex) {
    // Column and row come in counted from 1 on the screen, while placements count from 0 and from
    // the top of the scrollback: row 1 with yBase 100 becomes 100.
    const int64_t c = col - 1;
    const int64_t r = row - 1 + terminal_.buffer().yBase();
    std::set<uint32_t> ids;
    for (const auto& [key, record] : activeScreen().placementsByKey)
        if (!record.isVirtual && (!zIndex || record.zIndex == *zIndex) && covers(record, c, r))
            ids.insert(record.imageId);
    return ids;
}

std::set<uint32_t> KittyGraphicsStore::removeOrphanedPlacements() {
    std::set<uint32_t> imageIds;
    // Repeats because removing an orphan can orphan its own children: if A is gone, B on A goes in
    // the first pass and C on B in the second. Every pass with orphans removes at least one
    // placement, so the loop ends.
    while (true) {
        const Screen& screen = activeScreen();
        std::set<KittyPlacementKey> orphans;
        for (const auto& [key, record] : screen.placementsByKey)
            if (record.isRelative() && !screen.placementsByKey.contains(record.parentKey())) orphans.insert(key);
        if (orphans.empty()) return imageIds;
        for (const auto& key : orphans) imageIds.insert(key.imageId);
        removePlacementKeys(orphans);
    }
}

void KittyGraphicsStore::cleanupUnusedImages(const std::set<uint32_t>& imageIds) {
    // Images that still have a placement elsewhere on this screen are kept.
    for (uint32_t id : imageIds)
        if (!imageIsPlaced(activeScreen(), id)) removeImage(id);
}

void KittyGraphicsStore::cleanupUnusedImages() {
    // Gathered first, since removeImage() erases from the map being walked.
    std::vector<uint32_t> unused;
    const Screen& screen = activeScreen();
    for (const auto& [id, image] : screen.imagesById)
        if (!imageIsPlaced(screen, id)) unused.push_back(id);
    for (uint32_t id : unused) removeImage(id);
}

void KittyGraphicsStore::deleteCommand(const KittyGraphicsControl& control) {
    const char letter = control.deleteMode.value_or('a');
    // A capital letter deletes the same placements as the small one and also frees the images
    // touched, provided no placement of them is left: 'I' runs as 'i' with freesData set.
    const bool freesData = letter >= 'A' && letter <= 'Z';
    const char mode = freesData ? static_cast<char>(letter - 'A' + 'a') : letter;
    const Buffer& buffer = terminal_.buffer();
    const int64_t yBase = buffer.yBase();
    std::set<uint32_t> candidates;
    auto collect = [&](const std::vector<KittyPlacementKey>& keys) {
        for (const auto& key : keys) candidates.insert(key.imageId);
    };
    switch (mode) {
    case 'a': {
        const int64_t cols = terminal_.cols();
        const int64_t rows = terminal_.rows();
        collect(removePlacements([&](const KittyPlacementRecord& r) {
            if (r.isVirtual) return false;
            const int64_t lastCol = r.col + std::max<int64_t>(r.cols, 1) - 1;
            const int64_t lastRow = r.row + std::max<int64_t>(r.rows, 1) - 1;
            // Takes placements that share at least one cell with the screen. With yBase 100, one
            // that ends at row 100 is removed and one that ends at row 99 stays in the scrollback.
            return r.col <= cols - 1 && lastCol >= 0 && r.row <= yBase + rows - 1 && lastRow >= yBase;
        }));
        break;
    }
    case 'i':
        if (!control.imageId) return;
        removePlacementsOfImage(*control.imageId, control.placementId);
        // Added even if no placement was found, so that 'I' can also free an image that is not
        // displayed.
        candidates.insert(*control.imageId);
        break;
    case 'n': {
        if (!control.imageNumber) return;
        const auto& numbers = activeScreen().imageNumbers;
        auto n = numbers.find(*control.imageNumber);
        if (n != numbers.end()) {
            const uint32_t id = n->second;
            // The number stands for the image stored with it last; an unknown number deletes
            // nothing but still reaches the common end below.
            removePlacementsOfImage(id, control.placementId);
            candidates.insert(id);
        }
        break;
    }
    case 'c': case 'p': case 'q': {
        // 'c' takes the cell under the cursor, 'p' the cell given in the command and 'q' that cell
        // with one z-index. The 1 is added because cells are counted from 1 until they are
        // converted below.
        int64_t col = buffer.x() + 1;
        int64_t row = buffer.y() + 1;
        std::optional<int64_t> z;
        if (mode != 'c') {
            if (control.cropX < 1 || control.cropY < 1) return;
            col = control.cropX;
            row = control.cropY;
            if (mode == 'q') z = control.zIndex;
        }
        // The ids have to be read before the removal, which erases the records they come from.
        candidates = imageIdsAtCell(col, row, z);
        const int64_t c = col - 1;
        const int64_t r = row - 1 + yBase;
        removePlacements([&](const KittyPlacementRecord& p) {
            return !p.isVirtual && (!z || p.zIndex == *z) && covers(p, c, r);
        });
        break;
    }
    case 'x': {
        if (control.cropX < 1) return;
        const int64_t column = control.cropX - 1;
        collect(removePlacements([&](const KittyPlacementRecord& r) {
            // No row is checked, so placements in the scrollback that cross this column are
            // removed as well.
            return !r.isVirtual && r.col <= column && column <= r.col + std::max<int64_t>(r.cols, 1) - 1;
        }));
        break;
    }
    case 'y': {
        if (control.cropY < 1) return;
        const int64_t row = yBase + control.cropY - 1;
        collect(removePlacements([&](const KittyPlacementRecord& r) {
            return !r.isVirtual && r.row <= row && row <= r.row + std::max<int64_t>(r.rows, 1) - 1;
        }));
        break;
    }
    case 'z':
        collect(removePlacements(
            [&](const KittyPlacementRecord& r) { return !r.isVirtual && r.zIndex == control.zIndex; }));
        break;
    case 'r': {
        // Here the crop fields carry the first and last image id of a range, both inclusive; a
        // reversed range is ignored.
        if (control.cropY < 1 || control.cropX > control.cropY) return;
        const int64_t low = control.cropX;
        const int64_t high = control.cropY;
        // Images without a placement are candidates too, so 'R' frees them along with the
        // displayed ones.
        for (const auto& [id, image] : activeScreen().imagesById)
            if (low <= id && id <= high) candidates.insert(id);
        collect(removePlacements([&](const KittyPlacementRecord& r) { return low <= r.imageId && r.imageId <= high; }));
        break;
    }
    case 'f':
        deleteAnimationFrame(control, freesData);
        // Frame deletion leaves placements to its own code and skips the orphan step below.
        return;
    default:
        return;
    }
    // Placements whose parent was just deleted go too, and their images join the candidates. This
    // has to come before the cleanup, which keeps images that are still placed.
    const auto orphans = removeOrphanedPlacements();
    candidates.insert(orphans.begin(), orphans.end());
    if (freesData) cleanupUnusedImages(candidates);
}

// ---- Screen maintenance

void KittyGraphicsStore::scrollPlacementsInMargins(int64_t top, int64_t bottom, int64_t left, int64_t right,
                                                   int64_t delta) {
    // Moves the placements inside a scroll region by delta rows and clips what passes its top or
    // bottom. The margins are compared with stored rows, so they must count from the top of the
    // scrollback as well.
    activeIsAlternate_ = bufferIsAlternate();
    Screen& screen = activeScreen();
    const int64_t lastColumn = terminal_.cols() - 1;
    std::set<KittyPlacementKey> leaving;
    bool changed = false;
    for (auto& [key, r] : screen.placementsByKey) {
        // Relative placements follow their parent through resolvePosition(); moving them here
        // would count the scroll twice.
        if (r.isVirtual || r.isRelative()) continue;
        const int64_t rows = std::max<int64_t>(r.rows, 1);
        const int64_t cols = std::max<int64_t>(r.cols, 1);
        // A placement that reaches outside the region stays put. Columns past the screen's last
        // one are not held against it.
        if (!(top <= r.row && r.row + rows - 1 <= bottom && left <= r.col && std::min(lastColumn, r.col + cols - 1) <= right))
            continue;
        int64_t n = r.row + delta;
        // With a region of rows 0-9, a placement at row 2 with 4 rows and a delta of -3 would
        // start at -1, so cutTop is 1. As the placement fits the region before the move, at most
        // one of its ends is cut.
        const int64_t cutTop = std::max<int64_t>(top - n, 0);
        const int64_t cutBottom = n + r.rows - 1 - bottom;
        if (cutTop >= r.rows || cutBottom >= r.rows) {
            leaving.insert(key);
            continue;
        }
        bool cut = false;
        if (cutTop > 0) {
            // The source shrinks in proportion to the rows lost, so it is computed before rows
            // changes: 1 of 4 rows from 80 source pixels takes 20 off the top and leaves 60 from
            // sourceY + 20.
            const int64_t k = r.sourceHeight * cutTop / std::max<int64_t>(r.rows, 1);
            r.sourceY += k;
            r.sourceHeight -= k;
            r.rows -= cutTop;
            n = top;
            cut = true;
        }
        if (cutBottom > 0) {
            const int64_t k = r.sourceHeight * cutBottom / std::max<int64_t>(r.rows, 1);
            r.sourceHeight -= k;
            r.rows -= cutBottom;
            cut = true;
        }
        r.row = n;
        changed = changed || cut || delta != 0;
    }
    // removePlacementKeys() already advances the generation, so it is advanced separately only
    // when nothing leaves.
    if (!leaving.empty()) {
        removePlacementKeys(leaving);
        removeOrphanedPlacements();
    } else if (changed) {
        advanceGeneration();
    }
}

void KittyGraphicsStore::trimPlacementRows() {
    // Shifts the stored rows up by one, to be called once for each line dropped from the top of
    // the buffer. Relative placements move with their parents.
    activeIsAlternate_ = bufferIsAlternate();
    Screen& screen = activeScreen();
    std::set<KittyPlacementKey> leaving;
    bool changed = false;
    for (auto& [key, r] : screen.placementsByKey) {
        if (r.isVirtual || r.isRelative()) continue;
        // A placement leaves when its last row would lie above row 0: at row 0 one with 1 row
        // goes, while one with 3 rows moves to row -1 and keeps its source rectangle.
        if ((r.row - 1) + std::max<int64_t>(r.rows, 1) <= 0) {
            leaving.insert(key);
            continue;
        }
        r.row -= 1;
        changed = true;
    }
    if (!leaving.empty()) {
        removePlacementKeys(leaving);
        removeOrphanedPlacements();
    } else if (changed) {
        advanceGeneration();
    }
}

void KittyGraphicsStore::resetScreen(Screen& screen) {
    // Placement numbers, tokens and insertion orders are not restarted, so new placements do not
    // repeat the tokens of those cleared here.
    screen.imagesById.clear();
    screen.imageNumbers.clear();
    screen.placementsByKey.clear();
    screen.usedIdRuns.clear();
    screen.evictionOrder.clear();
    screen.placementsByInsertionOrder.clear();
    screen.totalImageBytes = 0;
    screen.nextImageAccessTick = 1;
    screen.nextImplicitImageId = 0x8000'0000u;
    // Takes a number as advanceGeneration() does, but stamps the screen passed in, which need not
    // be the active one.
    const uint64_t g = nextGeneration_;
    nextGeneration_ = (g == 0 || g == maxU64) ? 1 : g + 1;
    screen.generation = g;
}

void KittyGraphicsStore::clearAll() {
    // The pending state belongs to neither screen, so resetScreen() does not reach it.
    pending_.reset();
    resetScreen(primary_);
    resetScreen(alternate_);
    terminal_.setHasKittyPlacements(false);
}

void KittyGraphicsStore::clearAlternateScreen() {
    // Works on the alternate state whichever buffer is in use at this moment: the reset's setup
    // calls it after switching back to the normal buffer.
    const std::optional<bool> previous = workingScreen_;
    // Setting the flag alone is not enough: advanceGeneration() inside the removals refreshes it
    // from bufferIsAlternate(), which has to keep answering true until the end.
    workingScreen_ = true;
    activeIsAlternate_ = true;
    removePlacements([](const KittyPlacementRecord& r) { return r.isAlternateBuffer; });
    cleanupUnusedImages();
    // The override has to be restored first, because the next line derives the flag from it.
    workingScreen_ = previous;
    activeIsAlternate_ = bufferIsAlternate();
}

void KittyGraphicsStore::clearScreenForColumnChange() {
    // Removes placements that touch the visible rows, then their orphans, then the images left
    // without a placement. Placements wholly in the scrollback and virtual ones stay, and a
    // relative one goes only with its parent.
    activeIsAlternate_ = bufferIsAlternate();
    const int64_t yBase = terminal_.buffer().yBase();
    const int64_t rows = terminal_.rows();
    removePlacements([&](const KittyPlacementRecord& r) {
        return !r.isVirtual && !r.parentImageId && r.row <= yBase + rows - 1 &&
               r.row + std::max<int64_t>(r.rows, 1) - 1 >= yBase;
    });
    removeOrphanedPlacements();
    cleanupUnusedImages();
}

// ---- Render snapshot

KittyGraphicsRenderSnapshot KittyGraphicsStore::renderSnapshot() {
    // Builds a description of the active screen for drawing, with placements resolved to viewport
    // cells and sorted. The store's own records are not changed.
    activeIsAlternate_ = bufferIsAlternate();
    const Screen& screen = activeScreen();
    KittyGraphicsRenderSnapshot snapshot;
    // Set before the early return, so the snapshot of an empty screen carries its generation too.
    snapshot.storageGeneration = screen.generation;
    if (screen.imagesById.empty() && screen.placementsByKey.empty()) return snapshot;
    snapshot.imagesById.reserve(screen.imagesById.size());
    for (const auto& [id, image] : screen.imagesById) {
        KittyGraphicsRenderImage render;
        render.imageId = id;
        render.imageNumber = image.imageNumber;
        render.width = image.payload.width;
        render.height = image.payload.height;
        // For an animated image these are the pixels of its current frame, while width and height
        // come from the payload.
        render.rgba = image.visiblePixels();
        render.contentGeneration = image.contentGeneration;
        snapshot.imagesById.emplace(id, std::move(render));
    }
    const bool alternate = bufferIsAlternate();
    const int64_t yDisp = terminal_.buffer().yDisp();
    // Shared by the whole pass, as no placement changes during it; placements with a common parent
    // then resolve that parent once.
    std::map<KittyPlacementKey, Position> memo;
    snapshot.placements.reserve(screen.placementsByKey.size());
    for (const auto& [key, record] : screen.placementsByKey) {
        auto image = snapshot.imagesById.find(record.imageId);
        if (image == snapshot.imagesById.end()) continue;
        Position position{record.row, record.col};
        if (record.isRelative()) {
            std::set<KittyPlacementKey> visiting;
            const auto resolved = resolvePosition(key, memo, visiting);
            // A placement whose chain is broken, for example because its parent was evicted, is
            // left out of the snapshot but stays in the store.
            if (!resolved) continue;
            position = *resolved;
        } else if (record.isAlternateBuffer != alternate) {
            continue;
        }
        const int64_t w = image->second.width;
        const int64_t h = image->second.height;
        // The stored rectangle is fitted again to the image's present size; if no pixel is left,
        // the placement is skipped.
        const int64_t x = std::max<int64_t>(std::min(record.sourceX, w), 0);
        const int64_t y = std::max<int64_t>(std::min(record.sourceY, h), 0);
        const int64_t width = record.sourceWidth >= 1 && record.sourceWidth <= w - x ? record.sourceWidth : w - x;
        const int64_t height = record.sourceHeight >= 1 && record.sourceHeight <= h - y ? record.sourceHeight : h - y;
        if (width < 1 || height < 1) continue;
        KittyGraphicsRenderPlacement placement;
        placement.token = record.token;
        // This is the client's own id, so anonymous placements carry 0 and are told apart by their
        // token.
        placement.placementId = record.clientPlacementId;
        placement.imageId = record.imageId;
        placement.visibleSource = {x, y, width, height};
        // Column first, then the row relative to the top of the displayed part: stored row 105
        // with yDisp 100 becomes 5. Rows above the view come out negative.
        placement.geometry = {position.second, position.first - yDisp, std::max<int64_t>(record.cols, 1),
                              std::max<int64_t>(record.rows, 1)};
        placement.pixelOffsetX = record.pixelOffsetX;
        placement.pixelOffsetY = record.pixelOffsetY;
        placement.zIndex = static_cast<int32_t>(std::clamp<int64_t>(record.zIndex, std::numeric_limits<int32_t>::min(),
                                                                    std::numeric_limits<int32_t>::max()));
        placement.isVirtual = record.isVirtual;
        placement.insertionOrder = record.insertionOrder;
        placement.sizing = record.sizing;
        snapshot.placements.push_back(placement);
    }
    std::sort(snapshot.placements.begin(), snapshot.placements.end(), [](const auto& a, const auto& b) {
        // Lower z-index first, and the older placement first at equal z-index, so the order does
        // not depend on the map's key order.
        return std::tie(a.zIndex, a.insertionOrder) < std::tie(b.zIndex, b.insertionOrder);
    });
    return snapshot;
}

} // namespace pallux
