#include "app/agents/CodexCloud.h"

#include <cstdlib>
#include <filesystem>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/agents/AgentsTestSupport.h"
#include "app/model/LaunchRequest.h"
#include "platform/dispatch/MainQueue.h"

namespace velm {
namespace {

using namespace std::chrono_literals;
using test_support::ScriptFolder;

const std::string kSignIn = "Sign in to Codex with an account that has Codex Cloud, then try again.";

} // namespace

void PrintTo(const CloudTask& task, std::ostream* out) {
    const auto date = task.updatedAt ? std::to_string(task.updatedAt->time_since_epoch().count()) : "none";
    *out << "{" << task.id << ", " << task.name.value_or("(none)") << ", " << task.status.value_or("(none)")
         << ", " << date << ", " << task.url << "}";
}

namespace {

std::string failure(const std::function<void()>& action) {
    try {
        action();
    } catch (const LaunchError& error) {
        return error.message();
    }
    return "none";
}

TEST(CodexCloud, TaskAddressesMustNameTheTaskOnTheWebService) {
    const std::string id = "task_e_68a1-B";
    const struct {
        std::optional<std::string> text;
        bool accepted;
    } cases[] = {
        {"https://chatgpt.com/codex/tasks/" + id, true},
        {"https://ChatGPT.com/codex/cloud/tasks/" + id, true},
        {"https://chat.openai.com/remote/" + id, true},
        {"https://chatgpt.com/codex/tasks/" + id + "//?tab=diff#top", true},
        {std::nullopt, false},
        {"", false},
        {"http://chatgpt.com/codex/tasks/" + id, false},
        {"HTTPS://chatgpt.com/codex/tasks/" + id, false},
        {"https://chatgpt.com:443/codex/tasks/" + id, false},
        {"https://me@chatgpt.com/codex/tasks/" + id, false},
        {"https://me:secret@chatgpt.com/codex/tasks/" + id, false},
        {"https://chatgpt.com.example.org/codex/tasks/" + id, false},
        {"https://example.org/codex/tasks/" + id, false},
        {"https://chatgpt.com/codex/tasks/other", false},
        {"https://chatgpt.com/codex/tasks/" + id + "/diff", false},
        {"https://chatgpt.com/tasks/" + id, false},
        {"not a url at all", false},
    };
    for (const auto& c : cases) {
        const auto url = CodexCloud::taskURL(c.text, id);
        EXPECT_EQ(url, c.accepted ? c.text : std::nullopt) << c.text.value_or("(none)");
    }
}

std::chrono::system_clock::time_point cloudUtc(const char* text) {
    return std::chrono::system_clock::time_point(
        std::chrono::milliseconds(QDateTime::fromString(text, Qt::ISODateWithMs).toMSecsSinceEpoch()));
}

TEST(CodexCloud, APageKeepsTheTasksWithAGoodIdAndAddress) {
    const auto address = [](const QString& id) { return "https://chatgpt.com/codex/tasks/" + id; };
    const auto task = [&](const QString& id, QJsonObject more = {}) {
        more.insert("id", id);
        if (!more.contains("url")) more.insert("url", address(id));
        return more;
    };
    const QString longID(200, 'a');
    const QJsonObject output{{"tasks",
                              QJsonArray{
                                  task("t1", {{"title", " Fix  the\nbuild "},
                                              {"status", "ready"},
                                              {"updated_at", "2025-03-04T05:06:07.250Z"}}),
                                  task("t2", {{"title", "t2"}, {"updated_at", "2025-03-04T05:06:07+02:00"}}),
                                  task("t3", {{"updated_at", "2025-03-04T05:06:07"}}),
                                  task("t4", {{"updated_at", 1741064767}}),
                                  task(longID),
                                  task(longID + "a"),
                                  task("a/b"),
                                  task("a b"),
                                  task("t\u00e9"),
                                  task(""),
                                  task("t5", {{"url", address("t6")}}),
                                  task("t7", {{"url", 7}}),
                                  QJsonObject{{"id", "t8"}},
                                  QJsonObject{{"id", 9}, {"url", address("9")}},
                                  "not an object",
                              }},
                             {"cursor", " \tnext-page "}};
    const auto page = CodexCloud::readPage(output);
    ASSERT_TRUE(page);
    const auto make = [&](const QString& id, std::optional<std::string> name = std::nullopt,
                          std::optional<std::string> status = std::nullopt,
                          std::optional<std::chrono::system_clock::time_point> date = std::nullopt) {
        return CloudTask{id.toStdString(), std::move(name), std::move(status), date,
                         address(id).toStdString()};
    };
    const std::vector<CloudTask> expected = {
        make("t1", "Fix the build", "ready", cloudUtc("2025-03-04T05:06:07.250Z")),
        make("t2", std::nullopt, std::nullopt, cloudUtc("2025-03-04T03:06:07Z")),
        make("t3"),
        make("t4"),
        make(longID),
    };
    EXPECT_EQ(page->tasks, expected);
    EXPECT_EQ(page->nextCursor, "next-page");

    const struct {
        QJsonObject output;
        std::optional<CodexCloud::Page> page;
    } ends[] = {
        {{{"tasks", QJsonArray{}}, {"cursor", " \t "}}, CodexCloud::Page{}},
        {{{"tasks", QJsonArray{}}, {"cursor", 5}}, CodexCloud::Page{}},
        {{{"tasks", QJsonObject{}}}, std::nullopt},
        {{{"cursor", "c"}}, std::nullopt},
    };
    for (const auto& e : ends)
        EXPECT_EQ(CodexCloud::readPage(e.output), e.page) << QJsonDocument(e.output).toJson().toStdString();
}

TEST(CodexCloud, HowTheListChildEndedDecidesTheAnswer) {
    const std::string exitCode = "Codex could not load cloud tasks (exit code %1). Run codex cloud list in a "
                                 "terminal for details.";
    const auto withCode = [&](int code) { return QString::fromStdString(exitCode).arg(code).toStdString(); };
    const struct {
        bool signalled;
        int status;
        QByteArray output, errors;
        std::string message;
    } cases[] = {
        {true, 0, R"({"tasks":[]})", "", "Codex Cloud took too long to answer. Try again."},
        {false, 1, "", "request failed: HTTP 401\n", kSignIn},
        {false, 1, "", "Please LOG IN first", kSignIn},
        {false, 3, "", "Authentication required", kSignIn},
        {false, 1, "", "Forbidden", kSignIn},
        {false, 2, "", "", withCode(2)},
        {false, 1, R"({"tasks":[]})", "network unreachable", withCode(1)},
        // Standard error that is not UTF-8 counts as empty.
        {false, 1, "", "401 \xff\xfe", withCode(1)},
        {false, 0, "not json", "", "Codex returned a cloud task list it could not read."},
        {false, 0, "[]", "", "Codex returned a cloud task list it could not read."},
        {false, 0, R"({"items":[]})", "", "Codex returned a cloud task list it could not read."},
        {false, 0, R"({"tasks":[]})", "sign in", "none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure([&] { CodexCloud::decide(c.signalled, c.status, c.output, c.errors); }), c.message)
            << c.status << " " << c.errors.toStdString();
}

TEST(CodexCloud, TheListChildGetsItsArgumentsHomeAndEnvironment) {
    EXPECT_EQ(CodexCloud::arguments(std::nullopt),
              (std::vector<std::string>{"cloud", "list", "--json", "--limit", "20"}));
    EXPECT_EQ(CodexCloud::arguments("abc def"),
              (std::vector<std::string>{"cloud", "list", "--json", "--limit", "20", "--cursor=abc def"}));

    ScriptFolder folder;
    std::filesystem::create_directories(folder.file("home"));
    // It reports what it was given, and writes a megabyte to each output first, so both pipes must
    // be drained while it runs.
    const std::string cli = folder.script("codex", R"(#!/bin/bash
head -c 1048576 /dev/zero | tr '\0' ' '
head -c 1048576 /dev/zero | tr '\0' ' ' >&2
printf '{"tasks":[{"id":"t1","url":"https://chatgpt.com/codex/tasks/t1","title":"%s|%s|%s"}],"cursor":"%s"}' \
  "$PWD" "$MARK" "${TERM_PROGRAM-none}" "$*"
)");
    const ShellEnvironment environment{{{"HOME", folder.file("home")}, {"MARK", "a=b"}}};
    const CodexCloud::Page page = CodexCloud::listWith(cli, "c 1", environment, test_support::stoppedClock());
    ASSERT_EQ(page.tasks.size(), 1u);
    EXPECT_EQ(page.tasks[0].name, folder.file("home") + "|a=b|none");
    EXPECT_EQ(page.nextCursor, "cloud list --json --limit 20 --cursor=c 1");
}

TEST(CodexCloud, AHangingListIsTerminatedAtTheTimeOut) {
    ScriptFolder folder;
    const std::string cli =
        folder.script("codex", "#!/bin/bash\necho $$ > " + folder.file("pid") + "\nexec sleep 600\n");
    const ShellEnvironment environment{{{"HOME", folder.path()}}};
    // The time-out passes once the child is there.
    const auto clock = test_support::clockUntil([&] { return folder.exists("pid"); });
    EXPECT_EQ(failure([&] { CodexCloud::listWith(cli, std::nullopt, environment, clock); }),
              "Codex Cloud took too long to answer. Try again.");
    EXPECT_TRUE(test_support::reaped(std::atoi(folder.read("pid").c_str())));

    // A CLI that cannot be started reports why, as the system says it.
    EXPECT_NE(failure([&] { CodexCloud::listWith(folder.file("missing"), std::nullopt, environment); }),
              "none");
}

CodexCloud::Result listOnMainQueue(const ShellEnvironment& environment) {
    std::optional<CodexCloud::Result> result;
    CodexCloud::list(std::nullopt, environment, [&](CodexCloud::Result r) { result = std::move(r); });
    EXPECT_TRUE(platform::MainQueue::shared().runUntil([&] { return result.has_value(); }, 120s));
    return result.value_or(CodexCloud::Result{std::nullopt, "no result"});
}

TEST(CodexCloud, TheListAnswersOnTheMainQueue) {
    ScriptFolder folder;
    folder.script("bin/codex", "#!/bin/bash\necho 'HTTP 403 Forbidden' >&2\nexit 1\n");
    EXPECT_EQ(
        listOnMainQueue(ShellEnvironment{{{"HOME", folder.path()}, {"PATH", folder.file("bin")}}}).error,
        kSignIn);
    EXPECT_EQ(listOnMainQueue(ShellEnvironment{{{"HOME", folder.path()}, {"PATH", folder.path()}}}).error,
              "Install the OpenAI Codex CLI, or add codex to your PATH, to use the ChatGPT profiles.");
}

TEST(RealCodex, CloudListOfflineAndSignedOutAsksToSignIn) {
    const test_support::RealCodexHome real;
    if (!real.ready()) GTEST_SKIP() << real.kSkipped;
    const ShellEnvironment& environment = real.environment();
    const std::string codex = real.codex();

    // What the CLI itself says.
    QProcess process;
    process.setProcessEnvironment(test_support::processVariables(environment));
    process.setStandardInputFile(QProcess::nullDevice());
    // It leaves an "error.log" in its working folder.
    process.setWorkingDirectory(QString::fromStdString(environment.home()));
    process.start(QString::fromStdString(codex), {"cloud", "list", "--json", "--limit", "20"});
    ASSERT_TRUE(process.waitForFinished(120'000));
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(process.readAllStandardError().contains("Not signed in"));

    EXPECT_EQ(listOnMainQueue(environment).error, kSignIn);
}

} // namespace
} // namespace velm
