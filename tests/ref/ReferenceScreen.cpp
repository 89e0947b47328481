/*
 * Turns a case's settings text into CaseSettings, builds a terminal from them, and renders what
 * that terminal holds as plain text that can be compared line by line. The order of use is
 * parseCaseSettings, ReferenceTerminal, feeding the input, describeScreen, and then unifiedDiff on
 * two such texts. describeScreen holds the terminal lock while it reads the modes and the recorded
 * host events, and passes both buffers through describeBuffer. The cell helpers share one
 * convention: an empty string means there is nothing to print, which is how unstyled cells stay
 * out of the text and blank rows are recognised.
 */
#include "tests/ref/ReferenceScreen.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>

#include "engine/emulation/PalluxBuildInfo.h"
#include "engine/emulation/TerminalContentSnapshot.h"
#include "engine/kitty/KittyExtensions.h"
#include "engine/screen/Buffer.h"
#include "engine/screen/BufferLine.h"
#include "engine/screen/SemanticPrompt.h"

namespace pallux::reference {
namespace {

// Splits at the first 'x' and requires stoll to use up each half, because stoll alone stops at the
// first odd character and still succeeds. For "4x5x" the second half is "5x", of which only one
// character of two is used, so the size is refused. An empty or overflowing half makes stoll
// throw, which also answers false. cols and rows may already be overwritten when the answer is
// false.
bool parseSize(const std::string& text, int64_t& cols, int64_t& rows) {
    const size_t x = text.find('x');
    if (x == std::string::npos) return false;
    try {
        size_t used = 0;
        cols = std::stoll(text.substr(0, x), &used);
        if (used != x) return false;
        rows = std::stoll(text.substr(x + 1), &used);
        if (used != text.size() - x - 1) return false;
    } catch (...) {
        return false;
    }
    return cols > 0 && rows > 0;
}

// Bytes outside printable ASCII and UTF-8 as escapes; in quotes, quotes and backslashes too.
std::string escaped(std::string_view text, bool inQuotes) {
    std::string out;
    // Read as unsigned char so that UTF-8 bytes from 0x80 up cannot compare as negative and land
    // in the control range; they pass through unchanged.
    for (unsigned char c : text) {
        if (c == 0x1b) out += "\\e";
        else if (inQuotes && (c == '\\' || c == '"')) (out += '\\') += char(c);
        else if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else out += char(c);
    }
    return out;
}

std::string quote(std::string_view text) { return "\"" + escaped(text, true) + "\""; }

// A palette colour becomes its decimal index and a direct colour #rrggbb, whose seven characters
// and terminating zero fill the buffer exactly.
std::string cellColor(Attribute::Color c) {
    switch (c.tag()) {
    case Attribute::Color::Tag::ansi256: return std::to_string(c.code());
    case Attribute::Color::Tag::trueColor: {
        char hex[8];
        std::snprintf(hex, sizeof hex, "#%02x%02x%02x", c.red(), c.green(), c.blue());
        return hex;
    }
    case Attribute::Color::Tag::defaultPair: return c.isDefault() ? "default" : "default-inverted";
    }
    return "?";
}

std::string hostColor(const Color& c) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "#%04x%04x%04x", c.red(), c.green(), c.blue());
    return hex;
}

// Joins the parts in a fixed order, so equal attributes give equal strings, which writeRuns relies
// on to find runs. The result is empty for an unprotected cell with default colours and no styles,
// and describeBuffer takes that as plain.
std::string describeAttribute(const Attribute& a, bool isProtected) {
    std::string out;
    auto add = [&](const std::string& part) {
        if (!out.empty()) out += ' ';
        out += part;
    };
    if (!a.fg.isDefault()) add("fg=" + cellColor(a.fg));
    if (!a.bg.isDefault()) add("bg=" + cellColor(a.bg));
    static constexpr std::pair<CharacterStyle, const char*> styles[] = {
        {CharacterStyle::bold, "bold"},       {CharacterStyle::dim, "dim"},
        {CharacterStyle::italic, "italic"},   {CharacterStyle::underline, "underline"},
        {CharacterStyle::blink, "blink"},     {CharacterStyle::inverse, "inverse"},
        {CharacterStyle::invisible, "invisible"}, {CharacterStyle::crossedOut, "crossed-out"},
    };
    for (const auto& [flag, name] : styles)
        if ((a.style & flag) != CharacterStyle::none) add(name);
    // Indexed by the raw value of UnderlineStyle, so a style added to that enumeration needs its
    // name here at the matching position.
    static constexpr const char* underlineNames[] = {"none", "single", "double", "curly", "dotted", "dashed"};
    if (a.underlineStyle != UnderlineStyle::none) add(std::string("underline-style=") + underlineNames[int(a.underlineStyle)]);
    if (a.underlineColor) add("underline-color=" + cellColor(*a.underlineColor));
    if (isProtected) add("protected");
    return out;
}

