// Kitty image animation: frame, control and composition commands, frame deletion, and playback on
// the IO timer queue.
#include <algorithm>
#include <cstring>

#include "engine/emulation/Terminal.h"
#include "engine/kitty/KittyGraphicsStore.h"

namespace pallux {

namespace {

using Pixels = std::vector<uint8_t>;
using State = KittyGraphicsAnimation::PlaybackState;

// Composes one pixel of the source onto the destination: replaced, or blended by source alpha.
void composePixel(const uint8_t* s, uint8_t* d, bool replace) {
    const uint32_t sa = s[3];
    const uint32_t da = d[3];
    // A visible source over a fully transparent destination is copied, since there is no colour to
    // blend with.
    if (replace || sa == 255 || (sa != 0 && da == 0)) {
        std::memcpy(d, s, 4);
        return;
    }
    if (sa == 0) return;
    // Weights are scaled by 255 to stay in integers. For source alpha 128 over an opaque pixel, p
    // is 32640, r is 32385 and sum 65025; source 200 over 100 gives 150, and alpha stays 255. The
    // source alpha is at least 1 here, so sum is not zero.
    const uint32_t p = sa * 255;
    const uint32_t r = (255 - sa) * da;
    const uint32_t sum = p + r;
    const uint32_t half = sum / 2;
    for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>(std::min<uint32_t>(255, (p * s[k] + half + r * d[k]) / sum));
    d[3] = static_cast<uint8_t>(std::min<uint32_t>(255, (sum + 127) / 255));
}

// Composes a w x h rectangle of `source` (sx, sy; row length sourceWidth) onto `destination` at
// (dx, dy; row length destinationWidth).
void composeRect(const Pixels& source, int64_t sourceWidth, int64_t sx, int64_t sy, Pixels& destination,
                 int64_t destinationWidth, int64_t dx, int64_t dy, int64_t w, int64_t h, bool replace) {
    // Nothing is checked against the buffers here, so callers must clip or reject the rectangle
    // first.
    for (int64_t row = 0; row < h; ++row)
        for (int64_t col = 0; col < w; ++col) {
            // Four bytes per pixel: row 2, column 3 in a source 10 pixels wide starts at byte (20
            // + 3) * 4 = 92.
            const size_t from = static_cast<size_t>(((sy + row) * sourceWidth + sx + col) * 4);
            const size_t to = static_cast<size_t>(((dy + row) * destinationWidth + dx + col) * 4);
            composePixel(source.data() + from, destination.data() + to, replace);
        }
}

// The animation every command here sees: the record, or one still frame of the image's own pixels.
KittyGraphicsAnimation animationOf(const KittyGraphicsImage& image) {
    // Returns a copy, so a command's changes count only once it stores the record back, and an
    // early error return discards them. The copy shares the frames' pixel buffers.
    if (image.animation) return *image.animation;
    KittyGraphicsAnimation animation;
    animation.frames.push_back({image.payload.rgba, 0});
    return animation;
}

// Frame pixels are immutable once shared, because the image payload and copied records may point
// to the same buffer. An edit copies them, changes the copy and shares that.
std::shared_ptr<const Pixels> share(Pixels pixels) { return std::make_shared<const Pixels>(std::move(pixels)); }

} // namespace

// Edits frame r when it exists and appends a new frame otherwise. Frame numbers in commands start
// at 1, indexes at 0.
KittyGraphicsOutcome KittyGraphicsStore::animationFrame(const KittyGraphicsControl& control,
                                                        const KittyGraphicsPayload& data) {
    const auto imageId = resolveExistingImage(control);
    if (!imageId) return KittyGraphicsOutcome::error("ENOENT: image not found");
    KittyGraphicsImage& image = activeScreen().imagesById.at(*imageId);
    const int64_t width = image.payload.width;
    const int64_t height = image.payload.height;
    if (int64_t(data.width) > width || int64_t(data.height) > height)
        return KittyGraphicsOutcome::error("EINVAL: frame dimensions exceed image");
    KittyGraphicsAnimation animation = animationOf(image);
    const size_t count = animation.frames.size();
    const bool replace = control.pixelOffsetX == 1;
    const int64_t x = control.cropX;
    const int64_t y = control.cropY;
    auto composeData = [&](Pixels& frame) {
        if (x >= width || y >= height || !data.rgba) return;
        // Clips data that runs over the right or bottom edge: in an image 100 wide, data 20 wide
        // at x = 90 is drawn 10 wide.
        const int64_t w = std::min<int64_t>(width - x, data.width);
        const int64_t h = std::min<int64_t>(height - y, data.height);
        composeRect(*data.rgba, data.width, 0, 0, frame, width, x, y, w, h, replace);
    };
    uint32_t frameNumber = 0;
    const int64_t r = control.rows;
    if (r >= 1 && static_cast<size_t>(r) <= count) {
        auto& frame = animation.frames[static_cast<size_t>(r - 1)];
        // Zero keeps the old gap and a negative value makes the frame gapless, which playback
        // passes over.
        if (control.zIndex != 0) frame.gapMilliseconds = static_cast<uint32_t>(std::max<int64_t>(control.zIndex, 0));
        Pixels pixels = *frame.rgba;
        composeData(pixels);
        frame.rgba = share(std::move(pixels));
        // Only an edit of the frame on show changes the visible content; its display time then
        // starts afresh.
        if (static_cast<size_t>(r - 1) == animation.currentIndex) {
            image.contentGeneration = advanceGeneration();
            animation.frameShownAtNanoseconds.reset();
        }
        frameNumber = static_cast<uint32_t>(r);
    } else {
        // A frame number outside the range lands here too: with 3 frames, r = 9 appends frame 4. A
        // base of 1 or more copies that frame as the background; otherwise a solid colour fills
        // it.
        const int64_t base = control.columns;
        if (base > static_cast<int64_t>(count)) return KittyGraphicsOutcome::error("EINVAL: base frame not found");
        Pixels pixels;
        if (base >= 1) {
            pixels = *animation.frames[static_cast<size_t>(base - 1)].rgba;
        } else {
            const auto colour = static_cast<uint32_t>(control.pixelOffsetY);
            // The colour is packed with red in the highest byte and alpha in the lowest:
            // 0xFF000080 becomes 255, 0, 0, 128.
            const uint8_t rgba[4] = {uint8_t(colour >> 24), uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)};
            pixels.resize(static_cast<size_t>(width * height * 4));
            for (size_t i = 0; i < pixels.size(); i += 4) std::memcpy(pixels.data() + i, rgba, 4);
        }
        composeData(pixels);
        const auto bytes = static_cast<int64_t>(pixels.size());
        // Space is reserved before the frame is added, so on failure the new pixels are simply
        // dropped with the local copy.
        if (!reserveStorageBytes(bytes, *imageId))
            return KittyGraphicsOutcome::error("ENOSPC: animation frame storage full");
        // A new frame has no old gap to keep, so zero selects 40 ms here; a negative value means
        // gapless.
        const uint32_t gap = control.zIndex == 0 ? 40u : control.zIndex < 0 ? 0u : static_cast<uint32_t>(control.zIndex);
        animation.frames.push_back({share(std::move(pixels)), gap});
        // The image and screen totals grow together; deleteAnimationFrame takes the same amount
        // from both.
        image.byteSize += bytes;
        activeScreen().totalImageBytes += bytes;
        frameNumber = static_cast<uint32_t>(count + 1);
    }
    // Read before the record is moved away. The timer is scheduled only after the record is back
    // in the image, because advanceAnimations reads it there.
    const bool running = animation.playbackState != State::stopped;
    image.animation = std::move(animation);
    advanceGeneration();
    if (running) scheduleAnimationTimer();
    return KittyGraphicsOutcome::ok(*imageId, control.imageNumber, control.placementId, frameNumber);
}

