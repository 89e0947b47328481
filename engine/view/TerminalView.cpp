/*
 * Joins one terminal to a Qt widget: it builds the terminal with its selection, search, caret,
 * senders and frame driver, then keeps them in step with font, size, window, focus and palette.
 * Fed bytes go through the render owner into the terminal, and a redraw is published that the
 * frame driver turns into frameTick. Changes of size, focus and font are made under the terminal's
 * lock, while the delegate is told after it is released. updateUiClosed ends the work, and
 * handlers that test uiShutdownState_ do nothing from then on.
 */
#include "engine/view/TerminalView.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "engine/emulation/TerminalLimits.h"
#include "engine/frame_qt/QtFrameDisplayLinkBackend.h"
#include "engine/frame_qt/TextFontHandle.h"
#include "engine/kitty/KittyExtensions.h"
#include "engine/metal/RenderLoop.h"
#include "engine/text/SearchService.h"
#include "engine/text/SelectionService.h"
#include "engine/view/KittyQtImageDecoder.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Profiling.h"
#include "platform/time/Clock.h"

namespace pallux {

namespace {

constexpr double defaultFontSize = 13;
constexpr double maximumCellHeight = 8192;

// Half away from zero, as the cell metrics round.
int64_t roundedPixels(double points, double scale) {
    // std::round moves halves away from zero: 7.25 points at scale 2 are 14.5 and become 15
    // pixels.
    return static_cast<int64_t>(std::round(points * scale));
}

} // namespace

platform::TextFontRef TerminalView::defaultFont() {
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed font may be of a family that gives no face here; only then is DejaVu Sans
    // Mono looked up.
    if (auto font = platform::TextFontFaces::forFamily(fixed.family(), defaultFontSize).normal) return font;
    return platform::TextFontFaces::forFamily(QStringLiteral("DejaVu Sans Mono"), defaultFontSize).normal;
}

// delegateAnchor_ points at the view but has a deleter that does nothing, so it owns nothing.
// Callbacks hold weak references to it and can find out whether the view is still there; the
// destructor takes it away.
TerminalView::TerminalView(QWidget* parent, platform::TextFontRef font, TerminalOptions options)
    : QWidget(parent), delegateAnchor_(this, [](TerminalView*) {}),
      coreGraphicsRenderCache_(
          std::make_unique<CoreGraphicsRenderCache>(platform::FontFallbackList::system())),
      frameSignal_(std::make_shared<FrameDriverSignal>()),
      renderOwner_(std::make_unique<TerminalRenderOwner>()),
      textBuilder_(std::make_unique<SnapshotTextBuilder>(4096)),
      diagnosticsState_(std::make_shared<platform::Locked<Diagnostics>>()),
      startupOptions_(std::move(options)), eventQueue_(std::make_shared<TerminalEventQueue>()) {
    fontSet_ = platform::TextFontFaces::forFont(font ? font : defaultFont());
    frameFonts_ = TextFontHandle::fontSet(fontSet_);
    // The first character the font lacks then finds fontconfig's answers ready, not a stall.
    coreGraphicsRenderCache_->fallbackList()->prepareFor(*fontSet_.normal);
    setupFrameClient();
    setup();
}

TerminalView::~TerminalView() {
    // Runs first, while the members are still alive, so that frames, timers and the render loop
    // stop before anything they use is destroyed.
    updateUiClosed();
    // Callbacks run under the terminal lock: once the anchor is gone under it, none can start.
    if (terminal_) terminal_->terminalLock().withLock([&] { delegateAnchor_.reset(); });
}

void TerminalView::setup() {
    setFocusPolicy(Qt::StrongFocus);
    // Over the text the pointer is an I-beam; the children that are no text set their own.
    if (cursor().shape() != Qt::IBeamCursor) setCursor(Qt::IBeamCursor);
    setAttribute(Qt::WA_InputMethodEnabled);
    setupKeyboard();
    setupPointer();
    setupFind();
    setupFrameDriver();
    std::weak_ptr<TerminalView> weak = delegateAnchor_;
    // Closures that may run later hold this guarded pointer, which becomes null when the view is
    // destroyed.
    QPointer<TerminalView> self(this);
    eventQueue_->configure(
        [self](TerminalEvent event) {
            if (self) self->applyTerminalEvent(event);
        },
        [self] {
            return self && self->terminal_ && !self->terminal_->terminalLock().isOwnedByCurrentThread();
        });
    // Must be known before the terminal is made, because gridOf leaves out the width reserved for
    // the scroller.
    scrollerStyle_ = preferredScrollerStyle();
    // A widget that nobody sized yet takes the options' grid; its first resize sets the real one.
    makeTerminal(hasFrame() ? width() : 0, hasFrame() ? height() : 0, startupOptions_);
    // The senders write to the render owner, so they are set up after makeTerminal has attached
    // the terminal to it.
    configureInputSender();
    configureFeedSender();
    setupScroller();
    setupProgressBar();
    updateTerminalFocus();
}

// A width and height of 0 mean that there is no size yet, and the columns and rows of the options
// stay as given.
void TerminalView::makeTerminal(double width, double height, const TerminalOptions& startup) {
    resetCaches();
    // Needed before gridOf, which divides by the cell; without it the grid would be counted in
    // cells of 1 by 1.
    cellDimension_ = computeFontDimensions();
    TerminalOptions options = startup;
    if (width != 0 || height != 0) {
        const TerminalDimensions grid = gridOf(width, height);
        options.cols = grid.cols;
        options.rows = grid.rows;
    }
    std::weak_ptr<TerminalView> weak = delegateAnchor_;
    auto scrolled = [weak, signal = frameSignal_] {
        // Runs with the terminal lock held, while the view exists (its anchor goes under that lock).
        const auto view = weak.lock();
        if (!view) return;
        // Only sets a flag and asks for a frame. No widget is touched here, because the terminal's
        // lock is held.
        view->crossThreadState_.withLock(
            [](TerminalViewCrossThreadState& state) { state.scrolledDirty = true; });
        signal->publish(FrameDriverEvents::redraw);
    };
    terminal_ = std::make_shared<ViewTerminal>(std::weak_ptr<TerminalDelegate>(delegateAnchor_), options,
                                               scrolled, renderOwner_->synchronizedOutputWatchdogHandler());
    installKittyExtensions(*terminal_);
    installKittyQtImageDecoder();
    // The value is a placeholder; the style from the terminal's options replaces it under the lock
    // and is then used for the caret outside it.
    CursorStyle style = CursorStyle::blinkBlock;
    terminal_->terminalLock().withLock([&] {
        terminal_->setBackgroundColor(Color::defaultBackground());
        terminal_->setForegroundColor(Color::defaultForeground());
        selection_ = std::make_shared<SelectionService>(terminal_, false);
        style = terminal_->options().cursorStyle;
    });
    caretView_ = new CaretView(QRectF(0, 0, cellDimension_->width, cellDimension_->height), style, this);
    search_ = std::make_shared<SearchService>(terminal_);
    // Comes after the selection and the search are made, since the owner is given all three.
    renderOwner_->attach(terminal_, selection_, search_);
    refreshCachedViewState();
    const double scale = backingScaleFactor();
    terminal_->terminalLock().withLock([&] {
        // At least one pixel each way, so that the terminal is never told of a cell without
        // extent.
        terminal_->updatePixelGeometry(std::max<int64_t>(1, roundedPixels(cellDimension_->width, scale)),
                                       std::max<int64_t>(1, roundedPixels(cellDimension_->height, scale)));
    });
    update();
}

void TerminalView::configureInputSender() {
    TerminalInputSender::State state;
    // A plain pointer is enough for a closure kept by a member of the view, which also owns the
    // render owner. The closures that need the view itself use the guarded pointer.
    TerminalRenderOwner* owner = renderOwner_.get();
    QPointer<TerminalView> self(this);
    state.registerInput = [owner](const std::vector<uint8_t>& bytes) { owner->registerUserInput(bytes); };
    state.notifyUI = [self] {
        if (!self) return;
        // Its echo is awaited: the other panes of the window let it paint first.
        self->repaintPrecedence_.inputSent(platform::uptimeNanoseconds());
        self->ensureCaretIsVisible();
        // The view scrolls to the caret on every input, but blinking starts afresh only if the
        // host wants that.
        if (!self->cursorBlinkResetsOnInput_) return;
        if (self->caretView_) self->caretView_->resetBlinkAfterInput();
        self->resetMetalCursorBlink();
    };
    // The closures share this delivery object, which keeps it alive. The view and its delegate are
    // looked up when the bytes arrive, so a delegate changed in between gets them.
    auto delivery =
        std::make_shared<TerminalInputMainActorDelivery>([self](const std::vector<uint8_t>& bytes) {
            if (self && self->terminalDelegate_) self->terminalDelegate_->send(*self, bytes);
        });
    state.deliver = [delivery](const std::vector<uint8_t>& bytes) { delivery->enqueue(bytes); };
    // Both ways use the same queue, so input takes one path whether or not it starts on the main
    // thread.
    state.deliverOnMain = state.deliver;
    inputSender_.configure(std::move(state));
}

void TerminalView::configureFeedSender() {
    TerminalFeedSender::State state;
    // The signal and the counters are captured as shared pointers and the render owner as a plain
    // one, so the sender must not feed after the view has gone.
    auto signal = frameSignal_;
    TerminalRenderOwner* owner = renderOwner_.get();
    auto diagnostics = diagnosticsState_;
    const auto count = [diagnostics](int64_t bytes) {
        diagnostics->withLock([&](Diagnostics& counters) {
            counters.bytesFed += bytes;
            ++counters.batches;
        });
    };
    // As for the child's output, a frame is asked for once the bytes are in the terminal.
    state.feedBytes = [signal, owner, count](std::span<const uint8_t> bytes) {
        // Times the parsing alone; counting and the call for a frame lie outside the interval.
        const auto interval = platform::ProfilingInterval::begin(
            platform::ProfilingEvent::ioParse, std::nullopt, "bytes=%d", int64_t(bytes.size()));
        owner->feed(bytes);
        interval.end();
        count(int64_t(bytes.size()));
        signal->publish(FrameDriverEvents::redraw);
    };
    state.feedText = [signal, owner, count](std::string_view text) {
        owner->feed(text);
        count(int64_t(text.size()));
        signal->publish(FrameDriverEvents::redraw);
    };
    feedSender_.configure(std::move(state));
}

void TerminalView::setupFrameDriver() {
    frameDriver_ = std::make_unique<FrameDriver>(frameSignal_);
    QPointer<TerminalView> self(this);
    frameDriver_->setOnTick([self] {
        if (self) self->frameTick();
    });
    frameDriver_->setOnViewUpdate([self] {
        if (self) self->applyPendingViewUpdates();
    });
    TerminalRenderOwner* owner = renderOwner_.get();
    // The driver decides whether the view can be seen and the render owner is told, but only while
    // the view exists, since the owner is captured as a plain pointer.
    frameDriver_->setOnVisibilityChanged([self, owner](bool visible) {
        if (self)
            owner->setTerminalVisibility(visible ? TerminalVisibility::potentiallyVisible
                                                 : TerminalVisibility::notVisible);
    });
    // The tick source follows the widget into whatever window it ends up in.
    frameDriver_->bind(std::make_shared<QtFrameDisplayLinkBackend>(this));
}

bool TerminalView::hasFrame() const {
    // A widget that was never sized or shown has Qt's made-up default geometry, not a frame.
    return testAttribute(Qt::WA_Resized) || isVisible();
}

void TerminalView::send(std::string_view txt) {
    send(std::span(reinterpret_cast<const uint8_t*>(txt.data()), txt.size()));
}

void TerminalView::setTerminalDelegate(TerminalViewDelegate* delegate) {
    // The delegate is not owned and may be null: the code that sends bytes or size changes tests
    // it each time.
    terminalDelegate_ = delegate;
    refreshKittyClipboardCapabilities();
}

std::shared_ptr<TerminalRenderSession const> TerminalView::session() {
    return renderOwner_->session();
}

// ---- Fonts, cell metrics and the grid

void TerminalView::resetCaches() {
    coreGraphicsRenderCache_->clearColors();
}

FrameSize TerminalView::computeFontDimensions() {
    const platform::TextFont& font = *fontSet_.normal;
    const platform::TextFontMetrics& metrics = font.metrics();
    // A font that maps no character to "W" may still have a glyph of that name.
    uint32_t glyph = font.glyphIndex(U'W');
    if (glyph == 0) glyph = font.glyphNamed("W");
    const double advance = font.advance(glyph);
    const double scale = backingScaleFactor();
    // Remembered so that remeasureCellDimensionIfBackingScaleChanged can tell when these
    // measurements are out of date.
    cellDimensionBackingScale_ = scale;
    const double lineHeight = std::ceil((metrics.ascent + metrics.descent + metrics.leading) * lineSpacing_);
    // Rounded up to whole device pixels, so that rows meet without a gap: 17 points at scale 1.25
    // are 21.25 pixels, which become 22, or 17.6 points.
    double cellHeight = std::ceil(lineHeight * scale) / scale;
    if (cellHeight > maximumCellHeight) cellHeight = maximumCellHeight;
    // Also catches a line spacing of zero or less, so gridOf never divides by zero.
    if (cellHeight <= 1) cellHeight = 1;
    // The width goes to the nearest pixel instead of up: an advance of 7.8 at scale 1.25 is 9.75
    // pixels, becomes 10, and gives 8 points.
    const double cellWidth = std::max(1.0, double(roundedPixels(advance, scale)) / scale);
    return {cellWidth, cellHeight};
}

void TerminalView::refreshCachedViewState() {
    const double scale = backingScaleFactor();
    // Without a native window there is no screen to scale images for, so they count as 1 to 1.
    const double imageScale = window()->windowHandle() ? scale : 1.0;
    std::optional<TerminalDelegate::CellSize> pixels;
    if (cellDimension_)
        pixels = TerminalDelegate::CellSize{roundedPixels(cellDimension_->width, scale),
                                            roundedPixels(cellDimension_->height, scale)};
    // Fetched before the lock is taken, so that it covers just the copying. All four values are
    // set under one lock, and a reader never sees a new cell size beside an old pixel size.
    const TerminalDelegate::Colors colors = colors_->terminalColors();
    crossThreadState_.withLock([&](TerminalViewCrossThreadState& state) {
        state.cachedNativeColors = colors;
        state.cachedCellPointSize = cellDimension_;
        state.cachedImageScale = imageScale;
        state.cachedCellPixelSize = pixels;
    });
}

std::optional<TerminalDelegate::CellSize> TerminalView::cachedCellPixelSize() {
    return crossThreadState_.withLock(
        [](TerminalViewCrossThreadState& state) { return state.cachedCellPixelSize; });
}

// Only whole cells count. With cells of 8 by 17.6 and nothing reserved, 803 by 400 holds 100
// columns and 22 rows; the rest stays empty. A width smaller than the scroller's gives 0 before
// the clamp.
TerminalDimensions TerminalView::gridOf(double width, double height) const {
    const FrameSize cell = cellDimension_.value_or(FrameSize{1, 1});
    // The terminal's own bounds hold the view's grid too, so a huge widget never asks for more.
    return {
        TerminalLimits::clampColumns(int64_t(std::max(0.0, width - scrollerReservedWidth()) / cell.width)),
        TerminalLimits::clampRows(int64_t(std::max(0.0, height) / cell.height))};
}

QRect TerminalView::getOptimalFrameSize() {
    platform::ProfilingLockCallers::record("getOptimalFrameSize()");
    // Columns and rows are read in one turn of the lock, so they belong to the same grid.
    const auto [cols, rows] = terminal_->terminalLock().withLock([&] { return terminal_->getDims(); });
    // The legacy scroller takes its width beside the grid.
    return QRect(0, 0, int(std::ceil(cellDimension_->width * double(cols) + scrollerReservedWidth())),
                 int(std::ceil(cellDimension_->height * double(rows))));
}

void TerminalView::setFont(platform::TextFontRef font) {
    if (!font) return;
    // The font set has to be in place before resetFont, which measures the cell from it. A null
    // font was turned away above and changes nothing.
    fontSet_ = platform::TextFontFaces::forFont(font);
    frameFonts_ = TextFontHandle::fontSet(fontSet_);
    coreGraphicsRenderCache_->fallbackList()->prepareFor(*fontSet_.normal);
    resetFont();
    // The selection is dropped last, after the grid has taken its new shape.
    terminal_->terminalLock().withLock([&] { selection_->selectNone(); });
}

void TerminalView::setLineSpacing(double spacing) {
    lineSpacing_ = spacing;
    resetFont();
}

void TerminalView::resetFontSize() {
    // Takes the whole default font, so the family goes back as well as the size.
    fontSet_ = platform::TextFontFaces::forFont(defaultFont());
    frameFonts_ = TextFontHandle::fontSet(fontSet_);
    resetFont();
}

// For use after a change of font or line spacing. The cell is measured first, as the cached
// values, the grid and the caret all take their size from it.
void TerminalView::resetFont() {
    resetCaches();
    cellDimension_ = computeFontDimensions();
    refreshCachedViewState();
    // A widget that has no size yet keeps the grid it has; its first resize brings the real one.
    if (hasFrame() && width() > 0 && height() > 0) {
        const TerminalDimensions grid = gridOf(width(), height());
        resizeCols(grid.cols, grid.rows);
    }
    if (caretView_) {
        // Only the caret's size changes here; its place is kept.
        caretView_->setFrame(
            QRectF(caretView_->frame().topLeft(), QSizeF(cellDimension_->width, cellDimension_->height)));
        caretView_->updateCursorStyle();
    }
    // Larger letters can leave the same number of rows and columns, so every row is marked and not
    // just those a resize would touch.
    terminal_->terminalLock().withLock([&] { markAllRowsChanged(*terminal_); });
    update();
    requestRedraw();
}

// Resizes and tells the delegate even when the grid is the same, unlike processSizeChange.
void TerminalView::resizeCols(int64_t cols, int64_t rows) {
    const double scale = backingScaleFactor();
    const TerminalDelegate::CellSize pixels{
        std::max<int64_t>(1, roundedPixels(cellDimension_->width, scale)),
        std::max<int64_t>(1, roundedPixels(cellDimension_->height, scale))};
    platform::ProfilingLockCallers::record("resize(cols:rows:)");
    // No soft reset here: a zoom must not take the running program's modes, margins or cursor keys.
    terminal_->terminalLock().withLock([&] { terminal_->resize(cols, rows, pixels); });
    // Called after the lock is released, so a delegate that asks the view about the terminal does
    // not do so from inside it.
    if (terminalDelegate_) terminalDelegate_->sizeChanged(*this, cols, rows);
    requestScrollerUpdate();
}

// Leaves the grid in the render owner's mailbox for a later frame. A newer size overwrites one
// still waiting, so only the last counts.
void TerminalView::queueSizeChange(QSizeF newSize) {
    if (newSize.width() == 0 && newSize.height() == 0) return;
    const TerminalDimensions grid = gridOf(newSize.width(), newSize.height());
    renderOwner_->mailbox().state().withLock([&](TerminalRenderMailbox::State& state) {
        state.pendingSize = FrameTerminalSize{grid.cols, grid.rows};
    });
    requestRedraw();
}

bool TerminalView::processSizeChange(QSizeF newSize) {
    // Only a size that is zero both ways is ignored; with one side zero, gridOf clamps that side.
    if (newSize.width() == 0 && newSize.height() == 0) return false;
    const TerminalDimensions grid = gridOf(newSize.width(), newSize.height());
    const double scale = backingScaleFactor();
    const TerminalDelegate::CellSize pixels{
        std::max<int64_t>(1, roundedPixels(cellDimension_->width, scale)),
        std::max<int64_t>(1, roundedPixels(cellDimension_->height, scale))};
    platform::ProfilingLockCallers::record("processSizeChange(newSize:)");
    const bool changed = terminal_->terminalLock().withLock([&] {
        // Many resizes stay within the same cells: with a cell of 8, widths of 800 and 803 both
        // give 100 columns. The pixel size is passed on, but the selection, the search and the
        // delegate are left alone.
        if (terminal_->cols() == grid.cols && terminal_->rows() == grid.rows) {
            terminal_->updatePixelGeometry(pixels.width, pixels.height);
            return false;
        }
        // The selection and the search results refer to places in the old grid, so both are
        // dropped under the same lock that changes it.
        selection_->setActive(false);
        terminal_->resize(grid.cols, grid.rows, pixels);
        search_->invalidate();
        return true;
    });
    if (!changed) return false;
    if (terminalDelegate_) terminalDelegate_->sizeChanged(*this, grid.cols, grid.rows);
    requestScrollerUpdate();
    return true;
}

bool TerminalView::remeasureCellDimensionIfBackingScaleChanged() {
    // Needs a native window, as the scale means nothing without one, and a cell measured before at
    // another scale.
    if (!window()->windowHandle() || !cellDimension_ || backingScaleFactor() == cellDimensionBackingScale_)
        return false;
    // The new cell must be there before processSizeChange, which divides the unchanged widget size
    // by it and may find another grid.
    cellDimension_ = computeFontDimensions();
    refreshCachedViewState();
    processSizeChange(size());
    platform::ProfilingLockCallers::record("remeasureCellDimensionIfBackingScaleChanged()");
    // Needed even if the grid is the same, because each cell now covers a different number of
    // device pixels.
    terminal_->terminalLock().withLock([&] { markAllRowsChanged(*terminal_); });
    queueSizeChange(size());
    if (caretView_) {
        caretView_->setFrame(
            QRectF(caretView_->frame().topLeft(), QSizeF(cellDimension_->width, cellDimension_->height)));
        caretView_->updateCursorStyle();
    }
    update();
    return true;
}

// Call it with the terminal's lock held, as its callers here do.
void TerminalView::markAllRowsChanged(Terminal& terminal) {
    terminal.updateFullScreen();
}

void TerminalView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutScroller();
    layoutMetalView();
    // Resizes can come before the terminal is made. The cell size is measured in makeTerminal, so
    // without it there is nothing to resize yet.
    if (!cellDimension_) return;
    // Qt has no live resize: every size is applied at once.
    processSizeChange(size());
    requestScrollerUpdate();
    // Done for each resize, also when the grid is unchanged and processSizeChange left the
    // selection as it was.
    terminal_->terminalLock().withLock([&] { selection_->setActive(false); });
    update();
    requestRedraw();
    updateCursorPosition();
    layoutOverlays();
}

