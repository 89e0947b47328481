#pragma once

#include <QFont>
#include <QLabel>
#include <QPointer>
#include <QRegion>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/emulation/Terminal.h"
#include "engine/emulation/TerminalContentSnapshot.h"
#include "engine/emulation/TerminalDelegate.h"
#include "engine/emulation/TerminalOptions.h"
#include "engine/frame/FrameDriver.h"
#include "engine/frame/FrameDriverSignal.h"
#include "engine/frame/FrameViewState.h"
#include "engine/frame/RepaintPrecedence.h"
#include "engine/frame/SnapshotTextBuilder.h"
#include "engine/frame/TerminalRenderOwner.h"
#include "engine/frame/TerminalViewDiagnostics.h"
#include "engine/frame_qt/CaretPainter.h"
#include "engine/frame_qt/CoreGraphicsRenderCache.h"
#include "engine/frame_qt/KittyPlacementImageCache.h"
#include "engine/frame_qt/TerminalPainterHost.h"
#include "engine/frame_qt/TerminalViewQtImage.h"
#include "engine/text/SearchEngine.h"
#include "engine/view/BellPolicy.h"
#include "engine/view/CaretView.h"
#include "engine/view/DictationOverlayTextView.h"
#include "engine/view/TerminalEventQueue.h"
#include "engine/view/TerminalInputSender.h"
#include "engine/view/TerminalLinkOpening.h"
#include "engine/view/TerminalViewColors.h"
#include "engine/view/TerminalViewDelegate.h"
#include "engine/view/TerminalViewFind.h"
#include "engine/view/TerminalViewFrameClient.h"
#include "engine/view/TerminalViewKeyboard.h"
#include "engine/view/TerminalViewPointer.h"
#include "engine/view/TerminalViewTextBlink.h"
#include "engine/view/ViewKittyClipboardBridge.h"
#include "platform/sync/Locked.h"
#include "platform/sync/LockedVoidCallback.h"
#include "platform/text/TextFontFaces.h"

class QImage;
class QKeyEvent;
class QPainter;
class QTimer;
class QWindow;

namespace platform {
class KeyEventTranslator;
class KeyboardLayout;
}

