/*
 * Builds, resets and feeds a terminal that owns a normal and an alternate buffer over one shared
 * cell arena. Bytes go from feed through feedTurn to the parser, which drives the performer;
 * notices raised on the way are held back until finishParse ends the outermost turn. The
 * constructor and the full reset share setup, which reads the size from the stored options and
 * puts modes, attributes and margins back to their defaults. Colour changes are stored, reported
 * to the delegate and, where the palette depends on them, followed by a new palette.
 */
#include "engine/emulation/Terminal.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <new>

#include "engine/emulation/TerminalExtensions.h"
#include "engine/emulation/TerminalLimits.h"
#include "platform/log/Fatal.h"
#include "platform/log/Log.h"

namespace pallux {

namespace {

// The xterm strategy ignores the foreground and background, while the Lab strategies compute from
// them. That is why setDefaultColor rebuilds the palette for the latter only. The generator takes
// the background before the foreground, the reverse of the order here.
std::vector<Color> derivePalette(Ansi256PaletteStrategy strategy, const std::vector<Color>& installed,
                                 const Color& foreground, const Color& background) {
    if (strategy == Ansi256PaletteStrategy::xterm) return Color::generateXtermPalette(installed);
    return Color::generateBase16LabPalette(installed, background, foreground,
                                           strategy == Ansi256PaletteStrategy::base16LabHarmonious);
}

// Tries to create the locale, which leaves the locale of the process as it is. A null result means
// the machine cannot provide it; a created one has to be freed.
bool isLocaleInstalled(const char* name) {
    locale_t locale = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) return false;
    freelocale(locale);
    return true;
}

} // namespace

TerminalColorAccess& colorAccess(Terminal& terminal) { return terminal; }

Terminal::Terminal(std::weak_ptr<TerminalDelegate> delegate, TerminalOptions options)
    : cellArena_(std::make_shared<CellArena>(65535, 65535)), parser_(options.maximumOscBytes) {
    installedColors_ = Color::terminalAppColors();
    defaultAnsiColors_ =
        derivePalette(options.ansi256PaletteStrategy, installedColors_, foregroundColor_, backgroundColor_);
    ansiColors_ = defaultAnsiColors_;
    tdel_ = std::move(delegate);
    defaultCursorStyle_ = options.cursorStyle;
    // The lines above read the parameter, which is moved from here; later code must use the
    // member.
    options_ = std::move(options);
    currentBidiState_.fallbackDirection = options_.initialBidiState.fallbackDirection;
    // The first three modes are part of the bidi state, so they need their defaults before the
    // buffers below are constructed with it.
    TerminalModeTable::storeDefaults(*this, {ansiMode(8), decMode(2500), decMode(2501), decMode(1243)});

    // Both buffers start at 80 x 25; setup brings them to the size the options ask for.
    normalBuffer_ = std::make_unique<Buffer>(cols_, rows_, tabStopWidth_, options_.scrollback, currentBidiState_,
                                             cellArena_);
    normalBuffer_->fillViewportRows();
    altBuffer_ = std::make_unique<Buffer>(cols_, rows_, tabStopWidth_, std::nullopt, currentBidiState_, cellArena_);
    // Points at whichever buffer is active and owns nothing. It has to be set before setup, which
    // writes the margins through it.
    buffer_ = normalBuffer_.get();
    cc_.send8bit = false;
    for (Buffer* b : {normalBuffer_.get(), altBuffer_.get()}) {
        b->setTerminal(this);
        b->setupTabStops(-1, tabStopWidth_);
    }
    cellArena_->setCollector(this);
    setup(false);
    // Recorded after setup, because only then do the buffer and rows_ have the size the options
    // ask for.
    lineChanges_.record(*buffer_, rows_);
}

Terminal::~Terminal() {
    // Both are told while the buffers and the arena still exist: members are destroyed only after
    // this body ends.
    if (kittyClipboardProtocol_) kittyClipboardProtocol_->terminalDestroyed();
    if (kittyGraphics_) kittyGraphics_->terminalDestroyed();
    // Lines may outlive the terminal with the arena; none of them may call back into it.
    cellArena_->setCollector(nullptr);
    // The buffers are destroyed after this body, so neither may keep a pointer back to the
    // terminal.
    normalBuffer_->setTerminal(nullptr);
    altBuffer_->setTerminal(nullptr);
}

