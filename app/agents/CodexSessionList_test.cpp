/*
 * Tests the Codex thread listing from the child's pipes up to the main queue, mostly against fake
 * app-servers, which are Python scripts written into a folder made for the test. The scripts share
 * a preamble that logs each request and records the process id, so a test can check afterwards
 * what was sent and whether the child was reaped. The first tests drive AppServerClient directly;
 * the later ones go through threads, listWith and the model's lister. Stalls and hang-ups are
 * tested with injected clocks, so no test has to sit out a deadline. The last group runs a real
 * Codex and is skipped where none is ready.
 */
#include "app/agents/CodexSessionList.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/agents/AgentsTestSupport.h"
#include "app/model/CodexSessions.h"
#include "app/model/LaunchRequest.h"
#include "platform/dispatch/MainQueue.h"

namespace velm {
namespace {

using namespace std::chrono_literals;
using test_support::ScriptFolder;

// The start of every fake app-server: it logs each line it reads to "received" in its working
// folder and writes its answers in one write each.
const std::string kServer = R"(#!/usr/bin/python3
import json, os, sys
def send(*lines):
    sys.stdout.write("".join(line + "\n" for line in lines))
    sys.stdout.flush()
def answer(message, result):
    send(json.dumps({"id": message["id"], "result": result}))
def requests():
    for line in sys.stdin:
        with open("received", "a") as log:
            log.write(line)
        yield json.loads(line)
with open("pid", "w") as f:
    f.write(str(os.getpid()))
)";

// Turns the outcome of an action into text that one comparison can check: the prefix tells a
// LaunchError from an AgentWriteError, and "none" means that nothing was thrown. An exception of
// another type passes through and fails the test.
std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const LaunchError& error) {
        return "launch: " + error.message();
    } catch (const AgentWriteError& error) {
        return "write: " + std::string(error.what());
    }
    return "none";
}

// Parses the server's log, one object per line. The log ends with a newline, so the split leaves
// an empty last piece, which is dropped. A line that is not a JSON object becomes an empty object
// and still counts, so it shows up in the comparisons.
std::vector<QJsonObject> receivedLines(const ScriptFolder& folder) {
    std::vector<QJsonObject> lines;
    for (const QByteArray& line : QByteArray::fromStdString(folder.read("received")).split('\n'))
        if (!line.isEmpty()) lines.push_back(QJsonDocument::fromJson(line).object());
    return lines;
}

// The preamble writes and closes the pid file before it reads its first request, so the number is
// complete once the server has answered anything. An empty file gives 0.
pid_t serverPid(const ScriptFolder& folder) {
    return static_cast<pid_t>(std::atoi(folder.read("pid").c_str()));
}

