/*
 * Checks environment capture with real shell processes, and its parsing, fallback, searches and
 * pane output with hand-made values. The capture tests build an origin around a scratch home,
 * mostly with start-up files written there, and compare the result with what those files export or
 * with the fallback. Where leftovers matter, the scripts write their pids to shell.pid, and the
 * helpers look in /proc until those processes and others in the shell's group or session are gone.
 * The later tests build ShellEnvironment values directly and need no capture.
 */
#include "app/model/ShellEnvironment.h"

#include <dirent.h>
#include <locale.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/model/AppVariant.h"
#include "app/model/CodexSessions.h"
#include "app/model/Profiles.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/thread/ThreadInfo.h"

namespace velm {
namespace {

using Variables = std::map<std::string, std::string>;

// The temporary stream is closed at the end of its statement, so the text is on disk before the
// mode changes. Using chmod rather than a creation mode makes the result independent of the umask.
void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
}

// A file that cannot be opened reads as empty text, which `stateOf` and `shellPids` take as "no
// such process" and "no pids".
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether `pid` is alive (a zombie counts as ended), and its process group and session.
struct ProcessState {
    bool alive = false;
    pid_t group = 0;
    pid_t session = 0;
};
ProcessState stateOf(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The name in parentheses may itself hold spaces or a ")", so parsing starts after the last
    // one. From "42 (a) b) S 1 42 42" it reads state S, parent 1, group 42 and session 42.
    const size_t close = stat.rfind(')');
    // A process that is gone has no stat file, and the default state is not alive.
    if (close == std::string::npos) return {};
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    ProcessState result;
    fields >> state >> parent >> result.group >> result.session;
    result.alive = state != 'Z';
    return result;
}

// The listed processes, and any other in the process group or session of the first, that are alive.
std::vector<pid_t> living(const std::vector<pid_t>& listed) {
    // The list must not be empty, because its first pid stands for the group and the session; the
    // tests assert its size beforehand.
    std::vector<pid_t> found;
    for (pid_t pid : listed)
        if (stateOf(pid).alive) found.push_back(pid);
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
        // Entries that are not numbers, such as "self", give 0 and are skipped, as are pids
        // already found.
        if (pid <= 0 || std::find(found.begin(), found.end(), pid) != found.end()) continue;
        const ProcessState state = stateOf(pid);
        // The shell leads its own session, so its pid is also its group and session id. This
        // catches processes the scripts did not list.
        if (state.alive && (state.group == listed.front() || state.session == listed.front()))
            found.push_back(pid);
    }
    closedir(proc);
    return found;
}

