/*
 * Checks the transcript reader against files written into a temporary configuration folder, then
 * the launch commands that depend on it, and last the real program when the environment names one.
 * The `Store` fixture writes the files, and small helpers build single JSON lines, so a test
 * spells out just the records it is about. The launch tests work on a scratch home through
 * `ScratchEnvironment` instead. They install the store's reader for the whole process and must
 * take it out again at their end, or later tests would run with it.
 */
#include "app/agents/ClaudeStore.h"

#include <filesystem>
#include <fstream>
#include <functional>

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/model/UUIDText.h"

namespace velm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The folder and its key are written out by hand, so the lookup tests do not lean on `projectKey`
// being right: both slashes, the one in between and the dot each become "-".
const std::string kFolder = "/home/u/my.proj";
const std::string kKey = "-home-u-my-proj";

// A Claude configuration folder written by hand in the store's own formats.
class Store : public ::testing::Test {
protected:
    // A fatal failure in `SetUp` keeps the test body from running, so no test writes to a folder
    // that was not made.
    void SetUp() override { ASSERT_TRUE(scratch.isValid()); }

    // A subfolder that does not exist until the first `write` makes it.
    std::string config() const { return scratch.path().toStdString() + "/claude"; }

    // Makes missing parent folders and replaces a file that is already there, which the tests that
    // loop over cases with one path count on. The stream is a temporary, so the file is complete
    // and closed before the path is returned.
    std::string write(const std::string& relative, const std::string& content) {
        const fs::path path = config() + "/" + relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
    // Each line gets its LF. With no lines the file is made with a size of zero, which is how the
    // tests write an empty transcript.
    std::string transcript(const std::string& id, const std::vector<std::string>& lines,
                           const std::string& key = kKey) {
        std::string content;
        for (const std::string& line : lines)
            content += line + "\n";
        return write("projects/" + key + "/" + id + ".jsonl", content);
    }
    // Sets the modification date with `touch -d`, as a user or another program would.
    static void setModified(const std::string& path, const QString& date) {
        // The assertion returns from this helper only; the calling test goes on, with the failure
        // recorded.
        ASSERT_EQ(QProcess::execute("touch", {"-d", date, QString::fromStdString(path)}), 0) << path;
    }
    static void setModified(const std::string& path, std::chrono::system_clock::time_point when) {
        // "@" and a count of seconds is the form `touch` reads as time since 1970 in UTC, so the
        // local time zone plays no part. The fraction of a second is dropped.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch());
        setModified(path, QStringLiteral("@%1").arg(seconds.count()));
    }

    QTemporaryDir scratch;
};

// Text and folder are pasted into the JSON as they are, so a quotation mark in them would break
// the line, while an escape such as \t reaches the parser as an escape.
std::string userLine(const std::string& text, const std::string& cwd = kFolder) {
    return R"({"type":"user","cwd":")" + cwd + R"(","message":{"role":"user","content":")" + text + R"("}})";
}
// Carries no "cwd", so a transcript gets its folder from other lines. It counts as conversation
// but offers no preview.
std::string assistantLine(const std::string& text) {
    return R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":")" + text +
           R"("}]}})";
}
// The key must be "customTitle" or "aiTitle": any key but the first gets the type of an AI title.
// The reader goes by the key and does not look at this type.
std::string titleLine(const std::string& key, const std::string& title) {
    return R"({"type":")" + std::string(key == "customTitle" ? "custom-title" : "ai-title") + R"(",")" + key +
           R"(":")" + title + R"("})";
}
// A line of about `bytes` bytes that carries nothing the reader uses.
std::string padding(size_t bytes) {
    return R"({"type":"progress","data":")" + std::string(bytes, 'x') + R"("})";
}

const std::string idA = "5e0c1f7a-6b2d-4c9e-8f10-aa11bb22cc33";
const std::string idB = "0f1e2d3c-4b5a-4968-8776-655443322110";
const std::string idC = "9a8b7c6d-5e4f-4a3b-9c2d-1e0f00112233";

