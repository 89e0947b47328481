#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/emulation/Terminal.h"
#include "engine/frame/FramePreparation.h"
#include "engine/frame/FrameRenderer.h"
#include "engine/frame/SynchronizedOutputWatchdog.h"
#include "engine/frame/TerminalRenderMailbox.h"
#include "engine/frame/TerminalViewStateSnapshot.h"
#include "platform/sync/Locked.h"

namespace pallux {

class SearchService;
class SelectionService;
class TerminalSnapshot;

// The attached terminal and its companions; constant for the session's life. A new attach makes a
// new session with a fresh snapshot.
class TerminalRenderSession {
public:
    TerminalRenderSession(std::shared_ptr<Terminal> terminal, std::shared_ptr<SelectionService> selection,
                          std::shared_ptr<SearchService> search, std::shared_ptr<TerminalSnapshot> snapshot);

    Terminal& terminal() const { return *terminal_; }
    const std::shared_ptr<Terminal>& terminalPointer() const { return terminal_; }
    SelectionService& selection() const { return *selection_; }
    SearchService& search() const { return *search_; }
    TerminalSnapshot& snapshot() const { return *snapshot_; }
    const std::shared_ptr<TerminalSnapshot>& snapshotPointer() const { return snapshot_; }

private:
    const std::shared_ptr<Terminal> terminal_;
    const std::shared_ptr<SelectionService> selection_;
    const std::shared_ptr<SearchService> search_;
    const std::shared_ptr<TerminalSnapshot> snapshot_;
};

// The latest synchronized-output change the terminal reported, waiting for the next feed.
struct PendingSynchronizedOutputWatchdogUpdate {
    bool active = false;
    uint64_t generation = 0;
    bool operator==(const PendingSynchronizedOutputWatchdogUpdate&) const = default;
};

// The renderer slot.
struct TerminalRenderState {
    std::shared_ptr<FrameRenderer> renderer;
    bool needsExternalDraw = false;
};

// The hub through which a terminal view's threads meet its terminal: the IO thread feeds child
// output, the main thread reads state and applies settings, and whichever thread prepares frames
// copies the screen into the render-side snapshot. The terminal is touched only under its own lock;
// every other piece of shared state sits in a small lock box of its own.
//
// Lock order (an arrow: the right-hand lock may be taken while the left-hand one is held):
//   renderer slot -> session box -> terminal lock;
//   renderer slot -> mailbox, only after the terminal lock is released;
//   terminal lock -> pending-watchdog-update box (the terminal reports with its lock held).
// The session box is held only to copy the session; the mailbox, visibility and pending-update
// boxes are leaves. The watchdog's condition is never taken with the terminal lock held: the feed
// updates the watchdog after unlocking, and the watchdog lets go of its condition before it takes
// the terminal lock. Waiting for the renderer's frame in flight happens under the renderer slot
// and never with the terminal lock held.
class TerminalRenderOwner {
public:
    using WatchdogHandler = std::function<void(bool active, uint64_t generation)>;

    TerminalRenderOwner();
    // Invalidates the watchdog, which waits for a firing inside the terminal: the calling thread
    // must not hold the terminal lock.
    ~TerminalRenderOwner();
    TerminalRenderOwner(const TerminalRenderOwner&) = delete;
    TerminalRenderOwner& operator=(const TerminalRenderOwner&) = delete;

    TerminalRenderMailbox& mailbox() { return mailbox_; }
    SynchronizedOutputWatchdog& synchronizedOutputWatchdog() { return *synchronizedOutputWatchdog_; }
    // The view's close path: stops the watchdog for good. Not with the terminal lock held.
    void invalidateSynchronizedOutputWatchdog();

    // ---- Session (main thread)
    // Installs a new session with a fresh snapshot and points the watchdog at the terminal.
    void attach(std::shared_ptr<Terminal> terminal, std::shared_ptr<SelectionService> selection,
                std::shared_ptr<SearchService> search);
    // The attached session; none before the first attach.
    std::shared_ptr<const TerminalRenderSession> session();
    // What a view terminal calls, with its lock held, when its synchronized output changed: the
    // change waits in a box for the next feed transaction. It holds only the box, so it may
    // outlive the owner.
    WatchdogHandler synchronizedOutputWatchdogHandler();
    std::optional<PendingSynchronizedOutputWatchdogUpdate> pendingSynchronizedOutputWatchdogUpdate();

    // ---- Feed transactions (IO thread). Each parses under the terminal lock, drops a selection
    // whose text the output rewrote, and hands the terminal's latest synchronized-output change to
    // the watchdog after the lock is released. None without a session, else whether synchronized
    // output is on after the parse. The caller must not hold the terminal lock.
    std::optional<bool> feed(std::span<const uint8_t> bytes);
    std::optional<bool> feed(std::string_view text);
    // Parses the caller's bytes in place.
    std::optional<bool> feedBorrowedBytes(std::span<const uint8_t> borrowedBytes);

