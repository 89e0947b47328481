// OSC 7501 program status reports and the record store.
#include <algorithm>

#include "engine/emulation/Terminal.h"
#include "platform/encoding/Base64.h"
#include "platform/unicode/Utf8.h"

namespace pallux {

namespace {

constexpr uint8_t BEL = 0x07;

// Tab, line feed, vertical tab, form feed, carriage return and space count as trimmable. Other
// control bytes, such as 0x08 and 0x0E, stay in place and fail the byte checks that follow.
bool isTrimmed(uint8_t c) { return (c >= 0x09 && c <= 0x0D) || c == ' '; }
// Capitals and digits are left out on purpose of the test: `State` and `st4te` make a part
// unusable without rejecting the report.
bool isKeyByte(uint8_t c) { return c >= 'a' && c <= 'z'; }
bool isAlphanumeric(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool isSegmentByte(uint8_t c) { return isAlphanumeric(c) || c == '+' || c == '-' || c == '.' || c == '_'; }
// One set serves all fields, so passing it does not make a value fit its field. `x,y` passes and
// is dropped later as an app name; `aG-_` passes as a title, then fails base64 decoding and
// rejects the report.
bool isValueByte(uint8_t c) {
    return isAlphanumeric(c) || c == '_' || c == '.' || c == ',' || c == '+' || c == '/' || c == '=' || c == '-';
}

// A view into the caller's bytes, not a copy, so it holds only while they live; text that is kept
// must be copied into a string.
std::string_view statusText(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Shared by id segments and app names. Refusing an empty segment is what makes `validId` turn down
// `/a`, `a//b` and `a/`.
bool validSegmentBytes(std::span<const uint8_t> bytes) {
    return !bytes.empty() && bytes.size() <= ProgramStatusReport::maximumSegmentBytes &&
           std::all_of(bytes.begin(), bytes.end(), isSegmentByte);
}

// Digits only and at most 100; stops before a long run of digits can overflow.
std::optional<int> percentage(const std::string& text) {
    if (text.empty()) return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // `value` is at most 100 before each step, so it cannot pass 1009. `007` goes 0, 0, 7 and
        // is accepted; `101` goes 1, 10, 101 and yields none.
        value = value * 10 + (c - '0');
        if (value > 100) return std::nullopt;
    }
    return value;
}

// The pointer leads into `fields` and holds only while that entry exists. Null means no usable
// part carried the key, which differs from an empty value.
const std::string* field(const std::unordered_map<std::string, std::string>& fields, const std::string& key) {
    const auto it = fields.find(key);
    return it == fields.end() ? nullptr : &it->second;
}

// Call this after the store has changed: it reads the records back, so the host gets the whole
// list with application names resolved, not just the record that changed.
void tellHost(Terminal& terminal) {
    if (auto host = terminal.delegate()) host->programStatusChanged(terminal, terminal.programStatusRecords());
}

} // namespace

// ---- Parsing

std::span<const uint8_t> ProgramStatusReport::trim(std::span<const uint8_t> bytes) {
    while (!bytes.empty() && isTrimmed(bytes.front()))
        bytes = bytes.subspan(1);
    while (!bytes.empty() && isTrimmed(bytes.back()))
        bytes = bytes.first(bytes.size() - 1);
    return bytes;
}

bool ProgramStatusReport::validId(std::span<const uint8_t> bytes) {
    // The total limit is a rule of its own, because eight full segments and seven slashes would
    // come to 263 bytes.
    if (bytes.empty() || bytes.size() > maximumIdBytes) return false;
    size_t segments = 0;
    auto rest = bytes;
    while (true) {
        const auto slash = std::find(rest.begin(), rest.end(), uint8_t('/'));
        const auto segment = rest.first(static_cast<size_t>(slash - rest.begin()));
        if (++segments > maximumIdSegments || !validSegmentBytes(segment)) return false;
        // For `a/` the slash is found, so this does not return; `rest` becomes empty and the next
        // round fails on the empty segment.
        if (slash == rest.end()) return true;
        rest = rest.subspan(segment.size() + 1);
    }
}

bool ProgramStatusReport::validSegment(std::string_view text) {
    return validSegmentBytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

std::optional<std::string> ProgramStatusReport::decodeText(std::span<const uint8_t> bytes, size_t limit) {
    // Everything from the first `=` on has to be padding, so `aA==` gives n = 2 and padding = 2.
    const size_t n = static_cast<size_t>(std::find(bytes.begin(), bytes.end(), uint8_t('=')) - bytes.begin());
    const size_t padding = bytes.size() - n;
    // A single character left over carries 6 bits, too few for a byte, so no encoding has n % 4 ==
    // 1.
    if (n % 4 == 1 || padding > 2) return std::nullopt;
    if (!std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(n), bytes.end(), [](uint8_t c) { return c == '='; }))
        return std::nullopt;
    // Padding may be left out, but when present it must complete the last group: `aGk=` has n = 3
    // and needs one, while `aA=` is a character short.
    if (padding > 0 && (bytes.size() % 4 != 0 || padding != 4 - n % 4)) return std::nullopt;

    // The decoder wants whole groups, so unpadded input gets its padding back first.
    std::string padded(statusText(bytes.first(n)));
    // The outer modulo adds nothing when n is already a multiple of 4, where 4 - n % 4 alone would
    // give 4.
    padded.append((4 - n % 4) % 4, '=');
    const auto decoded = platform::Base64::decode(padded, platform::Base64::Leftover::mustBeZero);
    if (!decoded || decoded->size() > limit) return std::nullopt;

    std::string text(decoded->begin(), decoded->end());
    if (!platform::Utf8::isValid(text)) return std::nullopt;
    // Checked on code points, not bytes: U+2713 is encoded as E2 9C 93, and its 0x9C byte must not
    // be taken for a C1 control.
    for (const char32_t scalar : platform::Utf8::decode(text))
        if (scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F)) return std::nullopt;
    return text;
}

// Splits at colons and collects the known fields first, then builds the report, so the order of
// parts does not matter. A repeated key takes its last usable value; a skipped part leaves an
// earlier value standing.
std::optional<ProgramStatusReport> ProgramStatusReport::parse(std::span<const uint8_t> payload) {
    std::unordered_map<std::string, std::string> fields;
    auto rest = payload;
    while (true) {
        const auto colon = std::find(rest.begin(), rest.end(), uint8_t(':'));
        const auto part = rest.first(static_cast<size_t>(colon - rest.begin()));
        const bool last = colon == rest.end();
        if (!last) rest = rest.subspan(part.size() + 1);

        // The first `=` ends the key, so base64 padding stays in the value.
        const auto equals = std::find(part.begin(), part.end(), uint8_t('='));
        if (!part.empty() && equals != part.end()) {
            const auto keyLength = static_cast<size_t>(equals - part.begin());
            const auto keyBytes = trim(part.first(keyLength));
            const auto value = trim(part.subspan(keyLength + 1));
            if (keyBytes.size() > maximumKeyBytes) return std::nullopt;
            const std::string key(statusText(keyBytes));
            const bool usableKey = !key.empty() && std::all_of(keyBytes.begin(), keyBytes.end(), isKeyByte);
            if (usableKey) {
                // Lengths are checked before the value bytes, so an oversized title rejects the
                // report even if it also holds a byte that would only skip the part. For titles
                // and messages these limits count encoded characters; `decodeText` limits the
                // decoded bytes.
                if ((key == "msg" && value.size() > maximumMessageCharacters) ||
                    (key == "title" && value.size() > maximumTitleCharacters) ||
                    (key == "app" && value.size() > maximumSegmentBytes) ||
                    (key == "id" && value.size() > maximumIdBytes))
                    return std::nullopt;
                // This has to come before the value byte check. Otherwise `id=a b` would merely be
                // skipped and the report would be stored under the empty id.
                if (key == "id" && !validId(value)) return std::nullopt;
                if (std::all_of(value.begin(), value.end(), isValueByte)) {
                    if (key == "msg" || key == "title") {
                        auto text = decodeText(value, key == "msg" ? maximumMessageBytes : maximumTitleBytes);
                        if (!text) return std::nullopt;
                        fields[key] = std::move(*text);
                    } else if (key == "id" || key == "app" || key == "state" || key == "kind" ||
                               key == "progress") {
                        fields[key] = std::string(statusText(value));
                    }
                }
            }
        }
        if (last) break;
    }
    if (fields.empty()) return std::nullopt;

    ProgramStatusReport report;
    if (const auto* id = field(fields, "id")) report.id = *id;
    const auto* stateText = field(fields, "state");
    // `clear` is a request and not one of the enum's states, so it is handled before the lookup;
    // fields other than the id are ignored.
    if (stateText && *stateText == "clear") {
        report.clear = true;
        return report;
    }
    const auto state = stateText ? terminalProgramStatusStateFromRawValue(*stateText) : std::nullopt;
    if (!state) return std::nullopt;

    TerminalProgramStatus record;
    record.id = report.id;
    record.state = *state;
    const bool blocked = *state == TerminalProgramStatusState::blocked;
    if (const auto* kind = field(fields, "kind"); blocked && kind)
        record.kind = terminalProgramStatusKindFromRawValue(*kind);
    if (const auto* progress = field(fields, "progress");
        progress && (blocked || *state == TerminalProgramStatusState::working))
        record.progress = percentage(*progress);
    if (const auto* app = field(fields, "app"); app && validSegment(*app)) record.app = *app;
    record.effectiveApp = record.app;
    if (const auto* title = field(fields, "title")) record.title = *title;
    if (const auto* message = field(fields, "msg")) record.message = *message;
    report.record = std::move(record);
    return report;
}

// ---- Store

TerminalProgramStatus TerminalProgramStatusStore::resolved(const TerminalProgramStatus& record) const {
    TerminalProgramStatus out = record;
    // Walk up the id path; the empty id sits above every top-level id.
    std::string path = record.id;
    // For `a/b/c` this looks up `a/b/c`, `a/b`, `a` and then the empty id. Ids without a record or
    // without an app are passed over, and the empty path is tested only after its own lookup.
    while (true) {
        if (const auto it = records.find(path); it != records.end() && it->second.app) {
            out.effectiveApp = it->second.app;
            break;
        }
        if (path.empty()) break;
        const auto slash = path.rfind('/');
        path.resize(slash == std::string::npos ? 0 : slash);
    }
    return out;
}

std::vector<TerminalProgramStatus> TerminalProgramStatusStore::snapshots() const {
    std::vector<TerminalProgramStatus> out;
    out.reserve(updateOrder.size());
    for (const auto& id : updateOrder)
        if (const auto it = records.find(id); it != records.end()) out.push_back(resolved(it->second));
    return out;
}

std::optional<TerminalProgramStatus> TerminalProgramStatusStore::snapshot(const std::string& id) const {
    const auto it = records.find(id);
    if (it == records.end()) return std::nullopt;
    return resolved(it->second);
}

void TerminalProgramStatusStore::replace(TerminalProgramStatus record) {
    std::erase(updateOrder, record.id);
    // Eviction runs before the new id is appended, so the front is an older id. An id already
    // stored needs no room and evicts nothing.
    if (!records.contains(record.id) && records.size() >= maximumRecords && !updateOrder.empty()) {
        records.erase(updateOrder.front());
        updateOrder.erase(updateOrder.begin());
    }
    updateOrder.push_back(record.id);
    // The key is copied out first, since the record that holds it is moved from in the next call.
    auto id = record.id;
    records.insert_or_assign(std::move(id), std::move(record));
}

bool TerminalProgramStatusStore::remove(const std::function<bool(const TerminalProgramStatus&)>& test) {
    // Ids are collected before anything is erased, then `updateOrder` is filtered against
    // `records`, which keeps the two in step and the survivors in order.
    std::vector<std::string> doomed;
    for (const auto& id : updateOrder)
        if (const auto it = records.find(id); it != records.end() && test(it->second)) doomed.push_back(id);
    for (const auto& id : doomed)
        records.erase(id);
    std::erase_if(updateOrder, [&](const std::string& id) { return !records.contains(id); });
    return !doomed.empty();
}

bool TerminalProgramStatusStore::clear(const std::string& id) {
    // The slash check separates children from ids that only share a prefix: clearing `a` takes
    // `a/b` but leaves `ab`. The size check comes first so that the index is in range.
    return remove([&](const TerminalProgramStatus& record) {
        return id.empty() || record.id == id ||
               (record.id.size() > id.size() && record.id.starts_with(id) && record.id[id.size()] == '/');
    });
}

bool TerminalProgramStatusStore::removeActiveRecords() {
    return remove([](const TerminalProgramStatus& record) {
        return record.state == TerminalProgramStatusState::working ||
               record.state == TerminalProgramStatusState::blocked;
    });
}

// ---- The parse path

void TerminalPerformer::oscProgramStatus(std::span<const uint8_t> data, uint8_t terminator) {
    Terminal& t = terminal_;
    if (data.size() > ProgramStatusReport::maximumPayloadBytes) return;
    if (data.size() == 1 && data[0] == '?') {
        // Always the 7-bit forms, so that a program can match the answer whatever the reply setting.
        t.sendResponse(terminator == BEL ? std::string_view("\x1b]7501;?\x07") : "\x1b]7501;?\x1b\\");
        return;
    }
    auto report = ProgramStatusReport::parse(data);
    if (!report) return;
    if (report->clear) return t.clearProgramStatus(report->id);
    // `parse` sets `record` on every report that is not a clear, so the dereference relies on the
    // return above.
    t.programStatusStore_.replace(std::move(*report->record));
    // Also when nothing changed: a repeated report still tells the host the program is alive.
    tellHost(t);
}

// ---- Terminal


// None, from the full reset, clears everything, as the empty id does.
void Terminal::clearProgramStatus(const std::optional<std::string>& id) {
    // Unlike a repeated status report, a clear that removes nothing does not notify the host.
    if (programStatusStore_.clear(id.value_or(std::string()))) tellHost(*this);
}

void Terminal::programStatusProcessExited() {
    // Idle, done and error records outlive the process; a second call finds nothing active and
    // stays silent.
    if (programStatusStore_.removeActiveRecords()) tellHost(*this);
}

std::vector<TerminalProgramStatus> Terminal::programStatusRecords() const { return programStatusStore_.snapshots(); }

std::optional<TerminalProgramStatus> Terminal::programStatus(const std::string& id) const {
    return programStatusStore_.snapshot(id);
}

} // namespace pallux
