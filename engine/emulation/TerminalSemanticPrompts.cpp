// Shell integration (OSC 133): prompt, input and output marks into the active buffer's prompt
// groups, marks and cell coding, and the queries hosts ask about them.
#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/emulation/Terminal.h"
#include "platform/unicode/Utf8.h"

namespace pallux {

namespace {

// What the options of one sequence ask for; `valid` is false when a value is outside its list.
struct PromptOptions {
    bool valid = true;
    SemanticPromptKind kind = SemanticPromptKind::initial;
    SemanticPromptClickMode clickMode = SemanticPromptClickMode::none();
    bool specialKeys = false;
};

// The match is exact and case-sensitive; an unlisted value gives nullopt, which makes
// parseOptions() reject the whole sequence rather than fall back to the initial kind.
std::optional<SemanticPromptKind> promptKind(std::string_view v) {
    if (v == "i") return SemanticPromptKind::initial;
    if (v == "r") return SemanticPromptKind::right;
    if (v == "c") return SemanticPromptKind::continuation;
    if (v == "s") return SemanticPromptKind::secondary;
    return std::nullopt;
}

std::optional<SemanticPromptCursorClickMode> cursorClickMode(std::string_view v) {
    if (v == "line") return SemanticPromptCursorClickMode::line;
    if (v == "m") return SemanticPromptCursorClickMode::multiple;
    if (v == "v") return SemanticPromptCursorClickMode::conservativeVertical;
    if (v == "w") return SemanticPromptCursorClickMode::smartVertical;
    return std::nullopt;
}

// Reading starts at field 1 because field 0 is the command. Fields without '=' and unknown keys
// are skipped, so "A;foo=1" acts like "A", while a bad value for a known key voids everything:
// "A;click_events=3;cl=m" is invalid although its cl is fine. When a key is repeated, the later
// value replaces the earlier one.
PromptOptions parseOptions(const std::vector<std::string_view>& fields) {
    PromptOptions o;
    // The two sources are kept apart until the loop ends, so that click_events beats cl in
    // whichever order they arrive.
    std::optional<SemanticPromptClickMode> clickEvents;
    std::optional<SemanticPromptClickMode> cursorKeys;
    for (size_t i = 1; i < fields.size(); ++i) {
        const std::string_view field = fields[i];
        const size_t equals = field.find('=');
        if (field.empty() || equals == std::string_view::npos) continue;
        const std::string_view key = field.substr(0, equals);
        const std::string_view value = field.substr(equals + 1);
        if (key == "k") {
            const auto kind = promptKind(value);
            if (!kind) return {.valid = false};
            o.kind = *kind;
        } else if (key == "cl") {
            const auto mode = cursorClickMode(value);
            if (!mode) return {.valid = false};
            cursorKeys = SemanticPromptClickMode::cursorKeys(*mode);
        } else if (key == "click_events") {
            if (value == "0") {
                // Zero withdraws an earlier click_events and lets a cl value show through:
                // "click_events=0;cl=v" ends as cursor keys.
                clickEvents.reset();
            } else if (value == "1") {
                clickEvents = SemanticPromptClickMode::clickEventsAbsolute();
            } else if (value == "2") {
                clickEvents = SemanticPromptClickMode::clickEventsRelative();
            } else {
                return {.valid = false};
            }
        } else if (key == "special_key") {
            if (value != "0" && value != "1") return {.valid = false};
            o.specialKeys = value == "1";
        }
    }
    o.clickMode = clickEvents ? *clickEvents : cursorKeys ? *cursorKeys : SemanticPromptClickMode::none();
    return o;
}

// The views point into `text`, so its bytes must outlive the result. There is at least one field
// even for empty text, which lets the caller read fields[0] unchecked. Empty fields are kept:
// "N;cl=m;;k=i" gives "N", "cl=m", "" and "k=i".
std::vector<std::string_view> splitFields(std::string_view text) {
    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
        const size_t semicolon = text.find(';', start);
        if (semicolon == std::string_view::npos) {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, semicolon - start));
        start = semicolon + 1;
    }
}

} // namespace