// ---- Life cycle and focus

void TerminalView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // By now the window has its native handle, which may have been missing when the view was put
    // into it; the screen, scale and focus are looked at again.
    viewDidMoveToWindow();
    setupTextBlinking();
    // Shown again, as when the pane's tab comes back: blinking resumes.
    updateTextBlinkLifecycle(std::nullopt);
}

void TerminalView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A pane whose tab is switched away stops blinking with its text shown.
    updateTextBlinkLifecycle(std::nullopt);
}

bool TerminalView::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride && handleShortcutOverride(static_cast<QKeyEvent*>(event)))
        return true;
    // A view moved to another parent may be in another window, with a different screen and scale.
    if (event->type() == QEvent::ParentChange) viewDidMoveToWindow();
    // Ctrl previews links; the key itself goes on to the keyboard.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Control) pointer_->linkModifierChanged(event->type() == QEvent::KeyPress);
    }
    return QWidget::event(event);
}

void TerminalView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    switch (event->type()) {
    case QEvent::ActivationChange:
        // The view's focus also depends on its window being active, so switching windows changes
        // it without a focus event for this widget.
        if (uiShutdownState_ == UIShutdownState::active) updateTerminalFocus();
        break;
    case QEvent::PaletteChange:
        viewDidChangeEffectiveAppearance();
        break;
    case QEvent::StyleChange:
        setScrollerStyle(preferredScrollerStyle());
        break;
    default:
        break;
    }
}