const char* promptKindName(SemanticPromptKind kind) {
    switch (kind) {
    case SemanticPromptKind::initial: return "initial";
    case SemanticPromptKind::right: return "right";
    case SemanticPromptKind::continuation: return "continuation";
    case SemanticPromptKind::secondary: return "secondary";
    }
    return "?";
}

// A cell's semantic zone: "input", "output", or the prompt's kind followed by "-prompt".
std::string zoneName(uint8_t code) {
    const SemanticContent zone = SemanticContent::fromCode(code);
    switch (zone.kind) {
    case SemanticContent::Kind::prompt: return std::string(promptKindName(zone.promptKind)) + "-prompt";
    case SemanticContent::Kind::input: return "input";
    case SemanticContent::Kind::output: return "output";
    case SemanticContent::Kind::none: return "none";
    }
    return "?";
}

// Indexed by the enumerations' raw values.
constexpr const char* mouseModeNames[] = {"off", "x10", "vt200", "button-event", "any-event"};
constexpr const char* mouseProtocolNames[] = {"x10", "utf8", "sgr", "urxvt", "sgr-pixel"};

// Consecutive columns that share a value other than "", as "first-last value" (or "col value" for
// one column).
void writeRuns(std::ostream& out, const char* label, const std::vector<std::string>& values,
               const std::function<std::string(const std::string&)>& show) {
    size_t i = 0;
    std::string line;
    while (i < values.size()) {
        if (values[i].empty()) {
            ++i;
            continue;
        }
        // j ends on the last column whose value equals column i's. The values "", "bold", "bold",
        // "", "dim" give "1-2 bold; 4 dim", with columns counted from 0.
        size_t j = i;
        while (j + 1 < values.size() && values[j + 1] == values[i]) ++j;
        if (!line.empty()) line += "; ";
        line += (i == j ? std::to_string(i) : std::to_string(i) + "-" + std::to_string(j)) + " " + show(values[i]);
        i = j + 1;
    }
    if (!line.empty()) out << "      " << label << " " << line << "\n";
}

