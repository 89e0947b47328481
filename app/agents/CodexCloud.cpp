/*
 * Fetches one page of Codex Cloud tasks by running the Codex command line as a child process and
 * turning its JSON output into checked task records. `list` finds the executable, then has
 * `listWith` run on another thread; that blocks until the child ends and passes its exit state and
 * both outputs to `decide`. `decide` throws a user-readable LaunchError or returns the page that
 * `readPage` builds. A page's cursor goes back in through `arguments` to fetch the page after it.
 */
#include "app/agents/CodexCloud.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include "app/agents/AgentTasks.h"
#include "app/model/CodexSessions.h"
#include "app/model/LaunchRequest.h"
#include "app/model/SessionChoice.h"

namespace velm::CodexCloud {

namespace {

constexpr qsizetype kIDLimit = 200;
// The clock is checked only between waits of this length, so a time limit can be overrun by about
// a quarter of a second.
constexpr int kPollMilliseconds = 250;
// How long a child that was asked to terminate may take before it is killed.
constexpr std::chrono::seconds kTerminateGrace{5};

QString cloudText(const char* text) {
    return QCoreApplication::translate("CodexCloud", text, "Cloud picker error");
}

LaunchError cloudError(const char* text) {
    return LaunchError(cloudText(text).toStdString());
}

// A missing key gives an undefined JSON value, which is not a string, so absent and wrongly typed
// fields both end as no label.
std::optional<std::string> labelOf(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    return SessionChoice::label(value.toString().toStdString());
}

// Accepts 1 to 200 ASCII letters, digits, "-" or "_". As "/" and "%" are excluded, an accepted id
// is always a single path segment when `taskURL` appends it to a prefix.
bool isTaskID(const QString& id) {
    if (id.isEmpty() || id.size() > kIDLimit) return false;
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                        u == '-' || u == '_';
        if (!ok) return false;
    }
    return true;
}

// An internet date-time: date, "T", time with colons, optional fraction, and a zone ("Z" or an
// offset). Qt's own ISO reading also takes a time without zone, which is no internet date-time.
std::optional<std::chrono::system_clock::time_point> internetDate(const QString& text) {
    static const QRegularExpression form(
        R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$)");
    if (!form.match(text).hasMatch()) return std::nullopt;
    const QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
    // The pattern checks only the shape: "2024-13-01T00:00:00Z" passes it, but month 13 makes the
    // date invalid here.
    if (!date.isValid()) return std::nullopt;
    return AgentTasks::dateFromSeconds(static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0);
}

// Returns an empty string for blank input, which `readPage` takes as no next page. For " \tabc "
// the start is 2 and the last kept index 4, so 4 - 2 + 1 = 3 characters remain.
std::string trimSpacesAndTabs(const QString& text) {
    const std::string value = text.toStdString();
    const size_t start = value.find_first_not_of(" \t");
    if (start == std::string::npos) return {};
    return value.substr(start, value.find_last_not_of(" \t") - start + 1);
}

} // namespace

std::vector<std::string> arguments(const std::optional<std::string>& cursor) {
    std::vector<std::string> result = {"cloud", "list", "--json", "--limit", "20"};
    // Joined into one argument so that a cursor beginning with "-" can't be taken for an option of
    // its own.
    if (cursor) result.push_back("--cursor=" + *cursor);
    return result;
}

std::optional<std::string> taskURL(const std::optional<std::string>& text, const std::string& id) {
    if (!text) return std::nullopt;
    const QString raw = QString::fromStdString(*text);
    const QUrl url(raw, QUrl::StrictMode);
    // QUrl lower-cases the scheme it reports; the address itself must name "https" exactly.
    if (!url.isValid() || !raw.startsWith("https:") || url.scheme() != "https") return std::nullopt;
    const std::string host = url.host().toLower().toStdString();
    if (std::find(kWebHosts.begin(), kWebHosts.end(), host) == kWebHosts.end()) return std::nullopt;
    // Port -1 means that none was written, so even an explicit ":443" is refused.
    if (url.port() != -1 || !url.userInfo(QUrl::FullyEncoded).isEmpty() ||
        url.authority(QUrl::FullyEncoded).contains('@'))
        return std::nullopt;
    std::string path = url.path(QUrl::FullyDecoded).toStdString();
    while (path.ends_with('/'))
        path.pop_back();
    for (const char* prefix : {"/codex/tasks/", "/codex/cloud/tasks/", "/remote/"})
        if (path == prefix + id) return text;
    return std::nullopt;
}