void TerminalView::bindToWindow() {
    QWindow* window = this->window()->windowHandle();
    // Called on each show and each change of parent; for the same window the connections stay as
    // they are.
    if (window == boundWindow_) return;
    for (const auto& connection : windowConnections_)
        disconnect(connection);
    windowConnections_.clear();
    boundWindow_ = window;
    if (!window) return;
    // Qt has no event for a change of the device-pixel ratio: follow the window's screen and the
    // screen's DPI instead.
    const auto followScreen = [this](QScreen* screen) {
        // The first connection is the window's screenChanged; those after it belong to the screen
        // and are exchanged whenever the window moves to another one.
        if (windowConnections_.size() > 1) {
            for (size_t i = 1; i < windowConnections_.size(); ++i)
                disconnect(windowConnections_[i]);
            windowConnections_.resize(1);
        }
        if (!screen) return;
        windowConnections_.push_back(connect(screen, &QScreen::logicalDotsPerInchChanged, this,
                                             [this] { viewDidChangeBackingProperties(); }));
        windowConnections_.push_back(connect(screen, &QScreen::physicalDotsPerInchChanged, this,
                                             [this] { viewDidChangeBackingProperties(); }));
    };
    // Must be pushed before the first followScreen call, which treats whatever stands at index 0
    // as the window's connection and never drops it.
    windowConnections_.push_back(
        connect(window, &QWindow::screenChanged, this, [this, followScreen](QScreen* screen) {
            followScreen(screen);
            viewDidChangeBackingProperties();
        }));
    followScreen(window->screen());
}