// The text needs its closing "Z"; without it Qt would read the time in the local zone.
std::chrono::system_clock::time_point utc(const char* text) {
    return std::chrono::system_clock::time_point(
        std::chrono::seconds(QDateTime::fromString(text, Qt::ISODate).toSecsSinceEpoch()));
}

// Puts the whole listing to the test at once: which files become rows, where each name comes from
// and how the dates order them. The third transcript's file name is in capitals and its row is
// expected under the lowercase `idC`. Its preview also shows that runs of blanks and tabs shrink
// to one space.
TEST_F(Store, ListsTheFolderNewestFirstNamedByCustomTitleAITitleOrFirstUserLine) {
    // Custom title wins over the AI title, and a later usable one replaces an earlier one; a bare UUID
    // is no title.
    const std::string a =
        transcript(idA, {userLine("first prompt"), titleLine("aiTitle", "AI name"),
                         titleLine("customTitle", "Old custom"), assistantLine("ok"),
                         titleLine("customTitle", "Fix the parser"), titleLine("customTitle", idB)});
    // Without a custom title the AI title is used, although the user line comes first in the file.
    const std::string b = transcript(idB, {userLine("prompt of b"), titleLine("aiTitle", "Tidy the build")});
    // Meta lines, side chains and markup offer no preview; the first real user text does.
    const std::string c = transcript(
        "9A8B7C6D-5E4F-4A3B-9C2D-1E0F00112233",
        {R"({"type":"user","isMeta":true,"cwd":"/home/u/my.proj/","message":{"content":"meta text"}})",
         R"({"type":"user","isSidechain":true,"message":{"content":"side text"}})",
         userLine("<command-name>/clear</command-name>"), "{broken json", "[1,2]",
         R"({"type":"user","message":{"content":[{"type":"image"},{"type":"text","text":"  look   at\tthis "}]}})"});
    // Written in the order a, b, c; dated c, a, b, so neither order can stand in for the dates.
    setModified(a, "2026-11-02 09:30:00 UTC");
    setModified(b, "2026-11-03 18:00:00 UTC");
    setModified(c, "2026-10-28 07:15:00 UTC");
    // Not rows of this folder: an empty file, a capitalised extension, a name that is no UUID, and
    // transcripts of other folders that share the key (letter case counts on Linux).
    transcript("11111111-2222-4333-8444-555555555555", {});
    // The extension is compared letter for letter, so this file is passed over before its content
    // is read.
    write("projects/" + kKey + "/22222222-2222-4333-8444-555555555555.JSONL", userLine("caps") + "\n");
    transcript("notes", {userLine("not a conversation id")});
    transcript("33333333-2222-4333-8444-555555555555", {userLine("other", "/home/u/my-proj")});
    // Put under the same key by hand. Its recorded folder differs from the listed one in the case
    // of one letter, which is enough to drop it.
    transcript("44444444-2222-4333-8444-555555555555", {userLine("other", "/home/u/My.proj")});
    // Another folder's project is not looked at.
    transcript("55555555-2222-4333-8444-555555555555", {userLine("elsewhere", "/srv")}, "-srv");

    // The added slash checks that the folder is normalized before it is turned into a key and
    // compared with the recorded folders; the first record of the third transcript ends in a slash
    // as well.
    const std::vector<SessionChoice> rows = ClaudeSessions::list(kFolder + "/", config());
    const std::vector<SessionChoice> expected = {
        {idB, "Tidy the build", utc("2026-11-03T18:00:00Z")},
        {idA, "Fix the parser", utc("2026-11-02T09:30:00Z")},
        {idC, "look at this", utc("2026-10-28T07:15:00Z")},
    };
    EXPECT_EQ(rows, expected);
}

