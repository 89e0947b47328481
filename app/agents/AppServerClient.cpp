/*
 * Runs a child process and exchanges JSON lines with it over its standard input and output,
 * blocking the calling thread while it waits. The constructor starts the child, `call` writes a
 * request and then pulls lines through `readLine` until one carries its id, and `close` followed
 * by the destructor ends the child. Bytes that were read but not yet handed out stay in `buffer_`
 * from one call to the next. `outputEnded_`, set by a QProcess signal, tells `readLine` that no
 * further output will come.
 */
#include "app/agents/AppServerClient.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QProcess>
#include <QProcessEnvironment>

#include "app/model/LaunchRequest.h"

namespace velm {

namespace {

// How long each wait for output lasts, so the deadline is looked at this often.
constexpr int kPollMilliseconds = 250;
// How long a child that was asked to terminate may take before it is killed.
constexpr int kTerminateGraceMilliseconds = 2000;

// The English text is itself the key of the translation, so rewording it at a call site also needs
// the translation entry changed.
LaunchError pickerError(const char* text) {
    return LaunchError(
        QCoreApplication::translate("CodexSessions", text, "Resume picker error").toStdString());
}

// A write to a pipe whose reader has gone fails with EPIPE instead of ending the application.
void ignoreBrokenPipes() {
    // A signal's disposition belongs to the whole process, so the first client made sets it for
    // the application and later clients leave it alone.
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, nullptr);
    });
}

} // namespace

AgentClock steadyAgentClock() {
    return [] { return std::chrono::steady_clock::now(); };
}

std::vector<std::pair<std::string, std::string>>
AppServerClient::variables(const std::vector<std::string>& environment) {
    std::map<std::string, std::string> byName;
    for (const std::string& text : environment) {
        const size_t equals = text.find('=');
        if (equals == std::string::npos) continue;
        // Assigning rather than inserting lets a later text win: "A=1" then "A=2" leaves 2.
        // "A=b=c" gives A the value "b=c". The map also sorts the result by name.
        byName[text.substr(0, equals)] = text.substr(equals + 1);
    }
    return {byName.begin(), byName.end()};
}

AppServerClient::AppServerClient(const std::string& executable, const std::string& directory,
                                 const std::vector<std::string>& environment, AgentClock clock)
    : process_(std::make_unique<QProcess>()), clock_(std::move(clock)) {
    ignoreBrokenPipes();
    QProcessEnvironment variables;
    for (const auto& [name, value] : AppServerClient::variables(environment))
        variables.insert(QString::fromStdString(name), QString::fromStdString(value));
    process_->setProgram(QString::fromStdString(executable));
    process_->setArguments({"app-server", "--listen", "stdio://"});
    process_->setWorkingDirectory(QString::fromStdString(directory));
    process_->setProcessEnvironment(variables);
    process_->setStandardErrorFile(QProcess::nullDevice());
    // The pipes QProcess makes are close-on-exec on the parent's side, so a pane started while this
    // child runs holds none of them.
    QObject::connect(process_.get(), &QProcess::readChannelFinished, [this] { outputEnded_ = true; });
    process_->start(QIODevice::ReadWrite);
    // -1 waits without a limit, so this line is passed only once the child has started or failed
    // to.
    if (!process_->waitForStarted(-1)) throw pickerError("The Codex session list could not start.");
}

AppServerClient::~AppServerClient() {
    // These waits can still deliver the end-of-output signal, whose handler writes to this object,
    // so they belong here, while its members are alive. The last wait needs no limit because a
    // killed process cannot refuse to end.
    close();
    if (process_->state() != QProcess::NotRunning &&
        !process_->waitForFinished(kTerminateGraceMilliseconds)) {
        process_->kill();
        process_->waitForFinished(-1);
    }
}

pid_t AppServerClient::pid() const {
    return static_cast<pid_t>(process_->processId());
}