void TerminalView::viewDidMoveToWindow() {
    if (uiShutdownState_ != UIShutdownState::active) return;
    bindToWindow();
    // A surface made for another window is made again for this one, once the view shows there: a
    // GL widget made while hidden gets a context of its own, which Qt replaces when it shows.
    QWindow* window = this->window()->windowHandle();
    if (useMetalRenderer_ && window && window != metalBoundWindow_ && isVisible()) rebindMetalRendererToWindow();
    startRenderLoopIfNeeded();
    // Asks Qt for the widget's own focus; the view's hasFocus would read back the flag being set
    // here.
    setHasFocus(QWidget::hasFocus());
    updateTerminalFocus();
    remeasureCellDimensionIfBackingScaleChanged();
    // Repeated even if the scale stayed the same, because the image scale also depends on whether
    // there is a native window.
    refreshCachedViewState();
    requestRedraw();
}

void TerminalView::viewDidChangeBackingProperties() {
    if (uiShutdownState_ != UIShutdownState::active) return;
    // A new measurement already refreshes the cached values, so this is needed only when none took
    // place.
    if (!remeasureCellDimensionIfBackingScaleChanged()) refreshCachedViewState();
    requestRedraw();
}

void TerminalView::viewDidChangeEffectiveAppearance() {
    // The palette can change before the terminal has been made.
    if (!terminal_) return;
    platform::ProfilingLockCallers::record("colorsChangedOnMain()");
    colors_->colorsChanged();
}

