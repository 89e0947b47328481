#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "engine/emulation/KittyGraphicsRenderSnapshot.h"
#include "engine/emulation/TerminalExtensions.h"
#include "engine/kitty/KittyGraphicsControl.h"
#include "engine/kitty/KittyGraphicsPayload.h"

namespace pallux {

class Terminal;

// One frame of an animated image: the image's size, 4 bytes per pixel.
struct KittyGraphicsAnimationFrame {
    std::shared_ptr<const std::vector<uint8_t>> rgba;
    uint32_t gapMilliseconds = 0; // 0: passed over during playback

    bool operator==(const KittyGraphicsAnimationFrame&) const = default;
};

struct KittyGraphicsAnimation {
    enum class PlaybackState : uint8_t { stopped, runningWait, running };

    std::vector<KittyGraphicsAnimationFrame> frames; // frame number n is element n - 1
    size_t currentIndex = 0;
    PlaybackState playbackState = PlaybackState::stopped;
    uint32_t maxLoops = 0; // 0 loops for ever
    uint32_t currentLoop = 0;
    // Monotonic time at which the current frame began to show; none: timing starts at the next advance.
    std::optional<uint64_t> frameShownAtNanoseconds;
};

struct KittyGraphicsImage {
    KittyGraphicsPayload payload;
    // Bytes charged to the quota: the payload and every frame added since.
    int64_t byteSize = 0;
    uint64_t lastAccessTick = 0;
    std::optional<uint32_t> imageNumber;
    uint64_t contentGeneration = 0;
    bool transient = false;
    std::optional<KittyGraphicsAnimation> animation;

    // The pixels on screen now: the current frame's when animated.
    const std::shared_ptr<const std::vector<uint8_t>>& visiblePixels() const;
};

// A placement's key: the image, and the client's placement id or one the store gave an anonymous
// placement. Ordered by image first, so that the placements of one image are one range.
struct KittyPlacementKey {
    uint32_t imageId = 0;
    uint32_t placementId = 0;
    bool isAnonymous = false;

    bool operator==(const KittyPlacementKey&) const = default;
    auto operator<=>(const KittyPlacementKey& other) const {
        return std::tie(imageId, isAnonymous, placementId) <=>
               std::tie(other.imageId, other.isAnonymous, other.placementId);
    }
};

struct KittyPlacementRecord {
    uint64_t token = 0;
    uint32_t imageId = 0;
    uint32_t clientPlacementId = 0; // 0 when the client gave none
    uint32_t placementId = 0;       // the client's id, or the allocated anonymous one
    std::optional<uint32_t> parentImageId;
    std::optional<uint32_t> parentPlacementId;
    bool parentPlacementIsAnonymous = false;
    int64_t parentOffsetH = 0;
    int64_t parentOffsetV = 0;
    int64_t pixelOffsetX = 0;
    int64_t pixelOffsetY = 0;
    int64_t col = 0;
    int64_t row = 0; // ring index of the top row
    int64_t cols = 1;
    int64_t rows = 1;
    int64_t zIndex = 0;
    bool isVirtual = false;
    bool isAlternateBuffer = false;
    int64_t sourceX = 0;
    int64_t sourceY = 0;
    int64_t sourceWidth = 0;
    int64_t sourceHeight = 0;
    uint64_t insertionOrder = 0;
    // Which of the column and row counts the client gave.
    KittyPlacementSizing sizing = KittyPlacementSizing::cells;

    KittyPlacementKey key() const { return {imageId, placementId, clientPlacementId == 0}; }
    bool isRelative() const { return parentImageId.has_value() && parentPlacementId.has_value(); }
    KittyPlacementKey parentKey() const {
        return {parentImageId.value_or(0), parentPlacementId.value_or(0), parentPlacementIsAnonymous};
    }
};

// The images and placements of one screen (normal or alternate).
struct KittyGraphicsScreenState {
    std::unordered_map<uint32_t, KittyGraphicsImage> imagesById;
    std::unordered_map<uint32_t, uint32_t> imageNumbers; // I= number to image id
    uint32_t nextImplicitImageId = 0x8000'0000u;
    uint32_t nextPlacementId = 1;
    std::map<KittyPlacementKey, KittyPlacementRecord> placementsByKey;
    int64_t totalImageBytes = 0;
    uint64_t nextImageAccessTick = 1;
    uint64_t generation = 0;
    uint64_t nextToken = 1;
    uint64_t nextInsertionOrder = 1;