    // Every batch the view sends to the child. The caller must not hold the terminal lock.
    void registerUserInput(std::span<const uint8_t> bytes);

    // ---- Queries for the view's public API; each takes the terminal lock.
    TerminalDimensions dimensions();
    // The display text of screen rows, the range clamped to the screen.
    std::vector<std::string> visibleRowsText(int64_t lowerBound, int64_t upperBound);
    TerminalViewStateSnapshot stateSnapshot();
    // The buffer row of the nearest prompt above or below the viewport top.
    std::optional<int64_t> semanticPromptRow(bool searchingUpward);

    // ---- Settings forwarded from the view
    void setAnsi256PaletteStrategy(Ansi256PaletteStrategy strategy);
    void setMaximumBidiParagraphRows(int64_t rows);
    void updateColorScheme(TerminalColorScheme scheme, bool notify);
    void notifyColorScheme();
    // Published even without a session, and reported to the terminal on the next attach.
    void setTerminalVisibility(TerminalVisibility visibility);
    TerminalVisibility publishedVisibility();

    // ---- Frame preparation (main thread, or the render thread while a render loop runs)
    // None when there is nothing to show.
    std::optional<PreparedFrame> prepareFrame(const FramePreparationRequest& request);
    // Runs `draw` with the renderer slot held, so a frame being prepared or a renderer being
    // installed never changes the snapshot under a CPU paint. Main thread.
    template <typename Draw>
    void withRendererSlotHeld(Draw&& draw) {
        renderState_.lock();
        struct Release {
            TerminalRenderOwner* self;
            ~Release() { self->renderState_.unlock(); }
        } release{this};
        draw();
    }
    // The render thread's frame from the view state the last tick left in the mailbox; none when
    // nothing was prepared.
    std::optional<MainFrameEffects> renderPublishedFrame();
    // Refreshes the snapshot for the renderer outside a tick; true when a (snapshot, context) pair
    // was handed to it.
    bool refreshMetalSnapshot(const FrameViewState& viewState);
    void discardPreparedMetalSnapshot();
    // False when the installed renderer stayed busy for 5 seconds; the slot is then unchanged. The
    // caller must not hold the terminal lock.
    bool replaceMetalRenderer(std::shared_ptr<FrameRenderer> renderer, bool needsExternalDraw);
    bool removeMetalRenderer();
    // The renderer slot's contents, read under the slot lock.
    std::shared_ptr<FrameRenderer> metalRenderer();
    bool needsExternalDraw();
    // Runs `body` with the installed renderer under the slot lock; false without a renderer.
    bool withMetalRenderer(const std::function<void(FrameRenderer&)>& body);
    // 0 without a renderer.
    int64_t completedMetalRenders();
    std::optional<MetalProfileCounters> metalProfileCounters();

    // ---- Frame arithmetic on a terminal whose lock the caller holds, and on a snapshot.
    // Viewport position 0...1; 0 on the alternate screen.
    static double scrollPosition(Terminal& terminal);
    static ScrollerState scrollerState(Terminal& terminal);
    // Absolute rows of the snapshot that hold blinking text, in order.
    static std::vector<int64_t> blinkRows(const TerminalSnapshot& snapshot);
    // Whether one of the first `cols` cells of the line has the blink style.
    static bool lineBlinks(const BufferLine& line, int64_t cols);
    // The part of the view to repaint for changed screen rows start...end, in the view's y-down
    // coordinates (see the definition for the conversion).
    static FrameRect dirtyRegion(int64_t start, int64_t end, int64_t rows, bool viewportAtBottom,
                                 double cellHeight, const FrameRect& viewBounds, double viewFrameHeight);

    // How long replacing or removing the renderer waits for its frame in flight.
    static constexpr double rendererWaitSeconds = 5.0;

private:
    // Stops the program when the calling thread holds the attached terminal's lock.
    void preconditionTerminalLockNotHeld(const char* what);
    // The feed transaction over bytes that stay valid for the call.
    std::optional<bool> feedTransaction(std::span<const uint8_t> bytes);
    // Stores the visibility in the terminal and reports a change when the program asked for reports.
    static void publishVisibility(Terminal& terminal, TerminalVisibility visibility);
    bool swapMetalRenderer(std::shared_ptr<FrameRenderer> renderer, bool needsExternalDraw);

    using PendingBox = platform::Locked<std::optional<PendingSynchronizedOutputWatchdogUpdate>>;

    TerminalRenderMailbox mailbox_;
    std::unique_ptr<SynchronizedOutputWatchdog> synchronizedOutputWatchdog_;
    platform::Locked<std::shared_ptr<const TerminalRenderSession>> session_;
    platform::Locked<TerminalVisibility> publishedVisibility_{TerminalVisibility::potentiallyVisible};
    platform::Locked<TerminalRenderState> renderState_;
    // Shared with the handler the terminal holds.
    const std::shared_ptr<PendingBox> pendingSynchronizedOutputWatchdogUpdate_;
};

} // namespace pallux
