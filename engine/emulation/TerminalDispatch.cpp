// The sequence table: every control, ESC, CSI, DCS, OSC and APC sequence the terminal understands,
// keyed by what introduces it, the bytes collected before its final byte and the final byte, with
// the handler that carries it out. The dispatchers the parser calls look sequences up here and
// nowhere else, and the few small commands carried out right here are in SequenceCommands.
#include "engine/emulation/SequenceTable.h"

#include <algorithm>
#include <functional>
#include <string>
#include <type_traits>

#include "engine/emulation/OscCode.h"
#include "engine/emulation/Terminal.h"
#include "engine/emulation/TerminalExtensions.h"
#include "platform/unicode/Utf8.h"

namespace pallux {

namespace {

using Pars = const CsiParameters&;
using Collect = std::span<const uint8_t>;
using Bytes = std::span<const uint8_t>;

// A final or command byte as the character of the same code point.
std::string byteAsCharacter(uint8_t b) {
    std::string s;
    platform::Utf8::append(s, b);
    return s;
}

std::string parameterViewText(const CsiParameters& pars) {
    return "CsiParameters(count: " + std::to_string(pars.count()) + ")";
}

// Titles: plain ASCII as it is; anything else only when it is valid UTF-8.
std::string titleText(Bytes data) {
    std::string text(data.begin(), data.end());
    const bool ascii = std::all_of(data.begin(), data.end(), [](uint8_t b) { return b < 0x80; });
    if (ascii || platform::Utf8::isValid(text)) return text;
    return {};
}

// The log lines of what the table does not name, kept out of the dispatchers' way.
[[gnu::cold, gnu::noinline]] void logUnknownEsc(const Terminal& t, Collect collect, uint8_t final) {
    t.log([&] {
        return "Pallux: Unknown ESC Code: ESC + " + byteAsCharacter(final) +
               " txt=" + Terminal::decimalList(collect);
    });
}

[[gnu::cold, gnu::noinline]] void logUnknownCsi(const Terminal& t, uint8_t final, Pars pars,
                                                Collect collect) {
    t.log([&] {
        return "Pallux: Unknown CSI Code (collect=" + Terminal::decimalList(collect) +
               " code=" + byteAsCharacter(final) + " pars=" + parameterViewText(pars) + ")";
    });
}

[[gnu::cold, gnu::noinline]] void logUnknownOsc(const Terminal& t, int64_t code) {
    t.log([&] { return "Pallux: Unknown OSC code: " + std::to_string(code); });
}

[[gnu::cold, gnu::noinline]] void logUnknownApc(const Terminal& t, uint8_t command) {
    t.log([&] { return "Pallux: Unknown APC code: " + byteAsCharacter(command); });
}

constexpr std::string_view programStatusPrefix = "7501;";

} // namespace

// The commands the table carries out itself, each with its arguments decoded.
struct SequenceCommands {
    using P = TerminalPerformer;

    static void bell(P& p) {
        Terminal& t = p.terminal();
        t.withDelegate([&](TerminalDelegate& d) { d.bell(t); });
    }
    static void horizontalTab(P& p) {
        Terminal& t = p.terminal();
        t.cursorStartsNewGrapheme_ = true;
        const int64_t stop = t.buffer_->nextTabStop(t.marginMode_);
        if (stop >= 0) t.buffer_->setX(stop);
    }
    template <uint8_t level> static void shiftLevel(P& p) { p.setgLevel(level); }
    static void lineFeed(P& p) {
        Terminal& t = p.terminal();
        t.cmdLineFeedBasic(*t.buffer_);
    }
    static void carriageReturn(P& p) { p.terminal().cmdCarriageReturn(); }
    static void nextLine(P& p) {
        Terminal& t = p.terminal();
        t.cursorStartsNewGrapheme_ = true;
        p.cmdIndex();
        t.cmdCarriageReturn();
    }

    // ESC sequences
    static void saveCursor(P& p) { p.terminal().cmdSaveCursor(CsiParameters::empty(), {}); }
    static void restoreCursor(P& p) { p.terminal().cmdRestoreCursor(CsiParameters::empty(), {}); }
    static void backIndex(P& p) {
        Terminal& t = p.terminal();
        t.cursorStartsNewGrapheme_ = true;
        const int64_t x = t.buffer_->x();
        if (x == t.buffer_->marginLeft())
            p.columnScroll(true, x);
        else
            p.cursorBackward(1);
    }
    static void forwardIndex(P& p) { p.columnIndex(false); }
    template <bool on> static void applicationKeypad(P& p) { p.terminal().setApplicationKeypad(on); }
    template <bool on> static void protectedArea(P& p) {
        Terminal& t = p.terminal();
        t.characterProtectionMode_ = CharacterProtectionMode::iso;
        t.setCharacterProtection(on);
    }
    static void stringTerminator(P&) {}
    static void fullReset(P& p) {
        Terminal& t = p.terminal();
        t.parser_.reset(t.performer_);
        if (t.allow80To132_ && t.cols_ == 132) t.resize(80, t.rows_, std::nullopt);
        t.resetToInitialState();
    }
    static void designateCharset(P& p, Collect collect, uint8_t final) {
        const uint8_t designation[2] = {collect[0], final};
        p.selectCharset(designation);
    }
    static bool isDesignator(uint8_t final) { return CharSets::all().contains(final); }
    template <BufferLine::RenderLineMode mode> static void lineRenderMode(P& p) { p.setLineRenderMode(mode); }
    static void defaultCharset(P& p) {
        p.setgLevel(0);
        p.terminal().setgCharset(0, std::nullopt);
    }
    template <bool on> static void eightBitControls(P& p) { p.terminal().cc_.send8bit = on; }