// The caller must hold the terminal lock: text and attributes come from a snapshot, while
// protection, links, zones and marks are read from the live lines, and both have to describe the
// same moment. Choosing the buffer by kind lets the inactive one be described too.
void describeBuffer(std::ostream& out, Terminal& terminal, Terminal::BufferKind kind, const char* name) {
    Buffer& buffer = kind == Terminal::BufferKind::alt ? terminal.altBuffer() : terminal.normalBuffer();
    const TerminalContentSnapshot snapshot =
        terminal.contentSnapshotLocked(TerminalContentRegion::all(), kind);
    out << name << " buffer " << snapshot.dimensions.cols << "x" << snapshot.dimensions.rows << ": cursor "
        << buffer.x() << "," << buffer.y() << " saved " << buffer.savedX() << "," << buffer.savedY()
        << " scroll-region " << buffer.scrollTop() << "-" << buffer.scrollBottom() << " margins "
        << buffer.marginLeft() << "-" << buffer.marginRight() << " scrollback "
        << snapshot.liveTopRow - snapshot.capturedRange.lowerBound << "\n";

    // A run of blank screen rows is one line.
    int64_t blankFrom = 0, blankTo = -1;
    // A run is open only while blankTo is at least blankFrom. The starting values and the reset at
    // the end both mean closed, so a second call prints nothing. Rows 5 to 9 come out as "5..9
    // blank", row 5 alone as "5 ||".
    auto flushBlank = [&] {
        if (blankTo < blankFrom) return;
        if (blankTo == blankFrom) out << "  " << blankFrom << " ||\n";
        else out << "  " << blankFrom << ".." << blankTo << " blank\n";
        blankTo = blankFrom - 1;
    };

    for (const TerminalContentRowSnapshot& row : snapshot.rows) {
        const int64_t index = row.absoluteRow - snapshot.liveTopRow; // negative: scrollback
        // lines() counts from linesTop(), so the absolute row number has to be shifted before it
        // can serve as an index.
        const BufferLine& line = *buffer.lines()[row.absoluteRow - buffer.linesTop()];
        std::vector<std::string> styles, links, zones;
        std::string wide; // the columns of wide characters' left halves
        // A wrapped row or one with marks is never folded into a blank run, as that would hide
        // those facts.
        bool plain = !row.isWrapped && line.semanticMarks().empty();
        for (size_t c = 0; c < row.cells.size(); ++c) {
            const PackedCell packed = line.packedCell(int64_t(c));
            styles.push_back(describeAttribute(row.cells[c].attribute, packed.isProtected()));
            // A payload code with no string behind it shows as "?", so the cell still counts as
            // linked.
            links.push_back(packed.payloadCode() ? terminal.stringPayload(packed).value_or("?") : "");
            zones.push_back(packed.semanticContentCode() ? zoneName(packed.semanticContentCode()) : "");
            if (row.cells[c].width == 2) wide += " " + std::to_string(c);
            plain = plain && styles.back().empty() && links.back().empty() && zones.back().empty() &&
                    row.cells[c].isBlank();
        }
        // Only screen rows are folded; a blank scrollback row has a negative index and keeps a
        // line of its own.
        if (plain && index >= 0) {
            if (blankTo < blankFrom) blankFrom = index;
            blankTo = index;
            continue;
        }
        // The pending run lies above this row, so it has to be written first to keep the rows in
        // order.
        flushBlank();
        out << "  " << index << (row.isWrapped ? " +|" : " |") << escaped(row.text(), false) << "|\n";
        const std::function<std::string(const std::string&)> same = [](const std::string& s) { return s; };
        writeRuns(out, "style", styles, same);
        writeRuns(out, "link", links, quote);
        writeRuns(out, "zone", zones, same);
        if (!wide.empty()) out << "      wide" << wide << "\n";
        if (!line.semanticMarks().empty()) {
            out << "      marks";
            for (const SemanticMark& mark : line.semanticMarks())
                out << " " << promptKindName(mark.kind) << "@" << mark.column;
            out << "\n";
        }
    }
    // A blank run that reaches the last row is still open when the loop ends.
    flushBlank();
}

} // namespace

// Reads line by line and gives up at the first bad one. Keys that are absent keep the defaults of
// CaseSettings, a repeated size, scrollback or input replaces the earlier value, and resize lines
// add up. `error` is written only on failure.
std::optional<CaseSettings> parseCaseSettings(const std::string& text, std::string& error) {
    CaseSettings settings;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Cut before the words are split, so a line holding only a comment is skipped like an
        // empty one, though it still counts in the line number. The error text quotes the line
        // without its comment.
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string key;
        if (!(words >> key)) continue;
        // A missing word leaves its string empty. That is how "input" without a path is caught,
        // and why stoll throws on a bare "scrollback". `rest` catches a surplus third word.
        std::string a, b, rest;
        words >> a >> b;
        const bool extra = bool(words >> rest);
        bool ok = !extra;
        if (key == "size") ok = ok && b.empty() && parseSize(a, settings.cols, settings.rows);
        else if (key == "scrollback") {
            try {
                size_t used = 0;
                settings.scrollback = std::stoll(a, &used);
                ok = ok && b.empty() && used == a.size() && settings.scrollback >= 0;
            } catch (...) {
                ok = false;
            }
        } else if (key == "resize") {
            ResizeStep step;
            try {
                size_t used = 0;
                step.offset = std::stoll(a, &used);
                ok = ok && used == a.size() && step.offset >= 0 && parseSize(b, step.cols, step.rows);
            } catch (...) {
                ok = false;
            }
            // Offsets may not decrease, because feedCase walks the list once from the front. Equal
            // offsets are allowed, and those resizes are applied in the order of the file.
            if (ok && !settings.resizes.empty() && settings.resizes.back().offset > step.offset) ok = false;
            settings.resizes.push_back(step);
        } else if (key == "input") {
            ok = ok && !a.empty() && b.empty();
            settings.input = a;
        } else ok = false;
        if (!ok) {
            error = "case.txt line " + std::to_string(number) + ": cannot read \"" + line + "\"";
            return std::nullopt;
        }
    }
    return settings;
}

