/*
 * Switches the terminal view between its painter and the Metal renderer, and builds, rebinds and
 * tears down the surface the renderer draws on. Switching on makes the surface, then the renderer
 * over it, installs that in renderOwner_, connects the callbacks and starts a render loop where
 * one is needed; switching off stops the loop first. A widget surface draws through its onDraw
 * callback, while a layer surface is drawn by the RenderLoop or directly by the view. The loop
 * pointer is guarded by viewStateLock_, and direct draws and rebinds hold the loop's frame lock so
 * they do not overlap its frames. The layer's context is released after each use so that another
 * thread can take it.
 */
#include "engine/view/TerminalView.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "engine/metal/MetalRowCache.h"
#include "engine/metal/MetalError.h"
#include "engine/metal/MetalSurfaceTargets.h"
#include "engine/metal/MetalTerminalRenderer.h"
#include "engine/metal/RenderLoop.h"
#include "engine/view/TerminalProgressBarView.h"
#include "engine/view/TerminalScroller.h"
#include "platform/log/Log.h"

namespace pallux {

namespace {

double windowScale(const QWidget& view) {
    // The top-level widget has no window handle until its native window is made; the primary
    // screen stands in until then, and 1 when there is no screen.
    if (const QWindow* window = view.window()->windowHandle())
        return window->devicePixelRatio();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        return screen->devicePixelRatio();
    return 1;
}

} // namespace

bool TerminalView::defaultUsesMetalLayerSurface() {
    const char* value = std::getenv("PALLUX_METAL_LAYER");
    // On by default: only the exact value 0 turns the layer surface off, while an unset or empty
    // variable leaves it on.
    return !(value && std::strcmp(value, "0") == 0);
}

bool TerminalView::liveResizeThrottleValue(const char* value) {
    if (!value)
        return true;
    // Only these three spellings turn the throttle off; others, such as False or an empty value,
    // leave it on.
    return !(std::strcmp(value, "0") == 0 || std::strcmp(value, "false") == 0 || std::strcmp(value, "FALSE") == 0);
}

bool TerminalView::metalLiveResizeThrottleEnabled() {
    // The environment is read once, on the first call; a later change of the variable has no
    // effect in this process.
    static const bool enabled = liveResizeThrottleValue(std::getenv("PALLUX_METAL_LIVE_RESIZE_THROTTLE"));
    return enabled;
}

platform::LockedVoidCallback& TerminalView::onFramePresented() { return MetalTerminalRenderer::framePresentedHook(); }

RenderLoop* TerminalView::renderLoop() {
    std::lock_guard guard(viewStateLock_);
    // The lock covers only the read. The raw pointer shares no ownership, so it is good only as
    // long as someone else keeps the loop alive.
    return renderLoopStorage_.get();
}

bool TerminalView::isUsingRenderLoop() {
    std::lock_guard guard(viewStateLock_);
    return renderLoopStorage_ && renderLoopStorage_->hasThread() && renderLoopStorage_->isRunning();
}

std::shared_ptr<RenderLoop> TerminalView::takeRenderLoop() {
    std::lock_guard guard(viewStateLock_);
    // Empties the slot under the lock and gives ownership to the caller, who can then invalidate
    // the loop without holding viewStateLock_. A second call gets null.
    return std::exchange(renderLoopStorage_, nullptr);
}

void TerminalView::resetMetalCursorBlink() {
    renderOwner_->withMetalRenderer([](FrameRenderer& renderer) {
        // The owner hands out the general renderer type; a renderer of another kind has no blink
        // to reset and is passed over.
        if (auto* metal = dynamic_cast<MetalTerminalRenderer*>(&renderer))
            metal->cursorBlinkController().resetAfterInput();
    });
}

void TerminalView::setUseMetal(bool enabled) {
    if (enabled == useMetalRenderer_)
        return;
    // Either way an error leaves the state as it was: off stays off, a busy renderer stays on.
    updateMetalRenderer(enabled);
    useMetalRenderer_ = enabled;
}

void TerminalView::updateMetalRenderer(bool enabled) {
    if (!enabled) {
        // The loop stops before the renderer is taken away, so it does not start another frame in
        // the middle of the removal.
        if (auto loop = takeRenderLoop())
            loop->invalidate();
        if (!renderOwner_->removeMetalRenderer()) {
            // The renderer stays when it is busy, but its loop was already given up above, so a
            // new one is started before the error goes out.
            startRenderLoopIfNeeded();
            throw MetalError(MetalError::Kind::rendererBusy);
        }
        detachMetalRendererUI();
        return;
    }
    if (metalWidget_)
        return;
    // The surface has to exist first, because the renderer is constructed over metalTarget_.
    makeMetalView();
    std::shared_ptr<MetalTerminalRenderer> renderer;
    try {
        renderer = makeMetalRenderer();
    } catch (...) {
        // Without this metalWidget_ would stay set, and the next attempt to switch on would return
        // early with no renderer behind the surface.
        removeMetalView();
        throw;
    }
    renderOwner_->replaceMetalRenderer(renderer, metalTarget_->needsExternalDrawCall());
    bindSurface();
    insertMetalView(metalWidget_, nullptr);
    metalBoundWindow_ = window()->windowHandle();
    // This comes after the surface is in place, and it does nothing while the window is still
    // hidden.
    startRenderLoopIfNeeded();
    update();
    metalTarget_->requestDisplay();
}

std::shared_ptr<MetalTerminalRenderer> TerminalView::makeMetalRenderer() {
    auto renderer = std::make_shared<MetalTerminalRenderer>(*metalTarget_,
                                                            std::make_unique<MetalRowCachePass>(fallbackFonts()));
    renderer->caretFallbackList = fallbackList();
    // The callback holds only a weak reference to the signal, not the view, so a redraw asked for
    // after the signal is gone is dropped.
    std::weak_ptr<FrameDriverSignal> signal = frameSignal_;
    renderer->configureRedrawCallback([signal] {
        if (auto live = signal.lock())
            live->publish(FrameDriverEvents::redraw);
    });
    // The render thread takes the window's context from no thread; it was made current here.
    if (metalLayerView_ && metalLayerView_->detachedRenderSurface())
        metalLayerView_->detachedRenderSurface()->releaseContext();
    return renderer;
}

// The surface members are set only on success, so a throw leaves them as they were. On success
// they are overwritten without deleting what they named, so a caller replacing a surface must
// remember the old one first.
void TerminalView::makeMetalView() {
    // The scale does not go below 1: an override of 0.5 gives 1, and no override on a window with
    // ratio 2 gives 2.
    const double scale = std::max(1.0, metalScaleFactorOverride_.value_or(windowScale(*this)));
    // The hook, when set, can refuse this kind of surface before any widget or window has been
    // made.
    if (metalSurfaceAllowed && !metalSurfaceAllowed(usesMetalLayerSurfaceSetting_))
        throw MetalError(MetalError::Kind::deviceUnavailable);
    if (!usesMetalLayerSurfaceSetting_) {
        auto* widget = new MetalWidgetTarget(this);
        widget->setGeometry(rect());
        // Qt gives a widget that is not shown no context; it is shown now so that one is made.
        widget->show();
        if (!widget->ensureDevice()) {
            delete widget;
            throw MetalError(MetalError::Kind::deviceUnavailable);
        }
        metalWidgetTarget_ = widget;
        metalTarget_ = widget;
        metalWidget_ = widget;
        return;
    }
    auto* layer = new TerminalMetalLayerView;
    layer->scaleOverride = metalScaleFactorOverride_;
    QWidget* container = layer->makeContainer(this);
    container->setGeometry(rect());
    if (!layer->ensureDevice()) {
        delete container;
        throw MetalError(MetalError::Kind::deviceUnavailable);
    }
    layer->setRenderContentsScale(scale);
    layer->updateDrawableSize();
    metalLayerView_ = layer;
    metalTarget_ = layer;
    // The container, not the layer inside it, is what gets laid out, stacked and deleted as
    // metalWidget_.
    metalWidget_ = container;
}

void TerminalView::removeMetalView() {
    // Only the widget is deleted; the other three members refer to the same surface and are just
    // cleared.
    delete metalWidget_.data();
    metalWidget_ = nullptr;
    metalTarget_ = nullptr;
    metalWidgetTarget_ = nullptr;
    metalLayerView_ = nullptr;
}

void TerminalView::bindSurface() {
    if (metalWidgetTarget_) {
        QPointer<TerminalView> self(this);
        // The draw delegate: prepares a frame when none is, then renders into the widget.
        metalWidgetTarget_->onDraw = [self] {
            if (!self || !self->terminal_)
                return;
            TerminalRenderOwner& owner = *self->renderOwner_;
            const auto renderer = owner.metalRenderer();
            if (!renderer)
                return;
            bool prepared = false;
            // A prepared snapshot is used as it is: renderMetalFrameNowLocked prepares one before
            // drawNow leads here. Only when there is none, as for a repaint Qt asks for, is a new
            // one captured from the view.
            owner.withRendererSlotHeld([&] { prepared = renderer->hasPreparedSnapshot(); });
            if (!prepared && !owner.refreshMetalSnapshot(self->captureFrameViewState()))
                return;
            FrameDrawable* drawable = self->metalWidgetTarget_->acquireDrawableFrame();
            if (!drawable)
                return;
            owner.withMetalRenderer([&](FrameRenderer& installed) { installed.render(drawable); });
        };
        metalWidgetTarget_->onContextLost = [self] {
            // Moving to another top-level window takes the widget's context and every GL object
            // the renderer made in it: the renderer goes now, while the context is current, and
            // the surface is built again once the view shows. Qt may give the widget a new
            // context at once, but nothing draws into it until a renderer is made over it.
            if (!self)
                return;
            self->renderOwner_->removeMetalRenderer();
            // Queued, so that the rebuild runs from the event loop and not inside the widget's own
            // callback.
            QMetaObject::invokeMethod(self, [self] {
                // Showing in the new window may have rebuilt the surface already.
                if (self && self->useMetalRenderer_ && self->metalWidgetTarget_ && self->isVisible() &&
                    !self->renderOwner_->metalRenderer())
                    self->rebindMetalRendererToWindow();
            }, Qt::QueuedConnection);
        };
    } else if (metalLayerView_) {
        std::weak_ptr<FrameDriverSignal> signal = frameSignal_;
        // The layer does not draw in this callback; it only publishes a redraw event, and the weak
        // reference lets it outlive the signal harmlessly.
        metalLayerView_->onNeedsDisplay = [signal] {
            if (auto live = signal.lock())
                live->publish(FrameDriverEvents::redraw);
        };
    }
}

void TerminalView::unbindSurface() {
    if (metalWidgetTarget_) {
        metalWidgetTarget_->onDraw = nullptr;
        metalWidgetTarget_->onContextLost = nullptr;
    }
    if (metalLayerView_)
        metalLayerView_->onNeedsDisplay = nullptr;
}

void TerminalView::insertMetalView(QWidget* surface, QWidget* replacing) {
    if (!surface)
        return;
    // The surface goes right under the caret view when there is one. Otherwise, with an old
    // surface, the two calls leave the new one directly above the old; with neither it goes to the
    // bottom.
    if (caretView_ && caretView_->parentWidget() == this)
        surface->stackUnder(caretView_);
    else if (replacing)
        surface->stackUnder(replacing), replacing->stackUnder(surface);
    else
        surface->lower();
    surface->show();
    // The separate caret view is hidden while a Metal surface is in place; detachMetalRendererUI
    // shows it again.
    if (caretView_)
        caretView_->hide();
    // A window container covers its siblings as an opaque box: what must stay visible over the
    // terminal becomes a native window of its own and is raised above it.
    const bool container = metalLayerView_ != nullptr;
    // Each of these may be missing. They are raised in this order, so the progress bar ends up on
    // top.
    for (QWidget* widget : {static_cast<QWidget*>(scroller_.data()), static_cast<QWidget*>(overlayScrollerIndicator_.data()),
                            static_cast<QWidget*>(progressBarView_.data())}) {
        if (!widget)
            continue;
        if (container)
            widget->setAttribute(Qt::WA_NativeWindow);
        widget->raise();
    }
}

void TerminalView::layoutMetalView() {
    if (metalWidget_)
        metalWidget_->setGeometry(rect());
    // The drawable has a size of its own, which must be brought up to date after the widget's
    // geometry has changed.
    if (metalLayerView_)
        metalLayerView_->updateDrawableSize();
}

void TerminalView::detachMetalRendererUI() {
    // The callbacks go before the surface does, so that nothing it reports while being destroyed
    // reaches the view and queues a rebuild.
    unbindSurface();
    removeMetalView();
    metalBoundWindow_ = nullptr;
    if (caretView_) {
        caretView_->show();
        // The caret view was hidden while Metal drew, so its position is brought up to date as it
        // comes back.
        updateCursorPosition();
    }
    update();
    if (frameDriver_)
        requestRedraw();
}

void TerminalView::startRenderLoopIfNeeded() {
    // Only a layer surface that has to be drawn from outside gets a loop; the widget surface draws
    // when Qt or drawNow asks it to.
    if (!usesMetalLayerSurfaceSetting_ || !metalLayerView_ || !metalTarget_->needsExternalDrawCall())
        return;
    // Nothing is remembered for later here: if the window is not yet shown, this must be called
    // again once it is.
    if (!window()->windowHandle() || !window()->isVisible())
        return;
    QPointer<TerminalView> self(this);
    TerminalRenderOwner* owner = renderOwner_.get();
    TerminalMetalLayerRenderSurface* surface = metalLayerView_->detachedRenderSurface();
    auto loop = std::make_shared<RenderLoop>([self, owner, surface] {
        auto effects = owner->renderPublishedFrame();
        // The context goes back to no thread, so the GUI thread can draw a frame at once.
        surface->releaseContext();
        if (!effects)
            return;
        // The frame is drawn on the loop's side, but its effects belong to the view, so they are
        // queued to the view's thread and dropped if the view has gone by then.
        QMetaObject::invokeMethod(self, [self, effects = std::move(*effects)] {
            if (self)
                self->frames_->applyFrameSideEffects(effects);
        }, Qt::QueuedConnection);
    });
    std::shared_ptr<RenderLoop> previous;
    {
        // The lock covers just the exchange. The previous loop is invalidated outside it, and
        // before the new one starts, so that the two do not compete for the renderer.
        std::lock_guard guard(viewStateLock_);
        previous = std::exchange(renderLoopStorage_, loop);
    }
    if (previous)
        previous->invalidate();
    loop->start();
}

void TerminalView::drawMetalFrameNow() {
    if (!useMetalRenderer_ || !metalWidget_ || !renderOwner_->metalRenderer())
        return;
    // The copied pointer keeps the loop alive for the whole draw even if takeRenderLoop empties
    // the slot meanwhile. Holding the frame lock keeps the loop from drawing at the same time.
    if (auto loop = [&] {
            std::lock_guard guard(viewStateLock_);
            return renderLoopStorage_;
        }()) {
        loop->withFrameLock([&] { renderMetalFrameNowLocked(); });
    } else {
        renderMetalFrameNowLocked();
    }
}

// The caller must hold the loop's frame lock if there is a loop.
void TerminalView::renderMetalFrameNowLocked() {
    if (!terminal_)
        return;
    if (!renderOwner_->refreshMetalSnapshot(captureFrameViewState()))
        return;
    if (metalTarget_->needsExternalDrawCall()) {
        // No drawable is passed here, since this kind of target is not drawn through onDraw. The
        // context is then released so that the loop can take it for its next frame.
        renderOwner_->withMetalRenderer([](FrameRenderer& renderer) { renderer.render(nullptr); });
        if (metalLayerView_)
            metalLayerView_->detachedRenderSurface()->releaseContext();
    } else if (metalWidgetTarget_) {
        metalWidgetTarget_->drawNow();
    }
    // The snapshot served this one draw; left in place, the next onDraw would find it and show old
    // content instead of capturing the view again.
    renderOwner_->discardPreparedMetalSnapshot();
}

void TerminalView::setUsesMetalLayerSurface(bool enabled) {
    if (enabled == usesMetalLayerSurfaceSetting_)
        return;
    // Stored before the rebuild, because makeMetalView picks the kind of surface from it. With
    // Metal off, storing it is enough: the next switch to Metal reads it.
    usesMetalLayerSurfaceSetting_ = enabled;
    if (!useMetalRenderer_)
        return;
    updateMetalRenderer(false);
    try {
        updateMetalRenderer(true);
    } catch (const std::exception& error) {
        // The old surface is gone: draw with the painter again and say so, as a failed rebind
        // does, so that switching the renderer on can bring it back.
        platform::Log::write(std::string("Pallux: Metal renderer rebind failed; falling back to CoreGraphics: ") +
                             error.what());
        useMetalRenderer_ = false;
        detachMetalRendererUI();
        // The view already draws with the painter at this point; the error is passed on so the
        // caller knows the switch failed.
        throw;
    }
}

// For callers that cannot take an exception: a failed switch is only logged, and the state is
// whatever setUsesMetalLayerSurface left.
void TerminalView::changeUsesMetalLayerSurface(bool enabled) noexcept {
    try {
        setUsesMetalLayerSurface(enabled);
    } catch (const std::exception& error) {
        platform::Log::write(std::string("Pallux: ") + error.what());
    }
}

void TerminalView::setMetalScaleFactorOverride(std::optional<double> scale) {
    if (scale == metalScaleFactorOverride_)
        return;
    metalScaleFactorOverride_ = scale;
    if (!useMetalRenderer_)
        return;
    // The same lower limit of 1 as in makeMetalView; clearing the override goes back to the
    // window's own scale.
    const double factor = std::max(1.0, scale.value_or(windowScale(*this)));
    if (metalLayerView_) {
        metalLayerView_->scaleOverride = scale;
        metalLayerView_->setRenderContentsScale(factor);
        // The drawable is measured in pixels: a view of 800 by 600 at factor 2 gets 1600 by 1200.
        metalLayerView_->setRenderDrawableSize(FrameSize{factor * width(), factor * height()});
    }
    requestRedraw();
}

void TerminalView::rebindMetalRendererToWindow() {
    if (auto loop = [&] {
            std::lock_guard guard(viewStateLock_);
            return renderLoopStorage_;
        }()) {
        // The surface is swapped under the frame lock, so the loop cannot be in the middle of a
        // frame while its target changes.
        loop->withFrameLock([&] { rebindMetalRendererToWindowLocked(); });
    } else {
        rebindMetalRendererToWindowLocked();
    }
    // No widget is left when the rebind fell back to the painter or there was no surface to begin
    // with; a loop would have nothing to draw on, so it is stopped.
    if (!metalWidget_) {
        if (auto loop = takeRenderLoop())
            loop->invalidate();
    }
}

void TerminalView::rebindMetalRendererToWindowLocked() {
    if (!useMetalRenderer_ || !metalWidget_)
        return;
    // The old surface stays until the new one has its renderer.
    const QPointer<QWidget> oldWidget = metalWidget_;
    MetalRenderTarget* const oldTarget = metalTarget_;
    MetalWidgetTarget* const oldWidgetTarget = metalWidgetTarget_;
    TerminalMetalLayerView* const oldLayer = metalLayerView_;
    // makeMetalView overwrites all four members, so they are put back together; a mix of old and
    // new would pair a widget with the wrong target.
    const auto restoreOld = [&] {
        metalWidget_ = oldWidget;
        metalTarget_ = oldTarget;
        metalWidgetTarget_ = oldWidgetTarget;
        metalLayerView_ = oldLayer;
    };
    std::shared_ptr<MetalTerminalRenderer> renderer;
    try {
        makeMetalView();
    } catch (const std::exception& error) {
        restoreOld();
        return disableMetalRendererAfterRebindFailure(error.what());
    }
    try {
        renderer = makeMetalRenderer();
    } catch (const std::exception& error) {
        // This must come before restoreOld: it deletes whatever metalWidget_ names, which at this
        // point is still the new surface.
        removeMetalView();
        restoreOld();
        return disableMetalRendererAfterRebindFailure(error.what());
    }
    if (!renderOwner_->replaceMetalRenderer(renderer, metalTarget_->needsExternalDrawCall())) {
        // The renderer was made over the new target, so this reference is dropped before that
        // target is deleted. The old surface and its renderer then carry on.
        renderer.reset();
        removeMetalView();
        restoreOld();
        platform::Log::write("Pallux: kept the current Metal surface because its renderer is busy");
        return;
    }
    bindSurface();
    insertMetalView(metalWidget_, oldWidget);
    // The new surface gets its first frame while the old one still exists, so the view has content
    // to show when the old one goes.
    if (terminal_)
        renderMetalFrameNowLocked();
    metalTarget_->requestDisplay();
    // The old callbacks are cleared before the delete below; a late onContextLost from the old
    // widget would otherwise remove the renderer that was just installed.
    if (oldWidgetTarget) {
        oldWidgetTarget->onDraw = nullptr;
        oldWidgetTarget->onContextLost = nullptr;
    }
    if (oldLayer)
        oldLayer->onNeedsDisplay = nullptr;
    delete oldWidget.data();
    metalBoundWindow_ = window()->windowHandle();
}

void TerminalView::disableMetalRendererAfterRebindFailure(const std::string& error) {
    // The old surface is back in place when this is called. If its renderer is busy, both stay and
    // Metal remains on; otherwise the surface is removed too and the painter takes over.
    if (!renderOwner_->removeMetalRenderer()) {
        platform::Log::write("Pallux: could not replace or remove the busy Metal renderer: " + error);
        return;
    }
    platform::Log::write("Pallux: Metal renderer rebind failed; falling back to CoreGraphics: " + error);
    useMetalRenderer_ = false;
    detachMetalRendererUI();
}

} // namespace pallux