    // CSI sequences
    static void cursorBackward(P& p, int64_t count) {
        const Terminal& t = p.terminal();
        if (t.wraparound_ && (t.reverseWraparound_ || t.reverseWraparoundExtended_))
            return p.reverseWrapBackward(std::max<int64_t>(count, 1));
        p.cursorBackward(count);
    }
    static void cursorNextLine(P& p, Pars pars, Collect collect) {
        p.cmdCursorDown(pars, collect);
        Buffer& b = *p.terminal().buffer_;
        b.setX(b.marginLeft());
    }
    static void cursorPrecedingLine(P& p, Pars pars, Collect collect) {
        p.cmdCursorUp(pars, collect);
        Buffer& b = *p.terminal().buffer_;
        b.setX(b.marginLeft());
    }
    // CHT: forward tab stops, as HT does each time.
    static void forwardTabs(P& p, int64_t p1) {
        Terminal& t = p.terminal();
        t.cursorStartsNewGrapheme_ = true;
        const int64_t count = p1 >= 2 ? std::min(p1, t.cols_ - 1) : 1;
        for (int64_t i = 0; i < count; ++i) {
            const int64_t stop = t.buffer_->nextTabStop(t.marginMode_);
            if (stop >= 0) t.buffer_->setX(stop);
        }
    }
    // CBT: back tab stops; the margins are not consulted.
    static void backwardTabs(P& p, int64_t p1) {
        Terminal& t = p.terminal();
        t.cursorStartsNewGrapheme_ = true;
        if (t.buffer_->x() > t.cols_) return;
        const int64_t count = p1 >= 2 ? std::min(p1, t.cols_) : 1;
        for (int64_t i = 0; i < count; ++i)
            t.buffer_->setX(t.buffer_->previousTabStop());
    }
    // DECSCA: 0 or 2 unprotects, 1 protects, anything above is ignored.
    static void characterProtection(P& p, int64_t p1) {
        if (p1 > 2) return;
        Terminal& t = p.terminal();
        t.characterProtectionMode_ = CharacterProtectionMode::dec;
        t.setCharacterProtection(p1 == 1);
    }
    static void shiftEscape(P& p, int64_t p1) {
        Terminal& t = p.terminal();
        if (p1 == 1)
            t.mouseShiftCapture_ = true;
        else if (p1 == 0)
            t.mouseShiftCapture_ = false;
    }
    static void setMarginsOrSaveCursor(P& p, Pars pars, Collect collect) {
        if (p.terminal().marginMode_) return p.cmdSetMargins(pars, collect);
        p.terminal().cmdSaveCursor(pars, collect);
    }
    static void kittyKeyboardOrRestoreCursor(P& p, Pars pars, Collect collect) {
        if (!p.handleKittyKeyboardProtocol(pars, collect) && collect.empty())
            p.terminal().cmdRestoreCursor(pars, collect);
    }
    // DECSNLS: the host resizes to that many rows at the current width.
    static void linesPerScreen(P& p, int64_t rows) {
        if (rows <= 0) return;
        Terminal& t = p.terminal();
        t.withDelegate([&](TerminalDelegate& d) {
            (void)d.windowCommand(t, WindowManipulationCommands::ResizeTerminal{t.cols_, rows});
        });
    }

    // DCS strings
    static std::shared_ptr<DcsHandler> settingQuery(P& p) {
        return std::make_shared<Terminal::DECRQSS>(p.terminal(), 2);
    }
    static std::shared_ptr<DcsHandler> capabilityQuery(P& p) {
        return std::make_shared<Terminal::XTGETTCAP>(p.terminal(), 0x100000);
    }
    static std::shared_ptr<DcsHandler> sixel(P& p) {
        Terminal& t = p.terminal();
        if (!t.extensions_) return nullptr;
        return t.extensions_->makeSixelHandler(t, TerminalExtensions::SixelLimits{0x4000000, 0x1000000, 0x4000000});
    }