// Covers the wire format in both directions. The answers to requests 1 and 2 arrive in a single
// write, so the client has to keep what it has read beyond the answer it was waiting for.
TEST(AppServerClient, SpeaksNewlineDelimitedJsonRpcAndSkipsWhatIsNotItsAnswer) {
    ScriptFolder folder;
    const std::string server = folder.script("server", kServer + R"(
for message in requests():
    method = message.get("method")
    if method == "initialize":
        # Chatter, a foreign id, a text id, then the answer, and already the answer to request 2.
        send('{"method":"note","params":{}}', "not json", '[1]', '{"id":99,"result":{}}', '{"id":"1","result":{}}',
             json.dumps({"id": 1, "result": {"argv": sys.argv[1:], "cwd": os.getcwd(), "env": dict(os.environ)}}),
             '{"id":2,"result":{"early":true}}')
    elif method == "message-error":
        send(json.dumps({"id": message["id"], "error": {"code": -1, "message": "thread store is locked"}}))
    elif method == "bare-error":
        send(json.dumps({"id": message["id"], "error": {"code": -1}}))
    elif method == "error-not-an-object":
        send(json.dumps({"id": message["id"], "error": "ignored", "result": {"kept": 1}}))
    elif method == "result-not-an-object":
        send(json.dumps({"id": message["id"], "result": [1, 2]}))
    elif method == "no-result":
        send(json.dumps({"id": message["id"]}))
)");
    // The entries test how the child's environment is built: the later A wins, B is split at its
    // first equals sign and so keeps "x=y", and the entry without an equals sign is dropped.
    AppServerClient client(server, folder.path(), {"A=1", "B=x=y", "NOEQUALS", "A=2", "LANG=C.UTF-8"});
    // Deadlines are points in time on the client's clock, not durations, so this one value bounds
    // all the calls that use it together.
    const auto later = client.now() + 25s;

    // Five lines come before the real answer and must be skipped: a notification, text that is not
    // JSON, an array, an unknown id, and the id 1 sent as a string, which does not match the
    // number 1.
    const QJsonObject first =
        client.call("initialize", QJsonObject{{"clientInfo", QJsonObject{{"name", "velm"}}}}, later);
    EXPECT_EQ(first.value("argv").toArray(), (QJsonArray{"app-server", "--listen", "stdio://"}));
    EXPECT_EQ(first.value("cwd").toString().toStdString(), folder.path());
    const QJsonObject env = first.value("env").toObject();
    EXPECT_EQ(env.value("A").toString(), "2");
    EXPECT_EQ(env.value("B").toString(), "x=y");
    EXPECT_FALSE(env.contains("NOEQUALS"));
    EXPECT_FALSE(env.contains("PATH")) << "nothing of the application's own environment is passed on";
    client.notify("initialized");
    // A line already read is answered even though its deadline has passed.
    EXPECT_EQ(client.call("second", {}, client.now() - 1s), (QJsonObject{{"early", true}}));

    // An error counts only when it is an object: its message is passed on, or a general text
    // stands in when it has none. Any other error value is ignored in favour of the result, and a
    // result that is missing or not an object reads as an empty object.
    const struct {
        const char* method;
        std::string error;
        QJsonObject result;
    } cases[] = {
        {"message-error", "launch: thread store is locked", {}},
        {"bare-error", "launch: Codex could not read sessions.", {}},
        {"error-not-an-object", "none", QJsonObject{{"kept", 1}}},
        {"result-not-an-object", "none", {}},
        {"no-result", "none", {}},
    };
    for (const auto& c : cases) {
        QJsonObject result;
        // When the call throws, the assignment does not happen, so the result stays empty, as the
        // two error rows expect.
        EXPECT_EQ(errorOf([&] { result = client.call(c.method, {}, later); }), c.error) << c.method;
        EXPECT_EQ(result, c.result) << c.method;
    }
    client.close();

    // Compact objects, one a line, with ids counting from 1 and no version member.
    const auto lines = receivedLines(folder);
    // The three lines are initialize, initialized and second; the five cases make eight. The
    // server logs a line before it answers it, so after the last answer the log is complete.
    ASSERT_EQ(lines.size(), 3 + std::size(cases));
    EXPECT_EQ(lines[0],
              (QJsonObject{{"method", "initialize"},
                           {"id", 1},
                           {"params", QJsonObject{{"clientInfo", QJsonObject{{"name", "velm"}}}}}}));
    // A notification carries no id and, when called without parameters, no params member either. A
    // request without parameters still sends an empty object, as the next line shows.
    EXPECT_EQ(lines[1], (QJsonObject{{"method", "initialized"}}));
    EXPECT_EQ(lines[2], (QJsonObject{{"method", "second"}, {"id", 2}, {"params", QJsonObject{}}}));
    // The notification uses up no id: initialize is 1, second is 2, and the five cases take 3 to
    // 7.
    EXPECT_EQ(lines.back().value("id").toInt(), 2 + static_cast<int>(std::size(cases)));
    // Parsing would hide extra spaces, so the raw text is searched as well. None of the values
    // sent contains a colon followed by a space.
    EXPECT_EQ(folder.read("received").find(": "), std::string::npos);
}