// Waits, at most five seconds, until none of them is alive.
bool goneWithin5s(const std::vector<pid_t>& listed) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polled because only the shell itself is reaped by the capture. What it started is killed
    // without being waited for and may take a moment to vanish.
    while (!living(listed).empty()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Makes the same probe as the code under test, so the expected LANG fits whichever locales this
// machine has installed.
std::string expectedLocale() {
    const locale_t english = newlocale(LC_ALL_MASK, "en_US.UTF-8", locale_t{});
    if (!english) return "C.UTF-8";
    freelocale(english);
    return "en_US.UTF-8";
}

// The scratch folder is a member and googletest builds a new fixture for each test, so start-up
// files and pid files do not carry over.
class ShellCapture : public ::testing::Test {
protected:
    // A capture from a scratch home and a minimal environment: nothing of this process's own.
    ShellEnvironment::Origin origin(const std::string& shell, Variables more = {}) {
        ShellEnvironment::Origin origin;
        origin.environment = std::move(more);
        // Set after `more` is taken, so HOME is the scratch folder even if a test passes another.
        // PATH is absent unless the test gives one.
        origin.environment["HOME"] = home();
        origin.home = home();
        origin.shell = shell;
        return origin;
    }
    std::string home() const { return scratch.path().toStdString(); }
    std::string file(const std::string& name) const { return home() + "/" + name; }
    // The pids the shell wrote, one a line: its own first, then those of what it started.
    std::vector<pid_t> shellPids() const {
        std::istringstream lines(readFile(file("shell.pid")));
        std::vector<pid_t> pids;
        // Reading stops at the first thing that is not a number or at the end, so a missing file
        // gives an empty list.
        for (pid_t pid = 0; lines >> pid;)
            pids.push_back(pid);
        return pids;
    }

    QTemporaryDir scratch;
};

TEST_F(ShellCapture, RealLoginBashGivesThePaneItsProfileVariablesDespiteBanners) {
    // The exported value holds a line break and a "=", which reading env's output line by line
    // would tear apart. TERM_SESSION_ID is exported so that its removal for panes can be seen.
    writeFile(file(".bash_profile"), "echo 'Welcome from the profile'\n"
                                     "export VELM_PROFILE_ONLY=$'first line\\nkey=value'\n"
                                     "export TERM_SESSION_ID=from-profile\n"
                                     "echo $$ > \"$HOME/shell.pid\"\n"
                                     ". \"$HOME/.bashrc\"\n");
    // The banner comes before the first marker, and the EXIT trap prints after the second, so
    // neither may show up in a variable.
    writeFile(file(".bashrc"), "printf 'rc banner\\n'\n"
                               "trap 'echo goodbye from the rc' EXIT\n");

    const ShellEnvironment captured = ShellEnvironment::resolveNow(20, origin("/bin/bash"));

    const auto& v = captured.variables;
    EXPECT_EQ(v.count("VELM_PROFILE_ONLY") ? v.at("VELM_PROFILE_ONLY") : "", "first line\nkey=value");
    EXPECT_EQ(v.count("HOME") ? v.at("HOME") : "", home());
    EXPECT_TRUE(v.contains("PATH"));
    // The minimal environment was the start: nothing of the test process came along.
    EXPECT_FALSE(v.contains("VELM_TESTING"));
    for (const char* name : {"_", "SHLVL", "PWD", "OLDPWD", "TERM"})
        EXPECT_FALSE(v.contains(name)) << name;

    const std::vector<std::string> pane = captured.forPane({});
    EXPECT_TRUE(std::is_sorted(pane.begin(), pane.end()));
    for (const std::string& entry :
         {std::string("TERM=xterm-256color"), std::string("COLORTERM=truecolor"),
          std::string("TERM_PROGRAM=Orvane_Velm"), "TERM_PROGRAM_VERSION=" + AppVariant::version(),
          "LANG=" + expectedLocale(), std::string("VELM_PROFILE_ONLY=first line\nkey=value")})
        EXPECT_NE(std::find(pane.begin(), pane.end(), entry), pane.end()) << entry;
    // Without this the version entry above could match with nothing after the "=".
    EXPECT_FALSE(AppVariant::version().empty());
    EXPECT_TRUE(std::none_of(pane.begin(), pane.end(),
                             [](const std::string& e) { return e.starts_with("TERM_SESSION_ID="); }));
    const auto pids = shellPids();
    // One pid shows that the profile ran; it is also needed before `goneWithin5s` uses the first
    // element.
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_TRUE(goneWithin5s(pids));
}

TEST_F(ShellCapture, HangingLoginShellIsGivenUpAndLeavesNothingBehind) {
    // The shell and its children ignore SIGTERM and SIGHUP, so only the kill after the grace ends
    // them.
    writeFile(file(".bash_profile"), "trap '' TERM HUP\n"
                                     "echo $$ > \"$HOME/shell.pid\"\n"
                                     "sleep 300 & echo $! >> \"$HOME/shell.pid\"\n"
                                     "sleep 300 & echo $! >> \"$HOME/shell.pid\"\n"
                                     "wait\n");
    // PATH is given so that the profile can find sleep, and it becomes the tail of the fallback's
    // PATH.
    const auto from = origin("/bin/bash", {{"PATH", "/usr/bin:/bin"}});

    const ShellEnvironment captured = ShellEnvironment::resolveNow(2.0, from);

    EXPECT_EQ(captured, ShellEnvironment::fallback(from));
    const auto pids = shellPids();
    // The shell and its two sleeps.
    ASSERT_EQ(pids.size(), 3u) << "the login shell never got through its profile";
    EXPECT_TRUE(goneWithin5s(pids)) << living(pids).size() << " processes left";
}

TEST_F(ShellCapture, ShellThatStaysAfterBothMarkersIsEndedAndItsCaptureKept) {
    // A stand-in shell: runs the command it is given ("-l -i -c COMMAND"), then never exits.
    writeFile(file("stays"),
              "#!/bin/sh\ntrap '' TERM HUP\necho $$ > \"$HOME/shell.pid\"\n"
              "sleep 300 & echo $! >> \"$HOME/shell.pid\"\n/bin/sh -c \"$4\"\nwait\n",
              0755);
    // LANG is set here to show that a pane keeps the captured locale instead of getting the
    // default one.
    const auto from =
        origin(file("stays"), {{"PATH", "/usr/bin:/bin"}, {"LANG", "POSIX"}, {"ONLY_HERE", "1"}});

    // The reader stops at the second marker, so this returns after the grace and the kill, well
    // before the 20 seconds, although the shell never exits by itself.
    const ShellEnvironment captured = ShellEnvironment::resolveNow(20, from);

    EXPECT_EQ(captured.variables.count("ONLY_HERE") ? captured.variables.at("ONLY_HERE") : "", "1");
    const auto pane = captured.forPane({});
    EXPECT_NE(std::find(pane.begin(), pane.end(), "LANG=POSIX"), pane.end());
    const auto pids = shellPids();
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_TRUE(goneWithin5s(pids));
}

TEST_F(ShellCapture, OutputPastTheLimitIsAFailedCapture) {
    // A banner of 256 KiB before the markers.
    writeFile(file(".bash_profile"), "echo $$ > \"$HOME/shell.pid\"\n"
                                     "head -c 262144 /dev/zero | tr '\\0' x\n"
                                     "export FROM_PROFILE=yes\n");
    // The banner is 262144 bytes: below the first limit of 1048576, above the second of 65536.
    for (const size_t limit : {size_t{1} << 20, size_t{64} << 10}) {
        // Removed so that the pid read below comes from this round and not from the one before.
        std::remove(file("shell.pid").c_str());
        auto from = origin("/bin/bash", {{"PATH", "/usr/bin:/bin"}});
        from.outputLimit = limit;
        const ShellEnvironment captured = ShellEnvironment::resolveNow(20, from);
        if (limit > 262144) {
            EXPECT_EQ(captured.variables.count("FROM_PROFILE") ? captured.variables.at("FROM_PROFILE") : "",
                      "yes");
        } else {
            // Reading ends as soon as the limit is passed, so this case does not wait for the
            // time-out.
            EXPECT_EQ(captured, ShellEnvironment::fallback(from));
        }
        const auto pids = shellPids();
        ASSERT_EQ(pids.size(), 1u) << limit;
        EXPECT_TRUE(goneWithin5s(pids)) << limit;
    }
}

TEST_F(ShellCapture, ShellThatCannotStartGivesTheFallback) {
    const auto from = origin(file("no-such-shell"), {{"PATH", "/usr/bin"}});
    // The spawn itself reports the missing program, so the fallback comes at once and no process
    // has to be ended.
    EXPECT_EQ(ShellEnvironment::resolveNow(5, from), ShellEnvironment::fallback(from));
}

TEST_F(ShellCapture, ResolveHandsTheCaptureToTheMainQueue) {
    writeFile(file(".bash_profile"), "export FROM_PROFILE=yes\n");
    std::optional<ShellEnvironment> delivered;
    bool onMain = false;
    // The callback writes to locals by reference, which works because the test stays in `runUntil`
    // below until the result is delivered.
    ShellEnvironment::resolve(20, origin("/bin/bash"), [&](ShellEnvironment result) {
        onMain = platform::ThreadInfo::isMainThread();
        delivered = std::move(result);
    });
    // The completion is posted to the main queue, so the test has to run that queue itself. The 30
    // seconds leave room beyond the capture's own 20.
    ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return delivered.has_value(); },
                                                       std::chrono::seconds(30)));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(delivered->variables.count("FROM_PROFILE") ? delivered->variables.at("FROM_PROFILE") : "",
              "yes");
}