TEST_F(Store, RowsOfEqualDateKeepTheListingOrderAndUntitledTranscriptsAreListed) {
    // One time for all three files, and `setModified` cuts it to whole seconds, so the dates are
    // equal to the last tick.
    const auto when = std::chrono::system_clock::now() - 5min;
    // The summary line has no title and the user line is markup, so no name can be found, yet the
    // transcript must still give a row.
    for (const std::string& id : {idA, idB, idC})
        setModified(transcript(id, {R"({"type":"summary"})", userLine("<local-command-stdout/>")}), when);
    // The expected order is read from the folder itself, since a file system may list in any
    // order. Nothing is written between this listing and the one `list` makes, so the two agree.
    std::vector<std::string> listing;
    for (const auto& entry : fs::directory_iterator(config() + "/projects/" + kKey))
        listing.push_back(entry.path().stem().string());

    std::vector<std::string> ids;
    for (const SessionChoice& row : ClaudeSessions::list(kFolder, config())) {
        EXPECT_EQ(row.name, std::nullopt) << row.id;
        ids.push_back(row.id);
    }
    EXPECT_EQ(ids, listing);
}

TEST_F(Store, ReadsTheHeadAndTailWindowsOnly) {
    // Stands first in every case, so the head window always supplies the folder, the conversation
    // flag and a preview to fall back on.
    const std::string head = userLine("the first prompt");
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::optional<std::string> title;
    };
    // The sizes place the titles around the edges at 128 KiB from the start and 64 KiB from the
    // end. At 230 KiB the tail starts near 166 KiB and the title near 200 KiB is inside it. At 260
    // KiB the tail starts near 196 KiB, so the title near 130 KiB lies between the windows. The
    // oversize record spans both the head's end and the tail's start, so neither window holds it
    // whole.
    const std::vector<Case> cases = {
        // 140 KiB: the late title lies in the tail window only.
        {"late title in a 140 KiB file",
         {head, titleLine("aiTitle", "Early"), padding(140 * 1024), titleLine("aiTitle", "Late")},
         "Late"},
        // 230 KiB: the windows do not meet, and a title in the last 64 KiB is found.
        {"late title in a 230 KiB file",
         {head, titleLine("aiTitle", "Early"), padding(200 * 1024), titleLine("customTitle", "Late"),
          padding(30 * 1024)},
         "Late"},
        // 260 KiB: a title at 130 KiB is in neither window; the preview from the head remains.
        {"middle title in a 260 KiB file",
         {head, padding(130 * 1024), titleLine("customTitle", "Middle"), padding(130 * 1024)},
         "the first prompt"},
        // A record larger than the head window is cut by its edge and falls out.
        {"oversize record",
         {head, titleLine("customTitle", "Huge " + std::string(200 * 1024, 'y'))},
         "the first prompt"},
    };
    // All cases write the same file in turn, so each must be read before the next one replaces it.
    for (const Case& c : cases) {
        const auto summary = ClaudeSessions::readTranscript(transcript(idA, c.lines));
        ASSERT_TRUE(summary) << c.what;
        EXPECT_EQ(summary->title, c.title) << c.what;
        EXPECT_EQ(summary->directory, kFolder) << c.what;
        EXPECT_TRUE(summary->hasConversation) << c.what;
    }
    // An empty file and a missing one give the same answer: no summary at all, rather than an
    // empty summary.
    EXPECT_EQ(ClaudeSessions::readTranscript(transcript(idB, {})), std::nullopt);
    EXPECT_EQ(ClaudeSessions::readTranscript(config() + "/missing.jsonl"), std::nullopt);
    // Only the first absolute folder counts, and lines without user or assistant hold no conversation.
    const auto relative = ClaudeSessions::readTranscript(
        transcript(idC, {R"({"cwd":"relative/path"})", R"({"cwd":"/srv/a/"})", R"({"cwd":"/srv/b"})"}));
    ASSERT_TRUE(relative);
    // The relative path is skipped without ending the search, the first absolute one loses its
    // trailing slash, and the second absolute one changes nothing.
    EXPECT_EQ(relative->directory, "/srv/a");
    EXPECT_FALSE(relative->hasConversation);
}