// Runs once from the constructor, where the buffers only need resizing, and again for each full
// reset, where their contents go as well and the normal screen becomes active.
void Terminal::setup(bool isReset) {
    // Sizes out of range are pulled to the nearest bound, so a request for 0 columns gives
    // MINIMUM_COLS. The buffer calls below use the clamped values.
    cols_ = std::clamp(options_.cols, MINIMUM_COLS, TerminalLimits::maximumColumns);
    rows_ = std::clamp(options_.rows, MINIMUM_ROWS, TerminalLimits::maximumRows);

    if (isReset) {
        clearProgramStatus(std::nullopt);
        resetNormalBuffer();
        activateNormalBuffer(false);
        // A full reset starts at the top left of the fresh screen, wherever the cursor of the
        // alternate screen stood.
        normalBuffer_->setX(0);
        normalBuffer_->setY(0);
        dropAlternateKittyPlacements();
        altBuffer_->clear();
        resetSemanticPromptState(true);
    } else {
        normalBuffer_->resize(cols_, rows_);
        altBuffer_->resize(cols_, rows_);
    }

    // Cursor shown, keypad, cursor keys, keyboard action, send/receive and backarrow.
    TerminalModeTable::storeDefaults(
        *this, {decMode(25), decMode(66), decMode(1), ansiMode(2), ansiMode(12), decMode(67)});
    // Reverse video ends the way DECRST 5 ends it: redrawn and reported when it was on.
    TerminalModeTable::perform(*this, decMode(5), false);

    TerminalModeTable::storeDefaults(*this, {decMode(6), decMode(69), ansiMode(4)});
    characterProtectionMode_ = CharacterProtectionMode::off;
    // Clears the flag in the terminal and in both buffers, so that the three agree.
    setCharacterProtection(false);
    TerminalModeTable::storeDefaults(*this, {decMode(7)});

    // Bracketed paste, alternate scroll, synchronized output (whose end is reported), colour scheme
    // updates, visibility and size reports, clipboard paste events; then the reported-only modes.
    TerminalModeTable::storeDefaults(*this, {decMode(2004), decMode(1007), decMode(2026), decMode(2031),
                                             decMode(2033), decMode(2048), decMode(5522)});
    TerminalModeTable::storeDefaults(*this, {decMode(18), decMode(19), decMode(35), decMode(42)});
    reportedOnly_.attributeChangeExtent = 0;
    if (isReset) {
        savedPrivateModes_.clear();
        if (kittyClipboardProtocol_) kittyClipboardProtocol_->clear();
    }

    keyboardModeNormal_ = {};
    keyboardModeAlt_ = {};

    gCharsets_ = {};
    // Copies the first slot, so the slots must be cleared before this line or the old set would
    // stay in use.
    charset_ = gCharsets_[0];
    gcharset_ = 0;
    gLevel_ = 0;

    if (curAttr_ != Attribute()) {
        // Has to be read before the attribute is overwritten on the next line.
        const bool hadColouredBackground = !curAttr_.bg.isDefault();
        curAttr_ = Attribute();
        // Interning can fail to give an identifier; style 0 stands in then.
        curStyleID_ = cellArena_->intern(curAttr_).value_or(0);
        // The erase cells are rebuilt only when the background had a colour. After bold alone, for
        // example, they stay as they are.
        if (hadColouredBackground) {
            currentEraseAttribute_ = Attribute();
            currentEraseBlankCell_ = PackedCell::make(0, 0, curStyleID_, 0, false, 0, 0);
            currentEraseSpaceCell_ = PackedCell::make(0, 32, curStyleID_, 0, false, 0, 0);
        }
    }

    // Mouse reports off, which the host always hears.
    setMouseMode(MouseMode::off);
    mouseShiftCapture_ = false;

    // The margins are inclusive and count from 0, so 25 rows give a bottom of 24. Only the active
    // buffer is set here, which after a reset is the normal one.
    buffer_->setScrollTop(0);
    buffer_->setScrollBottom(rows_ - 1);
    buffer_->setMarginLeft(0);
    buffer_->setMarginRight(cols_ - 1);

    cc_.send8bit = false;
    conformance_ = TerminalConformance::vt500;
    TerminalModeTable::storeDefaults(*this, {decMode(40), decMode(95)});
    titles_.resetModes();
    // Ends an open link, so that text printed after the reset does not join it.
    hyperlinks_.closeLink();
    TerminalModeTable::storeDefaults(*this, {decMode(12)});
    hostCurrentDirectory_.reset();
    TerminalModeTable::storeDefaults(*this, {ansiMode(20)});
}