void TerminalView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    becomeFirstResponder();
}

void TerminalView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    // Has to come before the focus is given up: updateTerminalFocus forgets the held keys, and
    // their release could not be sent any more.
    deliverHeldKeyRelease();
    resignFirstResponder();
}

void TerminalView::becomeFirstResponder() {
    setHasFocus(true);
    updateTerminalFocus();
}

void TerminalView::resignFirstResponder() {
    if (caretView_) caretView_->removeAllAnimations();
    // No key release comes once the focus has gone.
    pointer_->turnOffUrlPreview();
    setHasFocus(false);
    updateTerminalFocus();
}

bool TerminalView::hasFocus() const {
    const QWidget* top = window();
    // The flag alone is not enough: a view that holds the focus in an inactive window counts as
    // unfocused. Before there is a native window, the flag decides by itself.
    return hasFocus_ && (!top->windowHandle() || top->isActiveWindow());
}

void TerminalView::setHasFocus(bool focused) {
    hasFocus_ = focused;
    if (caretView_) caretView_->updateCursorStyle();
    requestRedraw();
}

void TerminalView::updateTerminalFocus() {
    if (uiShutdownState_ != UIShutdownState::active || !terminal_) return;
    const bool focused = hasFocus();
    // The releases of keys held now will go elsewhere, so the view must not go on counting them as
    // held.
    if (!focused) forgetHeldKeys();
    platform::ProfilingLockCallers::record("updateTerminalFocus()");
    terminal_->terminalLock().withLock([&] {
        // Only a change of the focus as a whole is reported, once.
        if (terminal_->reportedFocusState() != focused) terminal_->setTerminalFocus(focused);
    });
    if (caretView_) caretView_->updateCursorStyle();
    requestRedraw();
}