// Each field acts on its own, and a value out of its range leaves that setting unchanged. Success
// returns the none outcome, not ok.
KittyGraphicsOutcome KittyGraphicsStore::animationControl(const KittyGraphicsControl& control) {
    const auto imageId = resolveExistingImage(control);
    if (!imageId) return KittyGraphicsOutcome::error("ENOENT: image not found");
    KittyGraphicsImage& image = activeScreen().imagesById.at(*imageId);
    KittyGraphicsAnimation animation = animationOf(image);
    const auto count = static_cast<int64_t>(animation.frames.size());
    if (control.rows >= 1 && control.rows <= count && control.zIndex != 0)
        animation.frames[static_cast<size_t>(control.rows - 1)].gapMilliseconds =
            static_cast<uint32_t>(std::max<int64_t>(control.zIndex, 0));
    if (control.columns >= 1 && control.columns <= count) {
        animation.currentIndex = static_cast<size_t>(control.columns - 1);
        image.contentGeneration = advanceGeneration();
        animation.frameShownAtNanoseconds.reset();
    }
    // The stored limit is one less than the value sent: 1 gives 0, which playback treats as
    // endless, and 3 gives two loops.
    if (control.height >= 1) animation.maxLoops = static_cast<uint32_t>(control.height - 1);
    if (control.width >= 1 && control.width <= 3) {
        const State next = control.width == 1 ? State::stopped : control.width == 2 ? State::runningWait : State::running;
        // Leaving the stopped state clears the display time, so the time spent stopped is not
        // counted towards the current frame's gap.
        if (animation.playbackState == State::stopped && next != State::stopped)
            animation.frameShownAtNanoseconds.reset();
        animation.playbackState = next;
        // Any valid state command restarts the loop count, which also lets an animation that
        // reached its limit play again.
        animation.currentLoop = 0;
    }
    const bool running = animation.playbackState != State::stopped;
    image.animation = std::move(animation);
    advanceGeneration();
    if (running) scheduleAnimationTimer();
    return KittyGraphicsOutcome::none();
}