    // OSC strings
    static void windowTitle(P& p, Bytes data) { p.terminal().setTitle(titleText(data)); }
    static void iconTitle(P& p, Bytes data) { p.terminal().setIconTitle(titleText(data)); }
    static void progressReport(P& p, Bytes data) {
        Terminal& t = p.terminal();
        if (auto report = p.parseProgressReport(data))
            t.withDelegate([&](TerminalDelegate& d) { d.progressReport(t, *report); });
        else
            logUnknownOsc(t, 9);
    }
    // OSC 10, 11 and 12: a list of dynamic colours that starts at the foreground, background or
    // cursor colour.
    static void dynamicColors(P& p, int64_t code, Bytes data) { p.oscSetColors(data, code - 10); }
    static void resetCursorColor(P& p) {
        Terminal& t = p.terminal();
        t.withDelegate([&](TerminalDelegate& d) { d.setCursorColor(t, std::nullopt); });
    }
};

namespace {

// ---- Building the table's rows

// Whether F (a performer member, a terminal member, or a function taking the performer first)
// takes exactly Args.
template <auto F, class... Args>
constexpr bool takes = std::is_same_v<decltype(F), void (TerminalPerformer::*)(Args...)> ||
                       std::is_same_v<decltype(F), void (Terminal::*)(Args...)> ||
                       std::is_same_v<decltype(F), void (*)(TerminalPerformer&, Args...)>;

// Calls F on the performer, or on its terminal for a terminal member.
template <auto F, class... Args> inline void invokeOn(TerminalPerformer& p, Args&&... args) {
    if constexpr (std::is_invocable_v<decltype(F), Terminal&, Args...>)
        std::invoke(F, p.terminal(), std::forward<Args>(args)...);
    else
        std::invoke(F, p, std::forward<Args>(args)...);
}

// `call<F>` calls F with the arguments it takes, decoded from the sequence:
// - CSI: the parameters and the intermediates, the parameters alone, P1 (the first parameter, 0
//   when no digits were given) for a handler that takes one number, or nothing;
// - ESC: nothing; no parameters and no intermediates for a CSI handler; or the intermediates and
//   the final byte;
// - OSC: the payload; the payload and the terminator; or the number and the payload;
// - APC: the content after the command byte.
template <auto F> struct Call {
    static void control(TerminalPerformer& p) { invokeOn<F>(p); }
    static void esc(TerminalPerformer& p, Collect collect, uint8_t final) {
        if constexpr (takes<F>)
            invokeOn<F>(p);
        else if constexpr (takes<F, Pars, Collect>)
            invokeOn<F>(p, CsiParameters::empty(), Collect());
        else
            invokeOn<F>(p, collect, final);
    }
    static void csi(TerminalPerformer& p, Pars pars, Collect collect) {
        if constexpr (takes<F, Pars, Collect>)
            invokeOn<F>(p, pars, collect);
        else if constexpr (takes<F, Pars>)
            invokeOn<F>(p, pars);
        else if constexpr (takes<F, int64_t>)
            invokeOn<F>(p, pars.valueOr(0));
        else
            invokeOn<F>(p);
    }
    static void osc(TerminalPerformer& p, int64_t code, Bytes data, uint8_t terminator) {
        if constexpr (takes<F, Bytes>)
            invokeOn<F>(p, data);
        else if constexpr (takes<F, Bytes, uint8_t>)
            invokeOn<F>(p, data, terminator);
        else if constexpr (takes<F, int64_t, Bytes>)
            invokeOn<F>(p, code, data);
        else
            invokeOn<F>(p);
    }
    static void apc(TerminalPerformer& p, Bytes content) { invokeOn<F>(p, content); }

    constexpr operator SequenceEntry::Control() const { return &control; }
    constexpr operator SequenceEntry::Esc() const { return &esc; }
    constexpr operator SequenceEntry::Csi() const { return &csi; }
    constexpr operator SequenceEntry::Osc() const { return &osc; }
    constexpr operator SequenceEntry::Apc() const { return &apc; }
};
template <auto F> constexpr Call<F> call{};

// The marker column of a row: no private marker.
constexpr uint8_t none = 0;
// In place of marker and intermediates: any bytes at all, which the handler reads itself.
struct AnyBytes {};
constexpr AnyBytes anyBytes;

constexpr SequenceSelector exactly(uint8_t marker, std::string_view intermediates) {
    SequenceSelector s;
    if (marker != none) s.bytes[s.length++] = marker;
    for (const char c : intermediates) {
        if (s.length == SequenceSelector::maximumLength) throw "a selector holds at most two bytes";
        s.bytes[s.length++] = static_cast<uint8_t>(c);
    }
    return s;
}

constexpr SequenceSelector anySelector() {
    SequenceSelector s;
    s.length = SequenceSelector::anyLength;
    return s;
}

using C = SequenceCommands;
using I = SequenceIntroducer;
using Handler = SequenceEntry::Handler;

constexpr SequenceEntry control(uint8_t byte, std::string_view name, SequenceEntry::Control h) {
    return {I::control, {}, byte, nullptr, name, Handler{.control = h}};
}
constexpr SequenceEntry esc(std::string_view intermediates, uint8_t final, std::string_view name,
                            SequenceEntry::Esc h) {
    return {I::esc, exactly(none, intermediates), final, nullptr, name, Handler{.esc = h}};
}
// An ESC row for every final byte that `accepts` takes.
constexpr SequenceEntry esc(std::string_view intermediates, bool (*accepts)(uint8_t), std::string_view name,
                            SequenceEntry::Esc h) {
    const SequenceSelector selector = exactly(none, intermediates);
    return {I::esc, selector, SequenceEntry::finalClass, accepts, name, Handler{.esc = h}};
}
constexpr SequenceEntry csi(uint8_t marker, std::string_view intermediates, uint8_t final,
                            std::string_view name, SequenceEntry::Csi h) {
    return {I::csi, exactly(marker, intermediates), final, nullptr, name, Handler{.csi = h}};
}
constexpr SequenceEntry csi(AnyBytes, uint8_t final, std::string_view name, SequenceEntry::Csi h) {
    return {I::csi, anySelector(), final, nullptr, name, Handler{.csi = h}};
}
constexpr SequenceEntry dcs(uint8_t marker, std::string_view intermediates, uint8_t final,
                            std::string_view name, SequenceEntry::Dcs h) {
    return {I::dcs, exactly(marker, intermediates), final, nullptr, name, Handler{.dcs = h}};
}
constexpr SequenceEntry osc(int32_t code, std::string_view name, SequenceEntry::Osc h) {
    return {I::osc, {}, code, nullptr, name, Handler{.osc = h}};
}
constexpr SequenceEntry apc(uint8_t command, std::string_view name, SequenceEntry::Apc h) {
    return {I::apc, {}, command, nullptr, name, Handler{.apc = h}};
}

using T = Terminal;
using P = TerminalPerformer;
using Mode = BufferLine::RenderLineMode;

// clang-format off
// Every sequence the terminal understands. Within one final byte an exact match of the marker and
// intermediates wins over `anyBytes`. What the table leaves out:
// - a control, ESC sequence or APC command it does not name is logged;
// - a CSI final byte it does not name at all is logged; one it names, but with a marker or
//   intermediates that no row of that final names, is ignored without a log line (for example
//   CSI ? 1 ; 1 ; 0 S, or CSI > 1 A);
// - a DCS string it does not name gets no handler and is consumed silently;
// - an OSC number it does not name is logged (after observers have seen the string).
constexpr SequenceEntry sequenceTable[] = {
    //      byte  name   handler
    control(0x07, "BEL", call<&C::bell>),
    control(0x08, "BS",  call<&P::cmdBackspace>),
    control(0x09, "HT",  call<&C::horizontalTab>),
    control(0x0A, "LF",  call<&C::lineFeed>),
    control(0x0B, "VT",  call<&C::lineFeed>),
    control(0x0C, "FF",  call<&C::lineFeed>),
    control(0x0D, "CR",  call<&C::carriageReturn>),
    control(0x0E, "SO",  call<&C::shiftLevel<1>>),
    control(0x0F, "SI",  call<&C::shiftLevel<0>>),
    control(0x84, "IND", call<&P::cmdIndex>),
    control(0x85, "NEL", call<&C::nextLine>),
    control(0x88, "HTS", call<&P::cmdTabSet>),

    //  intermediates  final  name      handler
    esc("",            '6',   "DECBI",  call<&C::backIndex>),
    esc("",            '7',   "DECSC",  call<&C::saveCursor>),
    esc("",            '8',   "DECRC",  call<&C::restoreCursor>),
    esc("",            '9',   "DECFI",  call<&C::forwardIndex>),
    esc("",            '=',   "DECKPAM", call<&C::applicationKeypad<true>>),
    esc("",            '>',   "DECKPNM", call<&C::applicationKeypad<false>>),
    esc("",            'D',   "IND",    call<&P::cmdIndex>),
    esc("",            'E',   "NEL",    call<&C::nextLine>),
    esc("",            'H',   "HTS",    call<&P::cmdTabSet>),
    esc("",            'M',   "RI",     call<&P::reverseIndex>),
    esc("",            'V',   "SPA",    call<&C::protectedArea<true>>),
    esc("",            'W',   "EPA",    call<&C::protectedArea<false>>),
    esc("",            'Z',   "DECID",  call<&P::cmdSendDeviceAttributes>),
    esc("",            '\\',  "ST",     call<&C::stringTerminator>),
    esc("",            'c',   "RIS",    call<&C::fullReset>),
    esc("",            'n',   "LS2",    call<&C::shiftLevel<2>>),
    esc("",            'o',   "LS3",    call<&C::shiftLevel<3>>),
    esc("",            '|',   "LS3R",   call<&C::shiftLevel<3>>),
    esc("",            '}',   "LS2R",   call<&C::shiftLevel<2>>),
    esc("",            '~',   "LS1R",   call<&C::shiftLevel<1>>),
    esc("(",           &C::isDesignator, "SCS", call<&C::designateCharset>),
    esc(")",           &C::isDesignator, "SCS", call<&C::designateCharset>),
    esc("*",           &C::isDesignator, "SCS", call<&C::designateCharset>),
    esc("+",           &C::isDesignator, "SCS", call<&C::designateCharset>),
    esc("-",           &C::isDesignator, "SCS", call<&C::designateCharset>),
    esc(".",           &C::isDesignator, "SCS", call<&C::designateCharset>),
    esc("/",           &C::isDesignator, "SCS", call<&C::designateCharset>),
    esc("#",           '3',   "DECDHL top",    call<&C::lineRenderMode<Mode::doubledTop>>),
    esc("#",           '4',   "DECDHL bottom", call<&C::lineRenderMode<Mode::doubledDown>>),
    esc("#",           '5',   "DECSWL", call<&C::lineRenderMode<Mode::single>>),
    esc("#",           '6',   "DECDWL", call<&C::lineRenderMode<Mode::doubleWidth>>),
    esc("#",           '8',   "DECALN", call<&P::cmdScreenAlignmentPattern>),
    esc("%",           '@',   "DOCS",   call<&C::defaultCharset>),
    esc("%",           'G',   "DOCS",   call<&C::defaultCharset>),
    esc(" ",           'F',   "S7C1T",  call<&C::eightBitControls<false>>),
    esc(" ",           'G',   "S8C1T",  call<&C::eightBitControls<true>>),

    //  marker  intermediates  final  name         handler
    csi(none,     "",          '@',   "ICH",       call<&P::cmdInsertChars>),
    csi(none,     "",          'A',   "CUU",       call<&P::cmdCursorUp>),
    csi(none,     "",          'B',   "CUD",       call<&P::cmdCursorDown>),
    csi(none,     "",          'C',   "CUF",       call<&P::cursorForward>),
    csi(none,     "",          'D',   "CUB",       call<&C::cursorBackward>),
    csi(none,     "",          'E',   "CNL",       call<&C::cursorNextLine>),
    csi(none,     "",          'F',   "CPL",       call<&C::cursorPrecedingLine>),
    csi(none,     "",          'G',   "CHA",       call<&P::cmdCursorCharAbsolute>),
    csi(none,     "",          'H',   "CUP",       call<&P::cmdCursorPosition>),
    csi(none,     "",          'I',   "CHT",       call<&C::forwardTabs>),
    csi(anyBytes,              'J',   "ED",        call<&P::cmdEraseInDisplay>),
    csi(anyBytes,              'K',   "EL",        call<&P::cmdEraseInLine>),
    csi(none,     "",          'L',   "IL",        call<&P::cmdInsertLines>),
    csi(none,     "",          'M',   "DL",        call<&P::cmdDeleteLines>),
    csi(none,     "",          'P',   "DCH",       call<&P::cmdDeleteChars>),
    csi(none,     "",          'S',   "SU",        call<&P::cmdScrollUp>),
    csi(none,     " ",         'S',   "SPD",       call<&P::cmdSelectPresentationDirection>),
    csi(none,     "",          'T',   "SD",        call<&P::cmdScrollDown>),
    csi('>',      "",          'T',   "XTRMTITLE", call<&P::cmdXtermTitleModeReset>),
    csi(none,     "",          'X',   "ECH",       call<&P::cmdEraseChars>),
    csi(none,     "",          'Z',   "CBT",       call<&C::backwardTabs>),
    csi(none,     "",          '`',   "HPA",       call<&P::cmdCharPosAbsolute>),
    csi(none,     "",          'a',   "HPR",       call<&P::cmdHPositionRelative>),
    csi(none,     "",          'b',   "REP",       call<&P::cmdRepeatPrecedingCharacter>),
    csi(anyBytes,              'c',   "DA",        call<&P::cmdSendDeviceAttributes>),
    csi(none,     "",          'd',   "VPA",       call<&P::cmdLinePosAbsolute>),
    csi(none,     "",          'e',   "VPR",       call<&P::cmdVPositionRelative>),
    csi(none,     "",          'f',   "HVP",       call<&P::cmdHVPosition>),
    csi(none,     "",          'g',   "TBC",       call<&P::cmdTabClear>),
    csi(anyBytes,              'h',   "SM",        call<&P::cmdSetMode>),
    csi(none,     " ",         'k',   "SCP",       call<&P::cmdSelectCharacterPath>),
    csi(anyBytes,              'l',   "RM",        call<&P::cmdResetMode>),
    csi(anyBytes,              'm',   "SGR",       call<&P::cmdCsiM>),
    csi(anyBytes,              'n',   "DSR",       call<&P::cmdDeviceStatus>),
    csi(anyBytes,              'p',   "DECSTR/DECSCL/DECRQM", call<&P::csiPHandler>),
    csi('>',      "",          'q',   "XTVERSION", call<&P::cmdXTVERSION>),
    csi(none,     "\"",        'q',   "DECSCA",    call<&C::characterProtection>),
    csi(anyBytes,              'q',   "DECSCUSR",  call<&P::cmdSetCursorStyle>),
    csi(none,     "",          'r',   "DECSTBM",   call<&P::cmdSetScrollRegion>),
    csi('?',      "",          'r',   "XTRESTORE", call<&P::cmdRestorePrivateModes>),
    csi(none,     "",          's',   "DECSLRM/SCOSC", call<&C::setMarginsOrSaveCursor>),
    csi('>',      "",          's',   "XTSHIFTESCAPE", call<&C::shiftEscape>),
    csi('?',      "",          's',   "XTSAVE",    call<&P::cmdSavePrivateModes>),
    csi(anyBytes,              't',   "XTWINOPS",  call<&P::csit>),
    csi(anyBytes,              'u',   "SCORC",     call<&C::kittyKeyboardOrRestoreCursor>),
    csi(anyBytes,              'v',   "DECCRA",    call<&P::csiCopyRectangularArea>),
    csi(anyBytes,              'x',   "DECFRA/DECSACE", call<&P::csiX>),
    csi(anyBytes,              'y',   "DECRQCRA",  call<&P::cmdDECRQCRA>),
    csi(anyBytes,              'z',   "DECERA/DECELR", call<&P::csiZ>),
    csi(anyBytes,              '{',   "DECSERA",   call<&P::csiOpenBrace>),
    csi(none,     "*",         '|',   "DECSNLS",   call<&C::linesPerScreen>),
    csi(anyBytes,              '}',   "DECIC",     call<&P::csiCloseBrace>),
    csi(none,     "'",         '~',   "DECDC",     call<&P::cmdDeleteColumns>),

    //  marker  intermediates  final  name         handler
    dcs(none,     "$",         'q',   "DECRQSS",   &C::settingQuery),
    dcs(none,     "+",         'q',   "XTGETTCAP", &C::capabilityQuery),
    dcs(none,     "",          'q',   "sixel",     &C::sixel),

    //  number  name                       handler
    osc(0,      "window title",            call<&C::windowTitle>),
    osc(1,      "icon title",              call<&C::iconTitle>),
    osc(2,      "window title",            call<&C::windowTitle>),
    osc(4,      "palette colour",          call<&P::oscChangeOrQueryColorIndex>),
    osc(6,      "current document",        call<&P::oscSetCurrentDocument>),
    osc(7,      "current directory",       call<&P::oscSetCurrentDirectory>),
    osc(8,      "hyperlink",               call<&P::oscHyperlink>),
    osc(9,      "progress report",         call<&C::progressReport>),
    osc(10,     "foreground colour",       call<&C::dynamicColors>),
    osc(11,     "background colour",       call<&C::dynamicColors>),
    osc(12,     "cursor colour",           call<&C::dynamicColors>),
    osc(52,     "clipboard",               call<&P::oscClipboard>),
    osc(104,    "palette colour reset",    call<&P::oscResetColor>),
    osc(112,    "cursor colour reset",     call<&C::resetCursorColor>),
    osc(133,    "semantic prompt",         call<&P::oscSemanticPrompt>),
    osc(777,    "notification",            call<&P::oscNotification>),
    osc(1337,   "iTerm2 command",          call<&P::osciTerm2>),
    osc(5522,   "kitty clipboard",         call<&P::oscKittyClipboard>),
    osc(7501,   "program status",          call<&P::oscProgramStatus>),

    //  command  name              handler
    apc('G',     "kitty graphics", call<&P::handleKittyGraphics>),
};
// clang-format on

// ---- The lookup structure the routing reads, made from the table when the program is compiled

constexpr size_t tableSize = std::size(sequenceTable);
constexpr size_t introducerCount = 6;

struct SequenceIndex {
    struct Range {
        uint8_t first = 0;
        uint8_t count = 0;
    };
    // The entries grouped by introducer, then final byte (the class rows of an introducer first),
    // an exact selector before `anyBytes`, otherwise in table order.
    std::array<SequenceEntry, tableSize> sorted{};
    // Per introducer and final byte (OSC numbers aside), the entries that name it.
    std::array<std::array<Range, 256>, introducerCount> byFinal{};
    // Per introducer, the entries that take a class of final bytes.
    std::array<Range, introducerCount> byClass{};
    // The OSC entries, by number.
    Range osc{};
    // The OSC entry of each number below oscDirectCodes, or noEntry: most strings use one of these.
    static constexpr size_t oscDirectCodes = 128;
    std::array<uint8_t, oscDirectCodes> oscByCode{};
    // Per introducer and final byte, the entry a sequence without a marker or intermediates goes to
    // among those that name the final (what the lookup below finds first), or noEntry.
    static constexpr uint8_t noEntry = 0xFF;
    std::array<std::array<uint8_t, 256>, introducerCount> unmarked{};
};

constexpr bool validFinal(const SequenceEntry& e) {
    switch (e.introducer) {
    case I::control:
        return e.final < 0x20 || (e.final >= 0x80 && e.final < 0xA0);
    case I::esc:
        return e.final == SequenceEntry::finalClass || (e.final >= 0x30 && e.final <= 0x7E);
    case I::csi:
    case I::dcs:
        return e.final >= 0x40 && e.final <= 0x7E;
    case I::osc:
        return e.final >= 0;
    case I::apc:
        return e.final >= 0 && e.final <= 0xFF;
    }
    return false;
}

// Orders entries as `SequenceIndex::sorted` keeps them.
constexpr bool routedBefore(size_t a, size_t b) {
    const SequenceEntry& x = sequenceTable[a];
    const SequenceEntry& y = sequenceTable[b];
    if (x.introducer != y.introducer) return x.introducer < y.introducer;
    if (x.final != y.final) return x.final < y.final;
    if (x.selector.isAny() != y.selector.isAny()) return !x.selector.isAny();
    return a < b;
}

constexpr SequenceIndex makeIndex() {
    static_assert(tableSize < SequenceIndex::noEntry, "ranges and the unmarked index count entries in bytes");
    std::array<size_t, tableSize> order{};
    for (size_t i = 0; i < tableSize; ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), routedBefore);

