#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "engine/emulation/CC.h"
#include "engine/emulation/CursorStyle.h"
#include "engine/emulation/DcsHandler.h"
#include "engine/emulation/EscapeSequenceParser.h"
#include "engine/emulation/ImageSizeRequest.h"
#include "engine/emulation/KittyGraphicsRenderSnapshot.h"
#include "engine/emulation/ParserHandler.h"
#include "engine/emulation/TerminalColorAccess.h"
#include "engine/emulation/TerminalDelegate.h"
#include "engine/emulation/TerminalHyperlinks.h"
#include "engine/emulation/TerminalLinkMatch.h"
#include "engine/emulation/TerminalModeTable.h"
#include "engine/emulation/TerminalOptions.h"
#include "engine/emulation/TerminalOscEventDispatcher.h"
#include "engine/emulation/TerminalPerformer.h"
#include "engine/emulation/TerminalRasterImage.h"
#include "engine/emulation/TerminalRenderSnapshot.h"
#include "engine/emulation/TerminalSemanticPromptStore.h"
#include "engine/emulation/TerminalTitleStore.h"
#include "engine/emulation/TerminalValueTypes.h"
#include "engine/emulation/TerminalViewportState.h"
#include "engine/screen/Attribute.h"
#include "engine/screen/Buffer.h"
#include "engine/screen/BufferOwner.h"
#include "engine/screen/CellArena.h"
#include "engine/screen/CharSets.h"
#include "engine/screen/Color.h"
#include "engine/screen/Line.h"
#include "engine/screen/LineChangeTracker.h"
#include "engine/screen/PackedCell.h"
#include "engine/screen/Position.h"
#include "engine/screen/TerminalLock.h"
#include "engine/screen/TinyAtom.h"
#include "engine/screen/UnicodeUtil.h"
#include "platform/dispatch/DispatchWorkItem.h"
#include "platform/util/BitFlags.h"

namespace pallux {

class Terminal;
class TerminalSelection;

// Content and input snapshots (engine/emulation/TerminalContentSnapshot.h defines them).
struct TerminalInputStateSnapshot;
struct TerminalContentRegion;
struct TerminalContentSnapshot;
enum class TerminalTextEncoding : uint8_t;

// The conformance level DECSCL selects and DECRQM consults.
enum class TerminalConformance : uint8_t { vt100 = 0, vt200 = 1, vt300 = 2, vt400 = 3, vt500 = 4 };

// The host's colour scheme as the terminal reports it.
enum class TerminalColorScheme : uint8_t { dark, light };

// How mouse reports are encoded (DEC 1005, 1006, 1015, 1016).
enum class MouseProtocolEncoding : uint8_t { x10 = 0, utf8 = 1, sgr = 2, urxvt = 3, sgrPixel = 4 };

// Which sequence switched character protection last.
enum class CharacterProtectionMode : uint8_t { off = 0, dec = 1, iso = 2 };

// One press and release as the view saw them, for deciding whether a click may move the cursor.
struct SemanticPromptPointerSnapshot {
    bool selectionWasActive = false;
    bool selectionIsActiveAtRelease = false;
    bool didDrag = false;
    int64_t clickCount = 0;
    // The press was the view's own, not reported to the program as a mouse event.
    bool pressWasSemanticEligible = false;

