/*
 * Finds conversation transcripts under the "projects" folder of a configuration folder and sums
 * each up from the JSON lines near its start and end. `projectKey` turns a working folder into a
 * folder name, `projectDirectories` turns that into existing folders, and `list` and
 * `findTranscript` search them for files. `readTranscript` then feeds a file's windows to a
 * `TranscriptReader`, which gathers title, folder and conversation flag. Nothing is cached, so
 * each call looks at the disk again. `StoreTranscripts` offers the same functions through the
 * model's interface once `installStore` has registered it.
 */
#include "app/agents/ClaudeStore.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QString>

#include "app/model/UUIDText.h"

namespace velm::ClaudeSessions {

namespace fs = std::filesystem;

namespace {

constexpr size_t kDirectKeyLimit = 200;
constexpr qint64 kHeadWindow = 128 * 1024;
constexpr qint64 kTailWindow = 64 * 1024;
// The date of a transcript whose modification date cannot be read: earlier than any other. (Year 1
// itself lies outside what the clock's nanoseconds can hold.)
constexpr std::chrono::system_clock::time_point kDistantPast = std::chrono::system_clock::time_point::min();

// The overload with an error code makes a missing or unreadable path answer false instead of
// throwing.
bool isDirectory(const std::string& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// The entries of a folder in the order the listing gives them; empty when it cannot be listed.
std::vector<fs::directory_entry> entries(const std::string& folder) {
    std::vector<fs::directory_entry> found;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    // A failure partway ends the loop but keeps the entries found until then.
    for (; !error && it != fs::directory_iterator(); it.increment(error))
        found.push_back(*it);
    return found;
}

// None means either that the value is no string or that `label` refused its text; callers then
// keep the title they already had.
std::optional<std::string> labelOf(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    return SessionChoice::label(value.toString().toStdString());
}

// A preview label, unless it is markup the client added (it begins with "<").
std::optional<std::string> previewLabel(const QJsonValue& value) {
    auto label = labelOf(value);
    if (label && label->starts_with('<')) return std::nullopt;
    return label;
}

// Gathers what the lines say over one or two windows, so lines must be given in file order: the
// first usable folder and preview stay, while the last usable title of each kind wins.
struct TranscriptReader {
    std::optional<std::string> directory, customTitle, aiTitle, preview;
    bool hasConversation = false, previewTaken = false;

    void take(const QJsonObject& line) {
        if (!directory) {
            const QJsonValue cwd = line.value("cwd");
            if (cwd.isString() && cwd.toString().startsWith('/'))
                directory = normalize(cwd.toString().toStdString());
        }
        // An unusable title leaves the earlier one standing instead of clearing it.
        if (auto title = labelOf(line.value("customTitle"))) customTitle = std::move(title);
        if (auto title = labelOf(line.value("aiTitle"))) aiTitle = std::move(title);
        const QString type = line.value("type").toString();
        if (type == "user" || type == "assistant") hasConversation = true;
        // The search goes on until a user line yields a preview, so one skipped as meta or markup
        // does not use up the chance. It may even be met in the tail window.
        if (type == "user" && !previewTaken) {
            preview = userPreview(line);
            previewTaken = preview.has_value();
        }
    }

    void takeWindow(const QByteArray& window) {
        // A window can begin or end inside a record. The cut piece is no valid JSON object and
        // drops out below like any broken line.
        for (const QByteArray& piece : window.split('\n')) {
            if (piece.isEmpty()) continue;
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(piece, &error);
            if (error.error != QJsonParseError::NoError || !document.isObject()) continue;
            take(document.object());
        }
    }
};

std::optional<std::string> canonicalID(const std::string& id) {
    return UUIDText::canonical(id);
}

// Holds no state, so one instance can serve all callers. The calls name the namespace in full
// because a bare `name(...)` or `findTranscript(...)` would find the member itself and recurse
// without end.
class StoreTranscripts final : public ClaudeTranscripts {
public:
    std::optional<std::string> findTranscript(const std::string& directory, const std::string& id,
                                              const std::string& config) const override {
        return ClaudeSessions::findTranscript(directory, id, config);
    }
    std::optional<std::string> readTranscript(const std::string& path) const override {
        const auto transcript = ClaudeSessions::readTranscript(path);
        return transcript ? transcript->title : std::nullopt;
    }
    bool hasConversation(const std::string& directory, const std::string& id,
                         const std::string& config) const override {
        return ClaudeSessions::hasConversation(directory, id, config);
    }
    std::optional<std::string> name(const std::string& directory, const std::string& id,
                                    const std::string& config) const override {
        return ClaudeSessions::name(directory, id, config);
    }
};

} // namespace

std::string projectKey(const std::string& normalizedDirectory) {
    // Composing first and then counting in UCS-4 makes one visible character one "-": a decomposed
    // "é" would otherwise leave its "e", and an emoji would count as two UTF-16 units.
    const QList<uint> scalars =
        QString::fromStdString(normalizedDirectory).normalized(QString::NormalizationForm_C).toUcs4();
    std::string key;
    key.reserve(size_t(scalars.size()));
    for (uint c : scalars) {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        // Different folders can end up with one key: "/a.b" and "/a-b" both give "-a-b".
        key.push_back(kept ? char(c) : '-');
    }
    return key;
}

std::vector<std::string> projectDirectories(const std::string& normalizedDirectory,
                                            const std::string& config) {
    const std::string projects = config + "/projects";
    const std::string key = projectKey(normalizedDirectory);
    // The key is plain ASCII, so its size in bytes is its length in characters.
    if (key.size() <= kDirectKeyLimit) {
        const std::string folder = projects + "/" + key;
        if (isDirectory(folder)) return {folder};
        return {};
    }
    // Folders of other long paths that begin alike match too, so a result here is a candidate and
    // not proof of ownership.
    const std::string start = key.substr(0, kDirectKeyLimit) + "-";
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : entries(projects))
        if (entry.path().filename().string().starts_with(start)) found.push_back(entry.path().string());
    return found;
}

std::optional<std::string> findTranscript(const std::string& directory, const std::string& id,
                                          const std::string& config) {
    // Only a UUID is ever put into a path.
    if (!UUIDText::isUUID(id)) return std::nullopt;
    const std::string projects = config + "/projects";
    if (!isDirectory(projects)) return std::nullopt;
    // The order decides which file wins when one id lies in two projects. The loop below adds the
    // own folders a second time, which costs no more than another size check.
    std::vector<std::string> candidates = projectDirectories(normalize(directory), config);
    for (const fs::directory_entry& entry : entries(projects))
        candidates.push_back(entry.path().string());
    for (const std::string& candidate : candidates) {
        // The id enters the file name as given, without a change of case; `name` and
        // `hasConversation` therefore make it canonical before they come here.
        const std::string path = candidate + "/" + id + ".jsonl";
        std::error_code error;
        const auto size = fs::file_size(path, error);
        if (!error && size > 0) return path;
    }
    return std::nullopt;
}

std::optional<Transcript> readTranscript(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const qint64 size = file.size();
    if (size <= 0) return std::nullopt;
    TranscriptReader reader;
    reader.takeWindow(file.read(std::min(size, kHeadWindow)));
    // For a file of 140 KiB the tail starts at 76 KiB and overlaps the head. Lines seen twice do
    // no harm, as the last title in the file is still taken last. In one of 230 KiB the stretch
    // from 128 to 166 KiB is not read.
    if (size > kHeadWindow && file.seek(size - kTailWindow)) reader.takeWindow(file.read(kTailWindow));
    file.close();

    Transcript transcript;
    transcript.directory = reader.directory;
    // The kind of title counts before its position: a custom title in the head beats an AI title
    // in the tail.
    transcript.title = reader.customTitle ? reader.customTitle
                       : reader.aiTitle   ? reader.aiTitle
                                          : reader.preview;
    transcript.hasConversation = reader.hasConversation;
    return transcript;
}

std::optional<std::string> userPreview(const QJsonObject& line) {
    if (line.value("isMeta").toBool(false) || line.value("isSidechain").toBool(false)) return std::nullopt;
    const QJsonValue message = line.value("message");
    if (!message.isObject()) return std::nullopt;
    const QJsonValue content = message.toObject().value("content");
    if (content.isString()) return previewLabel(content);
    if (!content.isArray()) return std::nullopt;
    const QJsonArray parts = content.toArray();
    // A single part that is no object discards the whole message. An empty array passes this test
    // and yields none after the loop.
    if (!std::all_of(parts.begin(), parts.end(), [](const QJsonValue& part) { return part.isObject(); }))
        return std::nullopt;
    for (const QJsonValue& element : parts) {
        const QJsonObject part = element.toObject();
        if (part.value("type").toString() != "text") continue;
        // A blank or markup part does not end the search, so a later text part can still be the
        // preview.
        if (auto label = previewLabel(part.value("text"))) return label;
    }
    return std::nullopt;
}

std::vector<SessionChoice> list(const std::string& directory, const std::string& config) {
    const std::string folder = normalize(directory);
    std::vector<SessionChoice> rows;
    for (const std::string& project : projectDirectories(folder, config)) {
        for (const fs::directory_entry& entry : entries(project)) {
            const fs::path& path = entry.path();
            if (path.extension() != ".jsonl") continue;
            const std::string stem = path.stem().string();
            // 36 characters is the length of a UUID written with its four hyphens.
            if (stem.size() != 36) continue;
            const auto id = canonicalID(stem);
            if (!id) continue;
            const auto transcript = readTranscript(path.string());
            if (!transcript) continue;
            // Project keys lose information, so several folders can share one project folder.
            if (transcript->directory && *transcript->directory != folder) continue;
            std::chrono::system_clock::time_point date = kDistantPast;
            std::error_code error;
            const auto written = entry.last_write_time(error);
            if (!error)
                date = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                    std::chrono::file_clock::to_sys(written));
            // The row carries the canonical id, in lowercase even where the file name is in
            // capitals.
            rows.push_back({*id, transcript->title, date});
        }
    }
    std::stable_sort(rows.begin(), rows.end(), [](const SessionChoice& a, const SessionChoice& b) {
        // Dereferencing needs no check because every row above was given a date, if only the
        // earliest one.
        return *a.updatedAt > *b.updatedAt;
    });
    return rows;
}

std::optional<std::string> name(const std::string& directory, const std::string& id,
                                const std::string& config) {
    const auto canonical = canonicalID(id);
    if (!canonical) return std::nullopt;
    const auto path = findTranscript(directory, *canonical, config);
    if (!path) return std::nullopt;
    const auto transcript = readTranscript(*path);
    return transcript ? transcript->title : std::nullopt;
}

bool hasConversation(const std::string& directory, const std::string& id, const std::string& config) {
    const auto canonical = canonicalID(id);
    if (!canonical) return false;
    const auto path = findTranscript(directory, *canonical, config);
    if (!path) return false;
    const auto transcript = readTranscript(*path);
    return transcript && transcript->hasConversation;
}

std::shared_ptr<const ClaudeTranscripts> storeTranscripts() {
    // Made on first use, which C++ guards against concurrent callers, and shared from then on.
    static const auto store = std::make_shared<const StoreTranscripts>();
    return store;
}

void installStore() {
    installTranscripts(storeTranscripts());
}

} // namespace velm::ClaudeSessions