    SequenceIndex index;
    for (size_t i = 0; i < tableSize; ++i) {
        const SequenceEntry& e = sequenceTable[order[i]];
        if (!validFinal(e)) throw "a final byte outside what its introducer ends with";
        if ((e.final == SequenceEntry::finalClass) != (e.acceptsFinal != nullptr))
            throw "a class row needs its test, and only a class row has one";
        if (e.introducer == I::osc && e.selector != SequenceSelector{}) throw "OSC rows take no bytes";
        if (i > 0) {
            const SequenceEntry& before = index.sorted[i - 1];
            if (before.introducer == e.introducer && before.final == e.final) {
                if (before.selector == e.selector) throw "two rows for one sequence";
                if (before.selector.isAny()) throw "two anyBytes rows for one final";
            }
        }
        index.sorted[i] = e;
        auto& range = e.introducer == I::osc ? index.osc
                      : e.final == SequenceEntry::finalClass
                          ? index.byClass[static_cast<size_t>(e.introducer)]
                          : index.byFinal[static_cast<size_t>(e.introducer)][static_cast<size_t>(e.final)];
        if (range.count == 0) range.first = static_cast<uint8_t>(i);
        ++range.count;
    }
    for (auto& finals : index.unmarked)
        finals.fill(SequenceIndex::noEntry);
    index.oscByCode.fill(SequenceIndex::noEntry);
    for (size_t i = index.osc.first, end = index.osc.first + index.osc.count; i < end; ++i)
        if (index.sorted[i].final < static_cast<int64_t>(SequenceIndex::oscDirectCodes))
            index.oscByCode[static_cast<size_t>(index.sorted[i].final)] = static_cast<uint8_t>(i);
    for (size_t intro = 0; intro < introducerCount; ++intro) {
        for (size_t final = 0; final < 256; ++final) {
            const auto range = index.byFinal[intro][final];
            for (size_t i = range.first, end = range.first + range.count; i < end; ++i) {
                if (index.sorted[i].selector.matches({})) {
                    index.unmarked[intro][final] = static_cast<uint8_t>(i);
                    break;
                }
            }
        }
    }
    return index;
}

constexpr SequenceIndex sequenceIndex = makeIndex();

// The first entry of the final byte whose selector takes the collected bytes; then the class rows.
template <SequenceIntroducer introducer> inline SequenceRoute route(Collect collect, uint8_t final) {
    if (collect.empty()) {
        const uint8_t at = sequenceIndex.unmarked[static_cast<size_t>(introducer)][final];
        if (at != SequenceIndex::noEntry) return {&sequenceIndex.sorted[at], true};
    }
    const auto range = sequenceIndex.byFinal[static_cast<size_t>(introducer)][final];
    for (size_t i = range.first, end = range.first + range.count; i < end; ++i) {
        const SequenceEntry& e = sequenceIndex.sorted[i];
        if (e.selector.matches(collect)) return {&e, true};
    }
    constexpr auto classes = sequenceIndex.byClass[static_cast<size_t>(introducer)];
    for (size_t i = classes.first, end = classes.first + classes.count; i < end; ++i) {
        const SequenceEntry& e = sequenceIndex.sorted[i];
        if (e.acceptsFinal(final) && e.selector.matches(collect)) return {&e, true};
    }
    return {nullptr, range.count != 0};
}

SequenceRoute routeOsc(int64_t code) {
    if (code >= 0 && code < static_cast<int64_t>(SequenceIndex::oscDirectCodes)) {
        const uint8_t at = sequenceIndex.oscByCode[static_cast<size_t>(code)];
        if (at == SequenceIndex::noEntry) return {};
        return {&sequenceIndex.sorted[at], true};
    }
    const auto range = sequenceIndex.osc;
    for (size_t i = range.first, end = range.first + range.count; i < end; ++i) {
        const SequenceEntry& e = sequenceIndex.sorted[i];
        if (e.final == code) return {&e, true};
    }
    return {};
}

} // namespace

