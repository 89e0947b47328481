// The table of ANSI and DEC private modes, and the functions its entries drive.
#include "engine/emulation/TerminalModeTable.h"

#include <algorithm>
#include <array>
#include <string>

#include "engine/emulation/Terminal.h"
#include "engine/emulation/TerminalExtensions.h"
#include "platform/log/Fatal.h"

namespace pallux {

// The functions that the table's entries point to. A read function tells whether the mode is set,
// a store function writes its value, and an effect function does all that a program's switching of
// the mode must do, the writing included. perform runs the effect where an entry has one, while
// store and storeDefaults run only the store function, so anything that must not happen on a plain
// write belongs in the effect.
struct TerminalModeTable::Drivers {
    // The member is a template argument, not a call argument, so each flag gets a plain function
    // of its own whose address fits an entry's pointer.
    template <bool Terminal::*field> static bool readFlag(const Terminal& t) { return t.*field; }
    template <bool Terminal::*field> static void storeFlag(Terminal& t, bool v) { t.*field = v; }

    // The modes the print path reads from the buffers as well.
    static void storeWraparound(Terminal& t, bool v) {
        // The terminal and both buffers hold this value and must agree, whichever buffer is shown,
        // or printing would change its behaviour after a screen switch. Both buffers must exist by
        // now; adoptBuffer copies the same three modes to a single buffer.
        t.wraparound_ = v;
        for (Buffer* b : {t.normalBuffer_.get(), t.altBuffer_.get()})
            b->setWraparound(BufferModeCopyKey(), v);
    }
    static void storeMarginMode(Terminal& t, bool v) {
        t.marginMode_ = v;
        for (Buffer* b : {t.normalBuffer_.get(), t.altBuffer_.get()})
            b->setMarginMode(BufferModeCopyKey(), v);
    }
    static void storeInsertMode(Terminal& t, bool v) {
        t.insertMode_ = v;
        for (Buffer* b : {t.normalBuffer_.get(), t.altBuffer_.get()})
            b->setInsertMode(BufferModeCopyKey(), v);
    }

    // DEC 25 is set while the cursor is shown.
    static bool readCursorShown(const Terminal& t) { return !t.cursorHidden_; }
    // The field holds the opposite of the mode, so setting DEC 25 writes false.
    static void storeCursorShown(Terminal& t, bool v) { t.cursorHidden_ = !v; }
    static void showOrHideCursor(Terminal& t, bool v) {
        // The delegate hears of real changes only: showing a cursor that is already shown ends
        // here.
        if (readCursorShown(t) == v) return;
        storeCursorShown(t, v);
        t.withDelegate([&](TerminalDelegate& d) { v ? d.showCursor(t) : d.hideCursor(t); });
    }

    // Setting or resetting origin mode moves the cursor to the home it gives: the top left of the
    // region (and margins) or of the screen. Programs rely on it to place the first write.
    static void switchOriginMode(Terminal& t, bool v) {
        // The flag is written first because the home that setCursor(0, 0) reaches depends on it.
        // This also runs when the mode already had the value, so a repeated set still moves the
        // cursor.
        storeFlag<&Terminal::originMode_>(t, v);
        t.setCursor(0, 0);
    }

    static void reverseVideo(Terminal& t, bool v) {
        // A repeated set or reset changes no colour, so it costs no redraw and no call to the
        // delegate.
        if (t.reverseColors_ == v) return;
        storeFlag<&Terminal::reverseColors_>(t, v);
        t.updateFullScreen();
        t.withDelegate([&](TerminalDelegate& d) { d.colorChanged(t, std::nullopt); });
    }

    // DEC 9, 1000, 1002 and 1003 share one field: each is set while it holds its own value, and
    // resetting any of them turns mouse reports off. Every write tells the host.
    template <MouseMode mode> static bool readMouseMode(const Terminal& t) { return t.mouseMode_ == mode; }
    // For example, after 1000 and then 1002 are set, the field holds buttonEventTracking, so 1000
    // reads as reset. Resetting 1000 now still writes off and ends the reports that 1002 asked
    // for. The host is told here and not in an effect, so plain writes and defaults reach it too.
    template <MouseMode mode> static void storeMouseMode(Terminal& t, bool v) {
        t.mouseMode_ = v ? mode : MouseMode::off;
        t.withDelegate([&](TerminalDelegate& d) { d.mouseModeChanged(t); });
    }