bool TerminalView::caretViewTracksFocus() const {
    return caretView_ ? caretView_->tracksFocus() : true;
}

void TerminalView::setCaretViewTracksFocus(bool tracks) {
    if (!caretView_) return;
    caretView_->setTracksFocus(tracks);
    caretView_->updateCursorStyle();
    requestRedraw();
}

bool TerminalView::suspendsRenderingWhenNotVisible() const {
    return frameDriver_ ? frameDriver_->visibilitySuspensionEnabled() : true;
}

void TerminalView::setSuspendsRenderingWhenNotVisible(bool suspends) {
    if (frameDriver_) frameDriver_->setVisibilitySuspensionEnabled(suspends);
}

// Can be called again. It returns false if the renderer cannot be removed yet; the state then
// stays at stopping, and a later call goes through the steps again. Once stopped, it returns true
// without doing anything.
bool TerminalView::updateUiClosed() {
    if (uiShutdownState_ == UIShutdownState::stopped) return true;
    // Set before the first step, so that events arriving meanwhile find the view inactive and do
    // not start rendering again.
    uiShutdownState_ = UIShutdownState::stopping;
    if (frameDriver_) frameDriver_->shutdown();
    if (auto loop = takeRenderLoop()) loop->invalidate();
    if (renderOwner_->metalRenderer() && !renderOwner_->removeMetalRenderer()) return false;
    // The surface goes only after the renderer that draws on it has been removed.
    if (metalWidget_) {
        unbindSurface();
        removeMetalView();
        metalBoundWindow_ = nullptr;
    }
    pointer_->stopSelectionAutoScrollTimer();
    for (const auto& connection : windowConnections_)
        disconnect(connection);
    windowConnections_.clear();
    stopTextBlinking();
    clearProgressReport();
    stopOverlayScrollerHideTimer();
    renderOwner_->invalidateSynchronizedOutputWatchdog();
    uiShutdownState_ = UIShutdownState::stopped;
    return true;
}