std::span<const SequenceEntry> SequenceTable::entries() {
    return sequenceTable;
}
SequenceRoute SequenceTable::control(uint8_t byte) {
    return route<I::control>({}, byte);
}
SequenceRoute SequenceTable::esc(Collect collect, uint8_t final) {
    return route<I::esc>(collect, final);
}
SequenceRoute SequenceTable::csi(Collect collect, uint8_t final) {
    return route<I::csi>(collect, final);
}
SequenceRoute SequenceTable::dcs(Collect collect, uint8_t final) {
    return route<I::dcs>(collect, final);
}
SequenceRoute SequenceTable::osc(int64_t code) {
    return routeOsc(code);
}
SequenceRoute SequenceTable::apc(uint8_t command) {
    return route<I::apc>({}, command);
}

// ---- The dispatchers the parser calls

// The dispatchers read the terminal only on their paths for what the table does not know, so that
// the common path keeps one register less.
void TerminalPerformer::dispatchExecute(uint8_t code) {
    if (const SequenceEntry* e = route<I::control>({}, code).entry) return e->handler.control(*this);
    terminal_.log("Pallux: Unknown EXECUTE code");
}

void TerminalPerformer::dispatchEsc(std::span<const uint8_t> collect, uint8_t code) {
    if (const SequenceEntry* e = route<I::esc>(collect, code).entry)
        return e->handler.esc(*this, collect, code);
    logUnknownEsc(terminal_, collect, code);
}