// A copy of the server's input held by another child would keep that pipe open after the client
// closes it, and the server would not see the end of its input.
TEST(AppServerClient, KeepsItsPipesFromOtherChildrenAndReapsItsOwn) {
    ScriptFolder folder;
    const std::string server = folder.script("server", kServer + R"(
for message in requests():
    answer(message, {})
)");
    pid_t pid = 0;
    {
        AppServerClient client(server, folder.path(), {});
        pid = client.pid();
        // The answer proves that the script is running, so the descriptors looked up below are the
        // ones it was started with.
        client.call("initialize", {}, client.now() + 25s);
        // A program started the way panes are, inheriting every descriptor not marked close-on-exec.
        const auto link = [&](int fd) {
            // Linux names a pipe by its inode, as in "pipe:[1234]", and both ends share that name.
            // The child's descriptors 0 and 1 therefore identify the application's ends too.
            return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd))
                .string();
        };
        const std::string input = link(0), output = link(1);
        // If this were not a pipe name, the searches below could find nothing and pass without
        // proving anything.
        ASSERT_TRUE(input.starts_with("pipe:[")) << input;
        FILE* other = ::popen("for f in /proc/$$/fd/*; do readlink \"$f\"; done", "r");
        ASSERT_NE(other, nullptr);
        std::string held;
        for (int c; (c = std::fgetc(other)) != EOF;)
            held += static_cast<char>(c);
        ::pclose(other);
        // A check of the method itself: the shell's own output is a pipe, so a listing without one
        // would mean that the descriptors were not read at all.
        EXPECT_NE(held.find("pipe:["), std::string::npos) << "the listing sees its own output pipe: " << held;
        EXPECT_EQ(held.find(input), std::string::npos) << held;
        EXPECT_EQ(held.find(output), std::string::npos) << held;
        EXPECT_FALSE(test_support::reaped(pid));
    }
    // There was no explicit close here, so it is the destructor that ended the child and waited
    // for it. The pid is declared outside the block to outlive the client.
    EXPECT_TRUE(test_support::reaped(pid));

    // A child that stops reading: the next write fails with the system's reason, and the
    // application, which ignores SIGPIPE, goes on.
    const std::string deaf = folder.script("deaf", kServer + R"(
for message in requests():
    os.close(0)
    answer(message, {})
    import signal
    signal.pause()
)");
    // The script closes its input before it answers, so once initialize returns, the pipe has no
    // reader left and the next write must fail. It then pauses, so the failure comes from the
    // closed pipe and not from an exited process.
    AppServerClient client(deaf, folder.path(), {});
    client.call("initialize", {}, client.now() + 25s);
    const std::string failure = errorOf([&] { client.notify("initialized"); });
    EXPECT_TRUE(failure.starts_with("write: ")) << failure;
}

// The constructor itself throws when the program cannot be started, with a fixed message instead
// of the system's reason.
TEST(AppServerClient, ALaunchThatFailsHasItsMessage) {
    ScriptFolder folder;
    EXPECT_EQ(errorOf([&] { AppServerClient(folder.file("missing"), folder.path(), {}); }),
              "launch: The Codex session list could not start.");
}

SessionChoice row(const std::string& id, std::optional<std::string> name = std::nullopt,
                  std::optional<std::chrono::system_clock::time_point> date = std::nullopt) {
    return SessionChoice{id, std::move(name), date};
}

