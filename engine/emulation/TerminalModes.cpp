// ANSI and DEC modes, synchronized output and the bidi state at a paragraph start.
#include <algorithm>
#include <string>

#include "engine/emulation/Terminal.h"
#include "engine/screen/IOTimerQueue.h"

namespace pallux {

void Terminal::afterBufferSwitch() {
    updateRange(0, false);
    updateRange(rows_ - 1, false);
    // A hidden cursor is shown again, the way DECSET 25 shows it.
    TerminalModeTable::perform(*this, decMode(25), true);
    // Told last, so that the delegate's callback finds the new buffer active and the cursor
    // already shown.
    withDelegate([&](TerminalDelegate& d) { d.bufferActivated(*this); });
}

void TerminalPerformer::cmdSetMode(Pars pars, Collect collect) {
    // Parameters are applied one by one in the order given, so CSI ? 7 ; 25 h sets DEC 7 and then
    // DEC 25.
    for (int64_t mode : pars)
        setMode(mode, collect);
}

void TerminalPerformer::cmdResetMode(Pars pars, Collect collect) {
    for (int64_t mode : pars)
        resetMode(mode, collect);
}

void TerminalPerformer::setMode(int64_t mode, Collect collect) {
    Terminal& t = terminal_;
    // No collected prefix means an ANSI mode and '?' a DEC mode. The same number names different
    // modes in the two, so the prefix has to be settled before the table is asked.
    if (collect.empty()) return TerminalModeTable::perform(t, ansiMode(mode), true);
    if (!Terminal::collectIs(collect, '?')) {
        t.log([&] {
            return "Unhandled setMode (SM) with " + std::to_string(mode) + " and " +
                   Terminal::decimalList(collect);
        });
        return;
    }
    TerminalModeTable::perform(t, decMode(mode), true);
}

void TerminalPerformer::resetMode(int64_t mode, Collect collect) {
    Terminal& t = terminal_;
    if (collect.empty()) return TerminalModeTable::perform(t, ansiMode(mode), false);
    if (Terminal::collectIs(collect, '?')) TerminalModeTable::perform(t, decMode(mode), false);
}

// The DEC modes XTSAVE and XTRESTORE work on

namespace {

// One of the DEC modes XTSAVE and XTRESTORE accept, or none.
const TerminalModeEntry* savableEntry(int64_t mode) {
    const TerminalModeEntry* entry = TerminalModeTable::find(decMode(mode));
    return entry && entry->saving != ModeSaving::none ? entry : nullptr;
}

} // namespace

// Goes through `perform` and not a bare store, so that the mode's effect runs as it would for
// DECSET or DECRST. False means nothing was changed.
bool Terminal::applyDECPrivateMode(int64_t mode, bool value) {
    if (!savableEntry(mode)) return false;
    TerminalModeTable::perform(*this, decMode(mode), value);
    return true;
}

// Answers 1 for on, 0 for off and 2 for a mode that savableEntry declines. An entry without a
// `read` function has no value to ask for and counts as on just when it is permanently set.
uint8_t Terminal::readDECPrivateMode(int64_t mode) {
    const TerminalModeEntry* entry = savableEntry(mode);
    if (!entry) return 2;
    if (entry->read) return entry->read(*this) ? 1 : 0;
    return entry->report == ModeReport::permanentlySet ? 1 : 0;
}

uint8_t Terminal::decPrivateModeReportState(int64_t mode) {
    // 5 lies outside the 0 to 4 that reportState gives, so a caller can tell a declined mode from
    // one that reports 0. The cast below loses nothing for that range.
    if (!savableEntry(mode)) return 5;
    return static_cast<uint8_t>(TerminalModeTable::reportState(*this, decMode(mode)));
}

void TerminalPerformer::cmdSavePrivateModes(Pars pars) {
    Terminal& t = terminal_;
    for (int64_t mode : pars) {
        const TerminalModeEntry* entry = savableEntry(mode);
        if (!entry || entry->saving != ModeSaving::saved) continue;
        // An entry marked `saved` must have a `read` function, since it is called here without a
        // null check. Saving a mode again overwrites the value kept before.
        t.savedPrivateModes_[mode] = entry->read(t);
    }
}

void TerminalPerformer::cmdRestorePrivateModes(Pars pars) {
    Terminal& t = terminal_;
    for (int64_t mode : pars) {
        const TerminalModeEntry* entry = savableEntry(mode);
        if (!entry || entry->saving != ModeSaving::saved) continue;
        // The default is the starting point and a kept value replaces it. The kept value is not
        // erased, so a second XTRESTORE brings back the same one.
        bool value = TerminalModeTable::defaultValue(t, *entry);
        if (auto saved = t.savedPrivateModes_.find(mode); saved != t.savedPrivateModes_.end())
            value = saved->second;
        TerminalModeTable::perform(t, decMode(mode), value);
    }
}

// DECRQM

void TerminalPerformer::cmdDecRqm(Pars pars, bool decMode) {
    Terminal& t = terminal_;
    // Below VT300 conformance the request gets no reply at all, not even "not recognised".
    if (t.conformance_ < TerminalConformance::vt300) return;
    const std::string csi(t.csiIntroducer());
    // Without a parameter there is no mode number to echo, so the reply carries just state 0.
    if (pars.count() == 0) {
        t.sendResponse(csi + ";0$y");
        return;
    }
    const int64_t mode = pars[0];
    // The `decMode` parameter hides the function of that name here, so the keys are built in the
    // two helpers. Just the first parameter is answered: CSI ? 7 $ p gives CSI ? 7 ; 1 $ y while
    // wraparound is on.
    const int state = decMode ? decModeState(mode) : ansiModeState(mode);
    t.sendResponse(csi + (decMode ? "?" : "") + std::to_string(mode) + ";" + std::to_string(state) + "$y");
}

int TerminalPerformer::decModeState(int64_t mode) {
    Terminal& t = terminal_;
    return TerminalModeTable::reportState(t, decMode(mode));
}

int TerminalPerformer::ansiModeState(int64_t mode) {
    Terminal& t = terminal_;
    return TerminalModeTable::reportState(t, ansiMode(mode));
}

// CSI ... p

void TerminalPerformer::csiPHandler(Pars pars, Collect collect) {
    Terminal& t = terminal_;
    // Compares the full length as well as the bytes, so "?$" cannot match "$" and the order of the
    // tests below does not matter.
    auto is = [&](std::string_view expected) {
        return std::equal(collect.begin(), collect.end(), expected.begin(), expected.end(),
                          [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
    };
    if (is("!")) return t.softReset();
    if (is("\"")) return cmdSetConformanceLevel(pars, collect);
    if (is("?$")) return cmdDecRqm(pars, true);
    if (is("$")) return cmdDecRqm(pars, false);
    t.log([&] {
        std::string bytes;
        for (uint8_t c : collect)
            bytes += std::to_string(c);
        return "Unhandled CSI " + bytes + " with pars=" + Terminal::parameterListText(pars);
    });
}

// DECSTR

void Terminal::softReset() {
    restoreInitialBidiState();

    // Besides the defaults, the values XTSAVE kept for the three bidi modes go, so an XTRESTORE
    // after DECSTR falls back to their defaults instead of bringing back an older choice.
    TerminalModeTable::storeDefaults(*this, {decMode(1243)});
    for (int64_t mode : {1243, 2500, 2501})
        savedPrivateModes_.erase(mode);

    // Cursor shown, insert, keyboard action, send/receive, backarrow, origin, margins, both
    // reverse wraparounds, wraparound, keypad and cursor keys.
    TerminalModeTable::storeDefaults(*this, {decMode(25), ansiMode(4), ansiMode(2), ansiMode(12), decMode(67),
                                             decMode(6), decMode(69), decMode(45), decMode(1045), decMode(7),
                                             decMode(66), decMode(1)});

    // The scroll region returns to the full height, rows 0 to 4 on a 5-row screen. This touches
    // the active buffer alone.
    buffer_->setScrollTop(0);
    buffer_->setScrollBottom(rows_ - 1);

    if (curAttr_ != Attribute()) setCurrentAttribute(Attribute());

    characterProtectionMode_ = CharacterProtectionMode::off;
    setCharacterProtection(false);

    buffer_->softReset();
    resetSemanticPromptState(true);

    charset_.reset();
    performer_.setgLevel(0);

    conformance_ = TerminalConformance::vt500;
    hyperlinks_.closeLink();
    TerminalModeTable::storeDefaults(*this, {ansiMode(20)});

    resetAllColors();
    withDelegate([&](TerminalDelegate& d) { d.showCursor(*this); });
}

// DECCOLM

void Terminal::changeColumnMode(int64_t columns) {
    // Without permission to change columns the request does nothing: no resize, no clearing and no
    // cursor move.
    if (!allow80To132_) return;
    resize(columns, rows_);
    writeMode(decMode(69), false);
    // Runs after the resize, so that the right margin and the line widths below use the new
    // `cols_`. Both buffers get full-screen margins, because the inactive one would otherwise keep
    // margins from the old width.
    for (Buffer* b : {normalBuffer_.get(), altBuffer_.get()}) {
        b->setScrollTop(0);
        b->setScrollBottom(rows_ - 1);
        b->setMarginLeft(0);
        b->setMarginRight(cols_ - 1);
    }
    buffer_->setX(0);
    buffer_->setY(0);
    // Keeping the screen takes both the no-clear setting and VT500 conformance; at a lower level
    // the setting is ignored and the screen is cleared. The images go with the text, so they stay
    // when it does.
    if (!(noClearOnColumnChange_ && conformance_ == TerminalConformance::vt500)) {
        for (int64_t y = 0; y < rows_; ++y)
            screenLine(y)->resize(cols_, PackedCell{0});
        for (int64_t y = rows_ - 1; y >= 0; --y)
            resetBufferLine(y, currentBidiState_);
        clearKittyImagesForColumnChange();
    }
    updateRange(0, false);
    updateRange(rows_ - 1, false);
    withDelegate([&](TerminalDelegate& d) { d.sizeChanged(*this); });
}

// Synchronized output

void Terminal::beginSynchronizedOutput() {
    const bool wasActive = synchronizedOutputActive_;
    synchronizedOutputActive_ = true;
    // Counts repeated begins too, so a timer armed for generation 4 no longer matches once a
    // second begin has made it 5. The delegate hears about the first begin alone.
    ++synchronizedOutputGeneration_;
    synchronizedOutputWatchdogDirty_ = true;
    if (!wasActive) withDelegate([&](TerminalDelegate& d) { d.synchronizedOutputChanged(*this, true); });
    // Inside a parse the watchdog is left as it is and the dirty flag stays set; outside one it is
    // applied at once.
    if (parseDepth_ == 0) {
        synchronizedOutputWatchdogDirty_ = false;
        applySynchronizedOutputWatchdog(synchronizedOutputActive_, synchronizedOutputGeneration_);
    }
}

void Terminal::endSynchronizedOutput() {
    // An end without a begin does nothing, so the delegate gets no second notice when the watchdog
    // and the program both end the output.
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
    // Arming while an item is pending replaces it and counts as rearmed, so a new begin restarts
    // the full timeout.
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
    // A callback may have been waiting for the lock while the output ended or began again. Either
    // the flag or the generation then differs, and the newer output is left running.
    if (!synchronizedOutputActive_ || synchronizedOutputGeneration_ != generation) return;
    ++synchronizedOutputWatchdogCounters_.fired;
    // Dropped before the end call, so that applySynchronizedOutputWatchdog finds no item and does
    // not count a timer that fired as cancelled too.
    synchronizedOutputTimeoutItem_.reset();
    endSynchronizedOutput();
}

// Bidi state at a paragraph start

void Terminal::applyCurrentBidiStateAtParagraphStart(BidiStateProperties properties) {
    Buffer& b = *buffer_;
    // The state belongs to whole paragraphs, so nothing happens unless the cursor is in column 0
    // of a row that does not continue the one above.
    if (b.x() != 0) return;
    const int64_t first = b.y() + b.yBase();
    auto& lines = b.lines();
    if (first < 0 || first >= lines.count()) return;
    if (lines[first]->isWrapped()) return;
    BidiPresentationState state = lines[first]->bidiState();
    using P = BidiStateProperties;
    // Just the properties named in `properties` come from the current state; the others keep what
    // the paragraph's first line already has.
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