    // Bookkeeping that keeps ids, eviction and the placement cap logarithmic:
    // the used image ids as runs first..last,
    std::map<uint32_t, uint32_t> usedIdRuns;
    // the images in eviction order (transient first, then unplaced, then least recently used),
    using EvictionEntry = std::tuple<bool /*not transient*/, bool /*placed*/, uint64_t /*tick*/, uint32_t /*id*/>;
    std::set<EvictionEntry> evictionOrder;
    // and the placements by age.
    std::map<uint64_t, KittyPlacementKey> placementsByInsertionOrder;
};

// What a command asks the dispatch to answer: nothing, OK with these keys, or an error text.
struct KittyGraphicsOutcome {
    enum class Kind : uint8_t { none, ok, error };
    Kind kind = Kind::none;
    std::optional<uint32_t> imageId;
    std::optional<uint32_t> imageNumber;
    std::optional<uint32_t> placementId;
    std::optional<uint32_t> frame;
    std::string message;

    static KittyGraphicsOutcome none() { return {}; }
    static KittyGraphicsOutcome error(std::string message) {
        KittyGraphicsOutcome o;
        o.kind = Kind::error;
        o.message = std::move(message);
        return o;
    }
    static KittyGraphicsOutcome ok(std::optional<uint32_t> imageId, std::optional<uint32_t> imageNumber,
                                   std::optional<uint32_t> placementId, std::optional<uint32_t> frame = {}) {
        KittyGraphicsOutcome o;
        o.kind = Kind::ok;
        o.imageId = imageId;
        o.imageNumber = imageNumber;
        o.placementId = placementId;
        o.frame = frame;
        return o;
    }
    bool operator==(const KittyGraphicsOutcome&) const = default;
};

// The kitty graphics state of one terminal: both screens' image stores under their quota, the
// placements, the animations and their timer, and the chunked transmission in progress. The
// terminal owns it (made through the extensions); every call is made with the terminal lock held.
// Commands act on the screen whose buffer is in use.
class KittyGraphicsStore final : public KittyGraphicsHandler {
public:
    // Most images and most placements one screen keeps: beyond them the store evicts images in its
    // eviction order and a display removes the oldest placement.
    static constexpr size_t maximumImagesPerScreen = 10'000;
    static constexpr size_t maximumPlacementsPerScreen = 10'000;
    // Most ancestors a relative placement may have.
    static constexpr int maximumParentDepth = 8;

    // Monotonic nanoseconds (CLOCK_MONOTONIC).
    using Clock = std::function<uint64_t()>;
    // Runs `work` at or after the monotonic deadline, on some thread; never cancelled.
    using TimerScheduler = std::function<void(uint64_t deadlineNanoseconds, std::function<void()> work)>;

    explicit KittyGraphicsStore(Terminal& terminal);
    ~KittyGraphicsStore() override;

    // The terminal's store, made on first use; none when the terminal has no kitty extensions.
    static KittyGraphicsStore* of(Terminal& terminal);

    // ---- Commands (the dispatch calls these after parsing; replies are the dispatch's)
    // Points the active screen at the buffer in use; called before each command.
    void beginCommand();
    // The chunked transmission in progress, shared by both screens.
    std::optional<KittyGraphicsPending>& pending() { return pending_; }
    // Stores a decoded image for a transmission (a=t, and a=T with `display`), then places it.
    KittyGraphicsOutcome transmit(const KittyGraphicsControl& control, KittyGraphicsPayload payload, bool display);
    // a=p: places an image already stored, found by I= or i=.
    KittyGraphicsOutcome display(const KittyGraphicsControl& control);
    // Removes an image with its placements and numbers (a=t/T with i= does this before loading).
    void removeImage(uint32_t imageId);
    // a=d / a=D: never answers.
    void deleteCommand(const KittyGraphicsControl& control);
    // The image a frame or animation command names (i= first, then I=); none when not stored.
    std::optional<uint32_t> resolveExistingImage(const KittyGraphicsControl& control) const;
    // a=f with its decoded data (loaded once the image was found).
    KittyGraphicsOutcome animationFrame(const KittyGraphicsControl& control, const KittyGraphicsPayload& data);
    // a=a.
    KittyGraphicsOutcome animationControl(const KittyGraphicsControl& control);
    // a=c.
    KittyGraphicsOutcome animationComposition(const KittyGraphicsControl& control);

    // ---- Animation time
    // Advances the active screen's animations to `now`; the earliest future deadline, if any.
    std::optional<uint64_t> advanceAnimations(uint64_t monotonicNanoseconds);
    void setClock(Clock clock) { clock_ = std::move(clock); }
    void setTimerScheduler(TimerScheduler scheduler) { scheduler_ = std::move(scheduler); }
    uint64_t animationTimerSerial() const { return animationTimerSerial_; }