TEST(ShellEnvironmentParse, TakesWhatLiesBetweenTheFirstAndLastMarker) {
    const std::string m = "__ORVANE_VELM_0A1B2C3D__";
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<Variables> expected;
    };
    using namespace std::string_literals;
    // The "s" suffix keeps the embedded NULs, where a plain literal would end at the first. A
    // digit straight after "\0" would be read as part of the escape. The body covers a repeated
    // name, a value with "=" and a line break, a piece without "=", an empty piece and five names
    // that are dropped.
    const std::string body =
        "A=1\0B=x=y\nz\0NOEQUALS\0\0_=/usr/bin/env\0SHLVL=2\0PWD=/\0OLDPWD=/t\0TERM=dumb\0A=2\0"s;
    // The invalid UTF-8 case has both markers, so only its encoding can reject it. Adjacent
    // markers give an empty map rather than none; it is `resolveNow` that refuses an empty one.
    const Case cases[] = {
        {"banners around the markers", "motd\n" + m + body + m + "bye\n",
         Variables{{"A", "2"}, {"B", "x=y\nz"}}},
        {"marker only once", "motd\n" + m + body, std::nullopt},
        {"no marker", body, std::nullopt},
        {"invalid UTF-8", m + "A=\xff\xfe" + std::string(1, '\0') + m, std::nullopt},
        {"nothing between", m + m, Variables{}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShellEnvironment::parse(c.bytes, m), c.expected) << c.what;
}