    // DEC 1005, 1006, 1015 and 1016 share the encoding the same way, without telling anyone.
    template <MouseProtocolEncoding encoding> static bool readMouseProtocol(const Terminal& t) {
        return t.mouseProtocol_ == encoding;
    }
    template <MouseProtocolEncoding encoding> static void storeMouseProtocol(Terminal& t, bool v) {
        // With no encoding mode set the field holds x10, which none of the four modes reads as its
        // own.
        t.mouseProtocol_ = v ? encoding : MouseProtocolEncoding::x10;
    }

    // For modes such as 18 or 42 the terminal keeps only membership in a set, enough to report,
    // save and restore the value a program gave.
    template <int64_t mode> static bool readReportedOnly(const Terminal& t) {
        return t.reportedOnly_.decModes.contains(mode);
    }
    // The mode number is in the set exactly while the mode is set. Writing the same value twice
    // changes nothing.
    template <int64_t mode> static void storeReportedOnly(Terminal& t, bool v) {
        if (v)
            t.reportedOnly_.decModes.insert(mode);
        else
            t.reportedOnly_.decModes.erase(mode);
    }

    // ANSI 8 is a yes or no over a two-way enum: set stands for implicit, reset for explicit_.
    static bool readBidiSupport(const Terminal& t) {
        return t.currentBidiState_.supportMode == BidiSupportMode::implicit;
    }
    static void storeBidiSupport(Terminal& t, bool v) {
        t.currentBidiState_.supportMode = v ? BidiSupportMode::implicit : BidiSupportMode::explicit_;
    }
    static bool readBoxMirroring(const Terminal& t) { return t.currentBidiState_.boxMirroring; }
    static void storeBoxMirroring(Terminal& t, bool v) { t.currentBidiState_.boxMirroring = v; }
    static bool readAutodetectDirection(const Terminal& t) { return t.currentBidiState_.autodetectDirection; }
    static void storeAutodetectDirection(Terminal& t, bool v) { t.currentBidiState_.autodetectDirection = v; }
    // After a member of the terminal's bidi state changed: the buffers' defaults follow, and so does
    // the paragraph at the cursor.
    static void spreadBidiState(Terminal& t, BidiStateProperties changed) {
        // The whole state is copied, so the caller must have stored the new member before it calls
        // this. The switch functions below all keep that order: store, then spread, naming the one
        // member they wrote.
        for (Buffer* b : {t.normalBuffer_.get(), t.altBuffer_.get()})
            b->setDefaultBidiState(t.currentBidiState_);
        t.applyCurrentBidiStateAtParagraphStart(changed);
        t.updateFullScreen();
    }
    static void switchBidiSupport(Terminal& t, bool v) {
        storeBidiSupport(t, v);
        spreadBidiState(t, BidiStateProperties::supportMode);
    }
    static void switchBoxMirroring(Terminal& t, bool v) {
        storeBoxMirroring(t, v);
        spreadBidiState(t, BidiStateProperties::boxMirroring);
    }
    static void switchAutodetectDirection(Terminal& t, bool v) {
        storeAutodetectDirection(t, v);
        spreadBidiState(t, BidiStateProperties::autodetectDirection);
    }

    // Beginning and ending write the value, with the generation and the watchdog; a begin while
    // active starts the timeout again.
    static void storeSynchronizedOutput(Terminal& t, bool v) {
        // This is the store function, not an effect, so every way of writing the mode passes
        // through begin or end. Storing the default, off, therefore ends an active synchronized
        // output instead of only clearing its flag.
        if (v)
            t.beginSynchronizedOutput();
        else
            t.endSynchronizedOutput();
    }

    // Takes the value only to fit the effect signature. The entry for DEC 2 runs it on set alone;
    // a reset is logged as unhandled.
    static void emptyCharsetSlots(Terminal& t, bool) {
        for (uint8_t n = 0; n < 4; ++n)
            t.setgCharset(n, std::nullopt);
    }
    // The mode has no field: it is read from the width, so 132 columns report as set and any other
    // width, such as 80 or 100, as reset. Having no store function, it can have no default and
    // cannot be saved.
    static bool readColumns132(const Terminal& t) { return t.buffer_->cols() == 132; }
    static void switchColumns(Terminal& t, bool v) { t.changeColumnMode(v ? 132 : 80); }