// One bad entry doesn't fail the page: entries without a usable id or address are skipped, while a
// missing title, status or date just leaves that field empty.
std::optional<Page> readPage(const QJsonObject& output) {
    const QJsonValue tasks = output.value("tasks");
    if (!tasks.isArray()) return std::nullopt;
    Page page;
    for (const QJsonValue& value : tasks.toArray()) {
        if (!value.isObject()) continue;
        const QJsonObject entry = value.toObject();
        const QJsonValue id = entry.value("id");
        // The id must be checked before `taskURL` is called, since it becomes part of the path the
        // address has to match.
        if (!id.isString() || !isTaskID(id.toString())) continue;
        CloudTask task;
        task.id = id.toString().toStdString();
        const QJsonValue address = entry.value("url");
        auto url = taskURL(
            address.isString() ? std::optional(address.toString().toStdString()) : std::nullopt, task.id);
        if (!url) continue;
        task.url = std::move(*url);
        task.name = labelOf(entry.value("title"));
        // A title that only repeats the id says nothing new, so the task counts as unnamed.
        if (task.name == task.id) task.name.reset();
        if (const QJsonValue updated = entry.value("updated_at"); updated.isString())
            task.updatedAt = internetDate(updated.toString());
        task.status = labelOf(entry.value("status"));
        page.tasks.push_back(std::move(task));
    }
    if (const QJsonValue cursor = output.value("cursor"); cursor.isString())
        if (std::string next = trimSpacesAndTabs(cursor.toString()); !next.empty())
            page.nextCursor = std::move(next);
    return page;
}

// The checks run in order: a signalled child is reported first, whatever its exit code, then a
// non-zero exit, and only then is the output parsed. Error output is looked at only after a
// non-zero exit.
Page decide(bool signalled, int exitStatus, const QByteArray& output, const QByteArray& errors) {
    if (signalled) throw cloudError("Codex Cloud took too long to answer. Try again.");
    if (exitStatus != 0) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(errors);
        // Error output that isn't valid UTF-8 is dropped, so no sign-in word can match and the
        // exit-code message is used.
        if (decoder.hasError()) text.clear();
        for (const char* word :
             {"401", "403", "login", "log in", "sign in", "authenticat", "unauthorized", "forbidden"})
            if (text.contains(QLatin1String(word), Qt::CaseInsensitive))
                throw cloudError("Sign in to Codex with an account that has Codex Cloud, then try again.");
        // The number is filled in after translation, because the lookup needs the text with its
        // "%1" still in place.
        throw LaunchError(cloudText("Codex could not load cloud tasks (exit code %1). Run codex cloud list "
                                    "in a terminal for details.")
                              .arg(exitStatus)
                              .toStdString());
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(output, &parseError);
    // Empty output fails to parse, and a top-level array is no object; both end in the error
    // below, as does an object without a `tasks` array.
    if (parseError.error == QJsonParseError::NoError && document.isObject())
        if (auto page = readPage(document.object())) return std::move(*page);
    throw cloudError("Codex returned a cloud task list it could not read.");
}

Page listWith(const std::string& executable, const std::optional<std::string>& cursor,
              const ShellEnvironment& environment, AgentClock clock) {
    QProcessEnvironment variables;
    for (const auto& [name, value] : environment.variables)
        variables.insert(QString::fromStdString(name), QString::fromStdString(value));
    QStringList argv;
    for (const std::string& argument : arguments(cursor))
        argv << QString::fromStdString(argument);
    QProcess process;
    process.setProgram(QString::fromStdString(executable));
    process.setArguments(argv);
    process.setWorkingDirectory(QString::fromStdString(environment.home()));
    process.setProcessEnvironment(variables);
    // A child that tries to read input gets end-of-file at once instead of waiting for an answer
    // nobody can give.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) throw LaunchError(process.errorString().toStdString());
    // Both outputs are read as they come while the child runs, so neither pipe fills up.
    const auto launched = clock();
    std::optional<std::chrono::steady_clock::time_point> terminated;
    // A false return may just mean that the wait ran out, so the state is checked too before going
    // round again.
    while (!process.waitForFinished(kPollMilliseconds) && process.state() != QProcess::NotRunning) {
        const auto now = clock();
        // `terminated` makes the polite request happen once and starts the grace period. A child
        // that ignores it is asked at about 25 seconds and killed at about 30.
        if (!terminated && now - launched >= kTimeout) {
            process.terminate();
            terminated = now;
        } else if (terminated && now - *terminated >= kTerminateGrace) {
            process.kill();
        }
    }
    return decide(process.exitStatus() == QProcess::CrashExit, process.exitCode(),
                  process.readAllStandardOutput(), process.readAllStandardError());
}

void list(const std::optional<std::string>& cursor, const ShellEnvironment& environment,
          std::function<void(Result)> completion) {
    std::string program;
    try {
        program = CodexSessions::executable(ShellLaunchEnvironment(environment));
    } catch (const LaunchError& error) {
        // On this path `completion` runs on the caller's thread, before `list` returns.
        return completion(Result{std::nullopt, error.message()});
    }
    // The work captures copies of the program, cursor and environment, because it can run after
    // `list` has returned and the caller's references are gone. The second function turns a
    // failure message into a Result, so `completion` receives errors in the same form as pages.
    AgentTasks::detach<Result>(
        [program, cursor, environment] {
            return Result{listWith(program, cursor, environment), std::nullopt};
        },
        [](std::string message) {
            return Result{std::nullopt, std::move(message)};
        },
        std::move(completion));
}

} // namespace velm::CodexCloud
