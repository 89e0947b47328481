// Reports and replies to the child.
#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <unordered_map>

#include "engine/emulation/PalluxBuildInfo.h"
#include "engine/emulation/Terminal.h"

// The build passes these in; a build that does not still compiles and reports no revision.
#ifndef PALLUX_VERSION
#define PALLUX_VERSION ""
#endif
#ifndef PALLUX_REVISION
// xtVersionIdentity compares with this very word to leave out the revision, so the two must stay
// the same.
#define PALLUX_REVISION "unknown"
#endif
#ifndef PALLUX_TREE_DIRTY
// A number and not a string, because it is compared with 0 below; the build must pass a number
// too.
#define PALLUX_TREE_DIRTY 0
#endif

namespace pallux {

// sizeof counts the closing null, so an empty literal has size 1 and gives an empty tag. The macro
// must be a string literal, since it is joined to the v at compile time: 1.2 becomes v1.2.
const std::string_view PalluxBuildInfo::tag = sizeof(PALLUX_VERSION) > 1 ? "v" PALLUX_VERSION : "";
const std::string_view PalluxBuildInfo::branch = "";
// The revision serves as the version, so it is what follows the plus sign in the XTVERSION reply;
// the release number travels in the tag.
const std::string_view PalluxBuildInfo::version = PALLUX_REVISION;
const std::string_view PalluxBuildInfo::commit = PALLUX_REVISION;
const bool PalluxBuildInfo::hasUncommittedChanges = PALLUX_TREE_DIRTY != 0;

namespace {

// Copies byte for byte without checking any encoding; DECRQSS tests for bytes of 0x80 and above
// itself.
std::string asText(std::span<const uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Writes two upper-case digits for each byte, so T becomes 54. The case matters: normalizedKey
// upper-cases what a program sends, and the two must meet in the reply map.
std::string hexOf(std::string_view bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Where char is signed, a byte such as 0xC3 would be negative and its shift would index
        // before the digits.
        const auto b = static_cast<uint8_t>(c);
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

// The product of two sizes, held at the largest value instead of wrapping.
int64_t saturatingProduct(int64_t a, int64_t b) {
    int64_t result = 0;
    // The built-in returns true on overflow. The largest value is the right limit only because
    // sizes are not negative.
    return __builtin_mul_overflow(a, b, &result) ? INT64_MAX : result;
}

// The terminfo entry the capability queries answer from. String values without parameters hold the
// real control bytes; parametrized ones keep the source notation, as a program would compile them.
namespace PalluxTerminfo {

// Kept apart from the text after it because a hex escape takes in every hex digit that follows:
// written in one literal with 8 or c, it would become a different character. It is turned into a
// std::string before each join, as a string_view does not add to a literal.
constexpr std::string_view ESC = "\x1b";

// Builds each reply whole, keyed by the hexadecimal name, so that answering a query is one lookup.
std::unordered_map<std::string, std::string> buildReplies() {
    std::unordered_map<std::string, std::string> replies;
    // A flag has no value and its reply ends after the name; a value follows an equals sign, also
    // in hexadecimal. Co with 256 is stored under 436F, and its reply carries 436F=323536. emplace
    // keeps the first entry if a name is added twice.
    auto add = [&](const std::string& name, const std::optional<std::string>& value) {
        const std::string key = hexOf(name);
        std::string reply = "\x1bP1+r" + key;
        if (value) reply += "=" + hexOf(*value);
        reply += "\x1b\\";
        replies.emplace(key, std::move(reply));
    };
    for (const char* flag : {"AX", "Su", "Tc", "XT", "am", "bce", "ccc", "fullkbd", "hs", "km", "mc5i", "mir",
                             "msgr", "npc", "xenl"})
        add(flag, std::nullopt);

    const std::string csi = "\x1b[";
    // The terminal name is not listed, because it comes from the options and replyToCapability
    // answers it. A doubled backslash here is one backslash in the value, as the source notation
    // needs; entries built with csi or ESC hold the control byte itself.
    const std::pair<const char*, std::string> values[] = {
        {"colors", "256"},
        {"Co", "256"},
        {"pairs", "32767"},
        {"RGB", "8"},
        {"cols", "80"},
        {"lines", "24"},
        {"it", "8"},
        {"BE", csi + "?2004h"},
        {"BD", csi + "?2004l"},
        {"PS", csi + "200~"},
        {"PE", csi + "201~"},
        {"fe", csi + "?1004h"},
        {"fd", csi + "?1004l"},
        {"Sync", "\\E[?2026%?%p1%{1}%-%tl%eh%;"},
        {"Smulx", "\\E[4:%p1%dm"},
        {"Setulc", "\\E[58:2::%p1%{65536}%/%d:%p1%{256}%/%{255}%&%d:%p1%{255}%&%d%;m"},
        {"Ss", "\\E[%p1%d q"},
        {"Se", csi + "2 q"},
        {"Ms", "\\E]52;%p1%s;%p2%s\\007"},
        {"Pst", "\\E]7501;%p1%s\\E\\\\"},
        {"XM", "\\E[?1006;1000%?%p1%{1}%=%th%el%;"},
        {"kmous", csi + "<"},
        {"XR", csi + ">0q"},
        {"xr", std::string(ESC) + "P>\\|[ -~]+a" + std::string(ESC) + "\\"},
        {"RV", csi + ">c"},
        {"rv", std::string(ESC) + "\\[[0-9]+;[0-9]+;[0-9]+c"},
        {"Enmg", csi + "?69h"},
        {"Dsmg", csi + "?69l"},
        {"Cmg", "\\E[%i%p1%d;%p2%ds"},
        {"Clmg", csi + "s"},
        {"E3", csi + "3J"},
        {"tsl", "\x1b]2;"},
        {"fsl", "\a"},
        {"dsl", "\x1b]2;\a"},
        {"oc", "\x1b]104\a"},
        {"initc", "\\E]4;%p1%d;rgb:%p2%{255}%*%{1000}%/%2.2X/%p3%{255}%*%{1000}%/%2.2X/"
                  "%p4%{255}%*%{1000}%/%2.2X\\E\\\\"},
        {"flash", csi + "?5h$<100/>" + csi + "?5l"},
        {"smcup", csi + "?1049h"},
        {"rmcup", csi + "?1049l"},
        {"smkx", csi + "?1h" + std::string(ESC) + "="},
        {"rmkx", csi + "?1l" + std::string(ESC) + ">"},
        {"sgr0", std::string(ESC) + "(B" + csi + "m"},
        {"setaf", "\\E[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m"},
        {"setab", "\\E[%?%p1%{8}%<%t4%p1%d%e%p1%{16}%<%t10%p1%{8}%-%d%e48;5;%p1%d%;m"},
        {"setrgbf", "\\E[38:2:%p1%d:%p2%d:%p3%dm"},
        {"setrgbb", "\\E[48:2:%p1%d:%p2%d:%p3%dm"},
        {"cup", "\\E[%i%p1%d;%p2%dH"},
        {"rep", "%p1%c\\E[%p2%{1}%-%db"},
        {"kcuu1", std::string(ESC) + "OA"},
        {"kcud1", std::string(ESC) + "OB"},
        {"kcuf1", std::string(ESC) + "OC"},
        {"kcub1", std::string(ESC) + "OD"},
        {"khome", std::string(ESC) + "OH"},
        {"kend", std::string(ESC) + "OF"},
        {"kxIN", csi + "I"},
        {"kxOUT", csi + "O"},
        {"u6", "\\E[%i%d;%dR"},
        {"u7", csi + "6n"},
        {"u8", "\\E[?%[;0123456789]c"},
        {"u9", csi + "c"},
        {"bel", "\a"},
        {"blink", csi + "5m"},
        {"bold", csi + "1m"},
        {"cbt", csi + "Z"},
        {"civis", csi + "?25l"},
        {"clear", csi + "H" + csi + "2J"},
        {"cnorm", csi + "?12l" + csi + "?25h"},
        {"cr", "\r"},
        {"csr", "\\E[%i%p1%d;%p2%dr"},
        {"cub", "\\E[%p1%dD"},
        {"cub1", "\b"},
        {"cud", "\\E[%p1%dB"},
        {"cud1", "\n"},
        {"cuf", "\\E[%p1%dC"},
        {"cuf1", csi + "C"},
        {"cuu", "\\E[%p1%dA"},
        {"cuu1", csi + "A"},
        {"cvvis", csi + "?12;25h"},
        {"dch", "\\E[%p1%dP"},
        {"dch1", csi + "P"},
        {"dim", csi + "2m"},
        {"dl", "\\E[%p1%dM"},
        {"dl1", csi + "M"},
        {"ech", "\\E[%p1%dX"},
        {"ed", csi + "J"},
        {"el", csi + "K"},
        {"el1", csi + "1K"},
        {"home", csi + "H"},
        {"hpa", "\\E[%i%p1%dG"},
        {"ht", "\t"},
        {"hts", std::string(ESC) + "H"},
        {"ich", "\\E[%p1%d@"},
        {"ich1", csi + "@"},
        {"il", "\\E[%p1%dL"},
        {"il1", csi + "L"},
        {"ind", "\n"},
        {"indn", "\\E[%p1%dS"},
        {"invis", csi + "8m"},
        {"kbs", "\x7f"},
        {"kcbt", csi + "Z"},
        {"kdch1", csi + "3~"},
        {"kent", std::string(ESC) + "OM"},
        {"kich1", csi + "2~"},
        {"kind", csi + "1;2B"},
        {"knp", csi + "6~"},
        {"kpp", csi + "5~"},
        {"kri", csi + "1;2A"},
        {"op", csi + "39;49m"},
        {"rc", std::string(ESC) + "8"},
        {"rev", csi + "7m"},
        {"ri", std::string(ESC) + "M"},
        {"rin", "\\E[%p1%dT"},
        {"ritm", csi + "23m"},
        {"rmacs", std::string(ESC) + "(B"},
        {"rmam", csi + "?7l"},
        {"rmir", csi + "4l"},
        {"rmso", csi + "27m"},
        {"rmul", csi + "24m"},
        {"rmxx", csi + "29m"},
        {"rs1", std::string(ESC) + "]" + std::string(ESC) + "\\" + std::string(ESC) + "c"},
        {"sc", std::string(ESC) + "7"},
        {"sgr", "%?%p9%t\\E(0%e\\E(B%;\\E[0%?%p6%t;1%;%?%p5%t;2%;%?%p2%t;4%;%?%p1%p3%|%t;7%;%?%p4%t;5%;"
                "%?%p7%t;8%;m"},
        {"sitm", csi + "3m"},
        {"smacs", std::string(ESC) + "(0"},
        {"smam", csi + "?7h"},
        {"smir", csi + "4h"},
        {"smso", csi + "7m"},
        {"smul", csi + "4m"},
        {"smxx", csi + "9m"},
        {"tbc", csi + "3g"},
        {"vpa", "\\E[%i%p1%dd"},
        {"xm", "\\E[<%i%p3%d;%p1%d;%p2%d;%?%p4%tM%em%;"},
    };
    for (const auto& [name, value] : values)
        add(name, value);

    // The line-drawing map is the identity: each character stands for itself.
    std::string acsc;
    // Each character is written twice, as the source and the target of one pair. Only g to z form
    // an unbroken run, so the rest are spelled out.
    for (const char c : std::string_view("+,-.0`af"))
        acsc.append(2, c);
    for (char c = 'g'; c <= 'z'; ++c)
        acsc.append(2, c);
    for (const char c : std::string_view("{|}~"))
        acsc.append(2, c);
    add("acsc", acsc);

    // Modified cursor and editing keys: the plain name is shift (2), the digit names 3 to 7.
    const std::pair<const char*, std::string> cursorKeys[] = {
        {"kUP", "1;%A"},  {"kDN", "1;%B"}, {"kRIT", "1;%C"}, {"kLFT", "1;%D"}, {"kHOM", "1;%H"},
        {"kEND", "1;%F"}, {"kIC", "2;%~"}, {"kDC", "3;%~"},  {"kPRV", "5;%~"}, {"kNXT", "6;%~"},
    };
    for (const auto& [name, pattern] : cursorKeys) {
        for (int m = 2; m <= 7; ++m) {
            std::string value = pattern;
            // The percent sign marks where the modifier goes: the kUP pattern with 5 becomes 1;5A
            // and is stored as kUP5. A pattern without the sign would make replace throw, as find
            // would return npos.
            value.replace(value.find('%'), 1, std::to_string(m));
            add(m == 2 ? std::string(name) : name + std::to_string(m), csi + value);
        }
    }

    // Function keys: F1-F12, then the same with shift, control, control-shift, alt and alt-shift.
    const char* const f1To4 = "PQRS";
    // The codes are not consecutive, 16 and 22 being skipped, so they need a table.
    const int f5To12[] = {15, 17, 18, 19, 20, 21, 23, 24};
    const int modifiers[] = {2, 5, 6, 3, 4};
    // Twelve keys fill each group, so 63 ends with the first three keys of the alt-shift group. A
    // bound above 72 would read past the modifiers.
    for (int k = 1; k <= 63; ++k) {
        const int f = (k - 1) % 12;
        std::string value;
        if (k <= 12) {
            value = f < 4 ? std::string(ESC) + "O" + f1To4[f] : csi + std::to_string(f5To12[f - 4]) + "~";
        } else {
            // Key 13 is F1 with modifier 2 and gives 1;2P after the introducer; key 29 is F5 with
            // modifier 5 and gives 15;5~.
            const std::string m = std::to_string(modifiers[(k - 13) / 12]);
            value = f < 4 ? csi + "1;" + m + f1To4[f] : csi + std::to_string(f5To12[f - 4]) + ";" + m + "~";
        }
        add("kf" + std::to_string(k), value);
    }
    return replies;
}

const std::unordered_map<std::string, std::string>& xtgettcapReplies() {
    // Built at the first query and kept until the program ends, so the returned reference stays
    // valid. The language makes this initialization run once even with several threads.
    static const std::unordered_map<std::string, std::string> replies = buildReplies();
    return replies;
}

} // namespace PalluxTerminfo

// A capability name as the query spells it: hexadecimal pairs, upper-cased; none when malformed.
std::optional<std::string> normalizedKey(std::string_view piece) {
    // Empty pieces come from a doubled or trailing semicolon in the request. Of the rest, 436f
    // becomes 436F, while 436 and 4G give none.
    if (piece.empty() || piece.size() % 2 != 0) return std::nullopt;
    std::string key(piece);
    for (char& c : key) {
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
        else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return std::nullopt;
    }
    return key;
}

// Reads the name from the options at each query. An empty name, or one above 128 bytes, gets no
// reply.
void replyWithTerminalName(Terminal& terminal) {
    const std::string& name = terminal.options().termName;
    if (name.empty() || name.size() > 128) return;
    terminal.sendResponse("\x1bP1+r544E=" + hexOf(name) + "\x1b\\");
}

// Answers one name. A malformed or unknown one is passed over in silence, so a request may get
// fewer replies than it has names.
void replyToCapability(Terminal& terminal, std::string_view piece) {
    const auto key = normalizedKey(piece);
    if (!key) return;
    // 544E is the hexadecimal form of TN; it is compared after upper-casing, so 544e arrives here
    // too.
    if (*key == "544E") return replyWithTerminalName(terminal);
    const auto& replies = PalluxTerminfo::xtgettcapReplies();
    if (const auto it = replies.find(*key); it != replies.end()) terminal.sendResponse(it->second);
}

// The value DECRQSS reports for a setting, none for a request it does not know.
std::optional<std::string> settingValue(const Terminal& terminal, std::string_view request) {
    const Buffer& b = terminal.buffer();
    // Each value ends with the characters of the request itself, so the reply has the form of the
    // sequence that would set it.
    if (request == "\"q") return std::string(terminal.characterProtection() ? "1" : "0") + "\"q";
    if (request == "\"p") return "65;1\"p";
    // Regions and margins are stored from 0 and reported from 1: rows 0 to 23 give 1;24r.
    if (request == "r")
        return std::to_string(b.scrollTop() + 1) + ";" + std::to_string(b.scrollBottom() + 1) + "r";
    if (request == "s")
        return std::to_string(b.marginLeft() + 1) + ";" + std::to_string(b.marginRight() + 1) + "s";
    if (request == "m") return terminal.currentAttribute().sgrParameters() + "m";
    // The number is the enumerator's position plus one, so reordering CursorStyle would change
    // what programs are told.
    if (request == " q") return std::to_string(static_cast<int>(terminal.options().cursorStyle) + 1) + " q";
    if (request == "*x") return std::to_string(terminal.reportedOnly().attributeChangeExtent) + "*x";
    if (request == "t") return std::to_string(terminal.rows()) + "t";
    if (request == "*|") return std::to_string(terminal.rows()) + "*|";
    if (request == "$~") return "0$~";
    if (request == "$}") return "0$}";
    return std::nullopt;
}

} // namespace

// Unsolicited reports

void Terminal::sendFocusReport() {
    // Sends without asking whether focus reports are enabled; that check is the caller's.
    std::string report(csiIntroducer());
    report += reportedFocusState_ ? 'I' : 'O';
    sendResponse(report);
}

// The value is stored even while reports are off, so that a later status query 998 gives the
// current state. Setting the same value again sends nothing.
void Terminal::setTerminalVisibility(TerminalVisibility visibility) {
    const bool changed = visibility != reportedVisibility_;
    reportedVisibility_ = visibility;
    if (changed && visibilityReportsEnabled_) reportTerminalVisibility();
}

void Terminal::reportTerminalVisibility() {
    sendResponse(std::string(csiIntroducer()) + "?999;" + std::to_string(rawValue(reportedVisibility_)) +
                 "n");
}

void Terminal::reportColorScheme() {
    sendResponse(std::string(csiIntroducer()) + "?997;" +
                 (colorScheme_ == TerminalColorScheme::dark ? "1" : "2") + "n");
}

// Stored whether or not a notice is wanted, since status query 996 reads it.
void Terminal::updateColorScheme(TerminalColorScheme scheme, bool notify) {
    colorScheme_ = scheme;
    if (notify) notifyColorScheme();
}

void Terminal::notifyColorScheme() {
    // Only the unsolicited notice depends on the setting; a query calls reportColorScheme directly
    // and is answered either way.
    if (colorSchemeUpdatesEnabled_) reportColorScheme();
}

void Terminal::reportInBandSizeIfAvailable() {
    if (!pixelGeometry_) {
        std::optional<TerminalDelegate::CellSize> cell;
        // If no delegate answers, cell stays empty and nothing is sent. A cell size below 1 is
        // treated the same way, and since nothing is stored then, the next call asks again.
        withDelegate([&](TerminalDelegate& d) { cell = d.cellSizeInPixels(*this); });
        if (!cell || cell->width < 1 || cell->height < 1) return;
        pixelGeometry_ = TerminalPixelGeometry{rows_, cols_, cell->width, cell->height};
    }
    // Once stored, this geometry supplies the rows and columns as well, in place of rows_ and
    // cols_. Height comes before width: 24 rows and 80 columns with cells 8 wide and 16 high give
    // 48;24;80;384;640t.
    const TerminalPixelGeometry& g = *pixelGeometry_;
    sendResponse(std::string(csiIntroducer()) + "48;" + std::to_string(g.rows) + ";" +
                 std::to_string(g.columns) + ";" + std::to_string(saturatingProduct(g.rows, g.cellHeight)) +
                 ";" + std::to_string(saturatingProduct(g.columns, g.cellWidth)) + "t");
}

// Device attributes, status and version

void TerminalPerformer::cmdSendDeviceAttributes(Pars pars, Collect collect) {
    Terminal& t = terminal_;
    // Only a missing or zero parameter is a request for attributes; others are logged and get no
    // reply.
    if (!pars.isEmpty() && pars[0] != 0) {
        // The collected bytes end at the first zero, so the log text stops there, or at the end if
        // there is none.
        const auto zero = std::find(collect.begin(), collect.end(), uint8_t{0});
        t.log([&] {
            return "SendDeviceAttributes got " + Terminal::parameterListText(pars) + " and " +
                   std::string(collect.begin(), zero);
        });
        return;
    }
    if (Terminal::collectIs(collect, '>'))
        return t.sendResponse(std::string(t.csiIntroducer()) + ">65;20;1c");
    if (!collect.empty()) return;
    // Names are matched by their beginning, so xterm-256color counts as xterm. A name outside
    // these groups gets no reply.
    const std::string_view name = t.options_.termName;
    if (name.starts_with("xterm")) {
        t.sendResponse(std::string(t.csiIntroducer()) + (t.options_.enableSixelReported
                                                             ? "?65;4;1;2;6;21;22;17;28c"
                                                             : "?65;1;2;6;21;22;17;28c"));
    } else if (name.starts_with("screen") || name.starts_with("rxvt-unicode")) {
        t.sendResponse(std::string(t.csiIntroducer()) + "?1;2c");
    } else if (name.starts_with("linux")) {
        t.sendResponse(std::string(t.csiIntroducer()) + "?6c");
    }
}

void TerminalPerformer::cmdDeviceStatus(Pars pars, Collect collect) {
    Terminal& t = terminal_;
    const int64_t ps = pars.isEmpty() ? 0 : pars[0];
    const Buffer& b = *t.buffer_;
    // In origin mode rows are counted from the top of the scroll region: y 4 with the region
    // starting at 2 is reported as row 3.
    const int64_t top = t.originMode_ ? b.scrollTop() : 0;
    const auto column = [&](int64_t leftOffset) {
        // With a pending wrap x equals cols_, which would be one column too many, so it is first
        // held at the last column: x 80 on 80 columns is reported as 80. The outer limit keeps a
        // cursor left of the margin at 1.
        return std::max<int64_t>(1, std::min(b.x(), t.cols_ - 1) + 1 - leftOffset);
    };
    const std::string csi(t.csiIntroducer());
    if (collect.empty()) {
        if (ps == 5) t.sendResponse(csi + "0n");
        if (ps == 6) {
            const int64_t row = std::max<int64_t>(1, b.y() + 1 - top);
            const int64_t col = column(t.originMode_ ? b.marginLeft() : 0);
            t.sendResponse(csi + std::to_string(row) + ";" + std::to_string(col) + "R");
        }
        return;
    }
    if (!Terminal::collectIs(collect, '?')) return;
    switch (ps) {
    case 6: {
        // A cursor restored above the region in origin mode would give row 0 or less: held at 1.
        const int64_t row = std::max<int64_t>(1, b.y() + 1 - top);
        const int64_t col = column(t.originMode_ && t.marginMode_ ? b.marginLeft() : 0);
        // This form has a third field, the page, which is fixed at 1.
        return t.sendResponse(csi + "?" + std::to_string(row) + ";" + std::to_string(col) + ";1R");
    }
    case 15:
        return t.sendResponse(csi + "?10n");
    case 25:
        return t.sendResponse(csi + "?21n");
    case 26:
        return t.sendResponse(csi + "?27;1;0;0n");
    case 55:
        return t.sendResponse(csi + "?53n");
    case 56:
        return t.sendResponse(csi + "?57;1n");
    case 62:
        return t.sendResponse(csi + "0*{");
    case 63: {
        // The second parameter is the program's own identifier, sent back so that it can match the
        // reply; without one it is 0. The digits after it are constant and are not computed from
        // the screen.
        const int64_t id = pars.count() > 1 ? pars[1] : 0;
        return t.sendResponse(std::string(t.dcsIntroducer()) + std::to_string(id) + "!~0000" +
                              std::string(t.dcsTerminator()));
    }
    case 75:
        return t.sendResponse(csi + "?70n");
    case 85:
        return t.sendResponse(csi + "?83n");
    case 996:
        // The same functions send the unsolicited notices, so a query and a notice have the same
        // form.
        return t.reportColorScheme();
    case 998:
        return t.reportTerminalVisibility();
    default:
        return;
    }
}

// Builds the name, then a space and the tag, a minus and the branch, a plus and the version, and a
// closing colon; empty parts lose their separator too. The tag v1.2 with branch main and version
// abc gives Pallux 1.2-main+abc: as the result.
std::string Terminal::xtVersionIdentity(std::string_view tag, std::string_view branch,
                                        std::string_view version) {
    // Drops control and non-ASCII bytes, since an escape inside the text would end the reply's
    // control string early.
    const auto printable = [](std::string_view s) {
        std::string out;
        for (const char c : s)
            if (c >= 0x20 && c <= 0x7E) out += c;
        return out;
    };
    std::string identity = "Pallux";
    std::string t = printable(tag);
    if (t.starts_with('v')) t.erase(0, 1);
    if (!t.empty()) identity += " " + t;
    if (const std::string br = printable(branch); !br.empty()) identity += "-" + br;
    if (const std::string v = printable(version); !v.empty() && v != "unknown") identity += "+" + v;
    identity += ":";
    // Cut to 255 characters so that the closing colon still fits within 256.
    if (identity.size() > 256) identity = identity.substr(0, 255) + ":";
    return identity;
}

void TerminalPerformer::cmdXTVERSION(Pars pars, Collect collect) {
    Terminal& t = terminal_;
    // Exactly one parameter, an explicit 0, is needed; the XR entry of the terminfo table sends it
    // that way.
    if (!Terminal::collectIs(collect, '>') || pars.count() != 1 || pars[0] != 0) return;
    // Always 7-bit: programs match this reply literally.
    t.sendResponse(
        "\x1bP>|" +
        Terminal::xtVersionIdentity(PalluxBuildInfo::tag, PalluxBuildInfo::branch, PalluxBuildInfo::version) +
        "\x1b\\");
}

// DCS + q: terminfo capability queries

void Terminal::BoundedDcsHandler::hook(std::span<const uint8_t>, const CsiParameters&, uint8_t) {
    // Starts with a buffer that is present but empty. The difference matters: a missing buffer
    // means the request went over the limit.
    payload_.bytes = std::vector<uint8_t>();
}
void Terminal::BoundedDcsHandler::put(std::span<const uint8_t> data) { payload_.append(data); }
std::optional<std::vector<uint8_t>> Terminal::BoundedDcsHandler::takePayload() {
    std::optional<std::vector<uint8_t>> bytes = std::move(payload_.bytes);
    // Puts a fresh buffer back even when the last request was too long, so that it does not affect
    // the next one.
    payload_.bytes = std::vector<uint8_t>();
    return bytes;
}

// Sends a separate reply for each name between semicolons: 436F;544E gives one for Co and one for
// the terminal name. A request over the limit is dropped without a reply.
void Terminal::XTGETTCAP::unhook() {
    std::optional<std::vector<uint8_t>> bytes = takePayload();
    if (!bytes) return;
    const std::string text = asText(*bytes);
    size_t start = 0;
    while (true) {
        const size_t end = text.find(';', start);
        // For the last piece end is npos and the length becomes huge, which substr cuts at the end
        // of the text. An empty request gives one empty piece, which normalizedKey turns down.
        replyToCapability(terminal_, std::string_view(text).substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

// DCS $ q: setting requests


void Terminal::DECRQSS::unhook() {
    // Unlike the capability query, this sends exactly one reply in every case: 1$r with the value,
    // or 0$r when the request is too long, not ASCII or unknown.
    std::optional<std::vector<uint8_t>> bytes = takePayload();
    Terminal& t = terminal_;
    const std::string failure = std::string(t.dcsIntroducer()) + "0$r" + std::string(t.dcsTerminator());
    if (!bytes) {
        t.log([&] { return "DECRQSS request is more than " + std::to_string(payload_.limit) + " bytes"; });
        return t.sendResponse(failure);
    }
    // A request with bytes of 0x80 or above never reaches settingValue, and the log shows it as
    // decimal numbers, because the bytes may not be valid text.
    const bool readable = std::all_of(bytes->begin(), bytes->end(), [](uint8_t b) { return b < 0x80; });
    const std::string request = asText(*bytes);
    if (const auto value = readable ? settingValue(t, request) : std::nullopt) {
        return t.sendResponse(std::string(t.dcsIntroducer()) + "1$r" + *value +
                              std::string(t.dcsTerminator()));
    }
    t.log([&] { return "Unknown DCS + " + (readable ? request : decimalList(*bytes)); });
    t.sendResponse(failure);
}

} // namespace pallux