void AppServerClient::write(const QByteArray& line) {
    const auto failed = [this] {
        // With no write error recorded, the child itself has gone, and the text for EPIPE
        // describes that.
        const QString reason = process_->error() == QProcess::WriteError
                                   ? process_->errorString()
                                   : QString::fromLocal8Bit(std::strerror(EPIPE));
        return AgentWriteError(reason.toStdString());
    };
    if (process_->state() != QProcess::Running) throw failed();
    if (process_->write(line) != line.size()) throw failed();
    // `QProcess::write` only queues the bytes; these waits push them into the pipe. A wait that
    // merely timed out goes round again, and a write error or a child no longer running ends the
    // loop with an exception.
    while (process_->bytesToWrite() > 0)
        if (!process_->waitForBytesWritten(kPollMilliseconds) &&
            (process_->error() == QProcess::WriteError || process_->state() != QProcess::Running))
            throw failed();
}

QJsonObject AppServerClient::call(const std::string& method, const QJsonObject& params, TimePoint deadline) {
    // Ids rise and are not reused by this client, so a late answer to a request that ran out of
    // time cannot be taken for the answer to a newer one.
    const int64_t id = ++sequence_;
    const QJsonObject request{
        {"method", QString::fromStdString(method)}, {"id", static_cast<qint64>(id)}, {"params", params}};
    write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    for (;;) {
        const std::optional<QByteArray> line = readLine(deadline);
        if (!line) throw pickerError("Codex closed the session list. Check the CLI installation.");
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(*line, &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject()) continue;
        const QJsonObject response = document.object();
        const QJsonValue answerID = response.value("id");
        // A notification has no id and an id sent as text is not a number, so both are passed
        // over. JSON numbers are doubles here, which hold whole numbers exactly up to 2^53.
        if (!answerID.isDouble() || answerID.toDouble() != static_cast<double>(id)) continue;
        if (const QJsonValue error = response.value("error"); error.isObject()) {
            const QJsonValue message = error.toObject().value("message");
            if (message.isString()) throw LaunchError(message.toString().toStdString());
            throw pickerError("Codex could not read sessions.");
        }
        return response.value("result").toObject();
    }
}

void AppServerClient::notify(const std::string& method) {
    write(QJsonDocument(QJsonObject{{"method", QString::fromStdString(method)}})
              .toJson(QJsonDocument::Compact) +
          '\n');
}

std::optional<QByteArray> AppServerClient::readLine(TimePoint deadline) {
    for (;;) {
        // Lines already buffered go out before the clock is looked at. A chunk "a\nb\nc" yields
        // "a", then "b" on the next call, and keeps "c" until its LF arrives.
        if (const qsizetype end = buffer_.indexOf('\n'); end >= 0) {
            QByteArray line = buffer_.left(end);
            buffer_.remove(0, end + 1);
            return line;
        }
        if (clock_() > deadline)
            throw pickerError("Codex took too long to list sessions. Try again, or enter the session UUID.");
        // Waiting makes sense only while nothing is pending and more can come. The read below
        // happens in every case, so output left by a child that has ended is still drained.
        if (process_->bytesAvailable() == 0 && !outputEnded_ && process_->state() == QProcess::Running)
            process_->waitForReadyRead(kPollMilliseconds);
        const QByteArray chunk = process_->readAllStandardOutput();
        if (!chunk.isEmpty()) {
            buffer_ += chunk;
            continue;
        }
        // Reached only after an empty read. Text after the last LF is not handed out as a line.
        if (outputEnded_ || process_->state() != QProcess::Running) return std::nullopt;
    }
}

void AppServerClient::close() {
    // The destructor calls this again after an explicit close, so a repeated call has to do
    // nothing.
    if (closed_ || process_->state() == QProcess::NotRunning) return;
    closed_ = true;
    process_->closeWriteChannel();
    process_->terminate();
}

} // namespace velm