TEST(ClaudeUserPreview, TakesTheFirstPlainTextOfAUserMessage) {
    // In the list of three parts the markup and the blank text are passed over until "second" is
    // usable. In the next case the loose string discards the message, the good text "a" before it
    // included. The last case is a bare UUID, which makes no label.
    const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
        {R"({"message":{"content":"  hello\n  world "}})", "hello world"},
        {R"({"message":{"content":"<system-reminder>x</system-reminder>"}})", std::nullopt},
        {R"({"message":{"content":[{"type":"text","text":"<b>"},{"type":"text","text":" "},{"type":"text","text":"second"}]}})",
         "second"},
        {R"({"message":{"content":[{"type":"text","text":"a"},"loose string"]}})", std::nullopt},
        {R"({"isMeta":true,"message":{"content":"hidden"}})", std::nullopt},
        {R"({"isSidechain":true,"message":{"content":"hidden"}})", std::nullopt},
        {R"({"message":"flat"})", std::nullopt},
        {R"({"message":{"content":"5E0C1F7A-6B2D-4C9E-8F10-AA11BB22CC33"}})", std::nullopt},
    };
    for (const auto& [line, preview] : cases)
        EXPECT_EQ(ClaudeSessions::userPreview(QJsonDocument::fromJson(line).object()), preview) << line;
}

TEST(ClaudeFolders, NormalizeStandardizesAndDropsTrailingSlashes) {
    // "~" stands for the home folder of whoever runs the tests, so the expected paths are built at
    // run time.
    const std::string home = QDir::homePath().toStdString();
    // The root is the one path that keeps its slash, however many it was written with.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/", "/"},  {"//", "/"},           {"/a/./b//", "/a/b"}, {"/a/b/../c/", "/a/c"},
        {"~", home}, {"~/x/", home + "/x"},
    };
    for (const auto& [path, normalized] : cases)
        EXPECT_EQ(ClaudeSessions::normalize(path), normalized) << path;
}

TEST_F(Store, ProjectKeysAndTheirFolders) {
    // Every separator, dot, blank and underscore gives one "-", and so does any scalar outside
    // ASCII. The two spellings of the accented letter must give the same key, or one folder would
    // have two.
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"/", "-"},
        {"/Users/me/my.app", "-Users-me-my-app"},
        {"/a b_c", "-a-b-c"},
        {"/caf\u00e9", "-caf-"},
        {"/cafe\u0301", "-caf-"}, // decomposed: composed first, then one scalar
        {"/\U0001F600x", "--x"},  // outside the BMP: one scalar, one "-"
    };
    for (const auto& [folder, key] : keys)
        EXPECT_EQ(ClaudeSessions::projectKey(folder), key) << folder;

    // The leading slash becomes "-", so 199 letters make exactly the 200 characters that are still
    // looked up by their full name.
    const std::string exact = "/" + std::string(199, 'a');  // key of 200 characters
    const std::string longer = "/" + std::string(200, 'a'); // key of 201 characters
    // This prefix equals the key of `exact`, so the folder made for `exact` also begins with it.
    // It must not count for `longer`, because the "-" after the 200 characters is missing, as it
    // is in the folder ending in "x".
    const std::string prefix = ClaudeSessions::projectKey(longer).substr(0, 200);
    fs::create_directories(config() + "/projects/" + ClaudeSessions::projectKey(exact));
    fs::create_directories(config() + "/projects/" + prefix + "-1234");
    fs::create_directories(config() + "/projects/" + prefix + "x");
    // The folder ending in "-1234" begins with this key too, but a key of 200 characters is not
    // matched by its start.
    EXPECT_EQ(ClaudeSessions::projectDirectories(exact, config()),
              std::vector{config() + "/projects/" + ClaudeSessions::projectKey(exact)});
    EXPECT_EQ(ClaudeSessions::projectDirectories(longer, config()),
              std::vector{config() + "/projects/" + prefix + "-1234"});
    // A short key whose folder is missing gives an empty answer and does not fall back to a search
    // by prefix.
    EXPECT_TRUE(ClaudeSessions::projectDirectories("/nowhere", config()).empty());
}