// ---- Host-side terminal API

TerminalDimensions TerminalView::terminalDimensions() {
    return renderOwner_->dimensions();
}

bool TerminalView::enableOsc8Hyperlinks() {
    platform::ProfilingLockCallers::record("enableOsc8Hyperlinks");
    return terminal_->terminalLock().withLock([&] { return terminal_->enableOsc8Hyperlinks(); });
}

void TerminalView::setEnableOsc8Hyperlinks(bool enabled) {
    platform::ProfilingLockCallers::record("enableOsc8Hyperlinks");
    terminal_->terminalLock().withLock([&] {
        // Leaves only the locked block: the highlight is dropped and a redraw requested even when
        // the setting stays the same.
        if (terminal_->enableOsc8Hyperlinks() == enabled) return;
        terminal_->setEnableOsc8Hyperlinks(enabled);
        markAllRowsChanged(*terminal_);
    });
    // A highlighted or previewed link belongs to the setting that was in force.
    pointer_->dropLinkHighlightAndPreview();
    requestRedraw();
}

std::shared_ptr<TerminalOscObservation>
TerminalView::observeOscEvents(TerminalOscEventDispatcher::Handler handler) {
    platform::ProfilingLockCallers::record("observeOscEvents(_:)");
    return terminal_->observeOscEvents(std::move(handler));
}

int64_t TerminalView::keyboardEnhancementFlags() {
    // Holding the session keeps its terminal alive while it is read. Without a session no
    // enhancements are in force, hence 0.
    const auto current = session();
    if (!current) return 0;
    return current->terminal().terminalLock().withLock(
        [&] { return current->terminal().keyboardEnhancementFlags(); });
}

std::vector<std::string> TerminalView::visibleRowsText(int64_t lowerBound, int64_t upperBound) {
    return renderOwner_->visibleRowsText(lowerBound, upperBound);
}

TerminalViewStateSnapshot TerminalView::terminalStateSnapshot() {
    return renderOwner_->stateSnapshot();
}

std::optional<TerminalInputStateSnapshot> TerminalView::terminalInputStateSnapshot() {
    const auto current = session();
    if (!current) return std::nullopt;
    Terminal& terminal = current->terminal();
    // The methods ending in Locked take no lock themselves and rely on the caller to hold it.
    return terminal.terminalLock().withLock([&] { return terminal.inputStateSnapshotLocked(); });
}