// `host` already exists here, since its member initialiser runs before this body. The extensions
// go in before the caller can feed a byte.
ReferenceTerminal::ReferenceTerminal(const CaseSettings& settings) {
    TerminalOptions options;
    options.cols = settings.cols;
    options.rows = settings.rows;
    options.scrollback = settings.scrollback;
    terminal = std::make_shared<Terminal>(host, std::move(options));
    installKittyExtensions(*terminal);
}

std::string describeScreen(ReferenceTerminal& t) {
    Terminal& terminal = *t.terminal;
    std::ostringstream out;
    // One lock spans the whole report, so modes, replies and both buffers belong to the same
    // moment.
    terminal.terminalLock().withLock([&] {
        out << "size " << terminal.cols() << "x" << terminal.rows() << "\n";
        out << "title " << quote(terminal.terminalTitle()) << "\n";
        out << "icon-title " << quote(terminal.iconTitle()) << "\n";
        // The host holds a style only once the terminal has reported a change; until then the
        // terminal's default is shown.
        out << "cursor " << (terminal.cursorHidden() ? "hidden" : "visible") << " "
            << CursorStyles::tagName(t.host->cursorStyle.value_or(terminal.defaultCursorStyle())) << "\n";
        out << "bells " << t.host->bells << "\n";
        out << "modes active=" << (&terminal.buffer() == &terminal.altBuffer() ? "alt" : "normal")
            << " origin=" << terminal.originMode() << " autowrap=" << terminal.wraparound()
            << " insert=" << terminal.insertMode() << " newline=" << terminal.lineFeedMode()
            << " left-right-margins=" << terminal.marginMode() << " reverse-video=" << terminal.reverseColors()
            << "\n      app-cursor=" << terminal.applicationCursor() << " app-keypad=" << terminal.applicationKeypad()
            << " bracketed-paste=" << terminal.bracketedPasteMode() << " focus-reports=" << terminal.sendFocus()
            << " mouse=" << mouseModeNames[int(terminal.mouseMode())]
            << " mouse-protocol=" << mouseProtocolNames[int(terminal.mouseProtocol())]
            << " alternate-scroll=" << terminal.alternateScrollMode()
            << " synchronized-output=" << terminal.synchronizedOutputActive()
            << " kitty-keyboard=" << terminal.keyboardEnhancementFlags() << "\n";
        if (const auto& dir = terminal.hostCurrentDirectory()) out << "directory " << quote(*dir) << "\n";

        // Colours only where a program changed them.
        std::string colors;
        const auto& live = terminal.ansiColors();
        const auto& initial = terminal.defaultAnsiColors();
        // An entry beyond the end of the defaults has nothing to be compared with and counts as
        // changed.
        for (size_t i = 0; i < live.size(); ++i)
            if (i >= initial.size() || !(live[i] == initial[i])) colors += " " + std::to_string(i) + "=" + hostColor(live[i]);
        if (!colors.empty()) out << "palette" << colors << "\n";

        out << "replies " << t.host->replies.size() << "\n";
        // Taken by copy, because the replacement below must not alter what the host recorded.
        for (std::string reply : t.host->replies) {
            // The version report names the source revision, which every commit changes.
            const std::string_view revision = PalluxBuildInfo::version;
            // The length test keeps a very short version from matching ordinary reply text. With
            // an empty one, find would succeed at every position and the loop would not end.
            for (size_t at = 0; revision.size() >= 4 && (at = reply.find(revision, at)) != std::string::npos;)
                reply.replace(at, revision.size(), "REVISION");
            out << "  " << quote(reply) << "\n";
        }

        describeBuffer(out, terminal, Terminal::BufferKind::normal, "normal");
        describeBuffer(out, terminal, Terminal::BufferKind::alt, "alt");
    });
    return out.str();
}