TEST_F(Store, FindsTranscriptsInTheFolderOwnProjectFirstThenAnywhere) {
    // The same id is stored twice, and the other project's name comes first in the alphabet, so a
    // plain walk over the sorted projects would find the wrong one.
    const std::string own = transcript(idA, {userLine("own")});
    transcript(idA, {userLine("moved")}, "-aaa-first-in-no-order");
    const std::string moved = transcript(idB, {userLine("moved")}, "-srv-other");
    transcript(idC, {});
    // A file whose name merely contains the id must not be taken for that conversation's
    // transcript.
    write("projects/" + kKey + "/..%2F" + idC + ".jsonl", userLine("x"));

    EXPECT_EQ(ClaudeSessions::findTranscript(kFolder, idA, config()), own);
    // This id has no file in the folder's own project, so the answer comes from the walk over all
    // projects.
    EXPECT_EQ(ClaudeSessions::findTranscript(kFolder, idB, config()), moved);
    EXPECT_EQ(ClaudeSessions::findTranscript(kFolder, idC, config()), std::nullopt); // empty file
    // Joined to the own project folder, the first of these would lead to the existing transcript
    // of `idA`. The answer is none because the id is refused before any path is built.
    for (const std::string& notAnID :
         {std::string("../") + kKey + "/" + idA, std::string("*"), std::string("")})
        EXPECT_EQ(ClaudeSessions::findTranscript(kFolder, notAnID, config()), std::nullopt) << notAnID;
    EXPECT_EQ(ClaudeSessions::findTranscript(kFolder, idA, config() + "/missing"), std::nullopt);
}

TEST_F(Store, NameAndConversationOfAnID) {
    transcript(idA, {userLine("hello"), titleLine("aiTitle", "Greeting")});
    // A readable transcript with neither a title nor a user or assistant line, so it gives no name
    // and no conversation even though the file is found. `idC` below has no file at all and must
    // give the same answer.
    transcript(idB, {R"({"type":"summary","cwd":"/home/u/my.proj"})"});
    // The file is stored in lowercase, so finding it by this spelling shows that the id is made
    // canonical before the lookup.
    const std::string upper = "5E0C1F7A-6B2D-4C9E-8F10-AA11BB22CC33";
    EXPECT_EQ(ClaudeSessions::name(kFolder, upper, config()), "Greeting");
    EXPECT_TRUE(ClaudeSessions::hasConversation(kFolder, upper, config()));
    EXPECT_EQ(ClaudeSessions::name(kFolder, idB, config()), std::nullopt);
    EXPECT_FALSE(ClaudeSessions::hasConversation(kFolder, idB, config()));
    EXPECT_FALSE(ClaudeSessions::hasConversation(kFolder, idC, config()));
    // Braces are a common way to write a UUID, but they are not accepted here.
    EXPECT_EQ(ClaudeSessions::name(kFolder, "{" + idA + "}", config()), std::nullopt);
}