void TerminalPerformer::oscSemanticPrompt(std::span<const uint8_t> data) {
    Terminal& t = terminal_;
    if (t.isCurrentBufferAlternate() || data.empty()) return;
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    const bool ascii = std::all_of(data.begin(), data.end(), [](uint8_t b) { return b < 0x80; });
    // Pure ASCII is valid UTF-8 already, so the full check runs just for payloads with a high
    // byte.
    if (!ascii && !platform::Utf8::isValid(text)) return;
    const auto fields = splitFields(text);
    // Every command is one ASCII letter, so a command field of any other length names none.
    if (fields[0].size() != 1) return;
    const char command = fields[0][0];
    // Options are checked before the command is looked at, so a bad value also voids commands that
    // make no use of them: "B;k=x" changes nothing.
    const PromptOptions options = parseOptions(fields);
    if (!options.valid) return;

    Buffer& b = *t.buffer_;
    // Both values are written even when the sequence names neither, so a plain "A" that opens a
    // group puts the click mode back to none.
    const auto applyOptions = [&] {
        b.setSemanticClickMode(options.clickMode);
        b.setSemanticUsesSpecialCursorKeys(options.specialKeys);
    };
    switch (command) {
    case 'A':
    case 'N': {
        const SemanticPromptKind kind = options.kind;
        // A right prompt shares the line with what is already there: it adds a mark at the cursor
        // and leaves the cursor, the group, the cell coding and the input state as they are.
        if (kind == SemanticPromptKind::right) {
            markCurrentSemanticPrompt(kind);
            return;
        }
        // This can move the cursor down a row, so it has to come before `row` is computed.
        freshSemanticPromptLine();
        if (kind == SemanticPromptKind::continuation) {
            b.setSemanticContent(SemanticContent::prompt(kind));
            b.setSemanticInput(SemanticInputState::prompt);
            return;
        }
        const int64_t row = b.y() + b.yBase();
        // 'N' opens a group unconditionally. For 'A', a secondary prompt opens one just when there
        // is no prompt start row to join, and the other kinds do so unless the buffer says the
        // group at this row can be reused, as in a repeated 'A' with nothing printed between.
        bool opensGroup = true;
        if (command == 'A') {
            opensGroup = kind == SemanticPromptKind::secondary ? !b.semanticPromptStartRow().has_value()
                                                               : !b.canReuseSemanticGroup(row);
        }
        if (opensGroup) {
            // A new prompt means the command before it is over.
            if (command == 'A') t.programStatusProcessExited();
            b.beginSemanticPromptGroup(row);
            // The row may have been tied to the previous command line by a hard line break; a
            // prompt that opens a group must not stay part of that one. The range test guards the
            // index.
            if (row >= 0 && row < b.lines().count())
                b.lines()[row]->setSemanticHardContinuationGroup(std::nullopt);
            // A joining secondary prompt reaches neither call, so the click mode chosen by the
            // group's first prompt survives it.
            applyOptions();
        } else if (kind == SemanticPromptKind::initial) {
            applyOptions();
        }
        markCurrentSemanticPrompt(kind);
        b.setSemanticContent(SemanticContent::prompt(kind));
        b.setSemanticInput(SemanticInputState::prompt);
        return;
    }
    case 'P':
        // Unlike 'A', this command does not move to a fresh line, end the running program's status
        // or touch the input state. Kinds other than initial leave the group and its click options
        // alone.
        if (options.kind == SemanticPromptKind::initial) {
            const int64_t row = b.y() + b.yBase();
            if (!b.canReuseSemanticGroup(row)) b.beginSemanticPromptGroup(row);
            applyOptions();
        }
        markCurrentSemanticPrompt(options.kind);
        b.setSemanticContent(SemanticContent::prompt(options.kind));
        return;
    case 'B':
    case 'I':
        // From here printed cells are coded as input, and the armed state lets later code treat
        // them as an editable command line.
        b.setSemanticContent(SemanticContent::input());
        b.setSemanticInput(SemanticInputState::armed);
        return;
    case 'C':
    case 'D':
        // An exit status such as the "0" in "D;0" has no '=', so parseOptions() passes over it and
        // both commands act alike.
        b.setSemanticContent(SemanticContent::output());
        b.setSemanticInput(SemanticInputState::submitted);
        t.clearEchoedEnterContinuationBeforeOutput();
        return;
    case 'L':
        freshSemanticPromptLine();
        return;
    default:
        return;
    }
}

void TerminalPerformer::markCurrentSemanticPrompt(SemanticPromptKind kind) {
    // Continuation prompts are told apart by the coding of their cells alone and get no mark.
    if (kind == SemanticPromptKind::continuation) return;
    Buffer& b = *terminal_.buffer_;
    // The mark takes a row counted from the top of the scrollback, while the redraw request below
    // takes the screen row.
    b.setSemanticMark(kind, b.y() + b.yBase(), b.x());
    terminal_.updateRange(b.y(), false);
}

