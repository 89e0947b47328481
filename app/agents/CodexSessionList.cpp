#include "app/agents/CodexSessionList.h"

#include <QJsonArray>
#include <QJsonValue>

#include "app/agents/AgentTasks.h"
#include "app/model/ClaudeSessions.h"
#include "app/model/CodexSessions.h"
#include "app/model/UUIDText.h"

namespace velm::CodexSessions {

namespace {

constexpr int kPageSize = 100;

std::optional<std::string> labelOf(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    return SessionChoice::label(value.toString().toStdString());
}

class AppServerThreads final : public CodexThreads {
public:
    void list(const std::string& directory, const ShellEnvironment& environment, double timeout,
              std::function<void(Result)> completion) override {
        CodexSessions::list(directory, environment, timeout, std::move(completion));
    }
};

} // namespace

std::vector<SessionChoice> threads(const QJsonObject& result, const std::string& directory) {
    // Folders are told apart by their exact normalized paths: on Linux "/p/Proj" and "/p/proj" are two.
    const std::string folder = ClaudeSessions::normalize(directory);
    std::vector<SessionChoice> rows;
    for (const QJsonValue& value : result.value("data").toArray()) {
        if (!value.isObject()) continue;
        const QJsonObject entry = value.toObject();
        const QJsonValue id = entry.value("id");
        const auto canonical =
            id.isString() ? UUIDText::canonical(id.toString().toStdString()) : std::nullopt;
        if (!canonical) continue;
        const QJsonValue cwd = entry.value("cwd");
        if (ClaudeSessions::normalize(cwd.isString() ? cwd.toString().toStdString() : std::string()) !=
            folder)
            continue;
        SessionChoice row{*canonical, labelOf(entry.value("name")), std::nullopt};
        if (!row.name) row.name = labelOf(entry.value("preview"));
        if (const QJsonValue updated = entry.value("updatedAt"); updated.isDouble())
            row.updatedAt = AgentTasks::dateFromSeconds(updated.toDouble());
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<SessionChoice> listWith(const std::string& executable, const std::string& directory,
                                    const std::vector<std::string>& environment, double timeout,
                                    AgentClock clock) {
    AppServerClient client(executable, directory, environment, std::move(clock));
    // One deadline bounds the whole listing, every page included.
    const auto deadline = client.now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(timeout));
    std::vector<SessionChoice> rows;
    try {
        client.call("initialize",
                    QJsonObject{{"clientInfo", QJsonObject{{"name", "velm"}, {"version", "1.0"}}}}, deadline);
        client.notify("initialized");
        std::optional<QString> cursor;
        for (;;) {
            QJsonObject params{{"cwd", QString::fromStdString(directory)},
                               {"limit", kPageSize},
                               {"sourceKinds", QJsonArray{"cli", "vscode", "appServer"}}};
            if (cursor) params.insert("cursor", *cursor);
            const QJsonObject result = client.call("thread/list", params, deadline);
            for (SessionChoice& row : threads(result, directory))
                rows.push_back(std::move(row));
            const QJsonValue next = result.value("nextCursor");
            if (!next.isString() || next.toString().isEmpty() || next.toString() == cursor) break;
            cursor = next.toString();
        }
    } catch (...) {
        client.close();
        throw;
    }
    client.close();
    return rows;
}

void list(const std::string& directory, const ShellEnvironment& environment, double timeout,
          std::function<void(CodexThreads::Result)> completion) {
    std::string program;
    try {
        program = executable(ShellLaunchEnvironment(environment));
    } catch (const LaunchError& error) {
        return completion(CodexThreads::Result{{}, error.message()});
    }
    AgentTasks::detach<CodexThreads::Result>(
        [program, directory, variables = environment.forPane({}), timeout] {
            return CodexThreads::Result{listWith(program, directory, variables, timeout), std::nullopt};
        },
        [](std::string message) {
            return CodexThreads::Result{{}, std::move(message)};
        },
        std::move(completion));
}

std::shared_ptr<CodexThreads> appServerThreads() {
    return std::make_shared<AppServerThreads>();
}

} // namespace velm::CodexSessions