void TerminalPerformer::dispatchCsi(uint8_t code, const CsiParameters& pars, std::span<const uint8_t> collect) {
    const SequenceRoute found = route<I::csi>(collect, code);
    if (found.entry) return found.entry->handler.csi(*this, pars, collect);
    // A final the table names, with bytes before it that no row of that final names, is ignored.
    if (!found.finalKnown) logUnknownCsi(terminal_, code, pars, collect);
}

std::shared_ptr<DcsHandler> TerminalPerformer::dispatchDcs(std::span<const uint8_t> collect, uint8_t code,
                                                           const CsiParameters& pars) {
    Terminal& t = terminal_;
    if (const auto& factory = t.parser_.dcsHandlerFactory()) {
        if (auto handler = factory(collect, code, pars)) return handler;
    }
    if (const SequenceEntry* e = route<I::dcs>(collect, code).entry) return e->handler.dcs(*this);
    return nullptr;
}

void TerminalPerformer::dispatchApc(uint8_t command, std::span<const uint8_t> content) {
    Terminal& t = terminal_;
    if (const SequenceEntry* e = route<I::apc>({}, command).entry) return e->handler.apc(*this, content);
    logUnknownApc(t, command);
}

namespace {

// An OSC string's code and what follows its ";", for a code of more than one digit or none; no
// code for a string that is ignored. Kept out of line so that the one-digit path of the dispatcher
// below saves no registers.
struct SplitOsc {
    int64_t code = 0;
    std::span<const uint8_t> payload;
};
[[gnu::noinline]] std::optional<SplitOsc> splitLongOscCode(std::span<const uint8_t> osc, bool ignoredPrefixBytes) {
    const auto semicolon = std::find(osc.begin(), osc.end(), uint8_t(';'));
    const auto codeBytes = osc.first(static_cast<size_t>(semicolon - osc.begin()));
    const auto payload =
        semicolon == osc.end() ? std::span<const uint8_t>() : osc.subspan(codeBytes.size() + 1);
    const auto code = parseDecimal(codeBytes);
    if (!code) return std::nullopt;
    if (*code == 7501) {
        const bool hasPrefix =
            osc.size() >= programStatusPrefix.size() &&
            std::equal(programStatusPrefix.begin(), programStatusPrefix.end(), osc.begin());
        if (ignoredPrefixBytes || !hasPrefix ||
            osc.size() > EscapeSequenceParser::maximumProgramStatusOscBytes)
            return std::nullopt;
    }
    return SplitOsc{*code, payload};
}

// A host's handler runs on a copy: it may register or replace handlers while it runs.
[[gnu::noinline]] void runHostOscHandler(const EscapeSequenceParser::OscHandler& registered,
                                         std::span<const uint8_t> data) {
    const auto handler = registered;
    handler(data);
}

} // namespace