KittyGraphicsOutcome KittyGraphicsStore::animationComposition(const KittyGraphicsControl& control) {
    const auto imageId = resolveExistingImage(control);
    if (!imageId) return KittyGraphicsOutcome::error("ENOENT: image not found");
    KittyGraphicsImage& image = activeScreen().imagesById.at(*imageId);
    KittyGraphicsAnimation animation = animationOf(image);
    const auto count = static_cast<int64_t>(animation.frames.size());
    const int64_t width = image.payload.width;
    const int64_t height = image.payload.height;
    // rows names the source frame and columns the destination, both counted from 1.
    if (control.rows < 1 || control.rows > count) return KittyGraphicsOutcome::error("ENOENT: source frame not found");
    if (control.columns < 1 || control.columns > count)
        return KittyGraphicsOutcome::error("ENOENT: destination frame not found");
    const int64_t w = control.cropWidth <= 0 ? width : control.cropWidth;
    const int64_t h = control.cropHeight <= 0 ? height : control.cropHeight;
    const int64_t dx = control.cropX;
    const int64_t dy = control.cropY;
    const int64_t sx = control.pixelOffsetX;
    const int64_t sy = control.pixelOffsetY;
    if (dx < 0 || dy < 0 || dx + w > width || dy + h > height)
        return KittyGraphicsOutcome::error("EINVAL: destination rectangle out of bounds");
    if (sx < 0 || sy < 0 || sx + w > width || sy + h > height)
        return KittyGraphicsOutcome::error("EINVAL: source rectangle out of bounds");
    const bool sameFrame = control.rows == control.columns;
    // Rectangles that only touch do not overlap: with width 10, sx = 0 and dx = 10, the test 10 <
    // 0 + 10 is false.
    if (sameFrame && sx < dx + w && dx < sx + w && sy < dy + h && dy < sy + h)
        return KittyGraphicsOutcome::error("EINVAL: source and destination rectangles overlap");
    const size_t source = static_cast<size_t>(control.rows - 1);
    const size_t destination = static_cast<size_t>(control.columns - 1);
    // The work is done on a copy of the destination, so the source is read unchanged even when
    // both are the same frame.
    Pixels pixels = *animation.frames[destination].rgba;
    composeRect(*animation.frames[source].rgba, width, sx, sy, pixels, width, dx, dy, w, h, control.cursorPolicy != 0);
    animation.frames[destination].rgba = share(std::move(pixels));
    // With a single frame the result goes into the image's own payload, and the image stays a
    // still without a playback record.
    if (count == 1) {
        image.payload.rgba = animation.frames[0].rgba;
        image.animation.reset();
    } else {
        // Copied, not moved, because currentIndex is still read below.
        image.animation = animation;
    }
    if (destination == animation.currentIndex) image.contentGeneration = advanceGeneration();
    advanceGeneration();
    return KittyGraphicsOutcome::ok(*imageId, control.imageNumber, control.placementId);
}