void Terminal::restoreInitialBidiState() {
    // The fallback direction is no mode; the other three members are.
    currentBidiState_.fallbackDirection = options_.initialBidiState.fallbackDirection;
    TerminalModeTable::storeDefaults(*this, {ansiMode(8), decMode(2500), decMode(2501)});
    // The state must be complete before it is handed to the buffers, so the modes are stored
    // first.
    normalBuffer_->setDefaultBidiState(currentBidiState_);
    altBuffer_->setDefaultBidiState(currentBidiState_);
    applyCurrentBidiStateAtParagraphStart(BidiStateProperties::all);
    updateFullScreen();
}

// Performs a full reset without changing the current size or the cursor's visibility, and tells
// the delegate last, when the new state is in place.
void Terminal::resetToInitialState() {
    restoreInitialBidiState();
    TerminalModeTable::storeDefaults(*this, {decMode(1243)});
    // setup takes its size from the options. Without this copy, a terminal created at 80 x 25 and
    // since resized to 120 x 40 would fall back to 80 x 25.
    options_.rows = rows_;
    options_.cols = cols_;

    // Remembered because setup puts mode 25 back to its default; the write after it hides the
    // cursor again if it was hidden.
    const bool wasHidden = cursorHidden_;
    setup(true);
    clearAllKittyImages();
    writeMode(decMode(25), !wasHidden);

    updateRange(0, false);
    updateRange(rows_ - 1, false);
    withDelegate([&](TerminalDelegate& d) { d.bufferActivated(*this); });
}

// Feeding

void Terminal::feed(std::span<const uint8_t> byteArray) {
    // One turn may take only part of the bytes, so the loop feeds the remainder until nothing is
    // left. Empty input still runs one turn, and with it finishParse.
    size_t taken = feedTurn(byteArray);
    while (taken < byteArray.size())
        taken += feedTurn(byteArray.subspan(taken));
}

size_t Terminal::feedTurn(std::span<const uint8_t> bytes) {
    // Only an outermost turn starts a new checksum allowance; a feed made from within a parse goes
    // on spending the current one.
    if (parseDepth_ == 0) checksumCellsSpent_ = 0;
    ++parseDepth_;
    // Runs finishParse on each way out, including an exception that is not caught below, so that
    // parseDepth_ always returns to its former value.
    struct EndOfParse {
        Terminal& t;
        ~EndOfParse() { t.finishParse(); }
    } end{*this};
    try {
        return parser_.parseBorrowed(bytes, performer_);
    } catch (const std::bad_alloc&) {
        // Every edit makes its new rows before it links them in, so what is on the screen stays
        // whole; the rest of the output is lost, with the sequence it may have been in.
        platform::Log::writeFormatted("Terminal: out of memory; %zu bytes of output dropped", bytes.size());
        parser_.reset(performer_);
        // Reports the bytes as taken, so that feed does not offer the dropped output again.
        return bytes.size();
    }
}

int64_t Terminal::checksumCellBudget() const {
    // A set budget wins. Otherwise it is one screen of cells, 2,000 at 80 x 25, or the minimum if
    // that is larger.
    return checksumCellBudget_.value_or(std::max(rows_ * cols_, minimumChecksumCellsPerTurn));
}

void Terminal::feed(std::string_view text) {
    // One contiguous copy, so that the parser never sees the caller's storage change under it.
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    feed(std::span<const uint8_t>(bytes));
}

void Terminal::finishParse() {
    --parseDepth_;
    // A nested turn leaves the notices to the outermost one, so many scrolls in one turn lead to
    // one call.
    if (parseDepth_ != 0) return;
    if (hasPendingScrollNotification_) {
        // Cleared before the call, so that a scroll caused by the handler raises a new notice
        // instead of being wiped out.
        hasPendingScrollNotification_ = false;
        scrollPositionChanged();
    }
    if (synchronizedOutputWatchdogDirty_) {
        synchronizedOutputWatchdogDirty_ = false;
        // Passes the state as it stands now: output switched on and off within one turn is
        // reported once, as off.
        applySynchronizedOutputWatchdog(synchronizedOutputActive_, synchronizedOutputGeneration_);
    }
}

void Terminal::log(std::string_view message) const {
    if (silentLog_) return;
    platform::Log::info(message);
}