TEST(ShellEnvironmentPane, SetsTheTerminalVariablesAndLetsExtraOverride) {
    const ShellEnvironment shell{{{"TERM_SESSION_ID", "w0t0p0"}, {"TERM", "dumb"}, {"PATH", "/bin"}}};
    const std::string version = "TERM_PROGRAM_VERSION=" + AppVariant::version();
    // Comparing the whole list checks the order as well, and that TERM_SESSION_ID and the old TERM
    // are gone.
    EXPECT_EQ(shell.forPane({}),
              (std::vector<std::string>{"COLORTERM=truecolor", "LANG=" + expectedLocale(), "PATH=/bin",
                                        "TERM=xterm-256color", "TERM_PROGRAM=Orvane_Velm", version}));

    // A LANG that is present but empty must stay empty. The extra values win over the fixed TERM
    // and bring back TERM_SESSION_ID, because they are applied after it is erased.
    const ShellEnvironment emptyLang{{{"LANG", ""}}};
    const auto kept = emptyLang.forPane({{"TERM", "vt100"}, {"TERM_SESSION_ID", "back"}});
    EXPECT_EQ(kept, (std::vector<std::string>{"COLORTERM=truecolor", "LANG=", "TERM=vt100",
                                              "TERM_PROGRAM=Orvane_Velm", version, "TERM_SESSION_ID=back"}));
}