void KittyGraphicsStore::deleteAnimationFrame(const KittyGraphicsControl& control, bool freesData) {
    const auto imageId = resolveExistingImage(control);
    if (!imageId) return;
    Screen& screen = activeScreen();
    KittyGraphicsImage& image = screen.imagesById.at(*imageId);
    // A still image has no frame to spare: the whole image goes when data is to be freed,
    // otherwise nothing happens.
    if (!image.animation || image.animation->frames.size() <= 1) {
        if (freesData) removeImage(*imageId);
        return;
    }
    KittyGraphicsAnimation& animation = *image.animation;
    const auto count = static_cast<int64_t>(animation.frames.size());
    // Out-of-range numbers are clamped: 0 deletes the first frame, and 9 of 5 deletes the fifth.
    const int64_t r = control.rows <= 0 ? 1 : std::min(control.rows, count);
    const auto index = static_cast<size_t>(r - 1);
    const auto bytes = static_cast<int64_t>(animation.frames[index].rgba ? animation.frames[index].rgba->size() : 0);
    image.byteSize = std::max<int64_t>(image.byteSize - bytes, 0);
    screen.totalImageBytes = std::max<int64_t>(screen.totalImageBytes - bytes, 0);
    animation.frames.erase(animation.frames.begin() + static_cast<std::ptrdiff_t>(index));
    // One remaining frame turns the image back into a still, and its playback state and loop count
    // are dropped with the record.
    if (animation.frames.size() == 1) {
        image.payload.rgba = animation.frames[0].rgba;
        image.animation.reset();
    } else {
        // Keeps the same frame on show: with index 3 current, deleting index 1 moves it to 2. If
        // the shown frame itself goes, its successor takes the index, or the new last frame when
        // there is none.
        if (index < animation.currentIndex) --animation.currentIndex;
        animation.currentIndex = std::min(animation.currentIndex, animation.frames.size() - 1);
        animation.frameShownAtNanoseconds.reset();
    }
    image.contentGeneration = advanceGeneration();
    advanceGeneration();
    terminal_.updateFullScreen();
}