    // Left and right margins only from conformance level 4 on; leaving margin mode drops them.
    static void switchMarginMode(Terminal& t, bool v) {
        if (v) {
            // Below that level the request is dropped without a log line and the mode keeps its
            // value.
            if (t.conformance_ >= TerminalConformance::vt400) storeMarginMode(t, true);
            return;
        }
        storeMarginMode(t, false);
        // The margins go back to the full width, columns 0 to 79 on an 80-column terminal, so no
        // narrower region outlasts the mode.
        t.buffer_->setMarginLeft(0);
        t.buffer_->setMarginRight(t.cols_ - 1);
    }

    // Setting the mode also asks for a report at once, so the program learns the present state
    // without waiting for the next change. The visibility and size modes below work the same way.
    // A repeated set asks again, since the old value is not checked.
    static void switchFocusReports(Terminal& t, bool v) {
        storeFlag<&Terminal::sendFocus_>(t, v);
        if (v) t.sendFocusReport();
    }
    static void switchVisibilityReports(Terminal& t, bool v) {
        storeFlag<&Terminal::visibilityReportsEnabled_>(t, v);
        if (v) t.reportTerminalVisibility();
    }
    static void switchInBandSizeReports(Terminal& t, bool v) {
        storeFlag<&Terminal::inBandSizeReportsEnabled_>(t, v);
        if (v) t.reportInBandSizeIfAvailable();
    }
    static void switchClipboardPasteEvents(Terminal& t, bool v) {
        // The capabilities are asked for before the flag is written, but the answer does not
        // decide it: the mode is stored either way, and clipboardGrantedState checks the grant
        // when a program queries it.
        if (v) t.ensureKittyClipboardProtocol().refreshCapabilities();
        storeFlag<&Terminal::kittyPasteEventsEnabled_>(t, v);
    }

    // The screens. 47 keeps the alternate screen's contents, 1047 clears them on the way back, 1049
    // saves and restores the cursor around that.
    static bool readAlternateScreen(const Terminal& t) { return t.isCurrentBufferAlternate(); }
    // Each screen mode ends with afterBufferSwitch, whichever way it goes. The argument of
    // activateNormalBuffer is what sets 47 and 1047 apart: false leaves the alternate screen's
    // contents, true clears them.
    static void switchScreen47(Terminal& t, bool v) {
        if (v)
            t.activateAltBuffer(std::nullopt);
        else
            t.activateNormalBuffer(false);
        t.afterBufferSwitch();
    }
    static void switchScreen1047(Terminal& t, bool v) {
        if (v)
            t.activateAltBuffer(std::nullopt);
        else
            t.activateNormalBuffer(true);
        t.afterBufferSwitch();
    }
    // DEC 1048 is the cursor half of 1049 on its own, with no change of screen.
    static void saveOrRestoreCursor(Terminal& t, bool v) {
        if (v)
            t.cmdSaveCursor(CsiParameters::empty(), {});
        else
            t.cmdRestoreCursor(CsiParameters::empty(), {});
    }
    static void switchScreen1049(Terminal& t, bool v) {
        if (v) {
            // The save comes before the switch and, on the way back, the restore after it. Coming
            // from the normal screen, both then happen while the normal buffer is current, and the
            // cursor returns to where it was.
            t.cmdSaveCursor(CsiParameters::empty(), {});
            t.activateAltBuffer(std::nullopt);
        } else {
            t.activateNormalBuffer(true);
            t.cmdRestoreCursor(CsiParameters::empty(), {});
        }
        t.afterBufferSwitch();
    }

    // The host must grant reading and writing the clipboard, asked afresh each time.
    static int clipboardGrantedState(Terminal& t, const TerminalModeEntry& entry) {
        const KittyClipboardPolicy both = KittyClipboardPolicy::read | KittyClipboardPolicy::write;
        // The options are checked first, so a policy without both rights answers 0 before the
        // protocol handler is even asked for.
        if (!contains(t.options_.kittyClipboardPolicy, both)) return 0;
        KittyClipboardHandler& protocol = t.ensureKittyClipboardProtocol();
        // The capabilities read next are those of the last refresh, so the refresh must come first
        // and must succeed. Answering 0 makes the mode look unknown to the program, even if its
        // flag is set.
        if (!protocol.refreshCapabilities()) return 0;
        if (!contains(protocol.lastCapabilities(),
                      KittyClipboardCapabilities::standardRead | KittyClipboardCapabilities::standardWrite))
            return 0;
        return entry.read(t) ? 1 : 2;
    }