// Covers `active`, which is given a process id and start time and answers from the record
// "sessions/<pid>.json". A record counts only if its pid, session id, start time and size all fit;
// an unusable name or folder is merely left out of the answer.
TEST_F(Store, RunningSessionRecords) {
    // The same instant as `ms` below, so the offsets in the cases are the distance between the
    // record's start and the process's.
    const auto started = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'000));
    // The pid is pasted without quotation marks, which lets a case pass a quoted one to get text
    // instead of a number. `extra` goes in before the closing brace and must begin with its own
    // comma.
    const auto record = [&](const std::string& pid, const std::string& session, double startedAtMs,
                            const std::string& extra) {
        return R"({"pid":)" + pid + R"(,"sessionId":")" + session + R"(","startedAt":)" +
               std::to_string(int64_t(startedAtMs)) + extra + "}";
    };
    const double ms = 1'700'000'000'000.0;
    struct Case {
        const char* what;
        std::string content;
        std::optional<ClaudeActivity> activity;
    };
    const std::string upper = "5E0C1F7A-6B2D-4C9E-8F10-AA11BB22CC33";
    // One record with three things to tidy: blanks around the name, a tab inside it and a slash at
    // the folder's end.
    const std::string named = R"(,"name":"  Fix\tthe parser ","cwd":"/home/u/proj/")";
    // A record filled with spaces up to `size` bytes in all.
    const auto sized = [&](size_t size) {
        std::string body = record("4242", idA, ms, "");
        // The spaces go in before the closing brace, where JSON allows them, so only the size
        // changes. `size` must be at least the length of the bare record, or the unsigned
        // subtraction would wrap round.
        body.insert(body.size() - 1, std::string(size - body.size(), ' '));
        return body;
    };
    // The cases sit on both sides of each limit. A record 1.9 seconds older than the process is
    // accepted and one 2.1 seconds older is not, while 5 seconds later is fine. 65536 bytes are
    // still read and one more byte is refused.
    const std::vector<Case> cases = {
        {"full record", record("4242", upper, ms + 5000, named),
         ClaudeActivity{idA, "Fix the parser", "/home/u/proj"}},
        {"1.9 s early", record("4242", idA, ms - 1900, ""), ClaudeActivity{idA, std::nullopt, std::nullopt}},
        {"2.1 s early", record("4242", idA, ms - 2100, ""), std::nullopt},
        // Claude Code names every session after its folder itself; only a name given to it is a title.
        {"derived name", record("4242", idA, ms, R"(,"name":"home-93","nameSource":"derived")"),
         ClaudeActivity{idA, std::nullopt, std::nullopt}},
        {"name the user gave", record("4242", idA, ms, R"(,"name":"Release notes","nameSource":"user")"),
         ClaudeActivity{idA, "Release notes", std::nullopt}},
        {"relative cwd", record("4242", idA, ms, R"(,"cwd":"proj")"),
         ClaudeActivity{idA, std::nullopt, std::nullopt}},
        {"pid as text", record("\"4242\"", idA, ms, ""), std::nullopt},
        {"other pid", record("4243", idA, ms, ""), std::nullopt},
        {"id not a UUID", record("4242", "abc", ms, ""), std::nullopt},
        {"not JSON", "{\"pid\":4242,", std::nullopt},
        {"exactly 64 KiB", sized(65536), ClaudeActivity{idA, std::nullopt, std::nullopt}},
        {"over 64 KiB", sized(65537), std::nullopt},
    };
    for (const Case& c : cases) {
        // Each case overwrites the same record, so only the content varies and never the file
        // asked for.
        write("sessions/4242.json", c.content);
        EXPECT_EQ(ClaudeSessions::active(4242, started, config()), c.activity) << c.what;
    }
    // No record was written for this process id.
    EXPECT_EQ(ClaudeSessions::active(77, started, config()), std::nullopt);
}

// A captured environment over a scratch home whose `claude` is `executable`, a stub in its
// .local/bin unless given.
class ScratchEnvironment final : public LaunchEnvironment {
public:
    // Given a program's path, it writes nothing and answers with that path. Otherwise it leaves a
    // stub script in the home, which must exist already.
    explicit ScratchEnvironment(std::string home, std::string executable = {})
        : home_(std::move(home)), executable_(std::move(executable)) {
        if (!executable_.empty()) return;
        executable_ = home_ + "/.local/bin/claude";
        fs::create_directories(home_ + "/.local/bin");
        std::ofstream(executable_) << "#!/bin/sh\n";
        // Includes the right to execute, which a newly written file lacks.
        fs::permissions(executable_, fs::perms::owner_all);
    }
    std::string loginShell() const override { return "/bin/sh"; }
    // Both arguments are ignored: whatever program is asked for, the answer is the one chosen at
    // construction.
    std::optional<std::string> find(const std::string&, const std::vector<std::string>&) const override {
        return executable_;
    }
    // `folderWithConversation` saves its transcript under this folder, and the launch looks there
    // as well, so the two must agree.
    std::string claudeConfigDirectory() const override { return home_ + "/.claude"; }
    std::string home() const override { return home_; }

private:
    std::string home_, executable_;
};