// Bytes 27 and 91 become "[27, 91]", and an empty span becomes "[]".
std::string Terminal::decimalList(std::span<const uint8_t> bytes) {
    std::string s = "[";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) s += ", ";
        s += std::to_string(bytes[i]);
    }
    return s + "]";
}

// Properties

void Terminal::setEnableOsc8Hyperlinks(bool enabled) {
    if (enabled == options_.enableOsc8Hyperlinks) return;
    options_.enableOsc8Hyperlinks = enabled;
    if (!enabled) hyperlinks_.closeLink();
    updateFullScreen();
}

int64_t Terminal::keyboardEnhancementFlags() const {
    // Each screen has its own keyboard mode, so flags set on the alternate screen do not apply on
    // the normal one.
    return isCurrentBufferAlternate() ? keyboardModeAlt_.flags : keyboardModeNormal_.flags;
}

void Terminal::setInsertMode(bool on) {
    writeMode(ansiMode(4), on);
}

void Terminal::setCharacterProtection(bool on) {
    characterProtection_ = on;
    for (Buffer* b : {normalBuffer_.get(), altBuffer_.get()})
        b->setCharacterProtection(on);
}

void Terminal::setTerminalFocus(bool focused) {
    // Stored even while focus reports are off, so the state is current when they are switched on.
    reportedFocusState_ = focused;
    if (sendFocus_) sendFocusReport();
}

void Terminal::setMouseMode(MouseMode mode) {
    // Each mode but off is one DEC mode set; off is any of them reset.
    switch (mode) {
    case MouseMode::off:
    case MouseMode::vt200:
        // Off and vt200 share mode 1000, reset for the one and set for the other.
        return writeMode(decMode(1000), mode != MouseMode::off);
    case MouseMode::x10:
        return writeMode(decMode(9), true);
    case MouseMode::buttonEventTracking:
        return writeMode(decMode(1002), true);
    case MouseMode::anyEvent:
        return writeMode(decMode(1003), true);
    }
}

std::optional<Position> Terminal::updatePressure(int64_t stage, double pressure) {
    PLATFORM_PRECONDITION(terminalLock_.isOwnedByCurrentThread(),
                          "updatePressure needs the terminal lock held by the calling thread");
    pressureStage_ = stage;
    pressure_ = static_cast<float>(pressure);
    // Every stage is recorded, but only stage 2 answers with the place of the primary press, which
    // may itself be none.
    return stage == 2 ? primaryPointerPressLocation_ : std::nullopt;
}

void Terminal::sendResponse(std::span<const uint8_t> bytes) {
    withDelegate([&](TerminalDelegate& d) { d.send(*this, bytes); });
}