namespace pallux {

class MetalRenderTarget;
class MetalTerminalRenderer;
class MetalWidgetTarget;
class RenderLoop;
class SearchService;
class SelectionService;
class TerminalDebugView;
class TerminalMetalLayerView;
class TerminalFindBarView;
class TerminalProgressBarView;

// What the terminal's callbacks read on the parse thread or leave for the main thread, behind one
// lock that is taken after the terminal lock and held for one read or write.
struct TerminalViewCrossThreadState {
    bool reverseColorsActive = false;
    std::optional<FrameSize> cachedCellPointSize;
    std::optional<double> cachedImageScale;
    std::optional<TerminalDelegate::CellSize> cachedCellPixelSize;
    std::optional<TerminalDelegate::Colors> cachedNativeColors;
    bool scrolledDirty = false;
    std::optional<double> pendingSyncEndScrollPosition;
    std::optional<CursorStyle> pendingCursorStyle;
};

// A Qt widget that shows and drives one terminal. It owns the terminal, measures its cells from
// its font, keeps the grid in step with its size, paces frames through its frame driver and paints
// them with the row painter, shows the caret as a child widget, answers the terminal's questions
// (sizes, colours, focus) and reports to its host through TerminalViewDelegate. Bytes reach the
// terminal through the feed sender and leave for the child through the input sender.
//
// Main thread only, except where a member says otherwise. The terminal calls the TerminalDelegate
// members on its parse thread with the terminal lock held; they touch only lock boxes and the frame
// signal there and hop to the main thread for everything else. The view holds the terminal lock
// only for short sections, never while it calls its host.
class TerminalView : public QWidget,
                     public TerminalDelegate,
                     public TerminalPainterHost,
                     public CaretDrawingHost {
public:
    // One-way shut-down of the view's frame and timer machinery.
    enum class UIShutdownState : uint8_t { active, stopping, stopped };

    using FontSet = platform::TextFontFaces;
    using Diagnostics = TerminalViewDiagnostics;

    // A null font is the default font; `options` give the grid while the widget has no size.
    explicit TerminalView(QWidget* parent = nullptr, platform::TextFontRef font = nullptr,
                          TerminalOptions options = TerminalOptions::defaultOptions());
    ~TerminalView() override;
    TerminalView(const TerminalView&) = delete;
    TerminalView& operator=(const TerminalView&) = delete;

    // The default font: the system's fixed font, else DejaVu Sans Mono, at 13 points.
    static platform::TextFontRef defaultFont();

    // ---- The terminal and its pipes
    const std::shared_ptr<ViewTerminal>& terminal() const { return terminal_; }
    TerminalRenderOwner& renderOwner() { return *renderOwner_; }
    TerminalInputSender& inputSender() { return inputSender_; }
    TerminalFeedSender& feedSender() { return feedSender_; }
    FrameDriverSignal& frameSignal() { return *frameSignal_; }
    const std::shared_ptr<FrameDriverSignal>& frameSignalPointer() const { return frameSignal_; }
    FrameDriver* frameDriver() const { return frameDriver_.get(); }
    TerminalEventQueue& eventQueue() { return *eventQueue_; }
    CaretView* caretView() const { return caretView_; }
    const std::shared_ptr<SelectionService>& selection() const { return selection_; }
    const std::shared_ptr<SearchService>& search() const { return search_; }
    platform::Locked<TerminalViewCrossThreadState>& crossThreadState() { return crossThreadState_; }

    // ---- The host
    TerminalViewDelegate* terminalDelegate() const { return terminalDelegate_; }
    // Held without ownership: a host clears it before it goes.
    void setTerminalDelegate(TerminalViewDelegate* delegate);

    // ---- Feeding and sending (any thread; not with the terminal lock held)
    void feed(std::span<const uint8_t> byteArray) { feedSender_.feed(byteArray); }
    void feed(std::string_view text) { feedSender_.feed(text); }
    void send(std::span<const uint8_t> data) { inputSender_.send(data); }
    void send(std::string_view txt);

    // ---- Fonts, cell metrics and the grid
    // The four faces; fontSet() is the same as the frames hold them.
    const FontSet& fontFaces() const { return fontSet_; }
    platform::TextFontRef font() const { return fontSet_.normal; }
    // Re-measures, resizes the terminal to the new grid and redraws; the terminal keeps its modes.
    void setFont(platform::TextFontRef font);
    bool fontSmoothing() const { return fontSmoothing_; }
    void setFontSmoothing(bool smoothing) { fontSmoothing_ = smoothing; }
    double lineSpacing() const { return lineSpacing_; }
    void setLineSpacing(double spacing);
    void resetFont();
    void resetFontSize();
    // The cell in points; none until the font is measured.
    std::optional<FrameSize> cellDimension() const override { return cellDimension_; }
    // Measures the font at the current backing scale, which it remembers.
    FrameSize computeFontDimensions();
    void refreshCachedViewState();
    // The grid of a widget size.
    TerminalDimensions gridOf(double width, double height) const;
    // The size that shows the terminal's grid exactly.
    QRect getOptimalFrameSize();
    // Resizes the terminal to a grid and tells the host; the screen and the modes stay. (Not
    // `resize`, which is the widget's own.)
    void resizeCols(int64_t cols, int64_t rows);
    // Hands a grid to the next frame.
    void queueSizeChange(QSizeF newSize);
    // Applies a widget size at once; true when the grid changed.
    bool processSizeChange(QSizeF newSize);
    bool remeasureCellDimensionIfBackingScaleChanged();
    // The cell in device pixels as the terminal's callbacks see it; none before the measurement.
    std::optional<TerminalDelegate::CellSize> cachedCellPixelSize();

    // ---- Focus and life cycle
    // Focused as a whole: the widget has focus and its window is active.
    bool hasFocus() const;
    void setHasFocus(bool focused);
    void updateTerminalFocus();
    bool caretViewTracksFocus() const;
    void setCaretViewTracksFocus(bool tracks);
    bool cursorBlinkResetsOnInput() const { return cursorBlinkResetsOnInput_; }
    void setCursorBlinkResetsOnInput(bool resets) { cursorBlinkResetsOnInput_ = resets; }
    bool suspendsRenderingWhenNotVisible() const;
    void setSuspendsRenderingWhenNotVisible(bool suspends);
    UIShutdownState uiShutdownState() const { return uiShutdownState_; }
    // Stops frames, timers and the watchdog for good; true once stopped.
    bool updateUiClosed();

    // ---- Host-side terminal API (each takes the terminal lock: not with it held)
    TerminalDimensions terminalDimensions();
    bool enableOsc8Hyperlinks();
    void setEnableOsc8Hyperlinks(bool enabled);
    int64_t keyboardEnhancementFlags();
    std::vector<std::string> visibleRowsText(int64_t lowerBound, int64_t upperBound);
    TerminalViewStateSnapshot terminalStateSnapshot();
    std::optional<TerminalInputStateSnapshot> terminalInputStateSnapshot();
    std::optional<TerminalContentSnapshot> terminalContentSnapshot(const TerminalContentRegion& region,
                                                                   Terminal::BufferKind buffer);
    std::vector<uint8_t> getBufferAsData(Terminal::BufferKind kind = Terminal::BufferKind::active,
                                         TerminalTextEncoding encoding = TerminalTextEncoding::utf8);
    std::optional<int64_t> previousSemanticPromptRow();
    std::optional<int64_t> nextSemanticPromptRow();
    Ansi256PaletteStrategy ansi256PaletteStrategy();
    void setAnsi256PaletteStrategy(Ansi256PaletteStrategy strategy);
    int64_t maximumBidiParagraphRows();
    void setMaximumBidiParagraphRows(int64_t rows);
    bool backspaceSendsControlH() const;
    void setBackspaceSendsControlH(bool sends);
    bool backspaceKeySendsControlH();
    QRectF caretFrame() const;
    void setCursorStyle(CursorStyle style);
    void updateColorScheme(TerminalColorScheme scheme, bool notify);
    void notifyColorScheme();
    // Calls `handler` on the terminal's OSC delivery queue for every OSC string the parser
    // dispatches, until the observation is cancelled or released. Takes no lock; any thread.
    std::shared_ptr<TerminalOscObservation> observeOscEvents(TerminalOscEventDispatcher::Handler handler);
    // DECSTR and RIS, fed as if the child had written them.
    void softReset();
    void resetToInitialState();
    // Program status records as the terminal last reported them; any thread.
    std::vector<TerminalProgramStatus> programStatusRecords();
    // The child exited: its working and blocked records go.
    void programStatusProcessExited();
    // Removes the record with this id, or every record for the empty id.
    void clearProgramStatus(const std::string& id);

    // ---- Search and the find bar (TerminalViewFind; its view edge in TerminalViewSearch.cpp). A
    // match becomes the selection.
    using SearchMatchSummary = TerminalViewFind::MatchSummary;
    TerminalViewFind& finder() { return *find_; }
    bool findNext(std::string_view term, const SearchOptions& options, bool scrollToResult) {
        return find_->findNext(term, options, scrollToResult);
    }
    bool findPrevious(std::string_view term, const SearchOptions& options, bool scrollToResult) {
        return find_->findPrevious(term, options, scrollToResult);
    }
    void clearSearch() { find_->clearSearch(); }
    SearchMatchSummary searchMatchSummary(std::string_view term, const SearchOptions& options, int64_t limit) {
        return find_->matchSummary(term, options, limit);
    }
    // The find commands by tag (TerminalFindActions::Tag); the find panel's have no tag 11.
    void performFindPanelAction(int tag) { find_->performFindPanelAction(tag); }
    void performTextFinderAction(int tag) { find_->performTextFinderAction(tag); }
    bool findActionEnabled(int tag);
    void performFind(bool next) { find_->performFind(next); }
    void setFindPasteboardFromSelection() { find_->setFindPasteboardFromSelection(); }
    TerminalFindBarView* ensureFindBar();
    void showFindBar(bool prefillSelection) { find_->showFindBar(prefillSelection); }
    void handleFindBarSearchChanged(const std::string& term) { find_->findBarSearchChanged(term); }
    TerminalFindBarView* findBar() const;
    const std::string& findBarTerm() const { return find_->findBarTerm(); }
    const SearchOptions& findBarOptions() const { return find_->findBarOptions(); }

    // ---- Click to move on a marked command line (TerminalViewSearch.cpp): routeSemanticPromptClick
    // is called from the release handling. The current press as the routing judges it.
    SemanticPromptPointerSnapshot pointerPressSnapshot() const;
    SemanticPromptClickBehavior semanticPromptClickBehavior();
    void setSemanticPromptClickBehavior(SemanticPromptClickBehavior behavior);

    // ---- Bell (TerminalViewBell.cpp)
    BellStyle bellStyle() const { return bellStyle_; }
    void setBellStyle(BellStyle style);
    BellPolicy& bellPolicy() { return bellPolicy_; }
    // The monotonic nanoseconds the rate limit reads; tests give their own.
    void setBellClock(std::function<uint64_t()> clock) { bellClock_ = std::move(clock); }
    // A short wash of the text colour over the whole view.
    void flashVisualBell();
    QWidget* visualBellOverlay() const { return visualBellOverlay_; }

    // ---- Blinking text (TerminalViewTextBlink, run by the frame client; the application's activity
    // reaches it through TerminalViewBlink.cpp)
    bool textBlinkVisible() const { return frames_->textBlink().visible(); }
    std::vector<int64_t> visibleBlinkRows() { return frames_->textBlink().visibleBlinkRows(); }
    static void markBlinkRows(Terminal& terminal, const std::vector<int64_t>& rows) {
        TerminalViewTextBlink::markBlinkRows(terminal, rows);
    }
    // The blink timer's tick: flips the text and redraws the rows that blink.
    void textBlinkTick() { frames_->textBlink().tick(); }
    QTimer* textBlinkTimer() const { return frames_->textBlink().timer(); }
    // The application became active or resigned.
    void applicationActivityChanged(bool active) { frames_->textBlink().applicationActivityChanged(active); }

    // ---- Progress bar: the report's life in the frame client, the bar a widget of the view
    // (TerminalViewProgress.cpp)
    static constexpr double defaultProgressReportTimeout = TerminalViewFrameClient::defaultProgressReportTimeout;
    TerminalProgressBarView* progressBarView() const;
    void setProgressReportTimeout(std::optional<double> seconds) { frames_->setProgressReportTimeout(seconds); }
    // Off: the timeout's timer is made but never started.
    bool schedulesProgressReportTimer = true;
    // Where the timeout's timers come from; none (the default) for QTimers of the view's. A test
    // puts in timers it fires itself.
    using ProgressTimerSource = std::function<std::unique_ptr<TerminalViewTimer>(int, std::function<void()>)>;
    void setProgressTimerSource(ProgressTimerSource source) { progressTimerSource_ = std::move(source); }
    // The running timeout's QTimer; none while no timeout runs or the timers come from a source.
    QTimer* progressReportTimer() const;
    void resetProgressReportTimer() { frames_->resetProgressReportTimer(); }
    void clearProgressReport() { frames_->clearProgressReport(); }
    std::optional<FrameColor> progressBarColor() const;
    void setProgressBarColor(std::optional<FrameColor> color);

    // ---- Debug overlay: refreshed after every frame while set.
    TerminalDebugView* debug() const;
    void setDebug(TerminalDebugView* view);

    // ---- Keyboard and input method (TerminalViewKeys.cpp): the key path, its settings (Option as
    // Meta, the Command-key hook) and the marked text.
    TerminalViewKeyboard& keyboard() { return *keyboard_; }
    // Reads keys on this keyboard map from now on (the system's map by default).
    void setKeyboardLayout(std::shared_ptr<const platform::KeyboardLayout> layout);
    // Rebuilds the overlay of the input method's marked text at the caret.
    void updateMarkedTextOverlay();
    DictationOverlayTextView* markedTextOverlay() const { return markedTextOverlay_; }

    // ---- Clipboard reads (OSC 52). A program may read the clipboard only while the host allows
    // it; off by default, so output from anywhere (a remote host, a file shown with cat) cannot
    // read what the user copied.
    bool allowsClipboardRead() const { return allowsClipboardRead_; }
    void setAllowsClipboardRead(bool allows) { allowsClipboardRead_ = allows; }

    // ---- Colours (TerminalViewColors; the terminal's colour reports reach it from
    // TerminalViewCallbacks.cpp)
    TerminalViewColors& colors() { return *colors_; }
    const TerminalViewColors& colors() const { return *colors_; }
    FrameColor nativeForegroundColor() const override { return colors_->nativeForegroundColor(); }
    FrameColor nativeBackgroundColor() const override { return colors_->nativeBackgroundColor(); }
    void setNativeForegroundColor(const FrameColor& color) { colors_->setNativeForegroundColor(color); }
    void setNativeBackgroundColor(const FrameColor& color) { colors_->setNativeBackgroundColor(color); }
    // 16 colours replace the ANSI colours; any other count only refreshes.
    void installColors(const std::vector<Color>& colors) { colors_->installColors(colors); }
    FrameColor caretColor() const { return colors_->caretColor(); }
    void setCaretColor(const FrameColor& color) { colors_->setCaretColor(color); }
    std::optional<FrameColor> caretTextColor() const { return colors_->caretTextColor(); }
    FrameColor effectiveCaretColor() const { return colors_->effectiveCaretColor(); }
    FrameColor effectiveCaretTextColor() const { return colors_->effectiveCaretTextColor(); }
    // Sets the caret colour and its text colour, or gives each back to the view's colours when
    // none; the change lands on a later turn of the main queue. Any thread (TerminalViewCallbacks.cpp).
    using TerminalDelegate::setCursorColor;
    void setCursorColor(Terminal& source, std::optional<Color> color, std::optional<Color> textColor);
    // The caller holds the terminal lock.
    FrameColor mapColor(Attribute::Color color, bool isFg, bool isBold, bool useBrightColors) {
        return colors_->mapColor(color, isFg, isBold, useBrightColors);
    }
    FrameColor selectedTextBackgroundColor() const { return colors_->selectedTextBackgroundColor(); }
    void setSelectedTextBackgroundColor(const FrameColor& color) { colors_->setSelectedTextBackgroundColor(color); }
    FrameColor selectedTextForegroundColor() const { return colors_->selectedTextForegroundColor(); }
    bool useBrightColors() const { return colors_->useBrightColors(); }

    // ---- Frames (TerminalViewFrameClient; its view edge in TerminalViewFrames.cpp)
    TerminalViewFrameClient& frameClient() { return *frames_; }
    // Publishes a redraw.
    void requestRedraw() { frames_->requestRedraw(); }
    // The frame driver's tick: prepares a frame, applies its side effects, places the caret and
    // schedules the repaint.
    void frameTick() { frames_->frameTick(); }
    void updateCursorPosition() { frames_->updateCursorPosition(); }
    // Runs on the main thread before a frame when the signal carried the view-update event.
    void applyPendingViewUpdates() { frames_->applyPendingViewUpdates(); }
    // The frame view state of this view now.
    FrameViewState captureFrameViewState() const;
    Diagnostics diagnostics();
    void resetDiagnostics();

    // ---- GPU renderer (TerminalViewMetal.cpp). Off until a host switches it on; the application
    // never does. The surface is a GL widget drawn on the GUI thread or, with the layer-surface
    // setting (the default unless PALLUX_METAL_LAYER is "0"), a GL window in a container that a
    // render thread of the view's own draws. Main thread.
    // Throws MetalError (deviceUnavailable, a renderer's error; rendererBusy switching off).
    void setUseMetal(bool enabled);
    bool isUsingMetalRenderer() const { return useMetalRenderer_; }
    bool usesMetalLayerSurface() const { return usesMetalLayerSurfaceSetting_; }
    // Stores the surface kind and, with the renderer on, rebuilds it on a surface of that kind.
    // Throws rendererBusy (the old surface keeps working) or the rebuild's error, after which the
    // view draws with the painter again and reports the renderer off.
    void setUsesMetalLayerSurface(bool enabled);
    // The same, with errors only logged.
    void changeUsesMetalLayerSurface(bool enabled) noexcept;
    MetalBufferingMode metalBufferingMode() const { return metalBufferingMode_; }
    void setMetalBufferingMode(MetalBufferingMode mode) { metalBufferingMode_ = mode; }
    std::optional<double> metalScaleFactorOverride() const { return metalScaleFactorOverride_; }
    void setMetalScaleFactorOverride(std::optional<double> scale);
    // Draws one frame on the surface at once.
    void drawMetalFrameNow();
    // A render loop is stored and its thread runs.
    bool isUsingRenderLoop();
    void startRenderLoopIfNeeded();
    // The surface and what draws it; null while the renderer is off.
    MetalRenderTarget* metalRenderTarget() const { return metalTarget_; }
    QWidget* metalSurfaceWidget() const { return metalWidget_; }
    RenderLoop* renderLoop();
    // The default of the surface-kind setting: true unless PALLUX_METAL_LAYER is exactly "0".
    static bool defaultUsesMetalLayerSurface();
    // PALLUX_METAL_LIVE_RESIZE_THROTTLE, read once: false only for "0", "false" and "FALSE".
    static bool metalLiveResizeThrottleEnabled();
    static bool liveResizeThrottleValue(const char* value);
    // Whether a surface of a kind (true: the layer surface) may be made; null allows both. A kind
    // refused fails as a surface without a device does.
    std::function<bool(bool layerSurface)> metalSurfaceAllowed;
    // Runs after every GPU frame of every view, on the renderer's completion thread.
    static platform::LockedVoidCallback& onFramePresented();

    // ---- Pointer (TerminalViewPointer; its view edge in TerminalViewMouse.cpp): Qt's mouse events
    // become PointerEvents for the component, which hit-tests, reports to a program that tracks the
    // mouse or selects locally, routes the wheel and follows links under the pointer.
    TerminalViewPointer& pointer() { return *pointer_; }
    bool allowMouseReporting() const { return pointer_->allowMouseReporting; }
    void setAllowMouseReporting(bool allow) { pointer_->allowMouseReporting = allow; }
    // A report of the host's own; col and row are 0-based screen cells.
    void sendMouseEvent(int64_t button, bool release, bool motion, bool shift, bool meta, bool control,
                        int64_t col, int64_t row, std::optional<int64_t> pixelX = std::nullopt,
                        std::optional<int64_t> pixelY = std::nullopt);

    // ---- Selection gestures: the auto-scroll while a drag is past an edge.
    // Lines per auto-scroll tick for a pointer `delta` rows outside the view.
    int64_t calcScrollingVelocity(int64_t delta) { return pointer_->calcScrollingVelocity(delta); }
    void startSelectionAutoScrollTimer() { pointer_->startSelectionAutoScrollTimer(); }
    // The auto-scroll timer's tick (every 50 ms while a drag is past an edge).
    void scrollingTimerElapsed() { pointer_->scrollingTimerElapsed(); }
    int64_t autoScrollDelta() const { return pointer_->autoScrollDelta(); }
    bool selectionAutoScrollActive() const { return pointer_->selectionAutoScrollActive(); }

    // ---- Clipboard commands (TerminalViewSelection.cpp). Copy goes to the clipboard; a gesture
    // that leaves a selection also sets the X11 primary selection.
    void paste();
    void pastePrimarySelection();
    void copy();
    // The whole scrollback and screen.
    void selectAll();
    // The selection for a host; each takes the terminal lock.
    bool selectionActive();
    // The selected text while a selection is active.
    std::optional<std::string> getSelection();
    // Ends an active selection and resets its mode and anchors; an inactive one is left as it is.
    void selectNone();
    // Whether an Edit command applies now ("paste:", "copy:", "selectAll:", the find actions).
    bool validateUserInterfaceItem(std::string_view action, int64_t tag = 0);
    // Pasted text for the program: bracketed when it asked, control bytes made harmless.
    void pasteText(std::string_view text);

    // ---- Kitty clipboard (TerminalViewKittyClipboard.cpp). Main thread. The standard location is
    // the clipboard, the primary one the X11 selection; formats are MIME names.
    // Reads the delegate's capabilities again and lets the terminal's clipboard handler react.
    void refreshKittyClipboardCapabilities();
    bool kittyPasteEventPossible(KittyClipboardLocation location);
    // False when no paste event was sent, and the paste is then the caller's to type.
    bool sendKittyPasteEvent(KittyClipboardLocation location);
    std::optional<TerminalClipboardSnapshot> kittyClipboardSnapshot(KittyClipboardLocation location);
    // The content with its aliases resolved, as one new clipboard content.
    KittyClipboardWriteResult kittyPlatformWrite(KittyClipboardLocation location,
                                                 const KittyClipboardWriteContent& content);
    std::vector<std::string> kittyPlatformTypeIdentifiers(KittyClipboardLocation location);
    std::optional<std::vector<uint8_t>> kittyPlatformData(KittyClipboardLocation location,
                                                          const std::string& identifier);
    KittyClipboardWriteResult
    kittyPlatformPublish(KittyClipboardLocation location,
                         const std::vector<std::pair<std::string, std::vector<uint8_t>>>& items);

    // ---- Wheel (TerminalViewPointer)
    double scrollSensitivity() const { return pointer_->scrollSensitivity(); }
    void setScrollSensitivity(double sensitivity) { pointer_->setScrollSensitivity(sensitivity); }
    // The uptime the wheel's budget reads; tests replace it.
    void setUptimeClock(std::function<uint64_t()> clock) { pointer_->setUptimeClock(std::move(clock)); }

    // ---- The viewport (TerminalViewFrameClient) and the scroller widget (TerminalViewScrolling.cpp)
    double scrollPosition() { return frames_->scrollPosition(); }
    // The normal buffer's scrollback, also while the alternate screen shows: a new length (none for
    // no scrollback), or the history dropped with the screen kept. The scroller, the screen and the
    // host follow.
    void changeScrollback(std::optional<int64_t> lines) { frames_->changeScrollback(lines); }
    void clearScrollback() { frames_->clearScrollback(); }
    double scrollThumbsize() { return frames_->scrollThumbsize(); }
    bool canScroll() { return frames_->canScroll(); }
    void scrollToPosition(double position) { frames_->scrollToPosition(position); }
    void scrollToRow(int64_t row, bool notifyAccessibility) { frames_->scrollToRow(row, notifyAccessibility); }
    void scrollUp(int64_t lines) { frames_->scrollUp(lines); }
    void scrollDown(int64_t lines) { frames_->scrollDown(lines); }
    // A screen up or down; on the alternate screen the Page Up or Page Down key for the program.
    void pageUp() { frames_->pageUp(); }
    void pageDown() { frames_->pageDown(); }
    bool userScrolling() const { return frames_->userScrolling(); }
    // Overlay or legacy, as the widget style asks; a style change picks again.
    ScrollerStyle scrollerStyle() const { return scrollerStyle_; }
    void setScrollerStyle(ScrollerStyle style);
    TerminalScroller* scroller() const { return scroller_; }
    // The timer that hides the overlay scroller after scrolling; null while none runs.
    QTimer* overlayScrollerHideTimer() const { return overlayScrollerHideTimer_; }

    // ---- Links: hover, preview and the clicked link in TerminalViewPointer; the road of a clicked
    // link through the host, the link gate and the alerts to the opener in TerminalViewLinks.cpp.
    LinkHighlightMode linkHighlightMode() const { return pointer_->linkHighlightMode(); }
    void setLinkHighlightMode(LinkHighlightMode mode) { pointer_->setLinkHighlightMode(mode); }
    LinkReporting linkReporting() const { return pointer_->linkReporting; }
    void setLinkReporting(LinkReporting reporting) { pointer_->linkReporting = reporting; }
    std::optional<FrameColor> linkColor() const { return pointer_->linkColor(); }
    void setLinkColor(std::optional<FrameColor> color) { pointer_->setLinkColor(color); }
    std::optional<FrameColor> linkUnderlineColor() const { return pointer_->linkUnderlineColor(); }
    void setLinkUnderlineColor(std::optional<FrameColor> color) { pointer_->setLinkUnderlineColor(color); }
    const std::optional<std::vector<TerminalLinkMatch::RowRange>>& linkHighlightRange() const {
        return pointer_->linkHighlightRange();
    }
    bool commandActive() const { return pointer_->commandActive(); }
    QLabel* urlPreview() const { return urlPreview_; }
    bool resolvesLinksAgainstShellDirectory() const { return resolvesLinksAgainstShellDirectory_; }
    void setResolvesLinksAgainstShellDirectory(bool resolves) { resolvesLinksAgainstShellDirectory_ = resolves; }
    // What opens approved links and what shows the alerts; tests replace both.
    void setLinkOpener(TerminalLinkOpening::Opener opener) { linkOpener_ = std::move(opener); }
    void setAlertPresenter(TerminalLinkOpening::AlertPresenter presenter) {
        alertPresenter_ = std::move(presenter);
    }
    void requestOpenLinkWithCheckedURL(const TerminalLinkRequest& request, TerminalViewDelegate* delegate);
    void openLinkFromDelegate(const std::string& link);
    // The base for relative link paths, a local directory or a remote shell.
    struct LinkPathBase {
        std::optional<std::string> directory;
        bool remote() const { return !directory; }
        bool operator==(const LinkPathBase&) const = default;
    };
    static std::optional<QUrl> defaultLinkURL(std::string_view link,
                                              const std::optional<LinkPathBase>& pathBase);
    static bool hasURLScheme(std::string_view link);
    static std::optional<LinkPathBase> linkPathBase(const std::optional<std::string>& hostCurrentDirectory);
    static bool isLocalHost(std::string_view host) { return UntrustedTerminalLink::isLocalHost(host); }

    // ---- Main-thread hop: runs `closure` on a later turn of the main queue, always
    // asynchronously; `caller` names the operation for the hop statistics.
    void onMain(std::function<void()> closure, std::string_view caller);
    // The mouse mode the terminal last reported; any thread.
    MouseMode currentMouseMode();
    // Scrolls so that the cursor row shows.
    void ensureCaretIsVisible() { frames_->ensureCaretIsVisible(); }

    // ---- TerminalDelegate (TerminalViewCallbacks.cpp; the progress report in
    // TerminalViewProgress.cpp). Members a subclass may override are virtual; the rest are final.
    void showCursor(Terminal& source) override;
    void hideCursor(Terminal& source) override;
    void setTerminalTitle(Terminal& source, const std::string& title) final;
    void setTerminalIconTitle(Terminal& source, const std::string& title) final;
    std::optional<std::vector<uint8_t>> windowCommand(Terminal& source,
                                                      const WindowManipulationCommand& command) final;
    void sizeChanged(Terminal& source) final;
    void send(Terminal& source, std::span<const uint8_t> data) override;
    void bufferActivated(Terminal& source) override;
    void synchronizedOutputChanged(Terminal& source, bool active) final;
    void bell(Terminal& source) override;
    void selectionChanged(Terminal& source) override;
    bool isProcessTrusted(Terminal& source) final;
    std::optional<CellSize> cellSizeInPixels(Terminal& source) final;
    // An animation frame changed with no output to wake the frame driver: asks for a frame.
    void kittyAnimationAdvanced(Terminal& source) final;
    void mouseModeChanged(Terminal& source) final;
    void cursorStyleChanged(Terminal& source, CursorStyle newStyle) override;
    void hostCurrentDirectoryUpdated(Terminal& source) final;
    void hostCurrentDocumentUpdated(Terminal& source) final;
    void colorChanged(Terminal& source, std::optional<int> idx) final;
    void setForegroundColor(Terminal& source, const Color& color) final;
    void setBackgroundColor(Terminal& source, const Color& color) final;
    Colors getColors(Terminal& source) final;
    void iTermContent(Terminal& source, std::span<const uint8_t> content) final;
    void clipboardCopy(Terminal& source, const std::vector<uint8_t>& content) final;
    std::optional<std::vector<uint8_t>> clipboardRead(Terminal& source) final;
    std::bitset<256> terminalControlBytesForPaste(Terminal& source) override;
    KittyClipboardCapabilities kittyClipboardCapabilities(Terminal& source) final;
    // Each refuses at once (false) when the delegate does not grant the direction on the location;
    // else the work runs on the main thread and the completion is called there.
    bool kittyClipboardAvailableMimeTypes(
        Terminal& source, KittyClipboardLocation location,
        std::function<void(std::optional<std::vector<std::string>>)> completion) final;
    bool kittyClipboardRead(Terminal& source, KittyClipboardLocation location, const std::string& mimeType,
                            std::function<void(KittyClipboardReadResult)> completion) final;
    bool kittyClipboardWrite(Terminal& source, KittyClipboardLocation location,
                             const KittyClipboardWriteContent& content,
                             std::function<void(KittyClipboardWriteResult)> completion) final;
    bool kittyClipboardRequestPermission(Terminal& source, const KittyClipboardPermissionRequest& request,
                                         std::function<void(KittyClipboardPermissionResult)> completion) final;
    void notify(Terminal& source, const std::string& title, const std::string& body) final;
    void programStatusChanged(Terminal& source, const std::vector<TerminalProgramStatus>& records) final;
    void progressReport(Terminal& source, const ProgressReport& report) final;
    // Inline images (TerminalViewImages.cpp), on the parse thread with the terminal lock held: decoded
    // and measured, then handed to insertImage.
    void createImage(Terminal& source, const std::vector<uint8_t>& data, const ImageSizeRequest& width,
                     const ImageSizeRequest& height, bool preserveAspectRatio) final;
    void createImageFromBitmap(Terminal& source, std::vector<uint8_t>& bytes, int64_t width,
                               int64_t height) final;
    // Sizes a decoded image by the requests and cuts it into strips one cell high, attached to the
    // lines from the cursor's down; the cursor ends below the last strip in its own column.
    virtual void insertImage(const QImage& image, Terminal& terminal, const ImageSizeRequest& width,
                             const ImageSizeRequest& height, bool preserveAspectRatio);
    // The image drawn as large as fits into `size` (points, a pixel each) with its proportions,
    // centred; the rest of the canvas is transparent.
    static QImage scale(const QImage& image, QSizeF size);
    // The view's strip type on buffer lines.
    using QtImage = TerminalViewQtImage;

    // The main-thread half of the coalesced terminal events.
    void applyTerminalEvent(TerminalEvent event);
    // Rings the bell as the style says, at most once in 100 ms: the delegate's bell, whose default
    // beeps (a view without a delegate is silent), and or the visual flash.
    virtual void deliverBell();

    // ---- TerminalPainterHost and CaretDrawingHost
    FrameSize boundsSize() const override;
    // The widget's device-pixel ratio.
    double backingScaleFactor() const override;
    const FrameFontSet& fontSet() const override { return frameFonts_; }
    bool reverseColorsActive() const override;
    std::optional<FrameColor> layerBackgroundColor() const override;
    FrameViewState frameViewState() const override { return captureFrameViewState(); }
    KittyPlacementImageCache* kittyPlacementImageCache() const override { return &kittyPlacementImageCache_; }
    GlyphSlotFit glyphSlotFit(const FontHandle& font, uint32_t glyph, int64_t columnWidth) const override;
    GlyphSlotFit glyphSlotFit(const FontHandle& font, uint32_t glyph, int64_t columnWidth,
                              const TerminalGlyphPlacementPolicy& policy) const override;
    GlyphSlotFit fallbackGlyphFit(const FontHandle& font, uint32_t glyph) const override;
    const platform::FontFallbackList* fallbackList() const;
    // The same list, shared: the GPU renderer's rows look characters up in it too.
    std::shared_ptr<const platform::FontFallbackList> fallbackFonts() const;
    // Paints the view's background and cells inside `dirty` (view points) as a repaint of that
    // rectangle would, onto any painter: the caret keeps the cell beneath it this way.
    void paintContents(QPainter& painter, const QRect& dirty);

protected:
    // The set-up after construction; a subclass runs its own after this.
    void setup();
    // The view's own counters, shared with whatever feeds the terminal for it.
    const std::shared_ptr<platform::Locked<Diagnostics>>& diagnosticsState() const {
        return diagnosticsState_;
    }
    void configureInputSender();
    void configureFeedSender();
    void setupFrameDriver();

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    // Takes the keys the program gets before Qt's shortcuts can.
    bool handleShortcutOverride(QKeyEvent* event);
    void deliverKeyEvent(QKeyEvent* event);
    void translateKeyEvent(QKeyEvent* event);
    void deliverHeldKeyRelease();
    void setupKeyboard();
    // What the keyboard held when the focus went: reported presses, held modifiers, a dead key.
    void forgetHeldKeys();
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

    // The platform hooks as the life cycle sees them. A subclass that overrides one runs the
    // view's own first.
    virtual void viewDidMoveToWindow();
    virtual void viewDidChangeBackingProperties();
    void viewDidChangeEffectiveAppearance();
    void becomeFirstResponder();
    void resignFirstResponder();

private:
    friend class TerminalViewFindHost;
    friend class TerminalViewFrameClientHost;
    friend class TerminalViewColorsHost;
    friend class TerminalViewPointerHost;
    friend class TerminalViewKeyboardHost;
    // Whether the widget has a size of its own yet.
    bool hasFrame() const;
    void makeTerminal(double width, double height, const TerminalOptions& options);
    void resetCaches();
    void bindToWindow();
    // A scroller refresh with the next frame.
    void requestScrollerUpdate() { frames_->requestScrollerUpdate(); }
    // The frame client, the colours and the blink's view edge (TerminalViewFrames.cpp,
    // TerminalViewBlink.cpp).
    void setupFrameClient();
    // A frame's repaint of `rect`. A prompt frame's goes out at once. A frame of a run gives way
    // to the other panes of the window: while one of them awaits a prompt paint it is held back
    // (one frame at most); while the user types into one, it goes out in bands of rows, one per
    // paint pass and one more with each frame, so that the echo never waits for a whole busy
    // frame to be painted; unless its program synchronizes its output, whose updates must show
    // whole.
    void repaintFrame(const QRect& rect);
    // Whether the program has begun synchronized output since the terminal started.
    bool programSynchronizesOutput();
    struct OtherPanes {
        // The latest end of their waits for a prompt paint, while one of them waits.
        std::optional<uint64_t> awaitUntilNs;
        // Whether the user types into one of them.
        bool typing = false;
    };
    OtherPanes otherPanes(uint64_t nowNs) const;
    // Everything held back and every band still owed, with `rect`, at once.
    void giveOutEverythingHeld(const QRect& rect);
    // Gives out what is held when the other panes' waits end (or when one of them has painted).
    void waitForOtherPanes(uint64_t nowNs, uint64_t untilNs);
    void releaseHeldRepaint();
    // The next band of what is owed, unless another pane awaits a prompt paint.
    void continueBands();
    static constexpr int bandsPerFrame = 4;
    void setupTextBlinking();
    void stopTextBlinking();
    // After every frame with its blinking rows; without rows they are read now.
    void updateTextBlinkLifecycle(std::optional<std::vector<int64_t>> blinkRows) {
        frames_->textBlink().updateLifecycle(std::move(blinkRows));
    }
    // The scroller widget (TerminalViewScrolling.cpp).
    void setupScroller();
    // The scroller and its indicator along the right edge.
    void layoutScroller();
    // The width the legacy scroller takes from the grid; 0 in the overlay style or while hidden.
    double scrollerReservedWidth() const;
    ScrollerStyle preferredScrollerStyle() const;
    // The scroller's action (a QAbstractSlider::SliderAction).
    void scrollerActivated(int action);
    void applyScrollerState(const ScrollerState& state);
    // Shows the overlay scroller for a while after the viewport moved.
    void showOverlayScroller();
    void hideOverlayScroller(bool animated);
    void stopOverlayScrollerHideTimer();
    void pasteClipboard(KittyClipboardLocation location);
    void markAllRowsChanged(Terminal& terminal);
    // Every row redrawn with the next frame.
    void fullRedraw();
    std::shared_ptr<TerminalRenderSession const> session();

    // What the terminal holds instead of the view: an owner that deletes nothing, dropped under
    // the terminal lock when the view goes, so no callback starts after that.
    std::shared_ptr<TerminalView> delegateAnchor_;

    std::unique_ptr<CoreGraphicsRenderCache> coreGraphicsRenderCache_;
    mutable KittyPlacementImageCache kittyPlacementImageCache_;
    TerminalViewDelegate* terminalDelegate_ = nullptr;
    bool cursorBlinkResetsOnInput_ = true;
    platform::Locked<TerminalViewCrossThreadState> crossThreadState_;
    std::shared_ptr<FrameDriverSignal> frameSignal_;
    TerminalInputSender inputSender_;
    TerminalFeedSender feedSender_;
    std::unique_ptr<FrameDriver> frameDriver_;
    std::unique_ptr<TerminalRenderOwner> renderOwner_;
    std::unique_ptr<SnapshotTextBuilder> textBuilder_;
    const std::shared_ptr<platform::Locked<Diagnostics>> diagnosticsState_;
    std::optional<FrameSize> cellDimension_;
    double cellDimensionBackingScale_ = 1;
    QPointer<CaretView> caretView_;
    bool fontSmoothing_ = true;
    double lineSpacing_ = 1;
    std::shared_ptr<ViewTerminal> terminal_;
    UIShutdownState uiShutdownState_ = UIShutdownState::active;
    std::shared_ptr<SelectionService> selection_;
    std::shared_ptr<SearchService> search_;
    FontSet fontSet_;
    FrameFontSet frameFonts_;
    TerminalOptions startupOptions_;
    std::shared_ptr<TerminalViewKeyboard::Host> keyboardHost_;
    std::shared_ptr<TerminalViewKeyboard> keyboard_;
    std::shared_ptr<platform::KeyEventTranslator> keyTranslator_;
    // X11 repeats a held key as a release and a press of the same time, which Qt marks as a repeat
    // only when the press is queued already: a release waits for the next key event, or briefly
    // for none, to tell a repeat from a real release.
    std::unique_ptr<QKeyEvent> heldKeyRelease_;
    QTimer* heldKeyReleaseTimer_ = nullptr;
    // Which pane of the window paints first (TerminalViewFrames.cpp): what this pane awaits, and
    // the repaint it holds back for another pane, given out by the timer at the latest.
    RepaintPrecedence repaintPrecedence_;
    QRegion heldRepaint_;
    // What is still to be painted, band by band, of the last frame.
    QRegion bandsOwed_;
    // Where the last band ended.
    int bandCursorY_ = 0;
    QTimer* heldRepaintTimer_ = nullptr;
    QPointer<DictationOverlayTextView> markedTextOverlay_;
    // The frame client and the colours, with what they borrow of the view.
    std::unique_ptr<TerminalViewFrameClient::Host> framesHost_;
    std::unique_ptr<TerminalViewFrameClient> frames_;
    std::unique_ptr<TerminalViewColors::Host> colorsHost_;
    std::unique_ptr<TerminalViewColors> colors_;
    std::vector<QMetaObject::Connection> textBlinkObservers_;
    // The scroller widget along the right edge and the indicator that draws its overlay knob.
    ScrollerStyle scrollerStyle_ = ScrollerStyle::overlay;
    QPointer<TerminalScroller> scroller_;
    QPointer<OverlayScrollerIndicator> overlayScrollerIndicator_;
    QTimer* overlayScrollerHideTimer_ = nullptr;
    int64_t overlayScrollerFadeGeneration_ = 0;
    bool overlayScrollerIsTracking_ = false;
    bool hasFocus_ = false;
    std::atomic<bool> allowsClipboardRead_ = false;
    ViewKittyClipboardBridge kittyClipboardBridge_;
    const std::shared_ptr<TerminalEventQueue> eventQueue_;
    platform::Locked<std::vector<TerminalProgramStatus>> programStatusState_;
    platform::Locked<MouseMode> mouseModeState_{MouseMode::off};
    // The GPU renderer's surface (TerminalViewMetal.cpp).
    void updateMetalRenderer(bool enabled);
    void detachMetalRendererUI();
    // A surface of the setting's kind with its device; throws deviceUnavailable without one.
    void makeMetalView();
    void bindSurface();
    void unbindSurface();
    void insertMetalView(QWidget* surface, QWidget* replacing);
    void removeMetalView();
    void rebindMetalRendererToWindow();
    void rebindMetalRendererToWindowLocked();
    void disableMetalRendererAfterRebindFailure(const std::string& error);
    std::shared_ptr<MetalTerminalRenderer> makeMetalRenderer();
    void renderMetalFrameNowLocked();
    void layoutMetalView();
    std::shared_ptr<RenderLoop> takeRenderLoop();
    // After typing: the GPU cursor shows at once and starts a full blink period.
    void resetMetalCursorBlink();
    bool useMetalRenderer_ = false;
    bool usesMetalLayerSurfaceSetting_ = defaultUsesMetalLayerSurface();
    MetalBufferingMode metalBufferingMode_ = MetalBufferingMode::perRowPersistent;
    std::optional<double> metalScaleFactorOverride_;
    MetalRenderTarget* metalTarget_ = nullptr;
    QPointer<QWidget> metalWidget_;
    MetalWidgetTarget* metalWidgetTarget_ = nullptr;
    TerminalMetalLayerView* metalLayerView_ = nullptr;
    QPointer<QWindow> metalBoundWindow_;
    // Guards the render loop, which the frame tick reads.
    std::mutex viewStateLock_;
    std::shared_ptr<RenderLoop> renderLoopStorage_;
    // Search, bell, progress and the debug overlay.
    void setupFind();
    void layoutOverlays();
    void setupProgressBar();
    std::unique_ptr<TerminalViewFind::Host> findHost_;
    std::unique_ptr<TerminalViewFind> find_;
    QPointer<TerminalFindBarView> findBar_;
    BellStyle bellStyle_ = BellStyle::sound;
    BellPolicy bellPolicy_;
    std::function<uint64_t()> bellClock_;
    QPointer<QWidget> visualBellOverlay_;
    QPointer<TerminalProgressBarView> progressBarView_;
    // The progress report's timeout as a timer of the widget's (TerminalViewProgress.cpp).
    std::unique_ptr<TerminalViewTimer> startProgressTimer(int milliseconds, std::function<void()> fire);
    ProgressTimerSource progressTimerSource_;
    QPointer<TerminalDebugView> debug_;
    // The window whose screen changes the view follows.
    QPointer<QWindow> boundWindow_;
    std::vector<QMetaObject::Connection> windowConnections_;
    // The pointer, and what the view keeps of links and scrolling beside it.
    void setupPointer();
    // A click on a marked shell prompt that may move the shell's cursor; true when it was taken.
    bool routeSemanticPromptClick(Position at, SemanticPromptClickModifiers modifiers);
    // The link preview at the view's top left, in the view's colours inverted.
    void showLinkPreview(const std::string& text);
    void removeLinkPreview();
    static QFont tryUrlFont();
    // A clicked link on its way to the host: checked against the link gate, then opened.
    void activateLink(const ClickedLink& link);
    void checkLink(const std::string& link, bool isExplicit, std::function<void(const QUrl&)> approved);
    // Checks and opens a link with the default alerts and the desktop's opener, with no view.
    static void openDefaultLink(const std::string& link);
    std::unique_ptr<TerminalViewPointer::Host> pointerHost_;
    std::unique_ptr<TerminalViewPointer> pointer_;
    QPointer<QLabel> urlPreview_;
    bool resolvesLinksAgainstShellDirectory_ = false;
    struct ApprovedLink {
        QUrl url;
        TerminalLinkOpening::Opener open;
    };
    std::optional<ApprovedLink> approvedLinkForDelegate_;
    TerminalLinkOpening::Opener linkOpener_ = TerminalLinkOpening::openWithDesktop;
    TerminalLinkOpening::AlertPresenter alertPresenter_ = TerminalLinkOpening::defaultPresenter;
};

} // namespace pallux