// A folder under `home` with one saved conversation, `idA`, in Claude's store.
std::string folderWithConversation(const ScratchEnvironment& environment) {
    const std::string folder = environment.home() + "/work/my.proj";
    fs::create_directories(folder);
    // The scratch path differs from run to run, so the key has to be computed here and cannot be a
    // constant like `kKey`.
    const std::string project =
        environment.claudeConfigDirectory() + "/projects/" + ClaudeSessions::projectKey(folder);
    fs::create_directories(project);
    // The record carries more fields than the store's reader looks at, because the same file is
    // also given to the real program. Its "cwd" must be the folder the launch is made from.
    std::ofstream(project + "/" + idA + ".jsonl")
        << R"({"type":"user","cwd":")" << folder << R"(","sessionId":")" << idA
        << R"(","uuid":"11111111-2222-4333-8444-555555555555","parentUuid":null,)"
        << R"("timestamp":"2026-12-01T10:00:00.000Z","message":{"role":"user","content":"hello"}})"
        << "\n"
        << titleLine("aiTitle", "Greeting") << "\n";
    return folder;
}

TEST(ClaudeLaunch, ResumesOnlyConversationsTheStoreHolds) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const ScratchEnvironment environment(home.path().toStdString());
    const std::string folder = folderWithConversation(environment);
    // `resolve` takes no reader as an argument and asks the installed one, so this has to come
    // before the first launch.
    ClaudeSessions::installStore();

    // `skip` is expected to add the flag that skips permissions, and `cloud` to turn a resume
    // without an id into "--teleport".
    const auto launch = [&](ProfileID profile, std::optional<std::string> id, bool skip, bool cloud = false) {
        return ClaudeSessions::resolve(LaunchRequest{profile, {}, folder, std::move(id), cloud}, skip,
                                       environment);
    };
    // A saved id turns even the profile for new conversations into a resume, with the id in
    // lowercase and the name taken from the transcript. The next launch uses an id that has no
    // transcript, so it starts a conversation under that id.
    const LaunchCommand resumed = launch(ProfileID::claudeNew, "5E0C1F7A-6B2D-4C9E-8F10-AA11BB22CC33", false);
    EXPECT_EQ(resumed.arguments, (std::vector<std::string>{"--resume", idA}));
    EXPECT_EQ(resumed.sessionName, "Greeting");
    EXPECT_EQ(launch(ProfileID::claudeNew, idB, true).arguments,
              (std::vector<std::string>{"--session-id", idB, "--dangerously-skip-permissions"}));
    EXPECT_EQ(launch(ProfileID::claudeResume, std::nullopt, true, true).arguments,
              (std::vector<std::string>{"--teleport", "--dangerously-skip-permissions"}));
    // Without an id one is made up, so the test cannot know it and checks its form instead: a UUID
    // already canonical is left unchanged by `canonical`.
    const LaunchCommand fresh = launch(ProfileID::claudeNew, std::nullopt, false);
    // Fatal, because the lines below index into the arguments.
    ASSERT_EQ(fresh.arguments.size(), 2u);
    EXPECT_EQ(fresh.arguments[0], "--session-id");
    EXPECT_EQ(UUIDText::canonical(fresh.arguments[1]), fresh.arguments[1]);
    EXPECT_EQ(fresh.sessionID, fresh.arguments[1]);
    // Resuming is refused when there is nothing to resume. The failure is added only if the call
    // returns; an exception of another type leaves the test and fails it too.
    try {
        launch(ProfileID::claudeResume, idB, false);
        ADD_FAILURE() << "resumed a conversation without a transcript";
    } catch (const LaunchError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Claude conversation " + idB + " has no saved transcript on this computer.");
    }
    // Clears the process-wide reader that was set above.
    ClaudeSessions::installTranscripts(nullptr);
}