// Works in three steps: a table of common lengths, a walk through it that lists kept, removed and
// added lines, and a pass that groups these into hunks. Texts are compared as lines, so two that
// differ only in a final newline count as equal.
std::string unifiedDiff(const std::string& expected, const std::string& actual, const std::string& expectedName,
                        const std::string& actualName) {
    auto split = [](const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
        return lines;
    };
    const std::vector<std::string> a = split(expected), b = split(actual);
    if (a == b) return {};
    // Longest common subsequence table from the ends; the files are a few hundred lines.
    const size_t n = a.size(), m = b.size();
    // lcs[i][j] is the longest common length of a from i on and b from j on. The extra row and
    // column of zeros stand for empty tails, so the fill and the walk can read i + 1 and j + 1.
    // Time and memory grow with n times m.
    std::vector<std::vector<uint32_t>> lcs(n + 1, std::vector<uint32_t>(m + 1, 0));
    for (size_t i = n; i-- > 0;)
        for (size_t j = m; j-- > 0;)
            lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    // `op` is ' ' for kept, '-' for removed and '+' for added. Both positions are those before the
    // step, whatever the op, because a hunk header takes its line numbers from the hunk's first
    // edit.
    struct Edit {
        char op;
        size_t i, j;
    };
    std::vector<Edit> edits;
    size_t i = 0, j = 0;
    while (i < n || j < m) {
        // Equal lines are always taken as a pair. Otherwise the walk goes where more common lines
        // remain, and a tie removes first: with "5" against "five" before three equal lines, both
        // ways leave 3, so "-5" precedes "+five".
        if (i < n && j < m && a[i] == b[j]) edits.push_back({' ', i++, j++});
        // Removals before additions, as diff prints them.
        else if (i < n && (j == m || lcs[i + 1][j] >= lcs[i][j + 1])) edits.push_back({'-', i++, j});
        else edits.push_back({'+', i, j++});
    }
    std::ostringstream out;
    out << "--- " << expectedName << "\n+++ " << actualName << "\n";
    constexpr size_t context = 3;
    size_t k = 0;
    while (k < edits.size()) {
        if (edits[k].op == ' ') {
            ++k;
            continue;
        }
        // Changes with up to six unchanged lines between them share a hunk. With seven, the first
        // hunk ends three lines after its change and the next starts three before its own, so
        // hunks never overlap.
        size_t start = k >= context ? k - context : 0;
        size_t end = k;
        // Extend the hunk while the next change is within twice the context.
        for (size_t e = k; e < edits.size(); ++e) {
            if (edits[e].op != ' ') end = e;
            else if (e - end > 2 * context) break;
        }
        // Up to here `end` is the last change; now the trailing context is added, cut off at the
        // end of the list.
        end = std::min(edits.size() - 1, end + context);
        size_t aLines = 0, bLines = 0;
        for (size_t e = start; e <= end; ++e) {
            if (edits[e].op != '+') ++aLines;
            if (edits[e].op != '-') ++bLines;
        }
        // Stored positions count from 0, header line numbers from 1.
        out << "@@ -" << edits[start].i + 1 << "," << aLines << " +" << edits[start].j + 1 << "," << bLines << " @@\n";
        for (size_t e = start; e <= end; ++e) {
            const std::string& text = edits[e].op == '+' ? b[edits[e].j] : a[edits[e].i];
            out << edits[e].op << text << "\n";
        }
        k = end + 1;
    }
    return out.str();
}

} // namespace pallux::reference