std::optional<TerminalContentSnapshot>
TerminalView::terminalContentSnapshot(const TerminalContentRegion& region, Terminal::BufferKind buffer) {
    const auto current = session();
    if (!current) return std::nullopt;
    Terminal& terminal = current->terminal();
    return terminal.terminalLock().withLock([&] { return terminal.contentSnapshotLocked(region, buffer); });
}

std::vector<uint8_t> TerminalView::getBufferAsData(Terminal::BufferKind kind, TerminalTextEncoding encoding) {
    const auto current = session();
    if (!current) return {};
    Terminal& terminal = current->terminal();
    // The whole buffer is encoded under the lock, so the result cannot mix text from before and
    // after some output.
    return terminal.terminalLock().withLock([&] { return terminal.getBufferAsData(kind, encoding); });
}

std::optional<int64_t> TerminalView::previousSemanticPromptRow() {
    // True looks backwards for a prompt, false in nextSemanticPromptRow looks forwards.
    return renderOwner_->semanticPromptRow(true);
}

std::optional<int64_t> TerminalView::nextSemanticPromptRow() {
    return renderOwner_->semanticPromptRow(false);
}

Ansi256PaletteStrategy TerminalView::ansi256PaletteStrategy() {
    const auto current = session();
    if (!current) return Ansi256PaletteStrategy::base16Lab;
    return current->terminal().terminalLock().withLock(
        [&] { return current->terminal().ansi256PaletteStrategy(); });
}

void TerminalView::setAnsi256PaletteStrategy(Ansi256PaletteStrategy strategy) {
    renderOwner_->setAnsi256PaletteStrategy(strategy);
    requestRedraw();
}

int64_t TerminalView::maximumBidiParagraphRows() {
    const auto current = session();
    if (!current) return 1;
    return current->terminal().terminalLock().withLock(
        [&] { return current->terminal().options().maximumBidiParagraphRows; });
}

void TerminalView::setMaximumBidiParagraphRows(int64_t rows) {
    renderOwner_->setMaximumBidiParagraphRows(rows);
    requestRedraw();
}

bool TerminalView::backspaceKeySendsControlH() {
    // The host's setting goes first and needs no lock; only without it does the mode set by the
    // running program decide.
    if (backspaceSendsControlH()) return true;
    platform::ProfilingLockCallers::record("backspaceKeySendsControlH");
    return terminal_->terminalLock().withLock([&] { return terminal_->backarrowKeyMode(); });
}

QRectF TerminalView::caretFrame() const {
    return caretView_ ? caretView_->frame() : QRectF();
}

void TerminalView::setCursorStyle(CursorStyle style) {
    if (const auto current = session())
        current->terminal().terminalLock().withLock([&] { current->terminal().setCursorStyle(style); });
    requestRedraw();
}

void TerminalView::updateColorScheme(TerminalColorScheme scheme, bool notify) {
    renderOwner_->updateColorScheme(scheme, notify);
}

void TerminalView::notifyColorScheme() {
    renderOwner_->notifyColorScheme();
}

void TerminalView::softReset() {
    // Sent through the feed like a program's own output, so it takes its place behind bytes fed
    // before it.
    feed(std::string_view("\x1b[!p"));
}

void TerminalView::resetToInitialState() {
    // The literal is in two parts because a hex escape takes every hex digit that follows: "\x1bc"
    // in one piece would be a single escape, not ESC and the letter c.
    feed(std::string_view("\x1b"
                          "c"));
}

std::vector<TerminalProgramStatus> TerminalView::programStatusRecords() {
    // Gives back a copy made under the lock, which the caller can use freely afterwards.
    return programStatusState_.withLock([](auto& records) { return records; });
}

void TerminalView::programStatusProcessExited() {
    terminal_->terminalLock().withLock([&] { terminal_->programStatusProcessExited(); });
}

void TerminalView::clearProgramStatus(const std::string& id) {
    // The terminal reports a change while the lock is held; a later drain delivers it.
    terminal_->terminalLock().withLock([&] { terminal_->clearProgramStatus(id); });
}

MouseMode TerminalView::currentMouseMode() {
    return mouseModeState_.withLock([](MouseMode& mode) { return mode; });
}

// The closure runs on a later turn of the main queue even if the view is gone by then; only the
// hop counter is skipped. A closure that uses the view must therefore test for it itself.
void TerminalView::onMain(std::function<void()> closure, std::string_view caller) {
    platform::ProfilingHopCounter::record(caller);
    QPointer<TerminalView> self(this);
    auto diagnostics = diagnosticsState_;
    platform::MainQueue::shared().async([self, diagnostics, closure = std::move(closure)] {
        if (self) diagnostics->withLock([](Diagnostics& counters) { ++counters.mainHops; });
        closure();
    });
}

} // namespace pallux