// The real Claude Code CLI, offline and signed out, given the commands the launch resolves. It tells
// the cases apart before it asks for a sign-in: an id it finds no transcript for, an id already in
// use, a malformed id. "Not logged in" means it accepted the arguments and found what it needed.
TEST(RealClaude, AcceptsTheResolvedArgumentsAndFindsTheStoreTranscripts) {
    const char* claude = std::getenv("VELM_CLAUDE");
    const char* scratchRoot = std::getenv("VELM_AGENT_SCRATCH");
    // Looked at before anything is created, so a skipped run leaves no folder behind.
    if (!claude || !scratchRoot)
        GTEST_SKIP() << "needs Claude Code: the agents.claude_cli test installs it and runs this one";
    fs::create_directories(scratchRoot);
    // Qt replaces the X's with characters that make the name unique.
    QTemporaryDir home(QString(scratchRoot) + "/claude-XXXXXX");
    ASSERT_TRUE(home.isValid());
    const ScratchEnvironment environment(home.path().toStdString(), claude);
    const std::string folder = folderWithConversation(environment);
    ClaudeSessions::installStore();

    const auto run = [&](const std::vector<std::string>& arguments) {
        QProcess process;
        // `unshare -n` starts the program in a network namespace of its own, which has no way out
        // to the network.
        QStringList argv = {"-n", claude};
        for (const std::string& argument : arguments)
            argv << QString::fromStdString(argument);
        // With `-p` and a prompt the program answers once and exits instead of opening its
        // interactive screen, so the wait below can end.
        argv << "-p"
             << "hi";
        // Begins empty instead of from the caller's environment, so neither the sign-in nor the
        // settings of the person running the test reach the program. PATH is still needed to find
        // what it starts.
        QProcessEnvironment variables;
        variables.insert("HOME", home.path());
        variables.insert("CLAUDE_CONFIG_DIR", QString::fromStdString(environment.claudeConfigDirectory()));
        variables.insert("PATH", qEnvironmentVariable("PATH"));
        process.setProcessEnvironment(variables);
        process.setWorkingDirectory(QString::fromStdString(folder));
        // The answer may come on either stream, so both are read as one.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardInputFile(QProcess::nullDevice());
        process.start("unshare", argv);
        // Not a fatal assertion, because those cannot be used in a function that returns a value.
        // A run that takes longer than two minutes is recorded as a failure and its output so far
        // is still returned.
        EXPECT_TRUE(process.waitForFinished(120'000)) << "claude did not finish";
        return process.readAll().toStdString();
    };
    // Only the arguments are kept, as `run` puts the program in front of them itself.
    const auto launch = [&](ProfileID profile, const std::string& id) {
        return ClaudeSessions::resolve(LaunchRequest{profile, {}, folder, id, false}, false, environment)
            .arguments;
    };
    struct Case {
        std::vector<std::string> arguments;
        const char* answer;
    };
    // The first three argument lists come from the launch code and must be accepted. The last
    // three are written by hand and must be refused, each with its own message, which shows that
    // "Not logged in" is not simply the answer to everything.
    const std::vector<Case> cases = {
        {launch(ProfileID::claudeNew, idA), "Not logged in"},
        {launch(ProfileID::claudeResume, "5E0C1F7A-6B2D-4C9E-8F10-AA11BB22CC33"), "Not logged in"},
        {launch(ProfileID::claudeNew, idB), "Not logged in"},
        // What the launch avoids: a new conversation under a saved id, a resume of an unsaved one.
        {{"--session-id", idA}, "is already in use"},
        {{"--resume", idC}, "No conversation found"},
        {{"--session-id", "not-a-uuid"}, "Invalid session ID"},
    };
    for (const Case& c : cases) {
        const std::string output = run(c.arguments);
        // Looks for the phrase anywhere in the output, since other text may surround it. The
        // message prints two arguments, so every case needs at least two.
        EXPECT_NE(output.find(c.answer), std::string::npos)
            << c.arguments[0] << " " << c.arguments[1] << ": " << output;
    }
    ClaudeSessions::installTranscripts(nullptr);
}

} // namespace
} // namespace velm
