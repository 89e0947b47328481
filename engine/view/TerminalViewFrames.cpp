// The view's side of the frame pipeline and its colours: the frame tick and its side effects, the
// caret's place, the repaint, the view state a frame captures, and the native colours with what
// changing them sets off.

#include <QGuiApplication>
#include <QInputMethod>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>

#include "engine/frame/CellColorMapping.h"
#include "engine/frame/TerminalSnapshot.h"
#include "engine/frame_qt/GlyphFitting.h"
#include "engine/frame_qt/TerminalContentPainter.h"
#include "engine/frame_qt/TextFontHandle.h"
#include "engine/text/SelectionService.h"
#include "engine/view/TerminalDebugView.h"
#include "engine/view/TerminalView.h"

#include "platform/log/Profiling.h"

namespace pallux {

// ---- Frames

void TerminalView::requestRedraw() {
    frameSignal_->publish(FrameDriverEvents::redraw);
}

FrameViewState TerminalView::captureFrameViewState() const {
    FrameViewState state;
    state.fonts = frameFonts_;
    state.cellDimension = cellDimension_.value_or(FrameSize{1, 1});
    state.viewBounds = FrameRect{0, 0, double(width()), double(height())};
    state.viewFrameHeight = height();
    state.renderingScale = std::max(1.0, backingScaleFactor());
    state.cellPixelWidth = FrameViewState::cellPixelCount(state.cellDimension.width, backingScaleFactor());
    state.cellPixelHeight = FrameViewState::cellPixelCount(state.cellDimension.height, backingScaleFactor());
    state.imageScale = window()->windowHandle() ? backingScaleFactor() : 1.0;
    state.fontSmoothing = fontSmoothing_;
    state.antiAliasCustomBlockGlyphs = antiAliasCustomBlockGlyphs_;
    state.cursorHasFocus = caretView_ ? caretView_->caretHasFocus() : hasFocus();
    state.notifyUpdateChanges = notifyUpdateChanges_;
    state.textBlinkVisible = textBlink_->visible();
    const bool reverse = reverseColorsActive();
    state.appearance.effectiveForegroundColor = reverse ? nativeBg_ : nativeFg_;
    state.appearance.effectiveBackgroundColor = reverse ? nativeFg_ : nativeBg_;
    state.appearance.selectedTextBackgroundColor = selectedTextBackgroundColor_;
    state.appearance.selectedTextForegroundColor = selectedTextForegroundColor_;
    state.appearance.caretColor = effectiveCaretColor();
    state.appearance.caretTextColor = effectiveCaretTextColor();
    state.customBlockGlyphs = customBlockGlyphs_;
    state.useBrightColors = useBrightColors_;
    state.collapseBrightColorsToBase = collapseBrightColorsToBase_;
    state.minimumContrastRatio = minimumContrastRatio_;
    state.translucentCellBackgrounds = translucentCellBackgrounds_;
    state.bidiHostPolicy = bidiHostPolicy_;
    state.linkHighlightRange = pointer_->linkHighlightRange();
    state.linkHighlightMode = pointer_->linkHighlightMode();
    state.commandActive = pointer_->commandActive();
    state.appearance.linkColor = pointer_->linkColor();
    state.appearance.linkUnderlineColor = pointer_->linkUnderlineColor();
    return state;
}

void TerminalView::frameTick() {
    const auto interval = platform::ProfilingInterval::begin(platform::ProfilingEvent::frameTick);
    if (!terminal_) return interval.end();
    FramePreparationRequest request{captureFrameViewState(), std::nullopt, true, false};
    renderOwner_->mailbox().state().withLock([&](TerminalRenderMailbox::State& state) {
        request.pendingSize = std::exchange(state.pendingSize, std::nullopt);
        request.notifyAccessibility = !std::exchange(state.suppressAccessibility, false);
        request.updateScroller = std::exchange(state.updateScroller, false);
    });
    const auto frame = renderOwner_->prepareFrame(request);
    if (frame) {
        applyFrameSideEffects(frame->mainEffects);
        updateCursorPosition(frame->cursor, frame->cursorRowCount);
        submitFrameDraw(*frame);
        if (debug_) debug_->update();
    }
    interval.end();
}

void TerminalView::applyFrameSideEffects(const MainFrameEffects& effects) {
    if (effects.resizedTo) {
        if (terminalDelegate_)
            terminalDelegate_->sizeChanged(*this, effects.resizedTo->cols, effects.resizedTo->rows);
        requestScrollerUpdate();
    }
    if (effects.rangeChanged && terminalDelegate_)
        terminalDelegate_->rangeChanged(*this, effects.rangeChanged->start, effects.rangeChanged->end);
    const auto& selection = effects.selection;
    if (selection.active != accessibilitySelection_.active ||
        !(selection.start == accessibilitySelection_.start) ||
        !(selection.end == accessibilitySelection_.end) ||
        selection.isBlock != accessibilitySelection_.isBlock)
        accessibilitySelection_ = selection;
    if (effects.scroller) applyScrollerState(*effects.scroller);
    const bool scrolled = crossThreadState_.withLock(
        [](TerminalViewCrossThreadState& state) { return std::exchange(state.scrolledDirty, false); });
    if (scrolled) {
        requestScrollerUpdate();
        if (terminalDelegate_) terminalDelegate_->scrolled(*this, effects.scrollPosition);
    }
    updateTextBlinkLifecycle(effects.blinkRows);
}

void TerminalView::updateCursorPosition(const std::optional<SnapshotCursor>& cursor, int64_t rowCount) {
    if (!caretView_) return;
    if (!cursor || cursor->screenRow < 0 || cursor->screenRow >= rowCount) {
        caretView_->hide();
        return;
    }
    caretView_->setVisible(!cursor->hidden);
    const FrameSize cell = *cellDimension_;
    const double scale = cursor->renderMode == BufferLine::RenderLineMode::single ? 1 : 2;
    caretView_->setFrame(QRectF(scale * cell.width * double(cursor->visualCol),
                                cell.height * double(cursor->screenRow),
                                scale * cell.width * double(cursor->columnWidth), cell.height));
    caretView_->setPowerlineRenderMode(cursor->renderMode);
    caretView_->setText(cursor->renderData);
    // An input method places its candidates at the caret.
    if (QWidget::hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
}

void TerminalView::updateCursorPosition() {
    if (!terminal_) return;
    const FrameViewState state = captureFrameViewState();
    // An installed renderer draws the caret itself, in its next frame.
    if (renderOwner_->metalRenderer()) return requestRedraw();
    renderOwner_->withRendererSlotHeld([&] {
        const auto current = session();
        if (!current) {
            if (caretView_) caretView_->hide();
            return;
        }
        TerminalSnapshot& snapshot = current->snapshot();
        current->terminal().terminalLock().withLock([&] {
            const SnapshotSelectionState selection(&current->selection());
            snapshot.refresh(current->terminal(), state, selection, /*deferBidiTypesetting=*/false);
        });
        // The tick that follows no longer sees a style change this refresh took in.
        if (snapshot.appearanceChanged()) update();
        updateCursorPosition(snapshot.cursor(), snapshot.rowCount());
    });
}

void TerminalView::submitFrameDraw(const PreparedFrame& frame) {
    if (frame.needsMetalDisplay || !frame.region) return;
    const FrameRect& region = *frame.region;
    update(QRectF(region.x, region.y, region.width, region.height).toAlignedRect());
}

void TerminalView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const auto interval = platform::ProfilingInterval::begin(platform::ProfilingEvent::frameDraw);
    diagnosticsState_->withLock([](Diagnostics& counters) { ++counters.renders; });
    paintContents(painter, event->rect());
    interval.end();
}

void TerminalView::paintContents(QPainter& painter, const QRect& dirty) {
    if (const auto background = layerBackgroundColor()) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(dirty, coreGraphicsRenderCache_->color(*background));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    // The snapshot is read with the renderer slot held, as frame preparation writes it.
    renderOwner_->withRendererSlotHeld([&] {
        const auto current = session();
        if (!current) return;
        TerminalContentPainter contents(*this, *textBuilder_, *coreGraphicsRenderCache_);
        contents.drawTerminalContents(
            painter,
            FrameRect{double(dirty.x()), double(dirty.y()), double(dirty.width()), double(dirty.height())},
            current->snapshot());
    });
}

TerminalView::Diagnostics TerminalView::diagnostics() {
    Diagnostics result = diagnosticsState_->withLock([](Diagnostics& counters) { return counters; });
    if (frameDriver_) {
        const FrameDriverCounters& driver = frameDriver_->counters();
        result.ticks = driver.ticks;
        result.frames = driver.frames;
        result.idleTicks = driver.idleTicks;
        result.pauses = driver.pauses;
        result.immediateTicks = driver.immediateTicks;
    }
    result.renders += renderOwner_->completedMetalRenders();
    return result;
}

void TerminalView::resetDiagnostics() {
    diagnosticsState_->withLock([](Diagnostics& counters) { counters = {}; });
    if (frameDriver_) frameDriver_->resetCounters();
}

// ---- Painter and caret host

FrameSize TerminalView::boundsSize() const {
    return {double(width()), double(height())};
}

double TerminalView::backingScaleFactor() const {
    const double ratio = devicePixelRatioF();
    return ratio > 0 ? ratio : 1;
}

bool TerminalView::reverseColorsActive() const {
    return const_cast<TerminalView*>(this)->crossThreadState_.withLock(
        [](TerminalViewCrossThreadState& state) { return state.reverseColorsActive; });
}

std::optional<FrameColor> TerminalView::layerBackgroundColor() const {
    const FrameColor color = reverseColorsActive() ? nativeFg_ : nativeBg_;
    // A translucent background shows through only where the cells do not paint their own.
    if (color.alpha >= 1 || !translucentCellBackgrounds_) return color;
    return FrameColor{0, 0, 0, 0};
}

const platform::FontFallbackList* TerminalView::fallbackList() const {
    return coreGraphicsRenderCache_->fallbackList().get();
}

GlyphSlotFit TerminalView::glyphSlotFit(const FontHandle& font, uint32_t glyph, int64_t columnWidth) const {
    const auto text = TextFontHandle::textFont(font);
    if (!text) return {};
    return pallux::glyphSlotFit(GlyphFitMetrics::of(frameFonts_, cellDimension_), *text, glyph, columnWidth);
}

GlyphSlotFit TerminalView::glyphSlotFit(const FontHandle& font, uint32_t glyph, int64_t columnWidth,
                                        const TerminalGlyphPlacementPolicy& policy) const {
    const auto text = TextFontHandle::textFont(font);
    if (!text) return {};
    return pallux::glyphSlotFit(GlyphFitMetrics::of(frameFonts_, cellDimension_), *text, glyph, columnWidth,
                                policy);
}

GlyphSlotFit TerminalView::fallbackGlyphFit(const FontHandle& font, uint32_t glyph) const {
    const auto text = TextFontHandle::textFont(font);
    if (!text) return {};
    return pallux::fallbackGlyphFit(GlyphFitMetrics::of(frameFonts_, cellDimension_), *text, glyph);
}

// ---- Colours

Color TerminalView::terminalColor(const FrameColor& color) {
    const auto channel = [](double value) {
        return static_cast<uint16_t>(std::clamp(std::isnan(value) ? 0.0 : value, 0.0, 1.0) * 65535);
    };
    return Color(channel(color.red), channel(color.green), channel(color.blue));
}

void TerminalView::configureNativeColors() {
    const QPalette colors = palette();
    const auto of = [](const QColor& c) {
        return FrameColor::clamped(c.redF(), c.greenF(), c.blueF(), c.alphaF());
    };
    setNativeForegroundColor(of(colors.color(QPalette::Text)));
    setNativeBackgroundColor(of(colors.color(QPalette::Base)));
}

TerminalColorScheme TerminalView::paletteColorScheme() const {
    return palette().color(QPalette::Window).lightnessF() < 0.5 ? TerminalColorScheme::dark
                                                                : TerminalColorScheme::light;
}

void TerminalView::setNativeForegroundColor(const FrameColor& color) {
    if (!terminal_) return setNativeForegroundColorFromTerminal(color);
    terminal_->terminalLock().withLock([&] { setNativeForegroundColorLocked(color); });
}

void TerminalView::setNativeBackgroundColor(const FrameColor& color) {
    if (!terminal_) return setNativeBackgroundColorFromTerminal(color);
    terminal_->terminalLock().withLock([&] { setNativeBackgroundColorLocked(color); });
}

void TerminalView::setNativeForegroundColorLocked(const FrameColor& color) {
    if (settingFg_) return;
    settingFg_ = true;
    nativeFg_ = color;
    terminal_->setForegroundColor(terminalColor(color));
    refreshCachedViewState();
    settingFg_ = false;
    requestRedraw();
}

void TerminalView::setNativeBackgroundColorLocked(const FrameColor& color) {
    if (settingBg_) return;
    settingBg_ = true;
    nativeBg_ = color;
    terminal_->setBackgroundColor(terminalColor(color));
    updateBackingLayerBackground();
    refreshCachedViewState();
    settingBg_ = false;
    requestRedraw();
}

void TerminalView::setNativeForegroundColorFromTerminal(const FrameColor& color) {
    if (settingFg_) return;
    if (terminal_) {
        const Color current =
            terminal_->terminalLock().withLock([&] { return terminal_->foregroundColor(); });
        // The terminal changed again since this report: the report is stale.
        if (!(current == terminalColor(color))) return;
    }
    settingFg_ = true;
    nativeFg_ = color;
    refreshCachedViewState();
    settingFg_ = false;
}

void TerminalView::setNativeBackgroundColorFromTerminal(const FrameColor& color) {
    if (settingBg_) return;
    if (terminal_) {
        const Color current =
            terminal_->terminalLock().withLock([&] { return terminal_->backgroundColor(); });
        if (!(current == terminalColor(color))) return;
    }
    settingBg_ = true;
    // A host's translucency survives a program's opaque background.
    nativeBg_ = FrameColor{color.red, color.green, color.blue, nativeBg_.alpha};
    refreshCachedViewState();
    settingBg_ = false;
}

void TerminalView::updateBackingLayerBackground() {
    update();
    if (caretView_) caretView_->cellChanged();
}

void TerminalView::setBackgroundOpacity(double opacity) {
    setNativeBackgroundColor(FrameColor{nativeBg_.red, nativeBg_.green, nativeBg_.blue,
                                        std::clamp(std::isnan(opacity) ? 0.0 : opacity, 0.0, 1.0)});
    colorsChanged();
}

void TerminalView::installColors(const std::vector<Color>& colors) {
    terminal_->terminalLock().withLock([&] {
        if (colors.size() == 16) terminal_->installPalette(colors);
        colorsChangedLocked();
    });
}

void TerminalView::colorsChangedLocked() {
    const bool reverse = terminal_->reverseColors();
    crossThreadState_.withLock(
        [&](TerminalViewCrossThreadState& state) { state.reverseColorsActive = reverse; });
    coreGraphicsRenderCache_->clearColors();
    updateBackingLayerBackground();
    markAllRowsChanged(*terminal_);
    requestRedraw();
}

void TerminalView::colorsChanged() {
    terminal_->terminalLock().withLock([&] { colorsChangedLocked(); });
}

void TerminalView::colorsChangedOnMain() {
    if (!terminal_) return;
    colorsChanged();
}

void TerminalView::fullRedraw() {
    terminal_->terminalLock().withLock([&] { markAllRowsChanged(*terminal_); });
    requestRedraw();
}

void TerminalView::setUseBrightColors(bool use) {
    if (std::exchange(useBrightColors_, use) != use) colorsChanged();
}

void TerminalView::setCollapseBrightColorsToBase(bool collapse) {
    if (std::exchange(collapseBrightColorsToBase_, collapse) != collapse) colorsChanged();
}

void TerminalView::setMinimumContrastRatio(double ratio) {
    if (std::exchange(minimumContrastRatio_, ratio) != ratio) colorsChanged();
}

void TerminalView::setTranslucentCellBackgrounds(bool translucent) {
    if (std::exchange(translucentCellBackgrounds_, translucent) != translucent) colorsChanged();
}

void TerminalView::setCustomBlockGlyphs(bool custom) {
    customBlockGlyphs_ = custom;
    fullRedraw();
}

void TerminalView::setAntiAliasCustomBlockGlyphs(bool antiAlias) {
    antiAliasCustomBlockGlyphs_ = antiAlias;
    fullRedraw();
}

void TerminalView::setBidiHostPolicy(BidiHostPolicy policy) {
    bidiHostPolicy_ = policy;
    fullRedraw();
    updateCursorPosition();
}

void TerminalView::setSelectedTextBackgroundColor(const FrameColor& color) {
    selectedTextBackgroundColor_ = color;
    fullRedraw();
}

void TerminalView::setSelectedTextForegroundColor(const FrameColor& color) {
    selectedTextForegroundColor_ = color;
    fullRedraw();
}

FrameColor TerminalView::caretColor() const {
    return caretView_ ? caretView_->caretColor() : FrameColor{};
}

void TerminalView::setCaretColor(const FrameColor& color) {
    cursorColorIsDefault_ = false;
    if (caretView_) caretView_->setCaretColor(color);
    requestRedraw();
}

std::optional<FrameColor> TerminalView::caretTextColor() const {
    return caretView_ ? caretView_->caretTextColor() : std::nullopt;
}

void TerminalView::setCaretTextColor(std::optional<FrameColor> color) {
    cursorTextColorIsDefault_ = !color.has_value();
    if (caretView_) caretView_->setCaretTextColor(color);
    requestRedraw();
}

FrameColor TerminalView::effectiveCaretColor() const {
    if (cursorColorIsDefault_) return reverseColorsActive() ? nativeBg_ : nativeFg_;
    return caretColor();
}

FrameColor TerminalView::effectiveCaretTextColor() const {
    if (cursorTextColorIsDefault_ || !caretTextColor()) return reverseColorsActive() ? nativeFg_ : nativeBg_;
    return *caretTextColor();
}

FrameColor TerminalView::mapColor(Attribute::Color color, bool isFg, bool isBold, bool useBrightColors) {
    terminal_->terminalLock().preconditionLocked();
    const std::vector<Color>& terminalColors = terminal_->ansiColors();
    std::vector<FrameColor> palette;
    palette.reserve(terminalColors.size());
    for (const Color& c : terminalColors)
        palette.push_back(FrameColor::of(c));
    const bool reverse = reverseColorsActive();
    return pallux::mapColor(color, isFg, isBold,
                            CellColorPalette{palette, reverse ? nativeBg_ : nativeFg_,
                                             reverse ? nativeFg_ : nativeBg_, useBrightColors,
                                             collapseBrightColorsToBase_});
}

TerminalView::MarkedTextColors TerminalView::markedTextColorsAtCaret() {
    platform::ProfilingLockCallers::record("markedTextColorsAtCaret()");
    return terminal_->terminalLock().withLock([&]() -> MarkedTextColors {
        const bool reverse = reverseColorsActive();
        const FrameColor foreground = reverse ? nativeBg_ : nativeFg_;
        const FrameColor background = reverse ? nativeFg_ : nativeBg_;
        Buffer& buffer = terminal_->buffer();
        const int64_t row = buffer.y() + buffer.yBase();
        const int64_t col = buffer.x();
        if (row < 0 || row >= buffer.lines().count() || col < 0 || col >= terminal_->cols())
            return {foreground, background};
        const BufferLine& line = *buffer.lines()[row];
        if (col >= line.count()) return {foreground, background};
        const Attribute attribute = line[col].attribute;
        const bool bold = contains(attribute.style, CharacterStyle::bold);
        // An inverse cell shows its colours swapped; the marked text does too.
        if (contains(attribute.style, CharacterStyle::inverse))
            return {mapColor(attribute.bg, true, bold, useBrightColors_),
                    mapColor(attribute.fg, false, false, useBrightColors_)};
        return {foreground, mapColor(attribute.bg, false, false, useBrightColors_)};
    });
}

void TerminalView::setCursorColor(Terminal&, std::optional<Color> color, std::optional<Color> textColor) {
    const std::optional<FrameColor> caret = color ? std::optional(FrameColor::of(*color)) : std::nullopt;
    const std::optional<FrameColor> text =
        textColor ? std::optional(FrameColor::of(*textColor)) : std::nullopt;
    QPointer<TerminalView> self(this);
    onMain(
        [self, caret, text] {
            if (!self) return;
            if (caret) {
                self->setCaretColor(*caret);
            } else {
                // Back to the caret's own default, which follows the view's colours again.
                if (self->caretView_) self->caretView_->setCaretColor(self->caretView_->defaultCaretColor());
                self->cursorColorIsDefault_ = true;
            }
            if (text) {
                self->setCaretTextColor(*text);
            } else {
                if (self->caretView_) self->caretView_->setCaretTextColor(self->caretView_->defaultCaretTextColor());
                self->cursorTextColorIsDefault_ = true;
            }
            self->requestRedraw();
        },
        "setCursorColor(source:color:textColor:)");
}

void TerminalView::applyPendingViewUpdates() {
    std::optional<double> position;
    std::optional<CursorStyle> style;
    crossThreadState_.withLock([&](TerminalViewCrossThreadState& state) {
        position = std::exchange(state.pendingSyncEndScrollPosition, std::nullopt);
        style = std::exchange(state.pendingCursorStyle, std::nullopt);
    });
    if (style && caretView_) {
        caretView_->setStyle(*style);
        caretView_->updateCursorStyle();
        caretView_->setFrame(
            QRectF(caretView_->frame().topLeft(), QSizeF(cellDimension_->width, cellDimension_->height)));
        caretView_->updateCursorStyle();
    }
    if (position) {
        if (terminal_) requestScrollerUpdate();
        if (terminalDelegate_) terminalDelegate_->scrolled(*this, *position);
    }
}

} // namespace pallux

namespace pallux {

TerminalDebugView* TerminalView::debug() const {
    return debug_;
}

void TerminalView::setDebug(TerminalDebugView* view) {
    debug_ = view;
}

} // namespace pallux