    // ---- Reads for hosts and tests
    const KittyGraphicsScreenState& primary() const { return primary_; }
    const KittyGraphicsScreenState& alternate() const { return alternate_; }
    bool activeIsAlternate() const { return activeIsAlternate_; }
    const KittyGraphicsScreenState& active() const { return activeIsAlternate_ ? alternate_ : primary_; }

    // ---- KittyGraphicsHandler
    void scrollPlacementsInMargins(int64_t top, int64_t bottom, int64_t left, int64_t right, int64_t delta) override;
    void trimPlacementRows() override;
    void clearAll() override;
    void clearAlternateScreen() override;
    void clearScreenForColumnChange() override;
    void scheduleAnimationTimer() override;
    KittyGraphicsRenderSnapshot renderSnapshot() override;
    void terminalDestroyed() override;

private:
    struct Liveness {
        std::mutex mutex;
        Terminal* terminal = nullptr;
    };
    using Screen = KittyGraphicsScreenState;
    using Position = std::pair<int64_t, int64_t>; // (row, col)

    Screen& activeScreen();
    bool bufferIsAlternate() const;
    uint64_t advanceGeneration();
    int64_t storageLimit() const;

    // Store (ids, quota, eviction)
    std::tuple<uint32_t, std::optional<uint32_t>, bool> resolveImageId(const KittyGraphicsControl& control);
    bool storeImage(const KittyGraphicsPayload& payload, uint32_t imageId, std::optional<uint32_t> imageNumber,
                    bool transient);
    bool reserveStorageBytes(int64_t bytes, std::optional<uint32_t> excludingImageId);
    KittyGraphicsImage* touchImage(uint32_t imageId);
    void markIdUsed(Screen& screen, uint32_t id);
    void markIdFree(Screen& screen, uint32_t id);
    static bool idUsed(const Screen& screen, uint32_t id);
    void evictionErase(Screen& screen, uint32_t id, const KittyGraphicsImage& image);
    void evictionInsert(Screen& screen, uint32_t id, const KittyGraphicsImage& image);
    bool imageIsPlaced(const Screen& screen, uint32_t id) const;
    void updateHasPlacements();

    // Placements
    bool displayImage(const KittyGraphicsPayload& payload, const KittyGraphicsControl& control, uint32_t imageId,
                      std::string& error);
    struct Origin {
        std::optional<Position> position;
        std::optional<KittyPlacementKey> parent;
        std::optional<std::string> error;
    };
    Origin resolveOrigin(const KittyGraphicsControl& control);
    std::optional<Position> resolvePosition(const KittyPlacementKey& key, std::map<KittyPlacementKey, Position>& memo,
                                            std::set<KittyPlacementKey>& visiting);
    void insertPlacement(KittyPlacementRecord record);
    // Removes the placements the test accepts; the removed keys.
    std::vector<KittyPlacementKey> removePlacements(const std::function<bool(const KittyPlacementRecord&)>& test);
    std::vector<KittyPlacementKey> removePlacementKeys(const std::set<KittyPlacementKey>& keys);
    std::vector<KittyPlacementKey> removePlacementsOfImage(uint32_t imageId, std::optional<uint32_t> clientPlacementId);
    std::set<uint32_t> imageIdsAtCell(int64_t col, int64_t row, std::optional<int64_t> zIndex);
    std::set<uint32_t> removeOrphanedPlacements();
    void cleanupUnusedImages(const std::set<uint32_t>& imageIds);
    void cleanupUnusedImages();
    void resetScreen(Screen& screen);
    void clearScreenPlacements(bool alternate);

    // Animation
    void deleteAnimationFrame(const KittyGraphicsControl& control, bool freesData);
    void armTimer(uint64_t deadline, uint64_t serial);
    void timerFired(uint64_t serial);

    Terminal& terminal_;
    Screen primary_;
    Screen alternate_;
    bool activeIsAlternate_ = false;
    uint64_t nextGeneration_ = 1;
    std::optional<KittyGraphicsPending> pending_;
    uint64_t animationTimerSerial_ = 0;
    Clock clock_;
    TimerScheduler scheduler_;
    std::shared_ptr<Liveness> liveness_;
    // Set while a hook works on one screen whatever buffer is in use.
    std::optional<bool> workingScreen_;
    // Whether the last advance moved any image to another frame.
    bool lastAdvanceStepped_ = false;
};

} // namespace pallux
