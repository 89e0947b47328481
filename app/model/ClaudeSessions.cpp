/*
 * Turns a request for a Claude pane into a command line, and reads the record of a running Claude
 * process. resolve checks the folder and the executable, then chooses between the cloud picker, a
 * fresh conversation and a given one; for a given id the installed transcript reader decides
 * whether it is resumed or started. That reader is process-wide state, replaced by
 * installTranscripts. active doesn't use it, and gives nothing when the record's size, process, id
 * or start time fails a check.
 */
#include "app/model/ClaudeSessions.h"

#include <filesystem>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/model/SessionChoice.h"
#include "app/model/UUIDText.h"

namespace velm::ClaudeSessions {

namespace {

constexpr const char* kZeroUUID = "00000000-0000-0000-0000-000000000000";
constexpr const char* kSkipPermissions = "--dangerously-skip-permissions";

// The pointer is never null: it starts as the base class, which finds no transcripts, and
// installTranscripts puts such a reader in place of a null one. transcripts() relies on this when
// it dereferences.
std::shared_ptr<const ClaudeTranscripts>& installed() {
    static std::shared_ptr<const ClaudeTranscripts> reader = std::make_shared<ClaudeTranscripts>();
    return reader;
}

LaunchError paneError(const char* text) {
    return LaunchError(QCoreApplication::translate("ClaudeSessions", text, "Pane error").toStdString());
}

} // namespace

void installTranscripts(std::shared_ptr<const ClaudeTranscripts> transcripts) {
    installed() = transcripts ? std::move(transcripts) : std::make_shared<ClaudeTranscripts>();
}

// The reference is good only while something still owns the reader; a later installTranscripts may
// destroy it.
const ClaudeTranscripts& transcripts() {
    return *installed();
}

std::shared_ptr<const ClaudeTranscripts> sharedTranscripts() {
    return installed();
}

std::optional<ClaudeActivity> active(int32_t pid, std::chrono::system_clock::time_point started,
                                     const std::string& config) {
    constexpr qint64 kRecordLimit = 64 * 1024;
    QFile file(QString::fromStdString(config + "/sessions/" + std::to_string(pid) + ".json"));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // Asking for one byte more than the limit tells a file of exactly 64 KiB, which is accepted,
    // from a longer one, without reading the whole of it.
    const QByteArray bytes = file.read(kRecordLimit + 1);
    if (bytes.size() > kRecordLimit) return std::nullopt;
    // Text that isn't a JSON object gives an empty object here, which then fails the pid check.
    const QJsonObject record = QJsonDocument::fromJson(bytes).object();
    const QJsonValue recordPid = record.value("pid");
    // JSON numbers are read as doubles, which hold every 32-bit pid exactly, so comparing for
    // equality is sound.
    if (!recordPid.isDouble() || recordPid.toDouble() != double(pid)) return std::nullopt;
    const QJsonValue sessionId = record.value("sessionId");
    const auto id =
        sessionId.isString() ? UUIDText::canonical(sessionId.toString().toStdString()) : std::nullopt;
    if (!id) return std::nullopt;
    const QJsonValue startedAt = record.value("startedAt");
    if (!startedAt.isDouble()) return std::nullopt;
    const double startedMs =
        double(std::chrono::duration_cast<std::chrono::milliseconds>(started.time_since_epoch()).count());
    // The system can reuse a pid, so a record left by an earlier process is told by its start
    // time. With `started` at 10000 ms, a record from 8000 passes and one from 7999 doesn't.
    if (startedAt.toDouble() < startedMs - 2000) return std::nullopt;

    ClaudeActivity activity{*id, std::nullopt, std::nullopt};
    // Claude names every session it starts after its folder ("home-93") and marks such a name as
    // derived: that is no title, and the conversation's own title comes from its transcript.
    const bool derivedName = record.value("nameSource").toString() == QLatin1String("derived");
    if (const QJsonValue name = record.value("name"); name.isString() && !derivedName)
        activity.name = SessionChoice::label(name.toString().toStdString());
    // A relative or missing folder only leaves `directory` unset; the record still counts.
    if (const QJsonValue cwd = record.value("cwd"); cwd.isString() && cwd.toString().startsWith('/'))
        activity.directory = normalize(cwd.toString().toStdString());
    return activity;
}

std::string normalize(const std::string& path) {
    QString text = QString::fromStdString(path);
    // Only the user's own "~" is expanded; "~name/x" stays as it is.
    if (text == "~" || text.startsWith("~/")) text.replace(0, 1, QDir::homePath());
    // Works on the text alone, without following symbolic links: "/a/./b/../c/" becomes "/a/c".
    std::string clean = QDir::cleanPath(text).toStdString();
    while (clean.size() > 1 && clean.back() == '/')
        clean.pop_back();
    return clean;
}

LaunchCommand resolve(const LaunchRequest& request, bool skipPermissions,
                      const LaunchEnvironment& environment) {
    std::error_code error;
    // With the error code passed in, a path that can't be examined counts as no folder and gives
    // the pane message instead of a filesystem exception.
    if (!std::filesystem::is_directory(request.directory, error))
        throw paneError("The Claude folder does not exist. Choose another one in Settings.");
    const std::string home = environment.home();
    auto executable =
        environment.find("claude", {home + "/.local/bin/claude", home + "/.claude/local/claude"});
    if (!executable) throw paneError("Install Claude Code, or add claude to your PATH, then try again.");

    LaunchCommand command;
    command.executable = *executable;
    const std::optional<std::string> given =
        request.sessionID && !request.sessionID->empty() ? request.sessionID : std::nullopt;
    // The picker's conversation isn't known yet, so the command carries no session id.
    if (!given && request.profile == ProfileID::claudeResume) {
        if (!request.cloudPicker) throw paneError("Choose a Claude conversation to resume.");
        command.arguments = {"--teleport"};
    } else if (!given) {
        // Choosing the id here, not leaving it to Claude, lets the caller know the conversation
        // before the process runs.
        const std::string id = UUIDText::random();
        command.arguments = {"--session-id", id};
        command.sessionID = id;
    } else {
        const auto id = UUIDText::canonical(given);
        if (!id || *id == kZeroUUID) throw paneError("The Claude conversation ID must be a UUID.");
        const ClaudeTranscripts& reader = transcripts();
        const auto transcript =
            reader.findTranscript(request.directory, *id, environment.claudeConfigDirectory());
        // A resume pane insists on a saved transcript. Another profile with an id goes on without
        // one and starts a conversation under that id.
        if (!transcript && request.profile == ProfileID::claudeResume)
            throw LaunchError(QCoreApplication::translate("ClaudeSessions",
                                                          "Claude conversation %1 has no saved transcript on "
                                                          "this computer.",
                                                          "Pane error; the placeholder is an ID")
                                  .arg(QString::fromStdString(*id))
                                  .toStdString());
        if (transcript) {
            command.arguments = {"--resume", *id};
            command.sessionName = reader.readTranscript(*transcript);
        } else {
            command.arguments = {"--session-id", *id};
        }
        command.sessionID = id;
    }
    if (skipPermissions) command.arguments.push_back(kSkipPermissions);
    return command;
}

} // namespace velm::ClaudeSessions
