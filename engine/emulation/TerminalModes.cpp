// ANSI and DEC modes, synchronized output and the bidi state at a paragraph start.
#include <string>

#include "engine/emulation/Terminal.h"
#include "engine/process/IOTimerQueue.h"

namespace pallux {

namespace {

bool isPrivate(std::span<const uint8_t> collect) { return collect.size() == 1 && collect[0] == '?'; }

} // namespace

void Terminal::afterBufferSwitch() {
    updateRange(0, false);
    updateRange(rows_ - 1, false);
    if (cursorHidden_) {
        cursorHidden_ = false;
        withDelegate([&](TerminalDelegate& d) { d.showCursor(*this); });
    }
    withDelegate([&](TerminalDelegate& d) { d.bufferActivated(*this); });
}

void Terminal::cmdSetMode(Pars pars, Collect collect) {
    for (int64_t mode : pars)
        setMode(mode, collect);
}

void Terminal::cmdResetMode(Pars pars, Collect collect) {
    for (int64_t mode : pars)
        resetMode(mode, collect);
}

void Terminal::setMode(int64_t mode, Collect collect) {
    if (collect.empty()) {
        switch (mode) {
        case 2:
            keyboardActionMode_ = true;
            return;
        case 4:
            setInsertMode(true);
            return;
        case 8:
            currentBidiState_.supportMode = BidiSupportMode::implicit;
            for (Buffer* b : {normalBuffer_.get(), altBuffer_.get()})
                b->setDefaultBidiState(currentBidiState_);
            applyCurrentBidiStateAtParagraphStart(BidiStateProperties::supportMode);
            updateFullScreen();
            return;
        case 12:
            sendReceiveMode_ = true;
            return;
        case 20:
            lineFeedMode_ = true;
            return;
        default:
            log("Unhandled verbatim setMode with " + std::to_string(mode) + " and " + decimalList(collect));
            return;
        }
    }
    if (!isPrivate(collect)) {
        log("Unhandled setMode (SM) with " + std::to_string(mode) + " and " + decimalList(collect));
        return;
    }
    bool switched = false;
    switch (mode) {
    case 47:
    case 1047:
        activateAltBuffer(std::nullopt);
        switched = true;
        break;
    case 69:
        if (conformance_ == TerminalConformance::vt400 || conformance_ == TerminalConformance::vt500) {
            marginMode_ = true;
            normalBuffer_->setMarginMode(true);
            altBuffer_->setMarginMode(true);
        }
        break;
    case 1048:
        cmdSaveCursor(CsiParameters::empty(), {});
        break;
    case 1049:
        cmdSaveCursor(CsiParameters::empty(), {});
        activateAltBuffer(std::nullopt);
        switched = true;
        break;
    default:
        break;
    }
    if (switched) afterBufferSwitch();
}

void Terminal::resetMode(int64_t mode, Collect collect) {
    if (collect.empty()) {
        switch (mode) {
        case 2:
            keyboardActionMode_ = false;
            return;
        case 4:
            setInsertMode(false);
            return;
        case 8:
            currentBidiState_.supportMode = BidiSupportMode::explicit_;
            for (Buffer* b : {normalBuffer_.get(), altBuffer_.get()})
                b->setDefaultBidiState(currentBidiState_);
            applyCurrentBidiStateAtParagraphStart(BidiStateProperties::supportMode);
            updateFullScreen();
            return;
        case 12:
            sendReceiveMode_ = false;
            return;
        case 20:
            lineFeedMode_ = false;
            return;
        default:
            return;
        }
    }
    if (!isPrivate(collect)) return;
    bool switched = false;
    switch (mode) {
    case 47:
        activateNormalBuffer(false);
        switched = true;
        break;
    case 69:
        marginMode_ = false;
        normalBuffer_->setMarginMode(false);
        altBuffer_->setMarginMode(false);
        buffer_->setMarginLeft(0);
        buffer_->setMarginRight(cols_ - 1);
        break;
    case 1047:
        activateNormalBuffer(true);
        switched = true;
        break;
    case 1048:
        cmdRestoreCursor(CsiParameters::empty(), {});
        break;
    case 1049:
        activateNormalBuffer(true);
        cmdRestoreCursor(CsiParameters::empty(), {});
        switched = true;
        break;
    default:
        break;
    }
    if (switched) afterBufferSwitch();
}

// Not handled yet: these sequences are routed here and change nothing.
void Terminal::csiPHandler(Pars, Collect) {}
void Terminal::cmdSavePrivateModes(Pars) {}
void Terminal::cmdRestorePrivateModes(Pars) {}

// Synchronized output

void Terminal::beginSynchronizedOutput() {
    const bool wasActive = synchronizedOutputActive_;
    synchronizedOutputActive_ = true;
    ++synchronizedOutputGeneration_;
    synchronizedOutputWatchdogDirty_ = true;
    if (!wasActive) withDelegate([&](TerminalDelegate& d) { d.synchronizedOutputChanged(*this, true); });
    if (parseDepth_ == 0) {
        synchronizedOutputWatchdogDirty_ = false;
        applySynchronizedOutputWatchdog(synchronizedOutputActive_, synchronizedOutputGeneration_);
    }
}

void Terminal::endSynchronizedOutput() {
    if (!synchronizedOutputActive_) return;
    synchronizedOutputActive_ = false;
    synchronizedOutputWatchdogDirty_ = true;
    updateRange(0, false);
    updateRange(rows_ - 1, false);
    withDelegate([&](TerminalDelegate& d) { d.synchronizedOutputChanged(*this, false); });
    if (parseDepth_ == 0) {
        synchronizedOutputWatchdogDirty_ = false;
        applySynchronizedOutputWatchdog(synchronizedOutputActive_, synchronizedOutputGeneration_);
    }
}

void Terminal::applySynchronizedOutputWatchdog(bool active, uint64_t generation) {
    if (!active) {
        if (synchronizedOutputTimeoutItem_) {
            synchronizedOutputTimeoutItem_->cancel();
            synchronizedOutputTimeoutItem_.reset();
            ++synchronizedOutputWatchdogCounters_.cancelled;
        }
        return;
    }
    if (synchronizedOutputTimeoutItem_) {
        synchronizedOutputTimeoutItem_->cancel();
        ++synchronizedOutputWatchdogCounters_.rearmed;
    } else {
        ++synchronizedOutputWatchdogCounters_.armed;
    }
    // The item holds the terminal weakly: a terminal that goes away first is left alone.
    std::weak_ptr<Terminal> weak = weak_from_this();
    synchronizedOutputTimeoutItem_ = std::make_shared<platform::DispatchWorkItem>([weak, generation] {
        auto terminal = weak.lock();
        if (!terminal) return;
        terminal->terminalLock().withLock([&] { terminal->synchronizedOutputWatchdogFired(generation); });
    });
    const auto delay = std::chrono::duration_cast<platform::DispatchQueue::Clock::duration>(
        std::chrono::duration<double>(synchronizedOutputTimeoutSeconds_));
    IOTimerQueue::shared().asyncAfter(platform::DispatchQueue::Clock::now() + delay, synchronizedOutputTimeoutItem_);
}

void Terminal::synchronizedOutputWatchdogFired(uint64_t generation) {
    if (!synchronizedOutputActive_ || synchronizedOutputGeneration_ != generation) return;
    ++synchronizedOutputWatchdogCounters_.fired;
    synchronizedOutputTimeoutItem_.reset();
    endSynchronizedOutput();
}

// Bidi state at a paragraph start

void Terminal::applyCurrentBidiStateAtParagraphStart(BidiStateProperties properties) {
    Buffer& b = *buffer_;
    if (b.x() != 0) return;
    const int64_t first = b.y() + b.yBase();
    auto& lines = b.lines();
    if (first < 0 || first >= lines.count()) return;
    if (lines[first]->isWrapped()) return;
    BidiPresentationState state = lines[first]->bidiState();
    using P = BidiStateProperties;
    if (contains(properties, P::supportMode)) state.supportMode = currentBidiState_.supportMode;
    if (contains(properties, P::autodetectDirection))
        state.autodetectDirection = currentBidiState_.autodetectDirection;
    if (contains(properties, P::fallbackDirection)) state.fallbackDirection = currentBidiState_.fallbackDirection;
    if (contains(properties, P::boxMirroring)) state.boxMirroring = currentBidiState_.boxMirroring;
    for (int64_t row = first; row < lines.count(); ++row) {
        const auto& line = lines[row];
        if (row > first && !line->isWrapped()) break;
        if (!(line->bidiState() == state)) line->setBidiState(state);
    }
}

} // namespace pallux