void TerminalPerformer::dispatchAccumulatedOsc(std::span<const uint8_t> osc, bool limitExceeded,
                                               bool ignoredPrefixBytes, uint8_t terminator) {
    if (limitExceeded || osc.empty()) return;
    // A one-digit code, as most strings have (titles, links), needs no search for its end.
    if (osc.size() >= 2 && osc[1] == ';' && osc[0] >= '0' && osc[0] <= '9') {
        // A link opens and closes with one OSC 8 each, so a linked listing sends two for every
        // name. With nobody to publish them to and no host handler to take them, they go straight
        // to the link store, which is where the table routes code 8.
        if (osc[0] == '8' && terminal_.parser_.oscHandlers().empty() &&
            terminal_.oscEventDispatcher_.registrationCount() == 0) {
            // The one that closes a link (every other one) needs no more than that.
            if (osc.size() == 3 && osc[2] == ';') return terminal_.hyperlinks_.closeLink();
            return oscHyperlink(osc.subspan(2));
        }
        return dispatchOsc(osc[0] - '0', osc.subspan(2), terminator);
    }
    if (const auto split = splitLongOscCode(osc, ignoredPrefixBytes))
        dispatchOsc(split->code, split->payload, terminator);
}

void TerminalPerformer::dispatchOsc(int64_t code, std::span<const uint8_t> data, uint8_t terminator) {
    Terminal& t = terminal_;
    t.oscEventDispatcher_.publish(code, data, Position{t.buffer_->x(), t.buffer_->y()});
    const auto& handlers = t.parser_.oscHandlers();
    if (!handlers.empty()) {
        // Hosts register a handler or two: walking those costs less than hashing the code to a bucket.
        const auto it = handlers.size() <= 4 ? std::find_if(handlers.begin(), handlers.end(),
                                                            [code](const auto& entry) { return entry.first == code; })
                                             : handlers.find(code);
        if (it != handlers.end()) return runHostOscHandler(it->second, data);
    }
    if (const SequenceEntry* e = routeOsc(code).entry) return e->handler.osc(*this, code, data, terminator);
    logUnknownOsc(t, code);
}

} // namespace pallux
