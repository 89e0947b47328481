// Routing of every parsed control, ESC, CSI, DCS, APC and OSC sequence to its handler, and the
// few small commands carried out right here.
#include <algorithm>
#include <string>

#include "engine/emulation/OscCode.h"
#include "engine/emulation/Terminal.h"
#include "engine/emulation/TerminalExtensions.h"
#include "platform/unicode/Utf8.h"

namespace pallux {

namespace {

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
std::string titleText(std::span<const uint8_t> data) {
    std::string text(data.begin(), data.end());
    const bool ascii = std::all_of(data.begin(), data.end(), [](uint8_t b) { return b < 0x80; });
    if (ascii || platform::Utf8::isValid(text)) return text;
    return {};
}

constexpr std::string_view programStatusPrefix = "7501;";

} // namespace

// Controls

void Terminal::dispatchExecute(uint8_t code) {
    switch (code) {
    case 0x07:
        withDelegate([&](TerminalDelegate& d) { d.bell(*this); });
        break;
    case 0x08:
        cmdBackspace();
        break;
    case 0x09: {
        cursorStartsNewGrapheme_ = true;
        const int64_t stop = buffer_->nextTabStop(marginMode_);
        if (stop >= 0) buffer_->setX(stop);
        break;
    }
    case 0x0A:
    case 0x0B:
    case 0x0C:
        cmdLineFeedBasic(*buffer_);
        break;
    case 0x0D:
        cmdCarriageReturn();
        break;
    case 0x0E:
        setgLevel(1);
        break;
    case 0x0F:
        setgLevel(0);
        break;
    case 0x84:
        cmdIndex();
        break;
    case 0x85:
        cursorStartsNewGrapheme_ = true;
        cmdIndex();
        cmdCarriageReturn();
        break;
    case 0x88:
        cmdTabSet();
        break;
    default:
        log("Pallux: Unknown EXECUTE code");
        break;
    }
}

// ESC sequences

void Terminal::dispatchEsc(std::span<const uint8_t> collect, uint8_t code) {
    auto unknown = [&] {
        log("Pallux: Unknown ESC Code: ESC + " + byteAsCharacter(code) + " txt=" + decimalList(collect));
    };
    if (collect.empty()) {
        switch (code) {
        case '6': {
            cursorStartsNewGrapheme_ = true;
            const int64_t x = buffer_->x();
            if (x == buffer_->marginLeft())
                columnScroll(true, x);
            else
                cursorBackward(1);
            return;
        }
        case '7':
            cmdSaveCursor(CsiParameters::empty(), {});
            return;
        case '8':
            cmdRestoreCursor(CsiParameters::empty(), {});
            return;
        case '9':
            columnIndex(false);
            return;
        case '=':
            applicationKeypad_ = true;
            return;
        case '>':
            applicationKeypad_ = false;
            return;
        case 'D':
            cmdIndex();
            return;
        case 'E':
            cursorStartsNewGrapheme_ = true;
            cmdIndex();
            cmdCarriageReturn();
            return;
        case 'H':
            cmdTabSet();
            return;
        case 'M':
            reverseIndex();
            return;
        case 'V':
            characterProtectionMode_ = CharacterProtectionMode::iso;
            setCharacterProtection(true);
            return;
        case 'W':
            characterProtectionMode_ = CharacterProtectionMode::iso;
            setCharacterProtection(false);
            return;
        case 'Z':
            cmdSendDeviceAttributes(CsiParameters::empty(), {});
            return;
        case '\\':
            return;
        case 'c':
            parser_.reset(*this);
            if (allow80To132_ && cols_ == 132) resize(80, rows_, std::nullopt);
            resetToInitialState();
            return;
        case 'n':
        case '}':
            setgLevel(2);
            return;
        case 'o':
        case '|':
            setgLevel(3);
            return;
        case '~':
            setgLevel(1);
            return;
        default:
            unknown();
            return;
        }
    }
    if (collect.size() != 1) return unknown();
    switch (collect[0]) {
    case '(':
    case ')':
    case '*':
    case '+':
    case '-':
    case '.':
    case '/':
        if (!CharSets::all().contains(code)) return unknown();
        {
            const uint8_t designation[2] = {collect[0], code};
            selectCharset(designation);
        }
        return;
    case '#':
        switch (code) {
        case '3':
            return setLineRenderMode(BufferLine::RenderLineMode::doubledTop);
        case '4':
            return setLineRenderMode(BufferLine::RenderLineMode::doubledDown);
        case '5':
            return setLineRenderMode(BufferLine::RenderLineMode::single);
        case '6':
            return setLineRenderMode(BufferLine::RenderLineMode::doubleWidth);
        case '8':
            return cmdScreenAlignmentPattern();
        default:
            return unknown();
        }
    case '%':
        if (code != '@' && code != 'G') return unknown();
        setgLevel(0);
        setgCharset(0, std::nullopt);
        return;
    case ' ':
        if (code == 'F')
            cc_.send8bit = false;
        else if (code == 'G')
            cc_.send8bit = true;
        else
            unknown();
        return;
    default:
        return unknown();
    }
}

// CSI sequences

void Terminal::dispatchCsi(uint8_t code, const CsiParameters& pars, std::span<const uint8_t> collect) {
    const int64_t p1 = pars.valueOr(0);
    switch (code) {
    case '@':
        return cmdInsertChars(pars, collect);
    case 'A':
        return cmdCursorUp(pars, collect);
    case 'B':
        return cmdCursorDown(pars, collect);
    case 'C':
        return cursorForward(p1);
    case 'D':
        if (wraparound_ && (reverseWraparound_ || reverseWraparoundExtended_))
            return reverseWrapBackward(std::max<int64_t>(p1, 1));
        return cursorBackward(p1);
    case 'E':
        cmdCursorDown(pars, collect);
        buffer_->setX(buffer_->marginLeft());
        return;
    case 'F':
        cmdCursorUp(pars, collect);
        buffer_->setX(buffer_->marginLeft());
        return;
    case 'G':
        return cmdCursorCharAbsolute(pars, collect);
    case 'H':
        return cmdCursorPosition(pars, collect);
    case 'I': {
        // CHT: forward tab stops, as HT does each time.
        cursorStartsNewGrapheme_ = true;
        const int64_t count = p1 >= 2 ? std::min(p1, cols_ - 1) : 1;
        for (int64_t i = 0; i < count; ++i) {
            const int64_t stop = buffer_->nextTabStop(marginMode_);
            if (stop >= 0) buffer_->setX(stop);
        }
        return;
    }
    case 'J':
        return cmdEraseInDisplay(pars, collect);
    case 'K':
        return cmdEraseInLine(pars, collect);
    case 'L':
        return cmdInsertLines(pars, collect);
    case 'M':
        return cmdDeleteLines(pars, collect);
    case 'P':
        return cmdDeleteChars(pars, collect);
    case 'S':
        if (collectIs(collect, ' ')) return cmdSelectPresentationDirection(pars, collect);
        return cmdScrollUp(pars, collect);
    case 'T':
        if (collect.empty()) return cmdScrollDown(pars);
        if (collectIs(collect, '>')) return cmdXtermTitleModeReset(pars);
        return;
    case 'X':
        return cmdEraseChars(pars, collect);
    case 'Z': {
        // CBT: back tab stops; the margins are not consulted.
        cursorStartsNewGrapheme_ = true;
        if (buffer_->x() > cols_) return;
        const int64_t count = p1 >= 2 ? std::min(p1, cols_) : 1;
        for (int64_t i = 0; i < count; ++i)
            buffer_->setX(buffer_->previousTabStop());
        return;
    }
    case '`':
        return cmdCharPosAbsolute(pars, collect);
    case 'a':
        return cmdHPositionRelative(pars, collect);
    case 'b':
        return cmdRepeatPrecedingCharacter(pars, collect);
    case 'c':
        return cmdSendDeviceAttributes(pars, collect);
    case 'd':
        return cmdLinePosAbsolute(pars, collect);
    case 'e':
        return cmdVPositionRelative(pars, collect);
    case 'f':
        return cmdHVPosition(pars, collect);
    case 'g':
        return cmdTabClear(pars, collect);
    case 'h':
        return cmdSetMode(pars, collect);
    case 'k':
        if (collectIs(collect, ' ')) cmdSelectCharacterPath(pars, collect);
        return;
    case 'l':
        return cmdResetMode(pars, collect);
    case 'm':
        return cmdCsiM(pars, collect);
    case 'n':
        return cmdDeviceStatus(pars, collect);
    case 'p':
        return csiPHandler(pars, collect);
    case 'q':
        if (collectIs(collect, '>')) return cmdXTVERSION(pars, collect);
        if (collectIs(collect, '"')) {
            // DECSCA: 0 or 2 unprotects, 1 protects, anything above is ignored.
            if (p1 > 2) return;
            characterProtectionMode_ = CharacterProtectionMode::dec;
            setCharacterProtection(p1 == 1);
            return;
        }
        return cmdSetCursorStyle(pars, collect);
    case 'r':
        if (collectIs(collect, '?')) return cmdRestorePrivateModes(pars);
        return cmdSetScrollRegion(pars, collect);
    case 's':
        if (collectIs(collect, '>')) {
            // XTSHIFTESCAPE
            if (p1 == 1)
                mouseShiftCapture_ = true;
            else if (p1 == 0)
                mouseShiftCapture_ = false;
            return;
        }
        if (collectIs(collect, '?')) return cmdSavePrivateModes(pars);
        if (!collect.empty()) return;
        if (marginMode_) return cmdSetMargins(pars, collect);
        return cmdSaveCursor(pars, collect);
    case 't':
        return csit(pars, collect);
    case 'u':
        if (!handleKittyKeyboardProtocol(pars, collect) && collect.empty()) cmdRestoreCursor(pars, collect);
        return;
    case 'v':
        return csiCopyRectangularArea(pars, collect);
    case 'x':
        return csiX(pars, collect);
    case 'y':
        return cmdDECRQCRA(pars, collect);
    case 'z':
        return csiZ(pars, collect);
    case '{':
        return csiOpenBrace(pars, collect);
    case '|':
        // DECSNLS: the host resizes to that many rows at the current width.
        if (collectIs(collect, '*') && p1 > 0) {
            withDelegate([&](TerminalDelegate& d) {
                (void)d.windowCommand(*this, WindowManipulationCommands::ResizeTerminal{cols_, p1});
            });
        }
        return;
    case '}':
        return csiCloseBrace(pars, collect);
    case '~':
        if (collectIs(collect, '\'')) cmdDeleteColumns(pars, collect);
        return;
    default:
        log("Pallux: Unknown CSI Code (collect=" + decimalList(collect) + " code=" + byteAsCharacter(code) +
            " pars=" + parameterViewText(pars) + ")");
        return;
    }
}

// DCS strings

std::shared_ptr<DcsHandler> Terminal::dispatchDcs(std::span<const uint8_t> collect, uint8_t code,
                                                  const CsiParameters& pars) {
    if (const auto& factory = parser_.dcsHandlerFactory()) {
        if (auto handler = factory(collect, code, pars)) return handler;
    }
    if (code != 'q') return nullptr;
    if (collectIs(collect, '$')) return std::make_shared<DECRQSS>(*this, 2);
    if (collectIs(collect, '+')) return std::make_shared<XTGETTCAP>(*this, 0x100000);
    if (collect.empty() && extensions_)
        return extensions_->makeSixelHandler(
            *this, TerminalExtensions::SixelLimits{0x4000000, 0x1000000, 0x4000000});
    return nullptr;
}

// APC strings

void Terminal::dispatchApc(uint8_t command, std::span<const uint8_t> content) {
    if (command == 'G') return handleKittyGraphics(content);
    log("Pallux: Unknown APC code: " + byteAsCharacter(command));
}

// OSC strings

void Terminal::dispatchAccumulatedOsc(std::span<const uint8_t> osc, bool limitExceeded, bool ignoredPrefixBytes,
                                      uint8_t terminator) {
    if (limitExceeded || osc.empty()) return;
    const auto semicolon = std::find(osc.begin(), osc.end(), uint8_t(';'));
    const auto codeBytes = osc.first(static_cast<size_t>(semicolon - osc.begin()));
    const auto payload =
        semicolon == osc.end() ? std::span<const uint8_t>() : osc.subspan(codeBytes.size() + 1);
    const auto code = parseDecimal(codeBytes);
    if (!code) return;
    if (*code == 7501) {
        const bool hasPrefix =
            osc.size() >= programStatusPrefix.size() &&
            std::equal(programStatusPrefix.begin(), programStatusPrefix.end(), osc.begin());
        if (ignoredPrefixBytes || !hasPrefix ||
            osc.size() > EscapeSequenceParser::maximumProgramStatusOscBytes)
            return;
    }
    dispatchOsc(*code, payload, terminator);
}

void Terminal::dispatchOsc(int64_t code, std::span<const uint8_t> data, uint8_t terminator) {
    oscEventDispatcher_.publish(code, data, Position{buffer_->x(), buffer_->y()});
    auto& handlers = parser_.oscHandlers();
    if (auto it = handlers.find(code); it != handlers.end()) {
        // A copy: the handler may register or replace handlers while it runs.
        const auto handler = it->second;
        handler(data);
        return;
    }
    dispatchBuiltInOsc(code, data, terminator);
}

void Terminal::dispatchBuiltInOsc(int64_t code, std::span<const uint8_t> data, uint8_t terminator) {
    auto unknown = [&] { log("Pallux: Unknown OSC code: " + std::to_string(code)); };
    switch (code) {
    case 0:
    case 2:
        return setTitle(titleText(data));
    case 1:
        return setIconTitle(titleText(data));
    case 4:
        return oscChangeOrQueryColorIndex(data);
    case 6:
        return oscSetCurrentDocument(data);
    case 7:
        return oscSetCurrentDirectory(data);
    case 8:
        return oscHyperlink(data);
    case 9:
        if (auto report = parseProgressReport(data))
            withDelegate([&](TerminalDelegate& d) { d.progressReport(*this, *report); });
        else
            unknown();
        return;
    case 10:
    case 11:
    case 12:
        return oscSetColors(data, code - 10);
    case 52:
        return oscClipboard(data);
    case 104:
        return oscResetColor(data);
    case 112:
        withDelegate([&](TerminalDelegate& d) { d.setCursorColor(*this, std::nullopt); });
        return;
    case 133:
        return oscSemanticPrompt(data);
    case 777:
        return oscNotification(data);
    case 1337:
        return osciTerm2(data);
    case 5522:
        return oscKittyClipboard(data);
    case 7501:
        return oscProgramStatus(data, terminator);
    default:
        return unknown();
    }
}

} // namespace pallux
