// The built-in OSC handlers.
#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/emulation/OscCode.h"
#include "engine/emulation/SemanticPromptOptions.h"
#include "engine/emulation/Terminal.h"
#include "engine/emulation/TerminalExtensions.h"
#include "platform/encoding/Base64.h"
#include "platform/unicode/Utf8.h"

namespace pallux {

namespace {

// An optional sign, then at least one digit; saturates instead of overflowing.
std::optional<int64_t> parseSignedDecimal(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // A sign with nothing after it ends here, so "-" and "+" are no numbers, just like the empty
    // string. A second sign, as in "--5", fails the digit check below.
    if (s.empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        // The bound leaves room for the largest digit, so the multiplication and addition cannot
        // overflow. Once saturated, the value stays above the bound and every further digit keeps
        // it at INT64_MAX. The rest of the text is still read, so a stray letter after a huge
        // number is rejected all the same.
        value = value > (INT64_MAX - 9) / 10 ? INT64_MAX : value * 10 + (c - '0');
    }
    // The magnitude never exceeds INT64_MAX, so the negation cannot overflow; the lowest result is
    // -INT64_MAX.
    return negative ? -value : value;
}

// The view borrows the payload's bytes. Whatever must outlive the call has to be copied into a
// string, as the handlers below do.
std::string_view textOf(std::span<const uint8_t> data) {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

std::span<const uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

bool isAscii(std::string_view text) {
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and would
    // pass the comparison.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
}

bool isUtf8(std::string_view text) {
    return isAscii(text) || platform::Utf8::isValid(text);
}

// Pieces between ";", empty ones dropped or kept.
std::vector<std::string_view> split(std::string_view text, bool keepEmpty) {
    std::vector<std::string_view> pieces;
    // With empty pieces kept there is always at least one piece, and "4;1;" gives "4", "1" and "".
    // With them dropped, an empty text or one made only of ";" gives no piece at all. The pieces
    // are views into `text` and live no longer than its bytes.
    for (size_t start = 0;;) {
        const size_t semicolon = text.find(';', start);
        const auto piece =
            text.substr(start, semicolon == std::string_view::npos ? semicolon : semicolon - start);
        if (keepEmpty || !piece.empty()) pieces.push_back(piece);
        if (semicolon == std::string_view::npos) return pieces;
        start = semicolon + 1;
    }
}

// Every OSC reply: introducer, text, ST (never BEL), in the 7- or 8-bit form the program chose.
std::string oscReply(bool send8bit, std::string_view text) {
    std::string reply(send8bit ? "\x9d" : "\x1b]");
    reply += text;
    reply += send8bit ? "\x9c" : "\x1b\\";
    return reply;
}

using KeyValues = std::unordered_map<std::string, std::string>;

// The "key=value;..." arguments of an OSC 1337 file transfer. Reading stops, keeping what it has,
// at an empty item, an item without "=" or one that is not UTF-8.
KeyValues parseKeyValues(std::string_view text) {
    KeyValues values;
    for (const auto item : split(text, true)) {
        const size_t equals = item.find('=');
        // An item that ends the reading is not an error: "inline=1;" has an empty last item and
        // still yields its one pair.
        if (item.empty() || equals == std::string_view::npos || !isUtf8(item)) break;
        // Only the first "=" divides, so "name=Zm9v==" keeps "Zm9v==" as its value. A repeated key
        // takes the last value given.
        values.insert_or_assign(std::string(item.substr(0, equals)), std::string(item.substr(equals + 1)));
    }
    return values;
}

// One image dimension; anything unreadable or out of range leaves the choice to the image.
ImageSizeRequest parseDimension(const KeyValues& arguments, const std::string& key) {
    // The suffix picks the unit and the limit: "50%" is 50 percent, "300px" is 300 pixels and "80"
    // is 80 cells. "101%", "4096px", "200", "0" and "auto" all end as Auto, because a number
    // refused under one unit is not tried under another.
    const auto it = arguments.find(key);
    if (it == arguments.end()) return ImageSizeRequests::Auto{};
    const std::string_view value = it->second;
    const auto inRange = [](std::string_view number, int64_t maximum) -> std::optional<int64_t> {
        const auto n = parseSignedDecimal(number);
        // Since the parser saturates, a number with too many digits is above every maximum here
        // instead of wrapping round into the valid range.
        if (!n || *n < 1 || *n > maximum) return std::nullopt;
        return n;
    };
    if (value.ends_with('%')) {
        if (const auto n = inRange(value.substr(0, value.size() - 1), 100))
            return ImageSizeRequests::Percent{*n};
    } else if (value.ends_with("px")) {
        if (const auto n = inRange(value.substr(0, value.size() - 2), 4095))
            return ImageSizeRequests::Pixels{*n};
    } else if (const auto n = inRange(value, 199)) {
        return ImageSizeRequests::Cells{*n};
    }
    return ImageSizeRequests::Auto{};
}

} // namespace

std::optional<SemanticPromptOptions> parseSemanticPromptOptions(const std::vector<std::string>& options) {
    using Cursor = SemanticPromptCursorClickMode;
    // Built in place: a local copied out on return trips g++'s maybe-uninitialized check.
    std::optional<SemanticPromptOptions> parsed(std::in_place);
    SemanticPromptOptions& result = *parsed;
    // Unknown keys and options without "=" are skipped, but a known key with an unknown value
    // rejects the whole list, including the options already read. When a key repeats, the later
    // option wins.
    for (const std::string& option : options) {
        const size_t equals = option.find('=');
        if (equals == std::string::npos) continue;
        const std::string_view key = std::string_view(option).substr(0, equals);
        const std::string_view value = std::string_view(option).substr(equals + 1);
        if (key == "k") {
            if (value == "i")
                result.kind = SemanticPromptKind::initial;
            else if (value == "r")
                result.kind = SemanticPromptKind::right;
            else if (value == "c")
                result.kind = SemanticPromptKind::continuation;
            else if (value == "s")
                result.kind = SemanticPromptKind::secondary;
            else
                return std::nullopt;
        } else if (key == "cl") {
            if (value == "line")
                result.cursorClickMode = SemanticPromptClickMode::cursorKeys(Cursor::line);
            else if (value == "m")
                result.cursorClickMode = SemanticPromptClickMode::cursorKeys(Cursor::multiple);
            else if (value == "v")
                result.cursorClickMode = SemanticPromptClickMode::cursorKeys(Cursor::conservativeVertical);
            else if (value == "w")
                result.cursorClickMode = SemanticPromptClickMode::cursorKeys(Cursor::smartVertical);
            else
                return std::nullopt;
        } else if (key == "click_events") {
            // "0" clears the mode instead of leaving it alone, so it undoes an earlier
            // click_events option in the same list. The mode set by "cl" has its own field and is
            // not touched.
            if (value == "0")
                result.clickEventsMode.reset();
            else if (value == "1")
                result.clickEventsMode = SemanticPromptClickMode::clickEventsAbsolute();
            else if (value == "2")
                result.clickEventsMode = SemanticPromptClickMode::clickEventsRelative();
            else
                return std::nullopt;
        } else if (key == "special_key") {
            if (value == "0")
                result.specialKey = false;
            else if (value == "1")
                result.specialKey = true;
            else
                return std::nullopt;
        }
    }
    return parsed;
}

std::optional<ProgressReport> TerminalPerformer::parseProgressReport(std::span<const uint8_t> data) {
    const std::string_view text = textOf(data);
    if (!isAscii(text)) return std::nullopt;
    const auto fields = split(text, true);
    // The leading "4" is still part of the data here, so a report needs at least that and a state
    // field. Empty pieces are kept so that the fields stay in their positions.
    if (fields.size() < 2 || fields[0] != "4") return std::nullopt;
    if (fields[1].size() != 1 || fields[1][0] < '0' || fields[1][0] > '4') return std::nullopt;
    // The digit is converted straight to the enum, so the numeric values of ProgressReportState
    // are the ones used in the sequence and must not be renumbered.
    const auto state = static_cast<ProgressReportState>(fields[1][0] - '0');
    // -1 stands for no progress value. Only the set state starts from 0 when the number is missing
    // or empty; the other states then report none.
    int64_t progress = state == ProgressReportState::set ? 0 : -1;
    if (fields.size() >= 3 && !fields[2].empty()) {
        const auto value = parseSignedDecimal(fields[2]);
        if (!value) return std::nullopt;
        // Out-of-range numbers are clamped, so 250 becomes 100 and -5 becomes 0. Removal discards
        // the number, although an unreadable one has already rejected the report by now.
        progress = state == ProgressReportState::remove ? -1 : std::clamp<int64_t>(*value, 0, 100);
    }
    ProgressReport report;
    report.state = state;
    // The clamp keeps the value between 0 and 100, so narrowing it to a byte loses nothing.
    if (progress >= 0) report.progress = static_cast<uint8_t>(progress);
    return report;
}

void Terminal::resetAllColors() {
    ansiColors_ = defaultAnsiColors_;
    // No index means that the whole palette may have changed; resetColor names the single entry
    // instead.
    withDelegate([&](TerminalDelegate& d) { d.colorChanged(*this, std::nullopt); });
}

void Terminal::resetColor(int64_t index) {
    // The index comes from parsed text and may be negative or saturated, so it is checked as a
    // signed number before the casts. The smaller of the two sizes bounds both the read and the
    // write.
    if (index < 0 || index >= static_cast<int64_t>(std::min(ansiColors_.size(), defaultAnsiColors_.size())))
        return;
    ansiColors_[static_cast<size_t>(index)] = defaultAnsiColors_[static_cast<size_t>(index)];
    withDelegate([&](TerminalDelegate& d) { d.colorChanged(*this, static_cast<int>(index)); });
}

// "index;colour" pairs; a colour of "?" asks for the entry. A bad index ends the list.
void TerminalPerformer::oscChangeOrQueryColorIndex(std::span<const uint8_t> data) {
    Terminal& t = terminal_;
    const std::string_view text = textOf(data);
    size_t position = 0;
    // In "1;?;2;X" the first pass answers for entry 1 and moves from offset 0 to 4, past the "?"
    // and its ";", and the second sets entry 2 from "X". Pairs handled before a bad index keep
    // their effect.
    while (position < text.size()) {
        const size_t semicolon = text.find(';', position);
        if (semicolon == std::string_view::npos) return;
        const auto index = parseDecimal(bytesOf(text.substr(position, semicolon - position)));
        if (!index || *index > 255) return;
        const size_t valueStart = semicolon + 1;
        if (valueStart < text.size() && text[valueStart] == '?') {
            if (const auto color = t.paletteColor(*index))
                t.sendResponse(
                    oscReply(t.cc_.send8bit, "4;" + std::to_string(*index) + ";" + color->formatAsXcolor()));
            position = valueStart + 1;
            if (position < text.size() && text[position] == ';') ++position;
            continue;
        }
        const size_t valueEnd = text.find(';', valueStart);
        const auto value =
            text.substr(valueStart, valueEnd == std::string_view::npos ? valueEnd : valueEnd - valueStart);
        // A colour that cannot be parsed, or an index beyond the palette's size, skips just this
        // pair; the loop goes on with the next one.
        if (const auto color = Color::parseColor(value);
            color && *index < static_cast<int64_t>(t.ansiColors_.size())) {
            t.ansiColors_[static_cast<size_t>(*index)] = *color;
            t.withDelegate([&](TerminalDelegate& d) { d.colorChanged(t, static_cast<int>(*index)); });
        }
        if (valueEnd == std::string_view::npos) return;
        position = valueEnd + 1;
    }
}

void TerminalPerformer::oscSetCurrentDocument(std::span<const uint8_t> data) {
    Terminal& t = terminal_;
    const auto d = t.tdel_.lock();
    // The locked pointer keeps the delegate alive from this question to the notification at the
    // end. With no delegate, or one that answers false, the stored document stays as it was.
    if (!d || !d->isProcessTrusted(t)) return;
    const std::string_view text = textOf(data);
    if (!isUtf8(text)) return;
    // Kept as it came: the host decides what a URL means.
    t.hostCurrentDocument_ = std::string(text);
    d->hostCurrentDocumentUpdated(t);
}

void TerminalPerformer::oscSetCurrentDirectory(std::span<const uint8_t> data) {
    Terminal& t = terminal_;
    const auto d = t.tdel_.lock();
    if (!d || !d->isProcessTrusted(t)) return;
    const std::string_view text = textOf(data);
    if (!isUtf8(text)) return;
    // Stored before the delegate is told, so that it finds the new directory when it asks the
    // terminal.
    t.hostCurrentDirectory_ = std::string(text);
    d->hostCurrentDirectoryUpdated(t);
}

// OSC 10, 11 and 12 set or query foreground, background and cursor colour from `startAt` on.
void TerminalPerformer::oscSetColors(std::span<const uint8_t> data, int64_t startAt) {
    Terminal& t = terminal_;
    // Empty pieces are dropped and take up no slot, so with `startAt` 0 the text ";X" applies "X"
    // to the foreground.
    const auto pieces = split(textOf(data), false);
    if (pieces.empty()) return;
    // Starts from the terminal's own colours, which remain in use if no delegate replaces them
    // with its answer.
    TerminalDelegate::Colors current{t.foregroundColor_, t.backgroundColor_};
    t.withDelegate([&](TerminalDelegate& d) { current = d.getColors(t); });
    for (size_t i = 0; i < pieces.size(); ++i) {
        // Each piece moves on by one slot: with `startAt` 0, "X;?" sets the foreground and then
        // answers for the background under code 11. Pieces beyond the cursor colour are ignored.
        const int64_t slot = startAt + static_cast<int64_t>(i);
        if (slot < 0 || slot > 2) return;
        const std::string_view piece = pieces[i];
        if (piece[0] == '?') {
            // A cursor without a colour of its own is reported with the foreground colour.
            const Color& color = slot == 0   ? current.foreground
                                 : slot == 1 ? current.background
                                             : t.cursorColor_.value_or(current.foreground);
            t.sendResponse(
                oscReply(t.cc_.send8bit, std::to_string(10 + slot) + ";" + color.formatAsXcolor()));
            continue;
        }
        const auto color = Color::parseColor(piece);
        // An unreadable colour still uses up its slot, so the pieces after it keep their meaning.
        if (!color) continue;
        switch (slot) {
        case 0:
            t.setForegroundColor(*color);
            t.withDelegate([&](TerminalDelegate& d) { d.setForegroundColor(t, *color); });
            break;
        case 1:
            t.setBackgroundColor(*color);
            t.withDelegate([&](TerminalDelegate& d) { d.setBackgroundColor(t, *color); });
            break;
        default:
            t.setCursorColor(*color);
            t.withDelegate([&](TerminalDelegate& d) { d.setCursorColor(t, *color); });
            break;
        }
    }
}

// OSC 52: "selection;base64" copies, "selection;?" asks to read. Every selection is the one clipboard.
void TerminalPerformer::oscClipboard(std::span<const uint8_t> data) {
    Terminal& t = terminal_;
    const std::string_view text = textOf(data);
    const size_t semicolon = text.find(';');
    if (semicolon == std::string_view::npos) return;
    std::string selection(text.substr(0, semicolon));
    // The selection matters only for a read, where it is handed to the delegate and to the reply;
    // a copy does not look at it.
    if (selection.empty() || !isAscii(selection)) selection = "c";
    const std::string_view content = text.substr(semicolon + 1);
    if (content == "?") {
        const auto d = t.tdel_.lock();
        // When clipboardReadRequest returns true, nothing more happens here. Otherwise the
        // delegate is asked for the bytes at once, and without any no reply is sent.
        if (!d || d->clipboardReadRequest(t, selection)) return;
        if (const auto bytes = d->clipboardRead(t)) t.completeClipboardRead(selection, *bytes);
        return;
    }
    const auto decoded = platform::Base64::decode(content);
    // Decoding comes before the delegate is involved, so malformed base64 causes no copy at all.
    if (!decoded) return;
    t.withDelegate([&](TerminalDelegate& d) { d.clipboardCopy(t, *decoded); });
}

void TerminalPerformer::oscResetColor(std::span<const uint8_t> data) {
    Terminal& t = terminal_;
    // Only a truly empty payload resets everything; a lone ";" splits into no pieces and resets
    // nothing. In "1;x;3" the unreadable piece is skipped and entries 1 and 3 are reset.
    if (data.empty()) return t.resetAllColors();
    const std::string_view text = textOf(data);
    if (!isAscii(text)) return;
    for (const auto piece : split(text, false))
        if (const auto index = parseSignedDecimal(piece)) t.resetColor(*index);
}

// OSC 777: "notify;title;body", where the body may hold ";" of its own.
void TerminalPerformer::oscNotification(std::span<const uint8_t> data) {
    Terminal& t = terminal_;
    const std::string_view text = textOf(data);
    if (!isUtf8(text)) return;
    constexpr std::string_view prefix = "notify;";
    if (!text.starts_with(prefix)) return;
    const std::string_view rest = text.substr(prefix.size());
    // The first ";" ends the title: "notify;Build;done;2 errors" gives the title "Build" and the
    // body "done;2 errors". The separator is required, but either side of it may be empty.
    const size_t semicolon = rest.find(';');
    if (semicolon == std::string_view::npos) return;
    const std::string title(rest.substr(0, semicolon));
    const std::string body(rest.substr(semicolon + 1));
    t.withDelegate([&](TerminalDelegate& d) { d.notify(t, title, body); });
}

void TerminalPerformer::osciTerm2(std::span<const uint8_t> data) {
    Terminal& t = terminal_;
    const std::string_view text = textOf(data);
    // This request has no "=", so it must be matched before the search below, which would discard
    // it.
    if (text == "Capabilities") {
        const auto& report = t.options_.featureReport;
        const auto alphanumeric = [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        };
        // The report is sent only if it is made of letters and digits throughout, so it cannot
        // hold a control character or separator that would break up the reply.
        if (report && std::all_of(report->begin(), report->end(), alphanumeric))
            t.sendResponse(oscReply(t.cc_.send8bit, "1337;Capabilities=" + *report));
        return;
    }
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos) return;
    const std::string_view key = text.substr(0, equals);
    // Only the key has to be text. The delegate receives the complete payload as raw bytes, key
    // included.
    if (!isUtf8(key)) return;
    const auto passOn = [&] { t.withDelegate([&](TerminalDelegate& d) { d.iTermContent(t, data); }); };
    if (key != "File") return passOn();
    const size_t colon = text.find(':', equals + 1);
    if (colon == std::string_view::npos) return;
    // In "File=inline=1:QUJD" the "=" is at 4 and the colon at 13, so the arguments are the 8
    // characters "inline=1" and the image data starts at 14.
    const KeyValues arguments = parseKeyValues(text.substr(equals + 1, colon - equals - 1));
    const auto inlineArgument = arguments.find("inline");
    // A transfer not marked inline goes to the delegate undecoded, whereas an inline one is
    // decoded here and delivered through createImage.
    if (inlineArgument == arguments.end() || inlineArgument->second != "1") return passOn();
    const auto image = platform::Base64::decode(text.substr(colon + 1));
    if (!image) return;
    const ImageSizeRequest width = parseDimension(arguments, "width");
    const ImageSizeRequest height = parseDimension(arguments, "height");
    const auto aspect = arguments.find("preserveAspectRatio");
    // The aspect ratio is kept when the argument is missing; when it is given, any value other
    // than "1" turns that off.
    const bool preserveAspectRatio = aspect == arguments.end() || aspect->second == "1";
    t.withDelegate(
        [&](TerminalDelegate& d) { d.createImage(t, *image, width, height, preserveAspectRatio); });
}

void TerminalPerformer::oscKittyClipboard(std::span<const uint8_t> data) {
    Terminal& t = terminal_;
    // The payload goes on as raw bytes, and reading it is left entirely to the protocol object
    // that the terminal supplies.
    t.ensureKittyClipboardProtocol().handle(data);
}

} // namespace pallux