    SemanticPromptPointerSnapshot() = default;
    // Without a release state the selection is taken to be as it was at the press.
    SemanticPromptPointerSnapshot(bool selectionWasActive, bool didDrag, int64_t clickCount,
                                  bool pressWasSemanticEligible,
                                  std::optional<bool> selectionIsActiveAtRelease = std::nullopt)
        : selectionWasActive(selectionWasActive),
          selectionIsActiveAtRelease(selectionIsActiveAtRelease.value_or(selectionWasActive)), didDrag(didDrag),
          clickCount(clickCount), pressWasSemanticEligible(pressWasSemanticEligible) {}
    bool operator==(const SemanticPromptPointerSnapshot&) const = default;
};

// Members of the bidirectional presentation state that mode changes write through.
enum class BidiStateProperties : uint8_t {
    none = 0,
    supportMode = 1 << 0,
    autodetectDirection = 1 << 1,
    fallbackDirection = 1 << 2,
    boxMirroring = 1 << 3,
    all = 0x0F,
};
PLATFORM_BIT_FLAGS(BidiStateProperties)

// The kitty keyboard flags of one screen: the current value and its push stack.
struct KeyboardModeState {
    int64_t flags = 0;
    std::vector<int64_t> stack;
    bool operator==(const KeyboardModeState&) const = default;
};

struct SynchronizedOutputWatchdogCounters {
    int64_t armed = 0;
    int64_t rearmed = 0;
    int64_t cancelled = 0;
    int64_t fired = 0;
};

// Modes that are accepted and remembered only so that reports can answer them.
struct ReportedOnlyState {
    std::unordered_set<int64_t> decModes;
    int64_t attributeChangeExtent = 0;
};

class KittyClipboardHandler;
class KittyGraphicsHandler;
class TerminalExtensions;
struct TerminalPasteRequest;
enum class TerminalPasteResult : uint8_t;


// The terminal emulator: two screen buffers over one cell arena, the parser, every mode, the
// colours and the host-visible state. Not thread-safe by itself: every caller holds
// `terminalLock()` while it reads or changes anything here, and every delegate call is made with the
// lock held. Made through std::make_shared (services keep weak references to it).
class Terminal : public TerminalColorAccess,
                 public BufferOwner,
                 public CellArena::Collector,
                 public std::enable_shared_from_this<Terminal> {
public:
    static constexpr int64_t MINIMUM_COLS = 2;
    static constexpr int64_t MINIMUM_ROWS = 1;

    // A DCS payload kept up to a limit; none once it overflowed.
    struct BoundedDcsPayload {
        int64_t limit = 0;
        std::optional<std::vector<uint8_t>> bytes = std::vector<uint8_t>();
        void append(std::span<const uint8_t> data);
    };
    // A DCS string collected into a bounded payload; what the string asks is answered at its end.
    class BoundedDcsHandler : public DcsHandler {
    public:
        BoundedDcsHandler(Terminal& terminal, int64_t limit) : terminal_(terminal), payload_{limit} {}
        void hook(std::span<const uint8_t> collect, const CsiParameters& parameters, uint8_t flag) override;
        void put(std::span<const uint8_t> data) override;
        const BoundedDcsPayload& payload() const { return payload_; }
        Terminal& terminal() const { return terminal_; }

    protected:
        // The payload collected so far (none when it overflowed), leaving an empty one behind.
        std::optional<std::vector<uint8_t>> takePayload();

        Terminal& terminal_;
        BoundedDcsPayload payload_;
    };
    // DCS $ q: a setting query.
    class DECRQSS final : public BoundedDcsHandler {
    public:
        using BoundedDcsHandler::BoundedDcsHandler;
        void unhook() override;
    };
    // DCS + q: a terminfo capability query.
    class XTGETTCAP final : public BoundedDcsHandler {
    public:
        using BoundedDcsHandler::BoundedDcsHandler;
        void unhook() override;
    };

    // A registered selection service, held without ownership (it unregisters before it dies).
    struct SelectionSlot {
        TerminalSelection* value = nullptr;
    };

    Terminal(std::weak_ptr<TerminalDelegate> delegate, TerminalOptions options);
    virtual ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // ---- Creation and reset
    // Modes and state back to their defaults; also run by a host that reconfigures.
    void setup(bool isReset);
    // The full reset (RIS).
    void resetToInitialState();

    // ---- Feeding bytes. Each call is one parse entry: the caller holds the lock.
    void feed(std::span<const uint8_t> byteArray);
    void feed(std::string_view text);
    void feedBuffer(std::span<const uint8_t> buffer) { feed(buffer); }
    void parse(std::span<const uint8_t> buffer) { feed(buffer); }
    void feedBorrowed(std::span<const uint8_t> bytes) { feed(bytes); }
    // One turn of a feed: parses until the bytes end or the checksum reports of the turn have
    // summed their budget of cells, and answers how many bytes it took. `feed` runs turns until
    // the bytes are used up; a host that takes the lock once per turn lets others have it between.
    size_t feedTurn(std::span<const uint8_t> bytes);
    // The cells the checksum reports of one turn may sum. Unset, a screen's area, and never fewer
    // than minimumChecksumCellsPerTurn, so that a small screen answers many requests in one turn.
    void setChecksumCellBudget(std::optional<int64_t> cells) { checksumCellBudget_ = cells; }
    int64_t checksumCellBudget() const;
    static constexpr int64_t minimumChecksumCellsPerTurn = int64_t(1) << 20;
    // Called once at the end of the outermost parse that scrolled. Does nothing here.
    virtual void scrollPositionChanged() {}
    // Arms or cancels the synchronized-output watchdog for the given begin.
    virtual void applySynchronizedOutputWatchdog(bool active, uint64_t generation);

    // ---- Geometry, options and buffers
    int64_t cols() const { return cols_; }
    int64_t rows() const { return rows_; }
    std::pair<int64_t, int64_t> getDims() const { return {cols_, rows_}; }
    Buffer& buffer() { return *buffer_; }
    const Buffer& buffer() const { return *buffer_; }
    Buffer& normalBuffer() { return *normalBuffer_; }
    Buffer& altBuffer() { return *altBuffer_; }
    bool isCurrentBufferAlternate() const { return buffer_ == altBuffer_.get(); }
    const TerminalOptions& options() const { return options_; }
    // Replaces the options whole, with no other effect.
    void setOptions(TerminalOptions options) { options_ = std::move(options); }
    const std::shared_ptr<CellArena>& cellArena() const { return cellArena_; }
    LineChangeTracker& lineChanges() { return lineChanges_; }
    TerminalLock& terminalLock() { return terminalLock_; }
    EscapeSequenceParser& parser() { return parser_; }
    TerminalOscEventDispatcher& oscEventDispatcher() { return oscEventDispatcher_; }
    int64_t parseDepth() const { return parseDepth_; }
    int64_t tabStopWidth() const { return tabStopWidth_; }
    CursorStyle defaultCursorStyle() const { return defaultCursorStyle_; }
    std::shared_ptr<TerminalDelegate> delegate() const { return tdel_.lock(); }

    bool enableOsc8Hyperlinks() const { return options_.enableOsc8Hyperlinks; }
    void setEnableOsc8Hyperlinks(bool enabled);
    bool silentLog() const { return silentLog_; }
    void setSilentLog(bool v) { silentLog_ = v; }
    // "Info: " and the message as one line of the log (platform/log), unless logging is silent.
    void log(std::string_view message) const;
    // The same with a message that `message()` makes only when the line is written, so that a
    // silent terminal formats nothing.
    template <class MakeMessage>
        requires std::is_invocable_r_v<std::string, MakeMessage&>
    void log(MakeMessage&& message) const {
        if (!silentLog_) log(std::string_view(message()));
    }
    // Bytes as log lines show them: "[]", "[35]", "[40, 33]".
    static std::string decimalList(std::span<const uint8_t> bytes);

    // ---- Hyperlink payloads. Every call is made with the lock held.
    // The open link, the codes this terminal holds and their cache (TerminalHyperlinks.h).
    const TerminalHyperlinkStore& payloads() const { return hyperlinks_; }
    // The table this terminal's payload codes mean values in; no other terminal uses it.
    const TinyAtom::Table& payloadAtoms() const { return hyperlinks_.atoms(); }
    // A new atom for the value, recorded as held; none when this terminal's table is full.
    std::optional<TinyAtom> makePayload(std::string_view value);
    // Returns the codes no cell of either buffer (and not the open link) carries to the atom table.
    TerminalHyperlinkStore::Collection garbageCollectPayload();
    // The link text behind the payload code of one of this terminal's cells.
    std::optional<std::string> stringPayload(PackedCell cell) const;
    // The URI of a link text ("params;URI"): everything after the first ";".
    static std::optional<std::string> parseHyperlinkPayload(std::string_view payload);
    // A cell's character as link detection reads it; the right half of a wide character answers
    // the wide character.
    static std::optional<std::u32string> linkCharacterAt(const BufferLine& line, int64_t col);
    // One character per column of startCol..<endCol, right halves of wide characters skipped,
    // blanks as spaces.
    static std::string implicitLineSegmentText(const BufferLine& line, int64_t startCol, int64_t endCol);
    // The first column below lineLimit whose character is not white space; lineLimit when none.
    static int64_t firstNonWhitespaceColumn(const BufferLine& line, int64_t lineLimit);

    // ---- Links and images as the drawing side looks them up (TerminalLinkLookup.cpp). The caller
    // holds the lock.
    using LinkMatch = TerminalLinkMatch;
    using LinkLookupLocation = TerminalLinkLookupLocation;
    // The location as a buffer position clamped into the buffer; none when it holds no lines.
    std::optional<Position> resolveLinkLocation(const LinkLookupLocation& location, const Buffer& buffer) const;
    // The OSC 8 link covering a buffer position; none while OSC 8 links are off.
    std::optional<LinkMatch> explicitLinkMatch(Position at, Buffer& buffer);
    // The link that text matching finds around a buffer position.
    std::optional<LinkMatch> implicitLinkMatch(Position at, Buffer& buffer);
    // The kitty images and placements of the active screen, for one frame.
    KittyGraphicsRenderSnapshot kittyGraphicsRenderSnapshot() const;

    // ---- Pictures placed into the text as row-high slices (TerminalRasterImage.cpp). The caller
    // holds the lock.
    // A host's image at the cursor of the active buffer, sized by the requests in the host's cell
    // size (pixels) and cut into slices one row high. A size out of range inserts nothing.
    void insertRasterImage(const std::shared_ptr<TerminalRasterImage>& image, int64_t cellWidth, int64_t cellHeight,
                           const ImageSizeRequest& width, const ImageSizeRequest& height, bool preserveAspectRatio);
    // The raster slices on the viewport's rows whose images still have pixels, by row, then in the
    // order they were attached.
    std::vector<TerminalRasterPlacement> rasterImagePlacements();
    // Attaches `count` slices from the cursor's row down, each `makeSlice(index, column)` on its own
    // row with a line feed after it (scrolling at the bottom of the region), the cursor back in its
    // column each time, and marks the screen for redraw.
    void insertImageSlices(int64_t count,
                           const std::function<std::shared_ptr<TerminalImage>(int64_t index, int64_t col)>& makeSlice);

    // ---- Mode readers. Every mode value is written through the mode table (TerminalModeTable.h).
    // Stores a mode's value, and the buffers' copies of it, with nothing else that setting the
    // mode by a sequence does.
    void writeMode(TerminalModeKey mode, bool value);
    bool applicationCursor() const { return applicationCursor_; }
    void setApplicationCursor(bool v) { writeMode(decMode(1), v); }
    bool applicationKeypad() const { return applicationKeypad_; }
    // DECKPAM and DECKPNM.
    void setApplicationKeypad(bool v) { writeMode(decMode(66), v); }
    bool bracketedPasteMode() const { return bracketedPasteMode_; }
    bool alternateScrollMode() const { return alternateScrollMode_; }
    bool backarrowKeyMode() const { return backarrowKeyMode_; }
    bool colorSchemeUpdatesEnabled() const { return colorSchemeUpdatesEnabled_; }
    TerminalColorScheme colorScheme() const { return colorScheme_; }
    bool synchronizedOutputActive() const { return synchronizedOutputActive_; }
    uint64_t synchronizedOutputGeneration() const { return synchronizedOutputGeneration_; }
    bool mouseShiftCapture() const { return mouseShiftCapture_; }
    bool visibilityReportsEnabled() const { return visibilityReportsEnabled_; }
    TerminalVisibility reportedVisibility() const { return reportedVisibility_; }
    bool inBandSizeReportsEnabled() const { return inBandSizeReportsEnabled_; }
    bool kittyPasteEventsEnabled() const { return kittyPasteEventsEnabled_; }
    const std::optional<TerminalPixelGeometry>& pixelGeometry() const { return pixelGeometry_; }
    const std::optional<std::string>& hostCurrentDirectory() const { return hostCurrentDirectory_; }
    const std::optional<std::string>& hostCurrentDocument() const { return hostCurrentDocument_; }
    const Attribute& currentAttribute() const { return curAttr_; }
    uint16_t curStyleID() const { return curStyleID_; }
    bool cursorHidden() const { return cursorHidden_; }
    bool originMode() const { return originMode_; }
    bool marginMode() const { return marginMode_; }
    bool insertMode() const { return insertMode_; }
    bool wraparound() const { return wraparound_; }
    bool lineFeedMode() const { return lineFeedMode_; }
    bool sendFocus() const { return sendFocus_; }
    bool reverseColors() const { return reverseColors_; }
    bool allow80To132() const { return allow80To132_; }
    TerminalConformance conformance() const { return conformance_; }
    MouseProtocolEncoding mouseProtocol() const { return mouseProtocol_; }
    const CC& cc() const { return cc_; }
    const std::unordered_map<int64_t, bool>& savedPrivateModes() const { return savedPrivateModes_; }
    const ReportedOnlyState& reportedOnly() const { return reportedOnly_; }
    CharacterProtectionMode characterProtectionMode() const { return characterProtectionMode_; }
    bool characterProtection() const { return characterProtection_; }
    const std::optional<CharSets::Table>& charset() const { return charset_; }
    uint8_t gLevel() const { return gLevel_; }
    const std::optional<ActiveHyperlink>& activeHyperlink() const { return hyperlinks_.openLink(); }
    bool cursorStartsNewGrapheme() const { return cursorStartsNewGrapheme_; }
    const std::string& terminalTitle() const { return titles_.title(); }
    const std::string& iconTitle() const { return titles_.iconTitle(); }
    const TerminalTitleStore& titleStore() const { return titles_; }
    bool reportedFocusState() const { return reportedFocusState_; }

    // The kitty keyboard flags of the screen now shown.
    int64_t keyboardEnhancementFlags() const;

    const BidiPresentationState& currentBidiState() const { return currentBidiState_; }
    bool bidiSupportEnabled() const { return currentBidiState_.supportMode == BidiSupportMode::implicit; }
    bool bidiAutodetectDirection() const { return currentBidiState_.autodetectDirection; }
    bool bidiRTLPreference() const {
        return currentBidiState_.fallbackDirection == BidiDirection::rightToLeft;
    }
    bool bidiBoxMirroring() const { return currentBidiState_.boxMirroring; }
    bool bidiArrowKeySwap() const { return bidiArrowKeySwap_; }
    void setBidiArrowKeySwap(bool v) { writeMode(decMode(1243), v); }

    const SemanticPromptClickBehavior& semanticPromptClickBehavior() const { return semanticPrompts_.clickBehavior(); }
    void setSemanticPromptClickBehavior(SemanticPromptClickBehavior v) { semanticPrompts_.setClickBehavior(v); }
    const TerminalSemanticPromptStore& semanticPromptStore() const { return semanticPrompts_; }
    const SemanticPromptClickMode& semanticPromptClickMode() const { return buffer_->semanticClickMode(); }

    void setInsertMode(bool on);
    void setCharacterProtection(bool on);
    // Remembers the host's focus; reports it to the child every time while DEC 1004 is on.
    void setTerminalFocus(bool focused);
    MouseMode mouseMode() const { return mouseMode_; }
    // Always tells the delegate, also when the mode does not change.
    void setMouseMode(MouseMode mode);
    // The caller must hold the lock. Answers the primary press location at stage 2.
    std::optional<Position> updatePressure(int64_t stage, double pressure);
    // Where the primary button went down, from the press until its release was handled.
    const std::optional<Position>& primaryPointerPressLocation() const { return primaryPointerPressLocation_; }
    void setPrimaryPointerPressLocation(std::optional<Position> p) { primaryPointerPressLocation_ = p; }

    // ---- Mouse reporting (TerminalMouse.cpp). Every call is made with the lock held.
    // The button code of a report: a release keeps the released button in bits 8-9.
    int64_t encodeButton(int64_t button, bool release, bool shift, bool meta, bool control) const;
    void sendEvent(int64_t buttonFlags, int64_t x, int64_t y);
    void sendEvent(int64_t buttonFlags, int64_t x, int64_t y, int64_t pixelX, int64_t pixelY);
    void sendMotion(int64_t buttonFlags, int64_t x, int64_t y, int64_t pixelX, int64_t pixelY);
    // One report in the current protocol; x and y are zero-based cells, pixelX and pixelY pixels.
    std::vector<uint8_t> mousePacketBytes(int64_t buttonFlags, bool release, int64_t originalButton, int64_t x,
                                          int64_t y, int64_t pixelX, int64_t pixelY) const;
    static void encodeMouseUtf(std::vector<uint8_t>& data, int64_t ch);
    // Mouse mode, protocol, shift capture, alternate scroll and alternate screen, packed for hosts.
    uint32_t hostPointerModes() const;
    // False (and nothing sent) when the event is out of range or the program did not ask for it.
    bool sendHostMouse(TerminalMouseAction action, TerminalMouseButton button, uint8_t modifiers, int64_t col,
                       int64_t row, int64_t pixelX, int64_t pixelY);

    // ---- Paste and host input (TerminalHostInput.cpp). Every call is made with the lock held.
    // Answers an OSC 52 read that the host completed later.
    void completeClipboardRead(std::string_view selection, std::span<const uint8_t> content);
    // Cursor keys, keypad, bracketed paste, kitty paste events and the keyboard flags, packed for hosts.
    uint32_t hostInputModes() const;
    bool sendHostText(std::string_view text);
    bool sendHostTextPaste(std::string_view text, bool allowUnsafe);
    // 1 sent, 2 refused, 0 a press or repeat of a key that maps to nothing.
    int sendHostKey(std::string_view key, std::string_view code, uint32_t modifiers, uint32_t eventType,
                    const std::optional<std::string>& text, std::optional<uint32_t> shiftedKey,
                    std::optional<uint32_t> baseLayoutKey);
    TerminalPasteResult paste(const TerminalPasteRequest& request, bool allowUnsafe);
    // The paste typed as its text: encoded for bracketed paste and the delegate's control bytes, then
    // sent as user input; rejected when the encoding refuses it.
    TerminalPasteResult pasteAsText(std::string_view text, bool allowUnsafe);
    // The terminal's OSC 5522 handler, made on first use and kept: the extensions' clipboard
    // protocol, or one that only types pastes when the terminal has no extensions.
    KittyClipboardHandler& ensureKittyClipboardProtocol();
    const std::shared_ptr<KittyClipboardHandler>& kittyClipboardProtocol() const {
        return kittyClipboardProtocol_;
    }
    // Turns paste events (DEC mode 5522) off as a program's reset does, and forgets a saved value,
    // so that restoring the saved modes cannot turn them on again.
    void disableKittyPasteEvents();
    // A new paste token (none when random bytes fail) and the clock that ends tokens, in monotonic
    // nanoseconds. Empty, the clipboard handler uses its own; tests and hosts replace them.
    std::function<std::optional<std::string>()> kittyClipboardTokenGenerator;
    std::function<uint64_t()> kittyClipboardClock;
    // User bytes to the child: scanned for a submitted command line first.
    void sendUserInput(std::span<const uint8_t> bytes);
    // Whether the bytes submit a command line (Return outside a bracketed paste).
    bool scanUserInputForSubmission(std::span<const uint8_t> bytes) {
        return semanticPrompts_.scanUserInputForSubmission(bytes);
    }
    void resetUserInputScanner() { semanticPrompts_.resetUserInputScanner(); }

    // ---- Colours and palette
    void installPalette(const std::vector<Color>& colors);
    void rebuildAnsiPalette(bool notifyDelegate);
    std::optional<Color> paletteColor(int64_t index) const;
    // The live palette back to the default one; the host hears that every colour changed.
    void resetAllColors();
    // One entry back to its default; an index outside the palette does nothing.
    void resetColor(int64_t index);
    const std::vector<Color>& installedColors() const { return installedColors_; }
    const std::vector<Color>& defaultAnsiColors() const { return defaultAnsiColors_; }
    const std::vector<Color>& ansiColors() const { return ansiColors_; }
    const Color& foregroundColor() const override { return foregroundColor_; }
    void setForegroundColor(const Color& color) override;
    const Color& backgroundColor() const override { return backgroundColor_; }
    void setBackgroundColor(const Color& color) override;
    const std::optional<Color>& cursorColor() const { return cursorColor_; }
    void setCursorColor(std::optional<Color> color) override;
    Ansi256PaletteStrategy ansi256PaletteStrategy() const { return options_.ansi256PaletteStrategy; }
    void setAnsi256PaletteStrategy(Ansi256PaletteStrategy strategy);
    // The environment of a child whose host gives none.
    static std::vector<std::string> getEnvironmentVariables(std::optional<std::string> termName, bool trueColor);
    // The same over a given environment and locale check, so that it can be exercised.
    static std::vector<std::string>
    getEnvironmentVariables(std::optional<std::string> termName, bool trueColor,
                            const std::function<std::optional<std::string>(const char*)>& getenv,
                            const std::function<bool(const char*)>& localeInstalled);

    // ---- Buffers, resize and screen access (TerminalBuffers.cpp)
    void activateNormalBuffer(bool clearAlt);
    void activateAltBuffer(const std::optional<Attribute>& fillAttr);
    void resetNormalBuffer();
    void resize(int64_t cols, int64_t rows) { resize(cols, rows, std::nullopt); }
    void resize(int64_t cols, int64_t rows, std::optional<TerminalDelegate::CellSize> committedCellSize);
    void resizeBuffers(int64_t newColumns, int64_t newRows);
    void resizeNormalBufferToCurrentGridIfNeeded();
    void updatePixelGeometry(int64_t cellWidth, int64_t cellHeight);
    void clearScrollback();
    void changeScrollback(std::optional<int64_t> lines);
    void changeHistorySize(std::optional<int64_t> lines) { changeScrollback(lines); }
    // A screen row of the viewport; none outside 0 ..< rows.
    BufferLinePointer getLine(int64_t row);
    // An absolute row (counting trimmed lines); none outside the ring.
    BufferLinePointer getScrollInvariantLine(int64_t row);
    std::optional<CharData> getCharData(int64_t col, int64_t row);
    // The cell's first grapheme cluster, " " for an empty cell.
    std::optional<std::u32string> getCharacter(int64_t col, int64_t row);
    std::optional<std::string> getText(int64_t col, int64_t row);

    // ---- Text extraction between buffer positions (TerminalTextExtraction.cpp)
    // The text from `start` to `end` (exclusive) of the active buffer, in either order; wrapped rows
    // join, each hard line end becomes "\n".
    std::string getText(Position start, Position end);
    // One Line per logical line from `start` to `end` (exclusive, start.row <= end.row) of `buffer`.
    std::vector<Line> getSelectedLines(Position start, Position end, Buffer& buffer);
    // The text of a row's columns start..<end (end -1: to the line's end), trailing never-written
    // cells dropped, the others as spaces, a wide character once.
    std::string translateBufferLineToString(Buffer& buffer, int64_t line, int64_t start, int64_t end);

    // A line feed alone: the cursor moves down, and the screen scrolls at the bottom margin.
    void cmdLineFeedBasic(Buffer& buffer);
    void updateRange(int64_t y, bool scrolling);
    // Widens the scroll-invariant range alone to a buffer row (not negative), on screen or not.
    void updateScrollInvariantRange(int64_t absolute) {
        if (absolute < 0) return;
        scrollInvariantRefreshStart_ = std::min(scrollInvariantRefreshStart_, absolute);
        scrollInvariantRefreshEnd_ = std::max(scrollInvariantRefreshEnd_, absolute);
    }
    void updateFullScreen();
    void refresh(int64_t startRow, int64_t endRow) {
        updateRange(startRow, false);
        updateRange(endRow, false);
    }
    // The marked rows joined with the rows whose lines changed since the last clear.
    std::optional<std::pair<int64_t, int64_t>> getUpdateRange();
    std::optional<std::pair<int64_t, int64_t>> getScrollInvariantUpdateRange();
    // Empties both ranges and makes the current screen the change tracker's baseline.
    void clearUpdateRange();
    std::pair<int64_t, int64_t> getCursorLocation() const { return {buffer_->x(), buffer_->y()}; }
    int64_t getTopVisibleRow() const { return buffer_->yDisp(); }
    // Takes the lock itself: the calling thread must not hold it.
    TerminalRenderSnapshot makeRenderSnapshot(RenderSnapshotScope scope);
    int64_t refreshStart() const { return refreshStart_; }
    int64_t refreshEnd() const { return refreshEnd_; }
    int64_t scrollInvariantRefreshStart() const { return scrollInvariantRefreshStart_; }
    int64_t scrollInvariantRefreshEnd() const { return scrollInvariantRefreshEnd_; }
    bool userScrolling() const { return userScrolling_; }
    void setUserScrolling(bool v) { userScrolling_ = v; }

    void registerSelection(TerminalSelection& selection);
    void unregisterSelection(TerminalSelection& selection);
    void selectionActiveDidChange(bool nowActive);
    void selectionsInvalidateForColumnRestrictedScroll(int64_t top, int64_t bottom, int64_t left, int64_t right);
    void repairWideCellsForColumnRestrictedShift(int64_t row);
    const std::vector<SelectionSlot>& selections() const { return selections_; }
    int64_t activeSelectionCount() const { return activeSelectionCount_; }

    // ---- Viewport for hosts that draw (TerminalViewport.cpp; the selection half is in
    // engine/text/TerminalViewportSelection.h)
    // Each takes the lock itself: the calling thread must not hold it.
    TerminalViewportState viewportState();
    // The same for a caller that holds the lock.
    TerminalViewportState viewportStateLocked() const;
    // Moves the viewport to a top row (absolute) or by a number of rows, within the scrollback.
    void scrollViewport(int64_t value, bool absolute);

    // ---- Content and input snapshots (TerminalContentSnapshot.cpp)
    // Which buffer a read looks at.
    enum class BufferKind : uint8_t { active, normal, alt };
    // The plain variants take the lock; the Locked ones stop the program unless the caller holds it.
    TerminalInputStateSnapshot inputStateSnapshot();
    TerminalInputStateSnapshot inputStateSnapshotLocked();
    TerminalContentSnapshot contentSnapshot(const TerminalContentRegion& region, BufferKind buffer);
    TerminalContentSnapshot contentSnapshotLocked(const TerminalContentRegion& region, BufferKind buffer);
    // Plain text of ring line `line` of `buffer`, at most `columns` cells; empty outside the ring.
    std::string displayText(Buffer& buffer, int64_t line, int64_t columns);
    // Every ring line as right-trimmed text plus 0x0A; a line the encoding cannot hold is left out.
    // The caller holds the lock.
    std::vector<uint8_t> getBufferAsData(BufferKind kind, TerminalTextEncoding encoding);
    // The text a whole-buffer read takes from one cell; hosts may override it.
    virtual std::string getText(const CharData& cell) const;

    // ---- Protocols above the emulation core (TerminalExtensions.h)
    // Installed by the host before the first feed; a clipboard handler made before stays.
    void setExtensions(std::shared_ptr<TerminalExtensions> extensions) {
        extensions_ = std::move(extensions);
    }
    const std::shared_ptr<TerminalExtensions>& extensions() const { return extensions_; }

    // ---- OSC hooks for hosts
    std::shared_ptr<TerminalOscObservation> observeOscEvents(TerminalOscEventDispatcher::Handler handler) {
        return oscEventDispatcher_.observe(std::move(handler));
    }
    // A host handler replaces the built-in one for its code; observers still see the sequence.
    void registerOscHandler(int64_t code, EscapeSequenceParser::OscHandler handler) {
        parser_.oscHandlers()[code] = std::move(handler);
    }

    // ---- Command handlers. Each runs on the parse path with the lock held.
    using Pars = const CsiParameters&;
    using Collect = std::span<const uint8_t>;
    // Whether the intermediates are exactly the one byte c.
    static bool collectIs(Collect collect, char c) { return collect.size() == 1 && collect[0] == uint8_t(c); }

    // Printing and line controls
    // The most scalars a cell's cluster holds; a scalar that would join a full cluster joins nothing
    // (a mark is dropped, a character with a width takes a cell of its own). Text needs far fewer (the
    // longest emoji sequences have ten, a letter seldom carries more than three or four marks); the
    // bound keeps a flood of marks on one cell at a constant cost and memory per mark.
    static constexpr size_t maximumClusterScalars = 32;

    // Scrolling
    // Scrolls the buffer's region up one line (`lines` is always 1); `isWrapped` marks the new
    // bottom line as a continuation of the one above.
    void scroll(Buffer& buffer, int64_t lines, bool isWrapped) final;

    // Parameters as log lines show them: "[38, 2, 10]".
    static std::string parameterListText(Pars pars);

    // Modes
    // DECSTR.
    void softReset();
    void beginSynchronizedOutput();
    void endSynchronizedOutput();
    // Public form of the end, for hosts.
    void expireSynchronizedOutput() { endSynchronizedOutput(); }
    // The watchdog's timer ran out for the begin that armed it.
    void synchronizedOutputWatchdogFired(uint64_t generation);
    const SynchronizedOutputWatchdogCounters& synchronizedOutputWatchdogCounters() const {
        return synchronizedOutputWatchdogCounters_;
    }
    double synchronizedOutputTimeoutSeconds() const { return synchronizedOutputTimeoutSeconds_; }
    void setSynchronizedOutputTimeoutSeconds(double v) { synchronizedOutputTimeoutSeconds_ = v; }

    // Reports and replies
    // "Pallux", the tag without its "v", "-" branch, "+" version, ":"; printable ASCII only.
    static std::string xtVersionIdentity(std::string_view tag, std::string_view branch,
                                         std::string_view version);
    void sendFocusReport();
    // Sends the in-band size report (DEC 2048) once a cell size is known; asks the host for one.
    void reportInBandSizeIfAvailable();
    // Remembers the host's visibility; reports a change while DEC 2033 is on.
    void setTerminalVisibility(TerminalVisibility visibility);
    void reportTerminalVisibility();
    void reportColorScheme();
    // Remembers the host's scheme; `notify` reports it while DEC 2031 is on.
    void updateColorScheme(TerminalColorScheme scheme, bool notify);
    // Sends the colour-scheme report while DEC 2031 is on.
    void notifyColorScheme();
    // Sends bytes to the child through the delegate; dropped without one.
    void sendResponse(std::span<const uint8_t> bytes);
    void sendResponse(std::string_view text);
    // ESC [ or the 8-bit CSI, as S7C1T and S8C1T chose.
    std::string_view csiIntroducer() const { return cc_.send8bit ? std::string_view("\x9b") : "\x1b["; }
    std::string_view dcsIntroducer() const { return cc_.send8bit ? std::string_view("\x90") : "\x1bP"; }
    std::string_view dcsTerminator() const { return cc_.send8bit ? std::string_view("\x9c") : "\x1b\\"; }

    // Window operations, titles, keyboard flags and cursor style
    // A push beyond this drops the oldest title, so a program cannot grow the stacks without end.
    static constexpr size_t titleStackLimit = TerminalTitleStore::stackLimit;
    // A push beyond this drops the oldest keyboard flags.
    static constexpr size_t keyboardFlagStackLimit = 16;
    // Tells the host only when the style differs from the one in the options.
    void setCursorStyle(CursorStyle style);
    // For hosts: both tell the host every time, also when the text is the same.
    void setTitle(std::string text);
    void setIconTitle(std::string text);
    void showCursor();
    void hideCursor();

    // OSC handlers
    void clearProgramStatus(const std::optional<std::string>& id);
    // The child exited or a new prompt began: running and blocked activities are over.
    void programStatusProcessExited();
    // Oldest update first, each with the application name it inherits.
    std::vector<TerminalProgramStatus> programStatusRecords() const;
    std::optional<TerminalProgramStatus> programStatus(const std::string& id) const;
    const TerminalProgramStatusStore& programStatusStore() const { return programStatusStore_; }

    // Prompt tracking (TerminalSemanticPrompts.cpp)
    void semanticNoteAlternateScreenSwitch();
    void resetSemanticPromptState(bool clearingScreenMarks);
    // Queries on the active buffer; rows are ring indexes.
    std::optional<SemanticContent> semanticContent(Position at);
    std::vector<SemanticPromptAnchor> semanticPromptMarks(int64_t row);
    std::optional<SemanticPromptKind> semanticRowKind(int64_t row);
    std::optional<Position> activeSemanticPromptOrigin();
    // The row that holds this very line object, while it has not been reused for another row.
    std::optional<int64_t> semanticRow(const BufferLine& lineIdentity, uint64_t recycleGeneration);
    BufferLinePointer bufferLine(int64_t row);

    // Click to move on the command line (TerminalSemanticClick.cpp); the caller holds the lock.
    // The layout of the active prompt group in input cells, made for each click.
    struct SemanticGroupGeometry {
        std::vector<int64_t> rows;
        std::vector<int64_t> rowOffsets;
        std::vector<int64_t> rowLines;
        std::vector<int64_t> lineStarts;
        int64_t totalCells = 0;
        bool hasInput = false;
    };
    struct SemanticOffset {
        int64_t offset = 0;
        int64_t line = 0;
        int64_t offsetInLine = 0;
    };
    // The quick test that needs no geometry.
    bool mightRouteSemanticPromptClick(SemanticPromptClickModifiers modifiers,
                                       const SemanticPromptPointerSnapshot& snapshot);
    // True when the click was taken: the bytes that move the shell's cursor were made (and sent).
    bool handleSemanticPromptClick(Position at, SemanticPromptClickModifiers modifiers);
    bool handleSemanticPromptClick(Position at, SemanticPromptClickModifiers modifiers,
                                   const SemanticPromptPointerSnapshot& snapshot);
    std::optional<SemanticGroupGeometry> semanticGroupGeometry();
    int64_t semanticInputCellCount(int64_t row, int64_t before);
    std::optional<SemanticOffset> semanticOffset(Position of, const SemanticGroupGeometry& geometry);
    Position normalizeSemanticClickTarget(Position target);
    void appendSemanticCursorMovement(bool right, int64_t count, std::vector<uint8_t>& bytes);
    void appendSemanticVerticalMovement(bool down, int64_t count, std::vector<uint8_t>& bytes);

    // Kitty graphics (TerminalKittyGraphics.cpp). The state is the extensions' graphics handler,
    // made when the first graphics command needs it; without one there is nothing to maintain.
    KittyGraphicsHandler* ensureKittyGraphics();
    KittyGraphicsHandler* kittyGraphics() const { return kittyGraphics_.get(); }
    // Set by the handler while either screen holds a placement: the scroll paths then take the
    // general road that calls the hooks below.
    bool hasKittyPlacements() const { return hasKittyPlacements_; }
    void setHasKittyPlacements(bool value) { hasKittyPlacements_ = value; }
    // IND and the cursor clamp, for the cursor movement after an image is shown.
    void indexForKittyGraphics();
    void restrictCursorForKittyGraphics() { restrictCursor(true); }
    void clearAllKittyImages();
    void scheduleKittyAnimationTimer();
    void scrollKittyPlacementsInMargins(int64_t top, int64_t bottom, int64_t left, int64_t right, int64_t delta);
    void trimKittyPlacementRows();

    // Bidirectional text: writes the named members of the terminal's bidi state into the
    // paragraph that starts at the cursor.
    void applyCurrentBidiStateAtParagraphStart(BidiStateProperties properties);

protected:
    // Calls `body` with the delegate when the host is still there.
    template <class F> void withDelegate(F&& body) {
        if (auto d = tdel_.lock()) body(*d);
    }

private:
    // The cell arena's collector (TerminalArenaCollection.cpp): what holds style and cluster ids,
    // and the caches that go when ids are freed.
    int64_t arenaRootCellCount() const override;
    void markArenaRoots(CellArena::Marks& marks) override;
    void arenaCollected(CellArena::Table table) override;
    // The buffer a kind names (the active one for `active`).
    Buffer& bufferOf(BufferKind kind);
    friend class TerminalTestAccess;
    friend class TerminalModeTable;
    // The parse path: it reads and writes the state below directly, so its hot entries stay inline.
    friend class TerminalPerformer;
    // The small commands the sequence table carries out itself.
    friend struct SequenceCommands;

    // ---- Parse-path helpers that the performer's handlers share with the rest of the terminal
    // Printing and line controls (TerminalPrint.cpp)
    using GraphemeJoin = UnicodeUtil::GraphemeJoin;
    struct CellLocation {
        int64_t row = 0; // ring index
        int64_t col = 0;
    };
    // `asciiPrefix`: the length of the run's printable ASCII prefix, when known.
    void handlePrintBorrowed(std::span<const uint8_t> run, Buffer& buffer,
                             size_t asciiPrefix = ParserHandler::unknownAsciiPrefix);
    void handlePrintRemainder(std::span<const uint8_t> run, size_t from, Buffer& buffer,
                              std::optional<uint32_t> previousScalar);
    // The fast path for one non-ASCII scalar that makes up a whole run and joins nothing.
    bool insertPlainScalar(std::span<const uint8_t> run, size_t from, Buffer& buffer,
                           std::optional<uint32_t> previousScalar);
    // `inputEnds`: no byte follows, so a sequence the input cuts short is bad input, not held back.
    void handlePrintSlow(std::span<const uint8_t> run, size_t from, std::optional<uint32_t> previousScalar,
                         bool inputEnds = false);
    // The cell a joining scalar attaches to: left of the cursor on its row, never on the row above.
    std::optional<CellLocation> combiningTarget(Buffer& buffer);
    // The cell's scalars with `appending`, when they still make one cluster (or an Indic conjunct).
    std::optional<std::vector<uint32_t>> combinedGraphemeScalars(PackedCell cell, uint32_t appending);
    // The payload code printed cells carry for the open hyperlink; 0 for none.
    uint16_t resolveActiveHyperlink() { return hyperlinks_.resolveOpenLink(*normalBuffer_, *altBuffer_); }
    void cmdCarriageReturn();
    // Gives the cursor row the buffer's active prompt group.
    void stampSemanticContinuation(Buffer& buffer);
    void clearEchoedEnterContinuationBeforeOutput();

    // Cursor movement (TerminalCursor.cpp)
    // Pulls the cursor into the screen (into the region in origin mode); `keepInLine` false lets the
    // column stand one past the last, where a pending wrap waits.
    void restrictCursor(bool keepInLine);
    // Absolute positioning, relative to the region and margins in origin mode.
    void setCursor(int64_t col, int64_t row);
    // DECSC and DECRC, also run by the modes that save the cursor with a screen switch.
    void cmdSaveCursor(Pars pars, Collect collect);
    void cmdRestoreCursor(Pars pars, Collect collect);

    // Erase (TerminalEditing.cpp)
    // Row operations on screen rows of the active buffer; also used by column mode changes.
    void eraseInBufferLine(int64_t y, int64_t start, int64_t end, bool clearWrap, bool clearRenderMode);
    void resetBufferLine(int64_t y, const std::optional<BidiPresentationState>& bidiState);
    // Erases the unprotected cells of start..<end, run by run.
    void eraseUnprotectedInBufferLine(int64_t y, int64_t start, int64_t end);
    // Ring indexes; ends wrapped continuations at the edges of a line shift.
    void hardenBidiLineShiftBoundaries(int64_t firstChangedRow, std::optional<int64_t> firstMovedRow,
                                       int64_t lastChangedRow);

    // Scrolling (TerminalScrolling.cpp)
    void hardenBidiScrollBoundaries(bool insertedAtTop, int64_t count);

    // Character attributes and character sets (TerminalAttributes.cpp)
    void setgCharset(uint8_t index, std::optional<CharSets::Table> charset);
    // Makes `attribute` current the way SGR does: interned, with the erase cells re-derived.
    void setCurrentAttribute(const Attribute& attribute);

    // Modes (TerminalModes.cpp)
    // The DEC modes that XTSAVE can keep: false when `mode` is not one of them.
    bool applyDECPrivateMode(int64_t mode, bool value);
    // 1 set, 0 reset, 2 when `mode` is not one of the table modes.
    uint8_t readDECPrivateMode(int64_t mode);
    // The DECRQM state of a table mode; 5 when `mode` is not one of them.
    uint8_t decPrivateModeReportState(int64_t mode);
    // DECCOLM: 80 or 132 columns, only while DEC 40 allows it.
    void changeColumnMode(int64_t columns);

    void finishParse();
    // Whole plain lines at the bottom of the region, for the parser's line loop; answers the bytes
    // taken (TerminalPrint.cpp).
    size_t printPlainLines(std::span<const uint8_t> data);
    // Prints an unfinished UTF-8 sequence held back from the last run as the bad input it is.
    void flushPutbackBuffer();
    // A scroll happened: tells the host now, or at the end of the running parse.
    void notifyScrollPositionChanged();
    void adjustSelectionsForInPlaceScroll(int64_t top, int64_t bottom, int64_t lines);
    // The ring's oldest line, reset as a blank row, becomes its last; inline for the plain-line loop.
    BufferLine& recycleOldestLineAsLast(Buffer& buffer, PackedCell fill, bool isWrapped,
                                        const BidiPresentationState& bidi) {
        auto& ring = buffer.lines();
        // The line object stays in its slot and keeps its owner; no references change hands.
        BufferLine& line = ring.rotateOldestToEnd();
        ring.prefetchOldest();
        if (line.recycle(fill, isWrapped, bidi) && ring.isLive())
            buffer.setLinesWithImagesCount(buffer.linesWithImagesCount() - 1);
        return line;
    }
    // Whether a line feed at the bottom of the region scrolls by recycling the ring's oldest line
    // into its last: the whole screen scrolls into a full scrollback and nothing has to follow.
    bool scrollRecyclesOldestLine(Buffer& buffer) {
        auto& ring = buffer.lines();
        return !marginMode_ && buffer.hasScrollback() && buffer.scrollTop() == 0 &&
               buffer.scrollBottom() == rows_ - 1 && ring.count() == ring.maxLength() &&
               buffer.yBase() + buffer.scrollBottom() == ring.count() - 1 && activeSelectionCount_ <= 0 &&
               !hasKittyPlacements_ && !userScrolling_;
    }
    // What follows `lines` such recycling scrolls: the history grew, the view follows, the screen
    // is redrawn and the host is told.
    void finishRecyclingScroll(Buffer& buffer, int64_t lines);
    // Whether a line feed at the bottom of the region rotates the region's rows in place, or moves
    // its top row (a region from the top, ending above the ring's last line) into the history, with
    // no bookkeeping for selections, images placed by kitty or a scrolled-back view.
    bool scrollRotatesRegionInPlace(Buffer& buffer) const;
    bool scrollMovesRegionTopIntoHistory(Buffer& buffer) const;
    // The plain-line loop's counterparts for such regions: print a run of plain lines and their
    // line feeds (a rotating region's slots move once, at the end). Answer how many bytes they took.
    size_t printRegionLines(std::span<const uint8_t> data);
    size_t printLinesRotatingRegion(std::span<const uint8_t> data);
    size_t printLinesIntoHistory(std::span<const uint8_t> data);
    // Rotates ring rows top...bottom up by one; false (after saying so) when the rows are bad.
    bool rotateRegionUp(Buffer& buffer, int64_t topRow, int64_t bottomRow, PackedCell fill, bool isWrapped,
                        const BidiPresentationState& bidi);
    void scrollGeneral(Buffer& buffer, bool isWrapped, int64_t topRow, int64_t bottomRow,
                       const BidiPresentationState& bidi);
    // SU (up) and SD: n lines inside the region, never into the scrollback.
    void scrollRegionByLines(int64_t n, bool up);
    // Ring lines top...bottom move n rows up (or down) in one rotation; the rows that come free
    // get new lines in the erase colour, and the moved rows are marked for redrawing.
    void moveRegionLines(int64_t top, int64_t bottom, int64_t n, bool up);
    // Redraw, show a hidden cursor and tell the host, after a mode switched screens.
    void afterBufferSwitch();
    // The alternate screen's kitty placements removed, with images no longer used.
    void dropAlternateKittyPlacements();
    // DECCOLM cleared the screen: its kitty placements go.
    void clearKittyImagesForColumnChange();
    void setDefaultColor(Color& field, bool& guard, const Color& color,
                         void (TerminalDelegate::*notify)(Terminal&, const Color&));
    void resizeNormalBufferKeepingSavedRow(int64_t newCols, int64_t newRows);
    // Runs `resize` on one of the two buffers. Should it run out of memory, the buffer is built
    // again at the new size with the rows its screen showed, and the terminal goes on.
    void resizeBufferOrRebuild(std::unique_ptr<Buffer>& buffer, int64_t newCols, int64_t newRows,
                               const std::function<void()>& resize);
    void rebuildBuffer(std::unique_ptr<Buffer>& buffer, int64_t newCols, int64_t newRows,
                       std::vector<BufferLinePointer> screen, int64_t cursorX, int64_t cursorY);
    // RIS and DECSTR: the options' bidi state in the terminal, both buffers and the paragraph at the
    // cursor, and a full redraw.
    void restoreInitialBidiState();
    // SPD and SCP: the direction text falls back to, in both buffers and at the paragraph start.
    void setFallbackDirection(BidiDirection direction);
    RenderSnapshotCell decodeCell(PackedCell cell) const;

    const BufferLinePointer& screenLine(int64_t y);
    void dropImages(int64_t y);
    // Whether ED/EL spare protected cells: DECSED/DECSEL, or protection by ISO rules.
    bool selectiveErase(Collect collect) const;
    BufferLinePointer makeErasedLine();
    void markLinesAfterShift();
    // IL/DL/SU/SD inside left and right margins: the margin span of rows top...bottom moves n rows.
    void shiftMarginSpan(int64_t top, int64_t bottom, int64_t n, bool down);

    // Print path steps; `previousScalar` is the last scalar placed in this run (0: nothing joinable,
    // none: not known yet).
    struct BatchScalar {
        uint32_t scalar = 0;
        size_t length = 0;
        uint8_t width = 0;
        uint8_t property = 0;
        uint16_t info = 0;
    };
    uint32_t resolvePreviousScalar(std::optional<uint32_t>& previousScalar);
    GraphemeJoin joinWithPrevious(uint32_t s, uint8_t properties, int width, std::optional<uint32_t>& previousScalar);
    void printScalar(uint32_t s, uint16_t payload, std::optional<uint32_t>& previousScalar);
    void placeOwnCell(uint32_t s, int width, uint16_t payload, std::optional<uint32_t>& previousScalar);
    void applyJoin(uint32_t s, uint8_t properties, int width, GraphemeJoin kind, uint16_t payload,
                   std::optional<uint32_t>& previousScalar);
    PackedCell replacedOrFirstScalar(PackedCell cell, const std::vector<uint32_t>& scalars,
                                     RenderSnapshotWidthState state);
    // Widens the joined cell to two columns: false when it cannot (the cell stays as it is).
    bool widenCombinedCell(int64_t lineIndex, int64_t x, PackedCell cell, std::optional<PackedCell> wideCell);
    // Joins seen before, by the cell's content, the appended scalar and whether the cluster check
    // was skipped: cluster ids keep their meaning until a collection (which empties this cache), so
    // a repeated join (the same emoji sequence, the same mark on the same letter) skips rebuilding
    // and re-interning.
    struct JoinCacheEntry {
        static constexpr uint32_t noCluster = UINT32_MAX;
        static constexpr uint32_t uncached = UINT32_MAX - 1;
        uint64_t key = 0;
        uint32_t id = uncached;
    };
    static constexpr int joinCacheBits = 10;
    static uint64_t joinCacheKey(PackedCell cell, uint32_t appending, bool unconditional) {
        return (uint64_t(1) << 63) | (uint64_t(unconditional) << 62) | (uint64_t(cell.kind()) << 61) |
               (uint64_t(cell.content()) << 21) | appending;
    }
    // A well-formed scalar already decoded at a position, so it is not decoded again. Eight bytes,
    // copied in registers; a length of 0 stands for none.
    struct DecodedScalar {
        uint32_t scalar = 0;
        uint8_t length = 0;
        // Known to join nothing before it: a batch took it, then gave it back as a cluster's start.
        bool joinsNothingBefore = false;
    };
    // The scalar at `at` when it can go into a batch; a multi-byte scalar that cannot is left in
    // `decoded` instead.
    std::optional<BatchScalar> batchableScalar(std::span<const uint8_t> input, size_t at,
                                               DecodedScalar& decoded) const;
    // Places a run of scalars that join nothing. `decoded` then holds the scalar at `index` when
    // it was decoded and must go the single-scalar way (it joins, or cannot be batched).
    // `firstJoinsNothing`: the scalar at `index` is already known to join nothing before it.
    bool insertScalarBatch(std::span<const uint8_t> input, size_t& index, uint16_t payload,
                           std::optional<uint32_t>& previousScalar, bool& batching,
                           DecodedScalar& decoded, bool firstJoinsNothing = false);
    void printCharsetEntry(const std::string& entry, uint16_t payload, std::optional<uint32_t>& previousScalar);
    // A grapheme cluster of several scalars that starts at `index` with `first` (which joins nothing
    // before it), printed as a whole: from the cluster cache when these bytes were printed before
    // in the same circumstances, else scalar by scalar and then remembered. False, with nothing
    // done, when `first` starts no such cluster or the cursor is somewhere the cache cannot serve.
    // The clusters right after it follow in the same call while the cache serves them. On return
    // `index` is past what was printed, and `nextJoinsNothing` tells whether the scalar there is
    // known to join nothing before it.
    bool printCluster(std::span<const uint8_t> input, size_t& index, DecodedScalar first, uint16_t payload,
                      std::optional<uint32_t>& previousScalar, bool& nextJoinsNothing);
    // What printing a cluster's bytes into a fresh cell, with room after it to widen, left there.
    struct ClusterCacheEntry {
        static constexpr size_t maximumBytes = 32;
        using Key = std::array<uint64_t, maximumBytes / 8>;
        // What no regional indicator width is: an empty entry has it, and so matches nothing.
        static constexpr uint8_t noWidth = UINT8_MAX;
        Key key{};
        uint8_t length = 0;
        uint8_t regionalIndicatorWidth = noWidth;
        bool firstWide = false;
        bool wide = false;
        // Where scanning the bytes ended: the regional indicators it counted, whether a linker
        // waits for a consonant, and the last scalar (what a scalar after the bytes is judged by).
        uint8_t scanRegionalIndicators = 0;
        bool scanLinked = false;
        uint8_t scanLastProperty = 0;
        // Whether printable ASCII after the bytes would join them.
        bool asciiJoins = false;
        // The last scalar of another kind seen after the bytes, by its ScalarInfo and length (0:
        // none yet), and whether it started a cluster of its own, as `startsClusterAfter` says.
        uint16_t nextInfo = 0;
        uint8_t nextLength = 0;
        bool nextStartsCluster = false;
        uint32_t scanLast = 0;
        // The scalar the next one is joined against.
        uint32_t lastScalar = 0;
        // The cell the bytes leave, without style, payload and semantic code: its kind, content and
        // width state. A wide cell whose first scalar is not wide widened on the way, and has the
        // right half a widening gives it.
        uint64_t cell = 0;
        bool widened() const { return wide && !firstWide; }
    };
    // Sets of four entries, each set replacing its entries in turn.
    static constexpr int clusterCacheSetBits = 8;
    static constexpr size_t clusterCacheWays = 4;
    struct ClusterCacheSet {
        std::array<ClusterCacheEntry, clusterCacheWays> entries;
        uint8_t nextVictim = 0;
    };
    // How far the scalars after a cluster's first one join it, judged by the scalars alone.
    struct ClusterScan {
        size_t end = 0;
        size_t count = 1;
        uint32_t second = 0;
        uint32_t last = 0;
        uint8_t lastProperty = 0;
        uint8_t regionalIndicators = 0;
        bool linked = false;
        // The scalar the cluster stopped before, and whether it is known to join nothing before it.
        DecodedScalar stopper;
        bool stopperJoinsNothing = false;
        bool stoppedAfterFlag = false;
        // The cluster goes on beyond what an entry keeps.
        bool tooLong = false;
    };
    static ClusterScan scanCluster(std::span<const uint8_t> input, size_t start, DecodedScalar first);
    // The set a cluster's entry goes in, by its first two scalars.
    ClusterCacheSet& clusterCacheSet(uint32_t first, uint32_t second);
    // The entry for the cluster of `length` bytes at `at` that starts with `first` and `second`, when
    // the cache has one; with `anyLength`, an entry whose bytes the input at `at` starts with (the
    // cluster there when the scalar after them does not continue it).
    static constexpr size_t anyLength = 0;
    ClusterCacheEntry* cachedCluster(std::span<const uint8_t> input, size_t at, size_t length, uint32_t first,
                                     uint32_t second);
    // Whether the scalar after an entry's bytes, s of `length` bytes and ScalarInfo `info`, is
    // known to start a cluster of its own there (neither continuing the entry's nor joining it).
    static bool startsClusterAfter(const ClusterCacheEntry& cluster, uint32_t s, uint16_t info, size_t length);
    // The blank right half of a wide cell of a style, as the last widened cell had it.
    struct WideSpacer {
        uint16_t styleId = 0;
        PackedCell blank;
        bool valid = false;
    };

    JoinCacheEntry& joinCacheSlot(uint64_t key);
    // The right half a cell gets when a join widens it.
    PackedCell widenedCellSpacer(PackedCell cell);
    // Whether s, joining the cell before the cursor only if that leaves one cluster, is known from
    // the join cache to leave more than one (so it gets a cell of its own).
    bool joinKnownToMakeNoCluster(uint32_t s);
    // The cell that consecutive joins of one print run are growing. Its scalars gather here and are
    // interned once, when the run moves on, instead of as every cluster on the way; until then the
    // cell in the line keeps its earlier content (its width, attributes and first scalar are right).
    struct GrowingCluster {
        bool active = false;
        int64_t row = 0; // ring index
        int64_t col = 0;
        // The join cache's key for the first join, remembered when that join is the only one.
        uint64_t cacheKey = 0;
        size_t scalarsBefore = 0;
        std::vector<uint32_t> scalars;
    };
    // Writes the growing cell's scalars into it; nothing when no cell is growing.
    void finishGrowingCluster();

    // Field order follows the declaration order the rest of the engine expects.
    int64_t cols_ = 80;
    int64_t rows_ = 25;
    int64_t tabStopWidth_ = 8;
    TerminalLock terminalLock_;
    TerminalOptions options_;
    CursorStyle defaultCursorStyle_ = CursorStyle::blinkBlock;
    std::vector<SelectionSlot> selections_;
    int64_t activeSelectionCount_ = 0;
    std::shared_ptr<CellArena> cellArena_;
    std::unique_ptr<Buffer> normalBuffer_;
    std::unique_ptr<Buffer> altBuffer_;
    Buffer* buffer_ = nullptr;
    TerminalSemanticPromptStore semanticPrompts_;

    double synchronizedOutputTimeoutSeconds_ = 1.0;
    bool synchronizedOutputActive_ = false;
    uint64_t synchronizedOutputGeneration_ = 0;
    bool synchronizedOutputWatchdogDirty_ = false;
    std::shared_ptr<platform::DispatchWorkItem> synchronizedOutputTimeoutItem_;
    SynchronizedOutputWatchdogCounters synchronizedOutputWatchdogCounters_;
    bool applicationKeypad_ = false;
    bool applicationCursor_ = false;
    bool reverseColors_ = false;
    KeyboardModeState keyboardModeNormal_;
    KeyboardModeState keyboardModeAlt_;
    bool sendFocus_ = false;
    BidiPresentationState currentBidiState_ = BidiPresentationState::defaultState();
    bool bidiArrowKeySwap_ = false;
    std::unordered_map<int64_t, bool> savedPrivateModes_;
    bool cursorHidden_ = false;
    bool originMode_ = false;
    bool marginMode_ = false;
    bool insertMode_ = false;
    bool keyboardActionMode_ = false;
    bool sendReceiveMode_ = true;
    bool backarrowKeyMode_ = false;
    CharacterProtectionMode characterProtectionMode_ = CharacterProtectionMode::off;
    bool characterProtection_ = false;
    bool wraparound_ = false;
    bool bracketedPasteMode_ = false;
    bool alternateScrollMode_ = true;
    bool colorSchemeUpdatesEnabled_ = false;
    TerminalColorScheme colorScheme_ = TerminalColorScheme::dark;
    std::optional<CharSets::Table> charset_;
    std::array<std::optional<CharSets::Table>, 4> gCharsets_;
    uint8_t gcharset_ = 0;
    bool reverseWraparound_ = false;
    bool reverseWraparoundExtended_ = false;
    std::weak_ptr<TerminalDelegate> tdel_;
    Attribute curAttr_;
    uint16_t curStyleID_ = 0;
    Attribute currentEraseAttribute_;
    PackedCell currentEraseBlankCell_{0};
    PackedCell currentEraseSpaceCell_ = PackedCell::make(0, 32, 0, 0, false, 0, 0);
    uint8_t gLevel_ = 0;
    bool cursorBlink_ = false;
    bool allow80To132_ = false;
    bool noClearOnColumnChange_ = false;
    EscapeSequenceParser parser_;
    TerminalPerformer performer_{*this};
    TerminalOscEventDispatcher oscEventDispatcher_;
    int64_t parseDepth_ = 0;
    std::optional<int64_t> checksumCellBudget_;
    // Summed by the checksum reports of the running turn.
    int64_t checksumCellsSpent_ = 0;
    bool hasPendingScrollNotification_ = false;
    std::shared_ptr<KittyGraphicsHandler> kittyGraphics_;
    bool hasKittyPlacements_ = false;
    int64_t refreshStart_ = INT64_MAX;
    int64_t refreshEnd_ = -1;
    int64_t scrollInvariantRefreshStart_ = INT64_MAX;
    int64_t scrollInvariantRefreshEnd_ = -1;
    bool userScrolling_ = false;
    bool lineFeedMode_ = false;
    bool smoothScroll_ = false;
    std::vector<Color> installedColors_;
    std::vector<Color> defaultAnsiColors_;
    std::vector<Color> ansiColors_;
    CC cc_;
    std::optional<std::string> hostCurrentDirectory_;
    std::optional<std::string> hostCurrentDocument_;
    MouseProtocolEncoding mouseProtocol_ = MouseProtocolEncoding::x10;
    bool settingFgColor_ = false;
    bool settingBgColor_ = false;
    bool settingCursorColor_ = false;
    Color foregroundColor_ = Color::defaultForeground();
    Color backgroundColor_ = Color::defaultBackground();
    std::optional<Color> cursorColor_;
    bool reportedFocusState_ = true;
    MouseMode mouseMode_ = MouseMode::off;
    int64_t pressureStage_ = 0;
    float pressure_ = 0;
    std::optional<Position> primaryPointerPressLocation_;
    bool mouseShiftCapture_ = false;
    TerminalConformance conformance_ = TerminalConformance::vt500;
    // An incomplete UTF-8 sequence left at the end of the previous print run.
    std::vector<uint8_t> putbackBuffer_;
    int64_t lastBufferCol_ = 0;
    bool cursorStartsNewGrapheme_ = false;
    TerminalHyperlinkStore hyperlinks_;
    ReportedOnlyState reportedOnly_;
    bool silentLog_ = true;
    TerminalTitleStore titles_;
    TerminalProgramStatusStore programStatusStore_;
    bool visibilityReportsEnabled_ = false;
    TerminalVisibility reportedVisibility_ = TerminalVisibility::potentiallyVisible;
    bool inBandSizeReportsEnabled_ = false;
    bool kittyPasteEventsEnabled_ = false;
    std::shared_ptr<KittyClipboardHandler> kittyClipboardProtocol_;
    std::shared_ptr<TerminalExtensions> extensions_;
    std::optional<TerminalPixelGeometry> pixelGeometry_;
    LineChangeTracker lineChanges_;
    std::optional<PortableRenderMetadata> portableRenderMetadata_;
    std::optional<RenderSnapshotCursor> portableRenderCursor_;
    std::vector<std::optional<PortableRenderCellCache>> portableRenderCells_;
    // Made at the first join, so a terminal that never joins does not carry it.
    std::unique_ptr<std::array<JoinCacheEntry, size_t(1) << joinCacheBits>> joinCache_;
    std::unique_ptr<std::array<ClusterCacheSet, size_t(1) << clusterCacheSetBits>> clusterCache_;
    WideSpacer wideSpacer_;
    GrowingCluster growingCluster_;
};

// The terminal the view creates: scroll notices and the synchronized-output watchdog go to the
// view's own callbacks instead of the terminal's timer.
class ViewTerminal final : public Terminal {
public:
    using ScrollHandler = std::function<void()>;
    using SynchronizedOutputWatchdogHandler = std::function<void(bool active, uint64_t generation)>;

    ViewTerminal(std::weak_ptr<TerminalDelegate> delegate, TerminalOptions options, ScrollHandler scrollHandler,
                 SynchronizedOutputWatchdogHandler synchronizedOutputWatchdogHandler);

    void scrollPositionChanged() override;
    void applySynchronizedOutputWatchdog(bool active, uint64_t generation) override;

private:
    const ScrollHandler scrollHandler_;
    const SynchronizedOutputWatchdogHandler synchronizedOutputWatchdogHandler_;
};

// Called for every cursor move and printed row, so inline.
inline void Terminal::updateRange(int64_t y, bool scrolling) {
    // A row below the screen marks the last screen row: ranges stay inside the screen.
    y = std::min(y, rows_ - 1);
    if (!scrolling) {
        updateScrollInvariantRange(y + buffer_->yDisp());
    }
    if (y >= 0) {
        refreshStart_ = std::min(refreshStart_, y);
        refreshEnd_ = std::max(refreshEnd_, y);
    }
}

} // namespace pallux