TEST(ShellEnvironmentFallback, PutsTheToolFoldersBeforeTheApplicationsPath) {
    ShellEnvironment::Origin origin;
    origin.home = "/home/u";
    origin.environment = {{"PATH", "/usr/bin:/bin"},
                          {"XPC_FLAGS", "0"},
                          {"XPC_SERVICE_NAME", "x"},
                          {"__CFBundleIdentifier", "b"},
                          {"KEEP", "me"}};
    // Comparing the whole map shows that the three bundle variables are removed and that no HOME
    // is added from the origin.
    EXPECT_EQ(ShellEnvironment::fallback(origin).variables,
              (Variables{{"PATH", "/home/u/.local/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin"},
                         {"KEEP", "me"}}));
    // Without a PATH to extend, the system folders take its place.
    origin.environment = {};
    EXPECT_EQ(ShellEnvironment::fallback(origin).variables.at("PATH"),
              "/home/u/.local/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
}

TEST(ShellEnvironmentFind, TriesCandidatesThenAbsolutePathEntriesThenExtraFolders) {
    QTemporaryDir scratch;
    const std::string root = scratch.path().toStdString();
    // Parents are listed before their children, since mkdir makes one level at a time.
    for (const char* folder :
         {"/cand", "/inpath", "/bin", "/home", "/home/.cargo", "/home/.cargo/bin", "/plain"})
        mkdir((root + folder).c_str(), 0755);
    for (const char* tool : {"/cand/tool", "/inpath/tool", "/bin/tool", "/home/.cargo/bin/tool"})
        writeFile(root + tool, "#!/bin/sh\n", 0755);
    // Used below both as a candidate and through PATH, and must be passed over in both places.
    writeFile(root + "/plain/tool", "not executable", 0644);

    // A relative PATH entry would find root/bin/tool from the scratch folder; it is never searched.
    char* previous = getcwd(nullptr, 0);
    // The working folder belongs to the whole process, so it is put back at the end. getcwd with a
    // null buffer allocates the text, hence the free.
    ASSERT_EQ(chdir(root.c_str()), 0);
    const auto at = [&](const std::string& path, const std::vector<std::string>& candidates) {
        return ShellEnvironment{{{"PATH", path}, {"HOME", root + "/home"}}}.find("tool", candidates);
    };
    // The missing candidate is skipped, and the second one wins although PATH has a match too.
    EXPECT_EQ(at(root + "/inpath", {root + "/missing", root + "/cand/tool"}), root + "/cand/tool");
    // The candidate, the relative entry, the folder with the plain file and the empty entry
    // between two colons are passed over in turn, leaving the last PATH entry.
    EXPECT_EQ(at("bin:" + root + "/plain::" + root + "/inpath", {root + "/plain/tool"}),
              root + "/inpath/tool");
    // PATH has only a relative entry, so the search goes on to the extra folders under the
    // captured HOME. This expects no "tool" in the two fixed system folders among them.
    EXPECT_EQ(at("bin", {}), root + "/home/.cargo/bin/tool");
    EXPECT_EQ((ShellEnvironment{{{"PATH", "bin"}, {"HOME", root + "/none"}}}.find("tool", {})), std::nullopt);
    ASSERT_EQ(chdir(previous), 0);
    free(previous);
}

TEST(ShellEnvironmentProfiles, TheCapturedEnvironmentIsWhatProfilesResolveWith) {
    QTemporaryDir scratch;
    const std::string root = scratch.path().toStdString();
    for (const char* folder : {"/bin", "/home", "/home/.codex", "/home/.codex/bin"})
        mkdir((root + folder).c_str(), 0755);
    writeFile(root + "/bin/codex", "#!/bin/sh\n", 0755);
    const ShellLaunchEnvironment found(ShellEnvironment{{{"PATH", root + "/bin"}, {"HOME", root + "/home"}}});
    // Nothing is in the captured home's folder yet, so the one on PATH is found.
    EXPECT_EQ(CodexSessions::executable(found), root + "/bin/codex");
    EXPECT_EQ(found.home(), root + "/home");
    // The candidate in the captured home comes before PATH.
    writeFile(root + "/home/.codex/bin/codex", "#!/bin/sh\n", 0755);
    // The same object now gives another answer, because `find` looks at the disk on each call and
    // keeps no result.
    EXPECT_EQ(CodexSessions::executable(found), root + "/home/.codex/bin/codex");

    const LaunchCommand shell = Profiles::resolve(LaunchRequest{}, false, found);
    // The login shell comes from the password database, not from the captured variables.
    EXPECT_EQ(shell.executable, ShellEnvironment::loginShell());
}

TEST(ShellEnvironmentClaude, ConfigFolderFromTheVariableOrHome) {
    // The running process's home, which differs from the captured "/captured" used in the cases.
    const std::string home = ShellEnvironment::userHome();
    struct Case {
        Variables variables;
        std::string expected;
    };
    // "~" expands to the process's home even when another HOME was captured. An empty variable
    // falls back to the captured HOME, an empty HOME is used as it is and gives "/.claude", and
    // with no HOME at all the process's home is used.
    const Case cases[] = {
        {{{"CLAUDE_CONFIG_DIR", "~/cfg"}, {"HOME", "/captured"}}, home + "/cfg"},
        {{{"CLAUDE_CONFIG_DIR", "/etc/claude"}}, "/etc/claude"},
        {{{"CLAUDE_CONFIG_DIR", ""}, {"HOME", "/captured"}}, "/captured/.claude"},
        {{{"HOME", ""}}, "/.claude"},
        {{}, home + "/.claude"},
    };
    for (const auto& c : cases)
        EXPECT_EQ((ShellEnvironment{c.variables}.claudeConfigDirectory()), c.expected);
    // The order is part of the expectation, since it decides which copy of a tool is found first.
    EXPECT_EQ(
        (ShellEnvironment{{{"HOME", "/h"}}}.extraFolders()),
        (std::vector<std::string>{"/h/.local/bin", "/opt/homebrew/bin", "/usr/local/bin",
                                  "/h/.npm-global/bin", "/h/.bun/bin", "/h/.volta/bin", "/h/.cargo/bin"}));
}

TEST(ShellEnvironmentLoginShell, TakesTheEntrysShellOnlyWhenItIsAnExecutableFile) {
    QTemporaryDir scratch;
    const std::string plain = scratch.path().toStdString() + "/plain";
    writeFile(plain, "", 0644);
    struct Case {
        const char* shell;
        std::string expected;
    };
    // Each rejected entry fails for its own reason: no such file, no execute permission, a folder,
    // an empty text and a null pointer.
    const Case cases[] = {{"/bin/sh", "/bin/sh"},
                          {"/no/such/shell", "/bin/bash"},
                          {plain.c_str(), "/bin/bash"},
                          {"/bin", "/bin/bash"},
                          {"", "/bin/bash"},
                          {nullptr, "/bin/bash"}};
    for (const auto& c : cases) {
        passwd entry{};
        // The field is a pointer to writable characters, but `loginShellOf` only reads it, so the
        // cast is never used to change a literal.
        entry.pw_shell = const_cast<char*>(c.shell);
        // Streaming a null character pointer is undefined, so the message replaces it with a word.
        EXPECT_EQ(ShellEnvironment::loginShellOf(&entry), c.expected) << (c.shell ? c.shell : "null");
    }
    EXPECT_EQ(ShellEnvironment::loginShellOf(nullptr), "/bin/bash");
}

} // namespace
} // namespace velm