void Terminal::sendResponse(std::string_view text) {
    sendResponse(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}


// Palette and colours

void Terminal::installPalette(const std::vector<Color>& colors) {
    // Any other count leaves the palette as it was. An accepted palette is rebuilt without telling
    // the delegate.
    if (colors.size() != 16) return;
    installedColors_ = colors;
    rebuildAnsiPalette(false);
}

void Terminal::rebuildAnsiPalette(bool notifyDelegate) {
    defaultAnsiColors_ =
        derivePalette(options_.ansi256PaletteStrategy, installedColors_, foregroundColor_, backgroundColor_);
    // Replaces the working palette as a whole, so entries that differed from the defaults are
    // lost.
    ansiColors_ = defaultAnsiColors_;
    if (notifyDelegate) withDelegate([&](TerminalDelegate& d) { d.colorChanged(*this, std::nullopt); });
}

std::optional<Color> Terminal::paletteColor(int64_t index) const {
    if (index < 0 || index >= static_cast<int64_t>(ansiColors_.size())) return std::nullopt;
    return ansiColors_[static_cast<size_t>(index)];
}

// Stores a default colour and reports it once. The guard covers a delegate that sets the colour
// again from its own callback: that nested call stores its value and returns, without a second
// report.
void Terminal::setDefaultColor(Color& field, bool& guard, const Color& color,
                               void (TerminalDelegate::*notify)(Terminal&, const Color&)) {
    field = color;
    if (guard) return;
    guard = true;
    // The delegate gets a copy, because a nested call may change the field while the callback
    // still runs.
    const Color stored = field;
    withDelegate([&](TerminalDelegate& d) { (d.*notify)(*this, stored); });
    guard = false;
    // Comes after the callback, so a colour the delegate set from there is what the palette is
    // built from.
    if (options_.ansi256PaletteStrategy != Ansi256PaletteStrategy::xterm) rebuildAnsiPalette(true);
}

void Terminal::setForegroundColor(const Color& color) {
    setDefaultColor(foregroundColor_, settingFgColor_, color, &TerminalDelegate::setForegroundColor);
}

void Terminal::setBackgroundColor(const Color& color) {
    setDefaultColor(backgroundColor_, settingBgColor_, color, &TerminalDelegate::setBackgroundColor);
}

void Terminal::setCursorColor(std::optional<Color> color) {
    cursorColor_ = color;
    // Guarded like the other two colours, but no palette follows, since none is derived from the
    // cursor colour.
    if (settingCursorColor_) return;
    settingCursorColor_ = true;
    const std::optional<Color> stored = cursorColor_;
    withDelegate([&](TerminalDelegate& d) { d.setCursorColor(*this, stored); });
    settingCursorColor_ = false;
}

void Terminal::setAnsi256PaletteStrategy(Ansi256PaletteStrategy strategy) {
    if (strategy == options_.ansi256PaletteStrategy) return;
    options_.ansi256PaletteStrategy = strategy;
    rebuildAnsiPalette(true);
}

std::vector<std::string> Terminal::getEnvironmentVariables(std::optional<std::string> termName, bool trueColor) {
    return getEnvironmentVariables(
        std::move(termName), trueColor,
        [](const char* name) -> std::optional<std::string> {
            const char* v = std::getenv(name);
            // Copied at once, since the pointer getenv returns may not survive later changes to
            // the environment.
            return v ? std::optional<std::string>(v) : std::nullopt;
        },
        [](const char* locale) { return isLocaleInstalled(locale); });
}

// Takes its two lookups as functions, so the result depends on nothing else. With no terminal
// name, true colour on, LANG unset and en_US.UTF-8 not installed, the list starts with
// TERM=xterm-256color, COLORTERM=truecolor and LANG=C.UTF-8.
std::vector<std::string>
Terminal::getEnvironmentVariables(std::optional<std::string> termName, bool trueColor,
                                  const std::function<std::optional<std::string>(const char*)>& getenv,
                                  const std::function<bool(const char*)>& localeInstalled) {
    std::vector<std::string> env;
    env.push_back("TERM=" + termName.value_or("xterm-256color"));
    if (trueColor) env.emplace_back("COLORTERM=truecolor");
    // A LANG the user already chose wins; otherwise UTF-8 in the locale the machine has.
    if (auto lang = getenv("LANG"); lang && !lang->empty())
        env.push_back("LANG=" + *lang);
    else
        env.emplace_back(localeInstalled("en_US.UTF-8") ? "LANG=en_US.UTF-8" : "LANG=C.UTF-8");
    for (const char* name : {"LOGNAME", "USER", "DISPLAY", "LC_CTYPE", "HOME"}) {
        // Variables that are not set are left out, but an empty value is passed on, unlike an
        // empty LANG.
        if (auto v = getenv(name)) env.push_back(std::string(name) + "=" + *v);
    }
    return env;
}

// Host-independent DCS payload collection

void Terminal::BoundedDcsPayload::append(std::span<const uint8_t> data) {
    if (!bytes) return;
    // The limit itself still fits: with a limit of 10 and 6 bytes held, 4 more are kept, while 5
    // more discard the whole payload. After that `bytes` is none and later data is ignored, so a
    // cut payload is never mistaken for a full one.
    if (static_cast<int64_t>(bytes->size() + data.size()) > limit) {
        bytes.reset();
        return;
    }
    bytes->insert(bytes->end(), data.begin(), data.end());
}

// The view's terminal

ViewTerminal::ViewTerminal(std::weak_ptr<TerminalDelegate> delegate, TerminalOptions options,
                           ScrollHandler scrollHandler, SynchronizedOutputWatchdogHandler synchronizedOutputWatchdogHandler)
    : Terminal(std::move(delegate), std::move(options)), scrollHandler_(std::move(scrollHandler)),
      synchronizedOutputWatchdogHandler_(std::move(synchronizedOutputWatchdogHandler)) {}

void ViewTerminal::scrollPositionChanged() {
    // The handler is optional; without one the notice is dropped.
    if (scrollHandler_) scrollHandler_();
}

void ViewTerminal::applySynchronizedOutputWatchdog(bool active, uint64_t generation) {
    if (synchronizedOutputWatchdogHandler_) synchronizedOutputWatchdogHandler_(active, generation);
}

} // namespace pallux