// Steps each due animation on the active screen by at most one shown frame and returns the
// earliest next deadline, or none when no animation needs a wake-up.
std::optional<uint64_t> KittyGraphicsStore::advanceAnimations(uint64_t now) {
    activeIsAlternate_ = bufferIsAlternate();
    lastAdvanceStepped_ = false;
    Screen& screen = activeScreen();
    if (screen.imagesById.empty()) return std::nullopt;
    std::optional<uint64_t> earliest;
    auto compete = [&](uint64_t deadline) { earliest = earliest ? std::min(*earliest, deadline) : deadline; };
    bool stepped = false;
    for (auto& [id, image] : screen.imagesById) {
        if (!image.animation) continue;
        KittyGraphicsAnimation& a = *image.animation;
        const size_t count = a.frames.size();
        // Skipped images contribute no deadline, so they alone do not keep the timer running.
        if (count <= 1 || a.playbackState == State::stopped || !imageIsPlaced(screen, id)) continue;
        if (std::none_of(a.frames.begin(), a.frames.end(), [](const auto& f) { return f.gapMilliseconds != 0; }))
            continue;
        if (a.maxLoops != 0 && a.currentLoop >= a.maxLoops) continue;
        // A first visit starts the frame's time now. Taking the minimum keeps a recorded time
        // later than now from pushing the deadline out.
        const uint64_t start = a.frameShownAtNanoseconds ? std::min(*a.frameShownAtNanoseconds, now) : now;
        const size_t current = std::min(a.currentIndex, count - 1);
        // Milliseconds become nanoseconds, widened to 64 bits before multiplying: a 40 ms frame
        // shown at 1,000,000,000 is due at 1,040,000,000.
        const uint64_t deadline = start + uint64_t(a.frames[current].gapMilliseconds) * 1'000'000u;
        if (now < deadline) {
            a.frameShownAtNanoseconds = start;
            compete(deadline);
            continue;
        }
        size_t index = current;
        bool found = false;
        // Some frame has a gap, so one turn round the frames finds it unless playback stops first.
        for (size_t steps = 0; steps < count; ++steps) {
            // Gapless frames are passed over: with gaps 40, 0 and 100, index 0 is followed by
            // index 2.
            index = (index + 1) % count;
            if (index == 0) {
                // The waiting state does not wrap. It stays on the current frame with no deadline
                // until a later command, such as an appended frame, schedules again.
                if (a.playbackState == State::runningWait) break;
                ++a.currentLoop;
                // At the limit the current frame stays on show, and the check above skips this
                // animation on later calls.
                if (a.maxLoops != 0 && a.currentLoop >= a.maxLoops) break;
            }
            if (a.frames[index].gapMilliseconds != 0) {
                found = true;
                break;
            }
        }
        if (!found) continue;
        a.currentIndex = index;
        // Counted from now and not from the missed deadline, so a late wake-up shows the next
        // frame for its full gap instead of racing to catch up.
        a.frameShownAtNanoseconds = now;
        image.contentGeneration = advanceGeneration();
        stepped = true;
        compete(now + uint64_t(a.frames[index].gapMilliseconds) * 1'000'000u);
    }
    if (stepped) terminal_.updateFullScreen();
    // Kept for timerFired, which tells the delegate only when a frame really changed.
    lastAdvanceStepped_ = stepped;
    return earliest;
}

void KittyGraphicsStore::scheduleAnimationTimer() {
    // Armed timers are not cancelled; the new serial makes earlier ones do nothing when they fire,
    // so only the latest schedule continues playback.
    const uint64_t serial = ++animationTimerSerial_;
    const auto deadline = advanceAnimations(clock_());
    if (deadline) armTimer(*deadline, serial);
}

void KittyGraphicsStore::armTimer(uint64_t deadline, uint64_t serial) {
    // The work item holds the liveness token, not the terminal: a pending timer neither keeps the
    // terminal alive nor ends up the one that destroys it.
    scheduler_(deadline, [liveness = liveness_, serial] {
        // Held for the whole callback and taken before the terminal lock; code that needs both
        // must keep this order or risk a deadlock.
        std::lock_guard guard(liveness->mutex);
        Terminal* terminal = liveness->terminal;
        if (!terminal) return;
        terminal->terminalLock().withLock([&] {
            // If the terminal has no graphics handler, or one of another type, the cast gives null
            // and the tick is dropped.
            if (auto* store = dynamic_cast<KittyGraphicsStore*>(terminal->kittyGraphics())) store->timerFired(serial);
        });
    });
}

// Advances the frames and arms the next timer before the delegate is told, so the delegate sees
// the new state. armTimer's callback holds the terminal lock throughout, including during the
// delegate call.
void KittyGraphicsStore::timerFired(uint64_t serial) {
    if (serial != animationTimerSerial_) return;
    scheduleAnimationTimer();
    if (lastAdvanceStepped_)
        if (auto delegate = terminal_.delegate()) delegate->kittyAnimationAdvanced(terminal_);
}

} // namespace pallux