// Column 0 counts as fresh, and so does the left margin while margins are on. Otherwise the cursor
// returns and then feeds a line: from column 2 of row 0 it lands on column 0 of row 1.
void TerminalPerformer::freshSemanticPromptLine() {
    Terminal& t = terminal_;
    Buffer& b = *t.buffer_;
    if (b.x() == 0 || (t.marginMode_ && b.x() == b.marginLeft())) return;
    t.cmdCarriageReturn();
    t.cmdLineFeedBasic(b);
}

// Both buffers are treated on either switch, so a command line left armed is no longer editable on
// return. A buffer without any zone keeps none, since coding it as output would claim shell
// integration where no mark was seen.
void Terminal::semanticNoteAlternateScreenSwitch() {
    for (Buffer* b : {normalBuffer_.get(), altBuffer_.get()}) {
        b->setSemanticInput(SemanticInputState::submitted);
        if (b->semanticContent() != SemanticContent::none()) b->setSemanticContent(SemanticContent::output());
    }
}

// Zone, input state, click options and prompt start are dropped in both buffers. Marks go too when
// `clearingScreenMarks` is set, but just on the screen's rows; those in the scrollback stay.
void Terminal::resetSemanticPromptState(bool clearingScreenMarks) {
    for (Buffer* b : {normalBuffer_.get(), altBuffer_.get()}) {
        b->setSemanticContent(SemanticContent::none());
        b->setSemanticInput(SemanticInputState::idle);
        b->setSemanticClickMode(SemanticPromptClickMode::none());
        b->setSemanticUsesSpecialCursorKeys(false);
        b->setSemanticPromptStartLine(nullptr);
        if (!clearingScreenMarks) continue;
        // The buffer may hold fewer lines than the screen has rows: with yBase 10, 5 rows and 12
        // lines, the loop covers rows 10 and 11.
        const int64_t end = std::min(b->yBase() + rows_, b->lines().count());
        for (int64_t row = std::max<int64_t>(0, b->yBase()); row < end; ++row) {
            BufferLine& line = *b->lines()[row];
            // Both bump the line's generation when they change something, so it is redrawn.
            line.marksClampTo(0);
            line.setSemanticHardContinuationGroup(std::nullopt);
        }
    }
    // A half-read escape sequence or an open paste must not colour how the next input is scanned.
    semanticPrompts_.resetUserInputScanner();
}

// ---- Queries on the active buffer

std::optional<SemanticContent> Terminal::semanticContent(Position at) {
    Buffer& b = *buffer_;
    // Outside the grid there is no answer, which differs from a valid cell that belongs to no
    // zone.
    if (at.col < 0 || at.col >= cols_ || at.row < 0 || at.row >= b.lines().count()) return std::nullopt;
    const BufferLine& line = *b.lines()[at.row];
    if (line.count() == 0) return SemanticContent::none();
    // A line can store fewer cells than the terminal has columns; a column past the stored ones
    // reads the last cell.
    return SemanticContent::fromCode(
        line.packedCell(std::min(at.col, line.count() - 1)).semanticContentCode());
}

std::vector<SemanticPromptAnchor> Terminal::semanticPromptMarks(int64_t row) {
    return buffer_->semanticPromptMarks(row);
}

std::optional<SemanticPromptKind> Terminal::semanticRowKind(int64_t row) {
    return buffer_->semanticRowKind(row);
}

std::optional<Position> Terminal::activeSemanticPromptOrigin() {
    return buffer_->activeSemanticPromptOrigin();
}

std::optional<int64_t> Terminal::semanticRow(const BufferLine& lineIdentity, uint64_t recycleGeneration) {
    // Line objects are reused for new rows, so an equal address alone could find unrelated text;
    // the generation has to match before the search by identity.
    if (lineIdentity.recycleGeneration() != recycleGeneration) return std::nullopt;
    Buffer& b = *buffer_;
    const BufferLine* target = &lineIdentity;
    return b.findRow(b.semanticPromptStartRowCache(),
                     [target](const BufferLine& line) { return &line == target; });
}

BufferLinePointer Terminal::bufferLine(int64_t row) {
    Buffer& b = *buffer_;
    // An out-of-range row gives a null pointer, which callers must test before use.
    if (row < 0 || row >= b.lines().count()) return nullptr;
    return b.lines()[row];
}

} // namespace pallux
