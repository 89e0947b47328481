// ANSI and DEC modes, synchronized output and the bidi state at a paragraph start.
#include <algorithm>
#include <string>

#include "engine/emulation/Terminal.h"
#include "engine/emulation/TerminalExtensions.h"
#include "engine/screen/IOTimerQueue.h"

namespace pallux {

namespace {

// The table modes that XTSAVE keeps and XTRESTORE brings back; 60, 117 and 2027 hold no state.
bool isSavableMode(int64_t mode) {
    switch (mode) {
    case 7:
    case 67:
    case 18:
    case 19:
    case 35:
    case 42:
    case 1243:
    case 2004:
    case 2026:
    case 2031:
    case 2033:
    case 2048:
    case 2500:
    case 2501:
    case 5522:
        return true;
    default:
        return false;
    }
}

// After a member of the terminal's bidi state changed: the buffers' defaults follow, and so does the
// paragraph at the cursor.
void spreadBidiState(Terminal& t, BidiStateProperties changed) {
    for (Buffer* b : {&t.normalBuffer(), &t.altBuffer()})
        b->setDefaultBidiState(t.currentBidiState());
    t.applyCurrentBidiStateAtParagraphStart(changed);
    t.updateFullScreen();
}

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
            spreadBidiState(*this, BidiStateProperties::supportMode);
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
    if (!collectIs(collect, '?')) {
        log("Unhandled setMode (SM) with " + std::to_string(mode) + " and " + decimalList(collect));
        return;
    }
    if (applyDECPrivateMode(mode, true)) return;
    bool switched = false;
    switch (mode) {
    case 1:
        applicationCursor_ = true;
        break;
    case 2:
        for (uint8_t n = 0; n < 4; ++n)
            setgCharset(n, std::nullopt);
        break;
    case 3:
        changeColumnMode(132);
        break;
    case 4:
        smoothScroll_ = true;
        break;
    case 5:
        if (!reverseColors_) {
            reverseColors_ = true;
            updateFullScreen();
            withDelegate([&](TerminalDelegate& d) { d.colorChanged(*this, std::nullopt); });
        }
        break;
    case 6:
        originMode_ = true;
        break;
    case 9:
        setMouseMode(MouseMode::x10);
        break;
    case 12:
        cursorBlink_ = true;
        break;
    case 25:
        if (cursorHidden_) {
            cursorHidden_ = false;
            withDelegate([&](TerminalDelegate& d) { d.showCursor(*this); });
        }
        break;
    case 40:
        allow80To132_ = true;
        break;
    case 41:
        log("Unhandled DEC Private Mode Set (DECSET) with 41");
        break;
    case 45:
        reverseWraparound_ = true;
        break;
    case 47:
    case 1047:
        activateAltBuffer(std::nullopt);
        switched = true;
        break;
    case 63:
        break;
    case 66:
        applicationKeypad_ = true;
        break;
    case 69:
        if (conformance_ == TerminalConformance::vt400 || conformance_ == TerminalConformance::vt500) {
            marginMode_ = true;
            normalBuffer_->setMarginMode(true);
            altBuffer_->setMarginMode(true);
        }
        break;
    case 95:
        noClearOnColumnChange_ = true;
        break;
    case 1000:
        setMouseMode(MouseMode::vt200);
        break;
    case 1002:
        setMouseMode(MouseMode::buttonEventTracking);
        break;
    case 1003:
        setMouseMode(MouseMode::anyEvent);
        break;
    case 1004:
        sendFocus_ = true;
        sendFocusReport();
        break;
    case 1005:
        mouseProtocol_ = MouseProtocolEncoding::utf8;
        break;
    case 1006:
        mouseProtocol_ = MouseProtocolEncoding::sgr;
        break;
    case 1007:
        alternateScrollMode_ = true;
        break;
    case 1015:
        mouseProtocol_ = MouseProtocolEncoding::urxvt;
        break;
    case 1016:
        mouseProtocol_ = MouseProtocolEncoding::sgrPixel;
        break;
    case 1034:
        break;
    case 1045:
        reverseWraparoundExtended_ = true;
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
        log("Unhandled DEC Private Mode Set (DECSET) with " + std::to_string(mode));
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
            spreadBidiState(*this, BidiStateProperties::supportMode);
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
    if (!collectIs(collect, '?')) return;
    if (applyDECPrivateMode(mode, false)) return;
    bool switched = false;
    switch (mode) {
    case 1:
        applicationCursor_ = false;
        break;
    case 2:
        log("Unhandled DEC Private Mode Reset (DECRST) with 2");
        break;
    case 3:
        changeColumnMode(80);
        break;
    case 4:
        smoothScroll_ = false;
        break;
    case 5:
        if (reverseColors_) {
            reverseColors_ = false;
            updateFullScreen();
            withDelegate([&](TerminalDelegate& d) { d.colorChanged(*this, std::nullopt); });
        }
        break;
    case 6:
        originMode_ = false;
        break;
    case 9:
    case 1000:
    case 1002:
    case 1003:
        setMouseMode(MouseMode::off);
        break;
    case 12:
        cursorBlink_ = false;
        break;
    case 25:
        if (!cursorHidden_) {
            cursorHidden_ = true;
            withDelegate([&](TerminalDelegate& d) { d.hideCursor(*this); });
        }
        break;
    case 40:
        allow80To132_ = false;
        break;
    case 41:
        break;
    case 45:
        reverseWraparound_ = false;
        break;
    case 47:
        activateNormalBuffer(false);
        switched = true;
        break;
    case 63:
        log("Unhandled DEC Private Mode Reset (DECRST) with 63");
        break;
    case 66:
        applicationKeypad_ = false;
        break;
    case 69:
        marginMode_ = false;
        normalBuffer_->setMarginMode(false);
        altBuffer_->setMarginMode(false);
        buffer_->setMarginLeft(0);
        buffer_->setMarginRight(cols_ - 1);
        break;
    case 95:
        noClearOnColumnChange_ = false;
        break;
    case 1004:
        sendFocus_ = false;
        break;
    case 1005:
    case 1006:
    case 1015:
    case 1016:
        mouseProtocol_ = MouseProtocolEncoding::x10;
        break;
    case 1007:
        alternateScrollMode_ = false;
        break;
    case 1034:
        break;
    case 1045:
        reverseWraparoundExtended_ = false;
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
        log("Unhandled DEC Private Mode Reset (DECRST) with " + std::to_string(mode));
        break;
    }
    if (switched) afterBufferSwitch();
}

// The DEC modes XTSAVE and XTRESTORE work on

bool Terminal::applyDECPrivateMode(int64_t mode, bool value) {
    switch (mode) {
    case 7:
        wraparound_ = value;
        normalBuffer_->setWraparound(value);
        altBuffer_->setWraparound(value);
        return true;
    case 67:
        backarrowKeyMode_ = value;
        return true;
    case 18:
    case 19:
    case 35:
    case 42:
        if (value)
            reportedOnly_.decModes.insert(mode);
        else
            reportedOnly_.decModes.erase(mode);
        return true;
    case 60:
    case 117:
    case 2027:
        return true;
    case 1243:
        bidiArrowKeySwap_ = value;
        return true;
    case 2004:
        bracketedPasteMode_ = value;
        return true;
    case 2026:
        if (value)
            beginSynchronizedOutput();
        else
            endSynchronizedOutput();
        return true;
    case 2031:
        colorSchemeUpdatesEnabled_ = value;
        return true;
    case 2033:
        visibilityReportsEnabled_ = value;
        if (value) reportTerminalVisibility();
        return true;
    case 2048:
        inBandSizeReportsEnabled_ = value;
        if (value) reportInBandSizeIfAvailable();
        return true;
    case 2500:
        currentBidiState_.boxMirroring = value;
        spreadBidiState(*this, BidiStateProperties::boxMirroring);
        return true;
    case 2501:
        currentBidiState_.autodetectDirection = value;
        spreadBidiState(*this, BidiStateProperties::autodetectDirection);
        return true;
    case 5522:
        if (value) ensureKittyClipboardProtocol().refreshCapabilities();
        kittyPasteEventsEnabled_ = value;
        return true;
    default:
        return false;
    }
}

uint8_t Terminal::readDECPrivateMode(int64_t mode) {
    auto bit = [](bool on) -> uint8_t { return on ? 1 : 0; };
    switch (mode) {
    case 7:
        return bit(wraparound_);
    case 67:
        return bit(backarrowKeyMode_);
    case 18:
    case 19:
    case 35:
    case 42:
        return bit(reportedOnly_.decModes.contains(mode));
    case 60:
    case 117:
        return 0;
    case 2027:
        return 1;
    case 1243:
        return bit(bidiArrowKeySwap_);
    case 2004:
        return bit(bracketedPasteMode_);
    case 2026:
        return bit(synchronizedOutputActive_);
    case 2031:
        return bit(colorSchemeUpdatesEnabled_);
    case 2033:
        return bit(visibilityReportsEnabled_);
    case 2048:
        return bit(inBandSizeReportsEnabled_);
    case 2500:
        return bit(currentBidiState_.boxMirroring);
    case 2501:
        return bit(currentBidiState_.autodetectDirection);
    case 5522:
        return bit(kittyPasteEventsEnabled_);
    default:
        return 2;
    }
}

uint8_t Terminal::decPrivateModeReportState(int64_t mode) {
    switch (mode) {
    case 60:
    case 117:
        return 4;
    case 2027:
        return 3;
    case 5522: {
        const KittyClipboardPolicy both = KittyClipboardPolicy::read | KittyClipboardPolicy::write;
        if (!contains(options_.kittyClipboardPolicy, both)) return 0;
        KittyClipboardHandler& protocol = ensureKittyClipboardProtocol();
        if (!protocol.refreshCapabilities()) return 0;
        if (!contains(protocol.lastCapabilities(),
                      KittyClipboardCapabilities::standardRead | KittyClipboardCapabilities::standardWrite))
            return 0;
        return kittyPasteEventsEnabled_ ? 1 : 2;
    }
    default:
        break;
    }
    const uint8_t value = readDECPrivateMode(mode);
    if (value == 2) return 5;
    return value == 1 ? 1 : 2;
}

void Terminal::cmdSavePrivateModes(Pars pars) {
    for (int64_t mode : pars) {
        if (!isSavableMode(mode)) continue;
        savedPrivateModes_[mode] = readDECPrivateMode(mode) == 1;
    }
}

void Terminal::cmdRestorePrivateModes(Pars pars) {
    for (int64_t mode : pars) {
        if (!isSavableMode(mode)) continue;
        bool value = false;
        switch (mode) {
        case 7:
            value = true;
            break;
        case 1243:
            value = options_.initialBidiArrowKeySwap;
            break;
        case 2500:
            value = options_.initialBidiState.boxMirroring;
            break;
        case 2501:
            value = options_.initialBidiState.autodetectDirection;
            break;
        default:
            break;
        }
        if (auto saved = savedPrivateModes_.find(mode); saved != savedPrivateModes_.end())
            value = saved->second;
        applyDECPrivateMode(mode, value);
    }
}

// DECRQM

void Terminal::cmdDecRqm(Pars pars, bool decMode) {
    if (conformance_ < TerminalConformance::vt300) return;
    const std::string csi(csiIntroducer());
    if (pars.count() == 0) {
        sendResponse(csi + ";0$y");
        return;
    }
    const int64_t mode = pars[0];
    const int state = decMode ? decModeState(mode) : ansiModeState(mode);
    sendResponse(csi + (decMode ? "?" : "") + std::to_string(mode) + ";" + std::to_string(state) + "$y");
}

int Terminal::decModeState(int64_t mode) {
    auto setReset = [](bool on) { return on ? 1 : 2; };
    switch (mode) {
    case 1:
        return setReset(applicationCursor_);
    case 4:
        return setReset(smoothScroll_);
    case 5:
        return setReset(reverseColors_);
    case 6:
        return setReset(originMode_);
    case 12:
        return setReset(cursorBlink_);
    case 40:
        return setReset(allow80To132_);
    case 45:
        return setReset(reverseWraparound_);
    case 66:
        return setReset(applicationKeypad_);
    case 69:
        return setReset(marginMode_);
    case 95:
        return setReset(noClearOnColumnChange_);
    case 1004:
        return setReset(sendFocus_);
    case 1007:
        return setReset(alternateScrollMode_);
    case 1045:
        return setReset(reverseWraparoundExtended_);
    case 2:
    case 8:
        return 1;
    case 3:
        return setReset(buffer_->cols() == 132);
    case 9:
        return setReset(mouseMode_ == MouseMode::x10);
    case 1000:
        return setReset(mouseMode_ == MouseMode::vt200);
    case 1002:
        return setReset(mouseMode_ == MouseMode::buttonEventTracking);
    case 1003:
        return setReset(mouseMode_ == MouseMode::anyEvent);
    case 1005:
        return setReset(mouseProtocol_ == MouseProtocolEncoding::utf8);
    case 1006:
        return setReset(mouseProtocol_ == MouseProtocolEncoding::sgr);
    case 1015:
        return setReset(mouseProtocol_ == MouseProtocolEncoding::urxvt);
    case 1016:
        return setReset(mouseProtocol_ == MouseProtocolEncoding::sgrPixel);
    case 13:
    case 14:
    case 30:
    case 41:
    case 1001:
        return 2;
    case 10:
    case 44:
    case 46:
    case 80:
    case 1034:
        return 4;
    case 25:
        return cursorHidden_ ? 2 : 1;
    case 47:
        return setReset(isCurrentBufferAlternate());
    default:
        break;
    }
    const uint8_t state = decPrivateModeReportState(mode);
    return state == 5 ? 0 : state;
}

int Terminal::ansiModeState(int64_t mode) const {
    auto setReset = [](bool on) { return on ? 1 : 2; };
    switch (mode) {
    case 2:
        return setReset(keyboardActionMode_);
    case 3:
        return 2;
    case 4:
        return setReset(insertMode_);
    case 6:
    case 9:
        return 0;
    case 8:
        return setReset(currentBidiState_.supportMode == BidiSupportMode::implicit);
    case 12:
        return setReset(sendReceiveMode_);
    case 20:
        return setReset(lineFeedMode_);
    default:
        return mode >= 1 && mode <= 20 ? 4 : 0;
    }
}

// CSI ... p

void Terminal::csiPHandler(Pars pars, Collect collect) {
    auto is = [&](std::string_view expected) {
        return std::equal(collect.begin(), collect.end(), expected.begin(), expected.end(),
                          [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
    };
    if (is("!")) return cmdSoftReset();
    if (is("\"")) return cmdSetConformanceLevel(pars, collect);
    if (is("?$")) return cmdDecRqm(pars, true);
    if (is("$")) return cmdDecRqm(pars, false);
    std::string bytes;
    for (uint8_t c : collect)
        bytes += std::to_string(c);
    log("Unhandled CSI " + bytes + " with pars=" + parameterListText(pars));
}

// DECSTR

void Terminal::cmdSoftReset() {
    restoreInitialBidiState();

    bidiArrowKeySwap_ = options_.initialBidiArrowKeySwap;
    for (int64_t mode : {1243, 2500, 2501})
        savedPrivateModes_.erase(mode);

    cursorHidden_ = false;
    // Through the setter: the print path reads the buffers' copies of the insert mode.
    setInsertMode(false);
    keyboardActionMode_ = false;
    sendReceiveMode_ = true;
    backarrowKeyMode_ = false;
    originMode_ = false;
    marginMode_ = false;
    reverseWraparound_ = false;
    reverseWraparoundExtended_ = false;
    normalBuffer_->setMarginMode(false);
    altBuffer_->setMarginMode(false);
    wraparound_ = true;
    normalBuffer_->setWraparound(true);
    altBuffer_->setWraparound(true);
    applicationKeypad_ = false;
    applicationCursor_ = false;

    buffer_->setScrollTop(0);
    buffer_->setScrollBottom(rows_ - 1);

    if (curAttr_ != Attribute()) setCurrentAttribute(Attribute());

    characterProtectionMode_ = CharacterProtectionMode::off;
    setCharacterProtection(false);

    buffer_->softReset();
    resetSemanticPromptState(true);

    charset_.reset();
    setgLevel(0);

    conformance_ = TerminalConformance::vt500;
    activeHyperlink_.reset();
    lineFeedMode_ = options_.convertEol;

    resetAllColors();
    withDelegate([&](TerminalDelegate& d) { d.showCursor(*this); });
}

// DECCOLM

void Terminal::changeColumnMode(int64_t columns) {
    if (!allow80To132_) return;
    resize(columns, rows_);
    marginMode_ = false;
    for (Buffer* b : {normalBuffer_.get(), altBuffer_.get()}) {
        b->setMarginMode(false);
        b->setScrollTop(0);
        b->setScrollBottom(rows_ - 1);
        b->setMarginLeft(0);
        b->setMarginRight(cols_ - 1);
    }
    buffer_->setX(0);
    buffer_->setY(0);
    if (!(noClearOnColumnChange_ && conformance_ == TerminalConformance::vt500)) {
        for (int64_t y = 0; y < rows_; ++y)
            screenLine(y)->resize(cols_, PackedCell{0});
        for (int64_t y = rows_ - 1; y >= 0; --y)
            resetBufferLine(y, currentBidiState_);
        // Placements carry no rows yet, so only unused images can go.
        cleanupUnusedKittyImages();
    }
    updateRange(0, false);
    updateRange(rows_ - 1, false);
    withDelegate([&](TerminalDelegate& d) { d.sizeChanged(*this); });
}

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
    IOTimerQueue::shared().asyncAfter(platform::DispatchQueue::Clock::now() + delay,
                                      synchronizedOutputTimeoutItem_);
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
    if (contains(properties, P::fallbackDirection))
        state.fallbackDirection = currentBidiState_.fallbackDirection;
    if (contains(properties, P::boxMirroring)) state.boxMirroring = currentBidiState_.boxMirroring;
    for (int64_t row = first; row < lines.count(); ++row) {
        const auto& line = lines[row];
        if (row > first && !line->isWrapped()) break;
        if (!(line->bidiState() == state)) line->setBidiState(state);
    }
}

} // namespace pallux