TEST(CodexSessionList, ThreadsOfAResultAreTheFolderOwnWithUsableIds) {
    const std::string A = "0f0e0d0c-0b0a-4909-8807-060504030201";
    // Puts an entry into the expected folder unless it brings a cwd of its own, so the entries
    // below spell out just what they test.
    const auto entry = [](QJsonObject fields) {
        if (!fields.contains("cwd")) fields.insert("cwd", "/home/u/Proj");
        return fields;
    };
    const auto at = [](int64_t seconds) {
        return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
    };
    // Five of the eleven entries survive. A braced id has 38 characters and a cut one 35, so both
    // are skipped, as is a numeric id. A name that merely repeats the id gives way to the preview.
    // An unusable date costs an entry its date but not its row: 253402300799 is the last second of
    // the year 9999, and one second more is out of range.
    const QJsonObject result{
        {"data",
         QJsonArray{
             entry({{"id", "0F0E0D0C-0B0A-4909-8807-060504030201"},
                    {"name", "  Fix\tthe build "},
                    {"updatedAt", 1.7e9}}),
             entry({{"id", "{" + QString::fromStdString(A) + "}"}}),
             entry({{"id", QString::fromStdString(A.substr(1))}}),
             entry({{"id", 5}}),
             entry({{"id", QString::fromStdString(A)},
                    {"cwd", "/home/u/Proj///"},
                    {"name", QString::fromStdString(A)},
                    {"preview", "preview text"}}),
             // Another folder that differs only in letter case, and a thread without folder.
             entry({{"id", QString::fromStdString(A)}, {"cwd", "/home/u/proj"}}),
             QJsonObject{{"id", QString::fromStdString(A)}},
             "not an object",
             entry({{"id", QString::fromStdString(A)}, {"preview", "p"}, {"updatedAt", 253'402'300'799.0}}),
             entry({{"id", QString::fromStdString(A)}, {"updatedAt", 253'402'300'800.0}}),
             entry({{"id", QString::fromStdString(A)}, {"updatedAt", "1700000000"}}),
         }}};
    // The folder is asked for with a trailing slash while most entries have none, and one has
    // three; they match because both sides are normalized.
    const auto threads = CodexSessions::threads(result, "/home/u/Proj/");
    // The id comes back in lower case, and the name is trimmed with its tab turned into a space.
    // The end of the year 9999 lies beyond a nanosecond clock, which stops in 2262, so that date
    // is held at the clock's maximum. Rows with the same id are all kept here; firstOfEachID is
    // what removes repeats.
    const std::vector<SessionChoice> expected = {
        row(A, "Fix the build", at(1'700'000'000)),
        row(A, "preview text"),
        row(A, "p", std::chrono::system_clock::time_point::max()),
        row(A),
        row(A),
    };
    EXPECT_EQ(threads, expected);
    // Data that is not an array gives no rows and no error, so an empty list alone does not prove
    // that an answer had the right shape.
    EXPECT_TRUE(CodexSessions::threads(QJsonObject{{"data", QJsonObject{}}}, "/home/u/Proj").empty());
}

// A fake server whose "thread/list" answers come from `pages`, a Python dict from the cursor sent
// (None for the first page) to the page's rows and next cursor.
std::string pagingServer(const std::string& pages) {
    // Rows echo the cwd of the request, so they belong to the folder asked for. A notification
    // precedes each page and has to be skipped. A cursor that is not in the dict raises an error
    // and ends the server, so a wrong cursor fails the listing.
    return kServer + "pages = " + pages + R"(
for message in requests():
    if message.get("method") == "initialize":
        answer(message, {})
    elif message.get("method") == "thread/list":
        params = message["params"]
        ids, cursor = pages[params.get("cursor")]
        send('{"method":"thread/started","params":{}}')
        answer(message, {"data": [{"id": i, "cwd": params["cwd"], "name": "t" + i[:2]} for i in ids],
                         "nextCursor": cursor})
)";
}

TEST(CodexSessionList, ListsEveryPageInOrderWithinOneDeadline) {
    const std::string a = "aaaaaaaa-0000-4000-8000-000000000001", b = "bbbbbbbb-0000-4000-8000-000000000002",
                      c = "cccccccc-0000-4000-8000-000000000003";
    // Paging ends at a next cursor that is null, empty, not a string or already used. In the
    // repeated case the first page leads to c1 and that page names c1 again, so two requests are
    // sent; without the check the listing would go round forever.
    const struct {
        const char* name;
        std::string pages;
        std::vector<std::string> ids;
        std::vector<std::optional<std::string>> cursors;
    } cases[] = {
        {"no threads", "{None: ([], None)}", {}, {std::nullopt}},
        {"three pages",
         "{None: (['" + a + "'], 'c1'), 'c1': (['" + b + "'], 'c2'), 'c2': (['" + c + "'], '')}",
         {a, b, c},
         {std::nullopt, "c1", "c2"}},
        {"a cursor given twice",
         "{None: (['" + a + "'], 'c1'), 'c1': (['" + b + "'], 'c1')}",
         {a, b},
         {std::nullopt, "c1"}},
        {"a cursor that is no text", "{None: (['" + a + "'], 7)}", {a}, {std::nullopt}},
    };
    for (const auto& t : cases) {
        ScriptFolder folder;
        const std::string server = folder.script("codex", pagingServer(t.pages));
        // With a clock that stands still the 25 seconds cannot run out, so a slow machine does not
        // turn a paging test into a timeout.
        const auto threads = CodexSessions::listWith(server, folder.path(), {}, 25, test_support::stoppedClock());
        std::vector<std::string> ids;
        for (const auto& thread : threads)
            ids.push_back(thread.id);
        EXPECT_EQ(ids, t.ids) << t.name;
        const auto lines = receivedLines(folder);
        // Two lines for initialize and initialized, then one for each page. A request too many,
        // such as a second one for the same cursor, fails here.
        ASSERT_EQ(lines.size(), 2 + t.cursors.size()) << t.name;
        EXPECT_EQ(lines[0].value("params").toObject(),
                  (QJsonObject{{"clientInfo", QJsonObject{{"name", "velm"}, {"version", "1.0"}}}}));
        EXPECT_EQ(lines[1], (QJsonObject{{"method", "initialized"}}));
        // Line index and request id happen to agree: the first page is at index 2, after two
        // lines, and has id 2, because initialize took 1 and the notification none.
        for (size_t i = 0; i < t.cursors.size(); ++i) {
            QJsonObject params{{"cwd", QString::fromStdString(folder.path())},
                               {"limit", 100},
                               {"sourceKinds", QJsonArray{"cli", "vscode", "appServer"}}};
            // The first page leaves the cursor out altogether instead of sending it as null.
            if (t.cursors[i]) params.insert("cursor", QString::fromStdString(*t.cursors[i]));
            EXPECT_EQ(lines[2 + i],
                      (QJsonObject{{"method", "thread/list"}, {"id", int(2 + i)}, {"params", params}}))
                << t.name << " page " << i;
        }
        // listWith keeps its client to itself, so the pid comes from the file that the server
        // wrote.
        EXPECT_TRUE(test_support::reaped(serverPid(folder))) << t.name;
    }
}

// Both endings must carry their own message and leave no child behind, although listWith leaves by
// an exception.
TEST(CodexSessionList, AStalledServerEndsAtTheDeadlineAndAClosedOneAtOnce) {
    const struct {
        const char* onList;
        // Given the server's folder.
        std::function<AgentClock(const ScriptFolder&)> clock;
        const char* message;
    } cases[] = {
        // The deadline passes only once the server has taken the listing and said nothing.
        {"open('stalled', 'w').close()",
         [](const ScriptFolder& folder) {
             return test_support::clockUntil([&folder] { return folder.exists("stalled"); });
         },
         "Codex took too long to list sessions. Try again, or enter the session UUID."},
        // The clock never reaches the deadline here, so only the end of the output ends the wait.
        {"sys.exit(0)", [](const ScriptFolder&) { return test_support::stoppedClock(); },
         "Codex closed the session list. Check the CLI installation."},
    };
    for (const auto& c : cases) {
        ScriptFolder folder;
        // The case's statement becomes the body of the thread/list branch. The handshake is
        // answered normally, so the failure falls on the listing itself.
        const std::string server = folder.script("codex", kServer + R"(
for message in requests():
    if message.get("method") == "initialize":
        answer(message, {})
    elif message.get("method") == "thread/list":
        )" + c.onList + "\n");
        // The clock is made for this folder and watches it by reference, so the folder has to
        // outlive the call.
        EXPECT_EQ(errorOf([&] { CodexSessions::listWith(server, folder.path(), {}, 25, c.clock(folder)); }),
                  std::string("launch: ") + c.message);
        EXPECT_TRUE(test_support::reaped(serverPid(folder))) << c.onList;
    }
}

// Runs the model's lister as the application does and turns its callback into a return value. The
// result is delivered through the main queue, so this thread has to run that queue while it waits.
CodexThreads::Result listOnMainQueue(const std::string& directory, const ShellEnvironment& environment) {
    std::optional<CodexThreads::Result> result;
    CodexSessions::appServerThreads()->list(directory, environment, 25,
                                            [&](CodexThreads::Result r) { result = std::move(r); });
    // The wait is much longer than the listing's own 25 seconds, so a slow server is reported with
    // the listing's message and not as "no result".
    EXPECT_TRUE(platform::MainQueue::shared().runUntil([&] { return result.has_value(); }, 120s));
    return result.value_or(CodexThreads::Result{{}, "no result"});
}

TEST(CodexSessionList, TheModelListerFindsCodexAndAnswersOnTheMainQueue) {
    ScriptFolder folder;
    const std::string a = "aaaaaaaa-0000-4000-8000-000000000001";
    folder.script("bin/codex", pagingServer("{None: (['" + a + "'], None)}"));
    std::filesystem::create_directories(folder.file("home"));
    // HOME and PATH both point into the test folder, so the codex found is the script in bin and
    // not one installed on the machine.
    ShellEnvironment environment{{{"HOME", folder.file("home")}, {"PATH", folder.file("bin")}}};
    const auto listed = listOnMainQueue(folder.path(), environment);
    EXPECT_EQ(listed.error, std::nullopt);
    // The fake server names a thread "t" plus the first two characters of its id, hence "taa".
    EXPECT_EQ(listed.threads, (std::vector<SessionChoice>{row(a, "taa")}));

    // PATH now names the empty home folder. The lookup fails before any child is started, yet the
    // failure still arrives through the completion as an error text.
    const ShellEnvironment withoutCodex{{{"HOME", folder.file("home")}, {"PATH", folder.file("home")}}};
    EXPECT_EQ(listOnMainQueue(folder.path(), withoutCodex).error,
              "Install the OpenAI Codex CLI, or add codex to your PATH, to use the ChatGPT profiles.");
}

// The conversation itself, line by line: the real server answers in the shape the list reads, so an
// empty list is an empty `data` array and not an answer the reader failed to recognise.
TEST(RealCodex, AppServerAnswersInitializeAndAnEmptyThreadListInTheShapeTheListReads) {
    const test_support::RealCodexHome real;
    if (!real.ready()) GTEST_SKIP() << real.kSkipped;
    pid_t pid = 0;
    {
        AppServerClient client(real.codex(), real.project(), real.environment().forPane({}));
        // One deadline covers both calls, as in the listing itself.
        const auto deadline = client.now() + 120s;
        const QJsonObject hello = client.call(
            "initialize", QJsonObject{{"clientInfo", QJsonObject{{"name", "velm"}, {"version", "1.0"}}}},
            deadline);
        // The server builds its user agent from the client name sent in initialize, so the prefix
        // shows that clientInfo was understood.
        EXPECT_TRUE(hello.value("userAgent").toString().startsWith("velm/"))
            << QJsonDocument(hello).toJson().toStdString();
        client.notify("initialized");
        const QJsonObject listed =
            client.call("thread/list",
                        QJsonObject{{"cwd", QString::fromStdString(real.project())},
                                    {"limit", 100},
                                    {"sourceKinds", QJsonArray{"cli", "vscode", "appServer"}}},
                        deadline);
        // threads returns no rows for a wrong shape too, so the array has to be checked before its
        // emptiness means anything.
        ASSERT_TRUE(listed.value("data").isArray()) << QJsonDocument(listed).toJson().toStdString();
        EXPECT_TRUE(listed.value("data").toArray().isEmpty());
        EXPECT_FALSE(listed.value("nextCursor").isString()) << "no further page";
        EXPECT_TRUE(CodexSessions::threads(listed, real.project()).empty());
        // The pid is taken while the client still has its child; the check after the block needs
        // it once the client is gone.
        pid = client.pid();
        client.close();
    }
    EXPECT_TRUE(test_support::reaped(pid));
}

// The same empty listing through the whole path, from finding the executable to the main queue.
TEST(RealCodex, AppServerListsNoThreadsForANewFolder) {
    const test_support::RealCodexHome real;
    if (!real.ready()) GTEST_SKIP() << real.kSkipped;
    const auto listed = listOnMainQueue(real.project(), real.environment());
    EXPECT_EQ(listed.error, std::nullopt);
    EXPECT_TRUE(listed.threads.empty());
}

// Checks the arguments that resolve builds against the real command line parser, so an option that
// Codex no longer accepts shows up here.
TEST(RealCodex, TakesTheLaunchArgumentsOfAChatGPTPane) {
    const test_support::RealCodexHome real;
    if (!real.ready()) GTEST_SKIP() << real.kSkipped;
    const ShellLaunchEnvironment environment(real.environment());
    const auto launch = [&](ProfileID profile, bool bypass, std::optional<std::string> id) {
        return CodexSessions::resolve(LaunchRequest{profile, {}, real.project(), std::move(id), false},
                                      bypass, environment);
    };
    const LaunchCommand resumed =
        launch(ProfileID::chatgptResume, true, "0F0E0D0C-0B0A-4909-8807-060504030201");
    EXPECT_EQ(resumed.executable, real.codex());
    // Each answer is a piece of text that tells how far Codex got: a complaint about the terminal
    // means that the arguments were accepted, the other two that parsing or configuration stopped
    // it first.
    const struct {
        std::vector<std::string> arguments;
        const char* answer;
    } cases[] = {
        // Codex has read every argument and stops only at its missing terminal.
        {launch(ProfileID::chatgptNew, false, std::nullopt).arguments, "stdin is not a terminal"},
        {launch(ProfileID::chatgptNew, true, std::nullopt).arguments, "stdin is not a terminal"},
        {resumed.arguments, "stdin is not a terminal"},
        // What the folder check avoids: a folder that Codex reads as options.
        {{"-C", "-rf", "-c", R"(tui.terminal_title=["thread-id","thread-title"])"},
         "unexpected argument '-r'"},
        // The title setting is read as a list.
        {{"-C", real.project(), "-c", "tui.terminal_title=7"}, "expected a sequence"},
    };
    for (const auto& c : cases) {
        QProcess process;
        QStringList argv;
        for (const std::string& argument : c.arguments)
            argv << QString::fromStdString(argument);
        process.setProcessEnvironment(test_support::processVariables(real.environment()));
        // The complaints may go to standard error, so both channels are merged into the text
        // searched below.
        process.setProcessChannelMode(QProcess::MergedChannels);
        // The null device is not a terminal, which makes Codex stop with its message instead of
        // opening its interface and waiting for input.
        process.setStandardInputFile(QProcess::nullDevice());
        process.setWorkingDirectory(QString::fromStdString(real.project()));
        process.start(QString::fromStdString(real.codex()), argv);
        EXPECT_TRUE(process.waitForFinished(120'000));
        const std::string output = process.readAll().toStdString();
        // The text decides, not the exit code, and the arguments are printed on failure to tell
        // the cases apart.
        EXPECT_NE(output.find(c.answer), std::string::npos) << argv.join(' ').toStdString() << ": " << output;
    }
}

} // namespace
} // namespace velm