    static void logUnhandled(Terminal& t, TerminalModeKey key, bool value) {
        const std::string number = std::to_string(key.number);
        if (key.kind == TerminalModeKind::ansi) {
            // For ANSI modes only a set is logged; an unknown reset passes silently.
            if (value)
                t.log("Unhandled verbatim setMode with " + number + " and " + Terminal::decimalList({}));
            return;
        }
        t.log(value ? "Unhandled DEC Private Mode Set (DECSET) with " + number
                    : "Unhandled DEC Private Mode Reset (DECRST) with " + number);
    }

    // The entries, with the place of each in arrays indexed by mode number, so that a lookup on
    // the parse path is one load: modes are switched often (cursor, synchronized output, paste).
    static constexpr int64_t directAnsi = 32;
    // Covers the DEC modes up to 2501 and leaves out 5522, which would make the array more than
    // twice as long for one entry.
    static constexpr int64_t directDec = 2560;
    // Marks a number that has no entry. A place is one byte, so this value must never be a real
    // place.
    static constexpr uint8_t absent = 0xFF;
    // The entries, sorted, and for each kind an array that turns a mode number into a place among
    // them.
    struct Lookup {
        std::span<const TerminalModeEntry> entries;
        std::array<uint8_t, directAnsi> ansi{};
        std::array<uint8_t, directDec> dec{};
    };
    static const Lookup& lookup();
};

namespace {

using K = TerminalModeKind;
using R = ModeReport;
using S = ModeSaving;
using D = ModeDefault;
using A = ModeAction;
using Read = bool (*)(const Terminal&);
using Store = void (*)(Terminal&, bool);

// A mode whose value is stored and reported, and whose setting and resetting do nothing more.
constexpr TerminalModeEntry valueMode(K kind, int32_t number, D byDefault, Read read, Store store,
                                      S saving = S::none) {
    // Both directions run the store function, and there is no effect to call.
    return {kind, number, R::value, saving, byDefault, A::store, A::store, read, store, nullptr};
}

// A mode with a value whose setting and resetting drive more than the store.
constexpr TerminalModeEntry drivingMode(K kind, int32_t number, D byDefault, Read read, Store store,
                                        void (*effect)(Terminal&, bool), S saving = S::none,
                                        R report = R::value) {
    // perform calls the effect alone, so the effect must write the value itself. The store
    // function is still needed for plain writes and defaults; it is null where the value is read
    // from other state, as for DEC 3 and 47.
    return {kind, number, report, saving, byDefault, A::effect, A::effect, read, store, effect};
}

// A mode with no value: DECRQM answers a fixed state.
constexpr TerminalModeEntry fixedMode(K kind, int32_t number, R report, A onSet, A onReset,
                                      S saving = S::none) {
    // With no functions at all, neither action may be A::store or A::effect, and the default must
    // be D::none; complete enforces this.
    return {kind, number, report, saving, D::none, onSet, onReset, nullptr, nullptr, nullptr};
}

// An ANSI mode the terminal does not implement but reports: setting it is logged as unknown.
constexpr TerminalModeEntry ansiReportOnly(int32_t number, R report) {
    // Resetting is ignored because these modes already report a reset state, so the program asks
    // for what it has.
    return fixedMode(K::ansi, number, report, A::logUnhandled, A::ignore);
}

// A DEC mode the terminal does not implement but reports.
constexpr TerminalModeEntry decReportOnly(int32_t number, R report) {
    return fixedMode(K::dec, number, report, A::logUnhandled, A::logUnhandled);
}

// Each action has what it runs, a reported or saved value can be read, a saved one written.
constexpr bool complete(const TerminalModeEntry& e) {
    // Checked at compile time for every entry, so the code that calls these pointers through an
    // action or a report kind need not test them for null.
    for (A action : {e.onSet, e.onReset}) {
        if (action == A::store && !e.store) return false;
        if (action == A::effect && !e.effect) return false;
    }
    if ((e.report == R::value || e.report == R::clipboardGranted) && !e.read) return false;
    if (e.saving == S::saved && !(e.read && e.store)) return false;
    // A store function and a default go together. A mode with D::off but no store function stops
    // the build, as does one with a store function and D::none, so storeDefaults can rely on the
    // pair.
    return (e.defaultValue == D::none) == (e.store == nullptr);
}

// All ANSI modes or all DEC modes come first, by the order of the enum, then numbers ascend. The
// comparison in find must use the same order.
constexpr bool ordered(const TerminalModeEntry& a, const TerminalModeEntry& b) {
    return a.kind != b.kind ? a.kind < b.kind : a.number < b.number;
}

} // namespace

// Builds the table and its index at compile time, so nothing is set up on the first call. To add a
// mode, put its row in number order within its kind and choose the helper that fits its behaviour;
// a row written out in full, such as DEC 2, is for mixes that no helper covers. The assertions
// below stop the build on a wrong order or a missing function.
const TerminalModeTable::Drivers::Lookup& TerminalModeTable::Drivers::lookup() {
    using T = Terminal;
    using Dr = Drivers;
    // clang-format off
    static constexpr TerminalModeEntry table[] = {
        ansiReportOnly(1, R::permanentlyReset),
        valueMode(K::ansi, 2, D::off, &Dr::readFlag<&T::keyboardActionMode_>, &Dr::storeFlag<&T::keyboardActionMode_>),
        ansiReportOnly(3, R::reset),
        valueMode(K::ansi, 4, D::off, &Dr::readFlag<&T::insertMode_>, &Dr::storeInsertMode),
        ansiReportOnly(5, R::permanentlyReset),
        ansiReportOnly(7, R::permanentlyReset),
        drivingMode(K::ansi, 8, D::initialBidiSupport, &Dr::readBidiSupport, &Dr::storeBidiSupport, &Dr::switchBidiSupport),
        ansiReportOnly(10, R::permanentlyReset),
        ansiReportOnly(11, R::permanentlyReset),
        valueMode(K::ansi, 12, D::on, &Dr::readFlag<&T::sendReceiveMode_>, &Dr::storeFlag<&T::sendReceiveMode_>),
        ansiReportOnly(13, R::permanentlyReset),
        ansiReportOnly(14, R::permanentlyReset),
        ansiReportOnly(15, R::permanentlyReset),
        ansiReportOnly(16, R::permanentlyReset),
        ansiReportOnly(17, R::permanentlyReset),
        ansiReportOnly(18, R::permanentlyReset),
        ansiReportOnly(19, R::permanentlyReset),
        valueMode(K::ansi, 20, D::convertEol, &Dr::readFlag<&T::lineFeedMode_>, &Dr::storeFlag<&T::lineFeedMode_>),

        valueMode(K::dec, 1, D::off, &Dr::readFlag<&T::applicationCursor_>, &Dr::storeFlag<&T::applicationCursor_>),
        {K::dec, 2, R::set, S::none, D::none, A::effect, A::logUnhandled, nullptr, nullptr, &Dr::emptyCharsetSlots},
        drivingMode(K::dec, 3, D::none, &Dr::readColumns132, nullptr, &Dr::switchColumns),
        valueMode(K::dec, 4, D::off, &Dr::readFlag<&T::smoothScroll_>, &Dr::storeFlag<&T::smoothScroll_>),
        drivingMode(K::dec, 5, D::off, &Dr::readFlag<&T::reverseColors_>, &Dr::storeFlag<&T::reverseColors_>, &Dr::reverseVideo),
        drivingMode(K::dec, 6, D::off, &Dr::readFlag<&T::originMode_>, &Dr::storeFlag<&T::originMode_>, &Dr::switchOriginMode),
        valueMode(K::dec, 7, D::on, &Dr::readFlag<&T::wraparound_>, &Dr::storeWraparound, S::saved),
        decReportOnly(8, R::set),
        valueMode(K::dec, 9, D::off, &Dr::readMouseMode<MouseMode::x10>, &Dr::storeMouseMode<MouseMode::x10>),
        decReportOnly(10, R::permanentlyReset),
        valueMode(K::dec, 12, D::off, &Dr::readFlag<&T::cursorBlink_>, &Dr::storeFlag<&T::cursorBlink_>),
        decReportOnly(13, R::reset),
        decReportOnly(14, R::reset),
        valueMode(K::dec, 18, D::off, &Dr::readReportedOnly<18>, &Dr::storeReportedOnly<18>, S::saved),
        valueMode(K::dec, 19, D::off, &Dr::readReportedOnly<19>, &Dr::storeReportedOnly<19>, S::saved),
        drivingMode(K::dec, 25, D::on, &Dr::readCursorShown, &Dr::storeCursorShown, &Dr::showOrHideCursor),
        decReportOnly(30, R::reset),
        valueMode(K::dec, 35, D::off, &Dr::readReportedOnly<35>, &Dr::storeReportedOnly<35>, S::saved),
        valueMode(K::dec, 40, D::off, &Dr::readFlag<&T::allow80To132_>, &Dr::storeFlag<&T::allow80To132_>),
        fixedMode(K::dec, 41, R::reset, A::logUnhandled, A::ignore),
        valueMode(K::dec, 42, D::off, &Dr::readReportedOnly<42>, &Dr::storeReportedOnly<42>, S::saved),
        decReportOnly(44, R::permanentlyReset),
        valueMode(K::dec, 45, D::off, &Dr::readFlag<&T::reverseWraparound_>, &Dr::storeFlag<&T::reverseWraparound_>),
        decReportOnly(46, R::permanentlyReset),
        drivingMode(K::dec, 47, D::none, &Dr::readAlternateScreen, nullptr, &Dr::switchScreen47),
        fixedMode(K::dec, 60, R::permanentlyReset, A::ignore, A::ignore, S::stateless),
        fixedMode(K::dec, 63, R::notRecognised, A::ignore, A::logUnhandled),
        valueMode(K::dec, 66, D::off, &Dr::readFlag<&T::applicationKeypad_>, &Dr::storeFlag<&T::applicationKeypad_>),
        valueMode(K::dec, 67, D::off, &Dr::readFlag<&T::backarrowKeyMode_>, &Dr::storeFlag<&T::backarrowKeyMode_>, S::saved),
        drivingMode(K::dec, 69, D::off, &Dr::readFlag<&T::marginMode_>, &Dr::storeMarginMode, &Dr::switchMarginMode),
        decReportOnly(80, R::permanentlyReset),
        valueMode(K::dec, 95, D::off, &Dr::readFlag<&T::noClearOnColumnChange_>, &Dr::storeFlag<&T::noClearOnColumnChange_>),
        fixedMode(K::dec, 117, R::permanentlyReset, A::ignore, A::ignore, S::stateless),
        valueMode(K::dec, 1000, D::off, &Dr::readMouseMode<MouseMode::vt200>, &Dr::storeMouseMode<MouseMode::vt200>),
        decReportOnly(1001, R::reset),
        valueMode(K::dec, 1002, D::off, &Dr::readMouseMode<MouseMode::buttonEventTracking>, &Dr::storeMouseMode<MouseMode::buttonEventTracking>),
        valueMode(K::dec, 1003, D::off, &Dr::readMouseMode<MouseMode::anyEvent>, &Dr::storeMouseMode<MouseMode::anyEvent>),
        drivingMode(K::dec, 1004, D::off, &Dr::readFlag<&T::sendFocus_>, &Dr::storeFlag<&T::sendFocus_>, &Dr::switchFocusReports),
        valueMode(K::dec, 1005, D::off, &Dr::readMouseProtocol<MouseProtocolEncoding::utf8>, &Dr::storeMouseProtocol<MouseProtocolEncoding::utf8>),
        valueMode(K::dec, 1006, D::off, &Dr::readMouseProtocol<MouseProtocolEncoding::sgr>, &Dr::storeMouseProtocol<MouseProtocolEncoding::sgr>),
        valueMode(K::dec, 1007, D::on, &Dr::readFlag<&T::alternateScrollMode_>, &Dr::storeFlag<&T::alternateScrollMode_>),
        valueMode(K::dec, 1015, D::off, &Dr::readMouseProtocol<MouseProtocolEncoding::urxvt>, &Dr::storeMouseProtocol<MouseProtocolEncoding::urxvt>),
        valueMode(K::dec, 1016, D::off, &Dr::readMouseProtocol<MouseProtocolEncoding::sgrPixel>, &Dr::storeMouseProtocol<MouseProtocolEncoding::sgrPixel>),
        fixedMode(K::dec, 1034, R::permanentlyReset, A::ignore, A::ignore),
        valueMode(K::dec, 1045, D::off, &Dr::readFlag<&T::reverseWraparoundExtended_>, &Dr::storeFlag<&T::reverseWraparoundExtended_>),
        {K::dec, 1047, R::notRecognised, S::none, D::none, A::effect, A::effect, nullptr, nullptr, &Dr::switchScreen1047},
        {K::dec, 1048, R::notRecognised, S::none, D::none, A::effect, A::effect, nullptr, nullptr, &Dr::saveOrRestoreCursor},
        {K::dec, 1049, R::notRecognised, S::none, D::none, A::effect, A::effect, nullptr, nullptr, &Dr::switchScreen1049},
        valueMode(K::dec, 1243, D::initialBidiArrowKeySwap, &Dr::readFlag<&T::bidiArrowKeySwap_>, &Dr::storeFlag<&T::bidiArrowKeySwap_>, S::saved),
        valueMode(K::dec, 2004, D::off, &Dr::readFlag<&T::bracketedPasteMode_>, &Dr::storeFlag<&T::bracketedPasteMode_>, S::saved),
        valueMode(K::dec, 2026, D::off, &Dr::readFlag<&T::synchronizedOutputActive_>, &Dr::storeSynchronizedOutput, S::saved),
        fixedMode(K::dec, 2027, R::permanentlySet, A::ignore, A::ignore, S::stateless),
        valueMode(K::dec, 2031, D::off, &Dr::readFlag<&T::colorSchemeUpdatesEnabled_>, &Dr::storeFlag<&T::colorSchemeUpdatesEnabled_>, S::saved),
        drivingMode(K::dec, 2033, D::off, &Dr::readFlag<&T::visibilityReportsEnabled_>, &Dr::storeFlag<&T::visibilityReportsEnabled_>, &Dr::switchVisibilityReports, S::saved),
        drivingMode(K::dec, 2048, D::off, &Dr::readFlag<&T::inBandSizeReportsEnabled_>, &Dr::storeFlag<&T::inBandSizeReportsEnabled_>, &Dr::switchInBandSizeReports, S::saved),
        drivingMode(K::dec, 2500, D::initialBidiBoxMirroring, &Dr::readBoxMirroring, &Dr::storeBoxMirroring, &Dr::switchBoxMirroring, S::saved),
        drivingMode(K::dec, 2501, D::initialBidiAutodetectDirection, &Dr::readAutodetectDirection, &Dr::storeAutodetectDirection, &Dr::switchAutodetectDirection, S::saved),
        drivingMode(K::dec, 5522, D::off, &Dr::readFlag<&T::kittyPasteEventsEnabled_>, &Dr::storeFlag<&T::kittyPasteEventsEnabled_>, &Dr::switchClipboardPasteEvents, S::saved, R::clipboardGranted),
    };
    // clang-format on
    static_assert(std::is_sorted(std::begin(table), std::end(table), ordered), "lookups search the table");
    // An action, report or saving kind that lacks its function would otherwise show up only as a
    // null call when a program uses the mode.
    static_assert(std::all_of(std::begin(table), std::end(table), complete), "an entry misses what it needs");
    // Also keeps the last place below the marker, so a real entry cannot be taken for an absent
    // one.
    static_assert(std::size(table) < absent, "places must fit the index arrays");
    static constexpr Lookup indexed = [] {
        Lookup l{table};
        // Zero is the place of the first entry, so arrays left at zero would send every unknown
        // number to it.
        l.ansi.fill(absent);
        l.dec.fill(absent);
        for (size_t i = 0; i < std::size(table); ++i) {
            const TerminalModeEntry& e = table[i];
            // Numbers beyond the arrays are left out here and found by searching. For example,
            // ANSI 2 is the second row, so ansi[2] becomes 1.
            if (e.kind == K::ansi && e.number < directAnsi) l.ansi[size_t(e.number)] = uint8_t(i);
            if (e.kind == K::dec && e.number < directDec) l.dec[size_t(e.number)] = uint8_t(i);
        }
        return l;
    }();
    return indexed;
}

std::span<const TerminalModeEntry> TerminalModeTable::entries() {
    return Drivers::lookup().entries;
}

// Returns null for an unknown mode. A result points into the static table, so it may be kept as
// long as the program runs. DEC 2004 is one array load; DEC 5522 takes the search.
const TerminalModeEntry* TerminalModeTable::find(TerminalModeKey key) {
    const Drivers::Lookup& l = Drivers::lookup();
    const int64_t n = key.number;
    const bool dec = key.kind == K::dec;
    // The lower bound keeps a negative number from indexing the arrays. It goes to the search
    // instead, which finds nothing, as no entry is negative.
    if (n >= 0 && n < (dec ? Drivers::directDec : Drivers::directAnsi)) {
        const uint8_t place = dec ? l.dec[size_t(n)] : l.ansi[size_t(n)];
        return place == Drivers::absent ? nullptr : &l.entries[place];
    }
    // The few numbers beyond the arrays.
    auto it = std::lower_bound(l.entries.begin(), l.entries.end(), key,
                               [](const TerminalModeEntry& e, TerminalModeKey k) {
                                   return e.kind != k.kind ? e.kind < k.kind : e.number < k.number;
                               });
    // lower_bound gives the first entry not below the key, which need not match it: DEC 5000 lands
    // on 5522 and is refused, and DEC 6000 lands on the end.
    if (it == l.entries.end() || it->kind != key.kind || it->number != key.number) return nullptr;
    return &*it;
}

// Some defaults are fixed and others follow the terminal's options, which are read at each call. A
// mode without a default gives false, though storeDefaults never asks for one.
bool TerminalModeTable::defaultValue(const Terminal& t, const TerminalModeEntry& entry) {
    const TerminalOptions& options = t.options_;
    switch (entry.defaultValue) {
    case D::none:
    case D::off:
        return false;
    case D::on:
        return true;
    case D::convertEol:
        return options.convertEol;
    case D::initialBidiSupport:
        return options.initialBidiState.supportMode == BidiSupportMode::implicit;
    case D::initialBidiBoxMirroring:
        return options.initialBidiState.boxMirroring;
    case D::initialBidiAutodetectDirection:
        return options.initialBidiState.autodetectDirection;
    case D::initialBidiArrowKeySwap:
        return options.initialBidiArrowKeySwap;
    }
    // Reached only if the field holds none of the listed values, since each case returns.
    return false;
}

// Writes the value without the effect: storing DEC 6 changes the origin flag but leaves the cursor
// where it is. Work done inside a store function still happens, such as telling the host of a new
// mouse mode. The key must name a mode with a store function, so DEC 3, 47 and 1049 are not
// allowed.
void TerminalModeTable::store(Terminal& t, TerminalModeKey key, bool value) {
    const TerminalModeEntry* entry = find(key);
    PLATFORM_PRECONDITION(entry && entry->store, "only a mode with a value of its own can be stored");
    entry->store(t, value);
}

// Writes the default of each key in the order given, again without effects. With DEC 7 and 25, for
// example, wraparound goes on and the cursor is marked as shown, but showCursor is not called.
void TerminalModeTable::storeDefaults(Terminal& t, std::initializer_list<TerminalModeKey> keys) {
    for (TerminalModeKey key : keys) {
        const TerminalModeEntry* entry = find(key);
        PLATFORM_PRECONDITION(entry && entry->store, "only a mode with a value of its own has a default");
        entry->store(t, defaultValue(t, *entry));
    }
}

// Carries out a set or reset as a program asks for it, with everything that follows from it. A
// mode without an entry is only logged.
void TerminalModeTable::perform(Terminal& t, TerminalModeKey key, bool value) {
    const TerminalModeEntry* entry = find(key);
    if (!entry) return Drivers::logUnhandled(t, key, value);
    // The two directions may differ: setting DEC 2 runs an effect, while resetting it is logged.
    switch (value ? entry->onSet : entry->onReset) {
    case A::store:
        entry->store(t, value);
        return;
    case A::effect:
        // The store function is not called as well; a mode with an effect relies on the effect to
        // write its value.
        entry->effect(t, value);
        return;
    case A::ignore:
        return;
    case A::logUnhandled:
        Drivers::logUnhandled(t, key, value);
        return;
    }
}

// Gives the state number for a DECRQM answer: 0 for not recognised, 1 for set, 2 for reset, or a
// fixed state. The terminal is not const because the clipboard mode may refresh its capabilities
// on the way.
int TerminalModeTable::reportState(Terminal& t, TerminalModeKey key) {
    const TerminalModeEntry* entry = find(key);
    if (!entry) return 0;
    switch (entry->report) {
    case R::value:
        return entry->read(t) ? 1 : 2;
    case R::clipboardGranted:
        return Drivers::clipboardGrantedState(t, *entry);
    default:
        // The other report kinds are sent as their own enum values, so those values must stay
        // equal to the protocol's state numbers.
        return static_cast<int>(entry->report);
    }
}

// Brings one buffer in line with the terminal's present modes. The three here are those whose
// store functions write to both buffers; a further mode copied to the buffers must be added in
// both places, or a buffer adopted later would miss it.
void TerminalModeTable::adoptBuffer(const Terminal& t, Buffer& buffer) {
    buffer.setWraparound(BufferModeCopyKey(), t.wraparound_);
    buffer.setMarginMode(BufferModeCopyKey(), t.marginMode_);
    buffer.setInsertMode(BufferModeCopyKey(), t.insertMode_);
}

// A plain write for the terminal's own code, under the same rule as store: no effect runs, and the
// mode must have a store function.
void Terminal::writeMode(TerminalModeKey mode, bool value) {
    TerminalModeTable::store(*this, mode, value);
}

} // namespace pallux
