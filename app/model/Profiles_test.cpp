/*
 * Checks how a launch request becomes a command: the profile tables, the refusal of fields, the
 * argument vectors for shells, remote programs and agents, and the UUID and label helpers. Most
 * tests walk a table of cases through Profiles::resolve, and launchError turns a thrown
 * LaunchError into text so that a refusal compares like a value. The commands are only compared,
 * except in one test that has the real ssh print how it reads them. The agent tests share a
 * fixture that installs a transcript source and takes it out again.
 */
#include "app/model/Profiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QProcess>
#include <QTemporaryDir>
#include <unistd.h>

#include "app/model/ClaudeSessions.h"
#include "app/model/SessionChoice.h"
#include "app/model/UUIDText.h"
#include "app/model/VelmSettings.h"

namespace velm {
namespace {

namespace fs = std::filesystem;

// A login-shell environment over a scratch home: candidates first, then the PATH entries that are
// absolute, each the first executable file wins.
class ScratchEnvironment : public LaunchEnvironment {
public:
    explicit ScratchEnvironment(std::string home, std::vector<std::string> path = {})
        : home_(std::move(home)), path_(std::move(path)) {}
    std::string loginShell() const override { return shell; }
    std::optional<std::string> find(const std::string& name,
                                    const std::vector<std::string>& candidates) const override {
        std::vector<std::string> search = candidates;
        for (const std::string& folder : path_)
            if (folder.starts_with('/')) search.push_back(folder + "/" + name);
        // Both checks are needed: a folder can pass access with X_OK too, and a plain file may
        // lack the execute bit.
        for (const std::string& p : search)
            if (fs::is_regular_file(p) && access(p.c_str(), X_OK) == 0) return p;
        return std::nullopt;
    }
    // The fixture gives KnownTranscripts the same path as expectedConfig; if the two differed, no
    // transcript would be found.
    std::string claudeConfigDirectory() const override { return home_ + "/.claude"; }
    std::string home() const override { return home_; }

    std::string shell = "/bin/bash";

private:
    std::string home_;
    std::vector<std::string> path_;
};

// Writes a stub that find accepts. The temporary stream closes the file at the end of its
// statement, before owner_all gives it the execute bit that access checks.
void makeExecutable(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, fs::perms::owner_all);
}

// Runs the call and returns the message of its LaunchError. The fixed text for a call that throws
// nothing makes a missing refusal fail the comparison; an exception of another type passes
// through.
std::string launchError(const std::function<void()>& resolve) {
    try {
        resolve();
    } catch (const LaunchError& error) {
        return error.what();
    }
    return "(no error)";
}

LaunchRequest request(ProfileID profile, std::map<std::string, std::string> args = {}) {
    LaunchRequest r;
    r.profile = profile;
    r.args = std::move(args);
    return r;
}

TEST(ProfileID, RawValuesNamesGroupsAndFlags) {
    const struct {
        ProfileID profile;
        std::string_view raw;
        const char* name;
        ProfileGroup group;
        bool claude, chatgpt, resume, transfer;
    } cases[] = {
        {ProfileID::shell, "shell", "zsh", ProfileGroup::localShells, false, false, false, false},
        {ProfileID::bash, "bash", "bash", ProfileGroup::localShells, false, false, false, false},
        {ProfileID::claudeResume, "claude-resume", "Claude-Resume", ProfileGroup::claude, true, false, true,
         false},
        {ProfileID::claudeNew, "claude-new", "Claude-New", ProfileGroup::claude, true, false, false, false},
        {ProfileID::chatgptResume, "chatgpt-resume", "ChatGPT-Resume", ProfileGroup::chatgpt, false, true,
         true, false},
        {ProfileID::chatgptNew, "chatgpt-new", "ChatGPT-New", ProfileGroup::chatgpt, false, true, false,
         false},
        {ProfileID::ssh, "ssh", "SSH", ProfileGroup::remoteShells, false, false, false, false},
        {ProfileID::scp, "scp", "SCP", ProfileGroup::transfer, false, false, false, true},
        {ProfileID::sftp, "sftp", "SFTP", ProfileGroup::transfer, false, false, false, true},
    };
    // ASSERT and not EXPECT, because the loop indexes allCases with the row number and a shorter
    // list would be read past its end. The rows must therefore stand in the order of allCases.
    ASSERT_EQ(std::size(cases), ProfileIDs::allCases.size());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(ProfileIDs::allCases[i], c.profile);
        EXPECT_EQ(ProfileIDs::rawValue(c.profile), c.raw);
        EXPECT_EQ(ProfileIDs::fromRawValue(c.raw), c.profile);
        EXPECT_EQ(ProfileIDs::name(c.profile, "/usr/bin/zsh"), c.name);
        EXPECT_EQ(ProfileIDs::group(c.profile), c.group);
        EXPECT_EQ(ProfileIDs::isClaude(c.profile), c.claude) << c.raw;
        EXPECT_EQ(ProfileIDs::isChatGPT(c.profile), c.chatgpt) << c.raw;
        EXPECT_EQ(ProfileIDs::isResume(c.profile), c.resume) << c.raw;
        EXPECT_EQ(ProfileIDs::isTransfer(c.profile), c.transfer) << c.raw;
        const auto inGroup = ProfileGroups::profiles(c.group);
        EXPECT_NE(std::find(inGroup.begin(), inGroup.end(), c.profile), inGroup.end()) << c.raw;
    }
    // The match is exact: another case, the shared start of two values, an empty text and a
    // trailing blank are each unknown.
    for (std::string_view wrong : {"Shell", "claude", "", "ssh "})
        EXPECT_EQ(ProfileIDs::fromRawValue(wrong), std::nullopt) << wrong;

    EXPECT_EQ(ProfileGroups::title(ProfileGroup::chatgpt), "ChatGPT \xc2\xb7 Codex CLI");
    EXPECT_EQ(ProfileGroups::profiles(ProfileGroup::claude),
              (std::vector{ProfileID::claudeResume, ProfileID::claudeNew}));
    EXPECT_EQ(ProfileIDs::fields(ProfileID::scp),
              (std::vector<ProfileField>{{"source", "Source", "~/report.csv"},
                                         {"destination", "Destination", "user@host:/path/"}}));
    EXPECT_EQ(ProfileIDs::fields(ProfileID::sftp),
              (std::vector<ProfileField>{{"host", "Destination", "user@hostname"}}));
    EXPECT_TRUE(ProfileIDs::fields(ProfileID::claudeNew).empty());
}

TEST(Profiles, FieldsRefuseWhatAProgramWouldReadAsAnOption) {
    // The message names the field by its title, Destination, and not by its key, host.
    const std::string refused = "Enter a valid Destination. Type options in a shell instead.";
    // Blanks are trimmed before the first character is looked at, so "  -oProxyCommand" is refused
    // like the form without them. A tab or line break at the ends is trimmed away, but inside the
    // value it refuses the whole field. A plain space inside is kept.
    const struct {
        std::string host;
        std::string result;
    } cases[] = {
        {"user@example.com", "user@example.com"},
        {"  \t user@example.com \n", "user@example.com"},
        {"my host", "my host"},
        {"-oProxyCommand=touch /tmp/pwned", refused},
        {"  -oProxyCommand=touch /tmp/pwned", refused},
        {"-l", refused},
        {"", refused},
        {" \n ", refused},
        {"user@host\tx", refused},
        {"user@host\nx", refused},
        {"user@\xe2\x80\x8bhost", refused}, // a zero-width space is a format character
        {"user@host\x7f", refused},
    };
    for (const auto& c : cases) {
        std::string result;
        try {
            result = Profiles::field(request(ProfileID::ssh, {{"host", c.host}}), "host");
        } catch (const LaunchError& error) {
            result = error.what();
        }
        EXPECT_EQ(result, c.result) << c.host;
    }
    // ssh has no field with the key "port", so there is no title to show and the message falls
    // back to the key itself.
    EXPECT_EQ(launchError([] { Profiles::field(request(ProfileID::ssh), "port"); }),
              "Enter a valid port. Type options in a shell instead.");
}

TEST(Profiles, ShellsAndRemoteProgramsGetOnlyTheirFields) {
    // The paths of bash, ssh, scp and sftp are fixed and not looked up, so the test passes also
    // where those programs are not installed.
    ScratchEnvironment environment("/nonexistent");
    environment.shell = "/bin/zsh";
    // Whole commands are compared, so a member that a row leaves out must keep its default. The
    // leading hyphen in "-zsh" is how a shell learns that it is a login shell. Fields that a
    // profile does not have are dropped: "-p22" under "port" leaves ssh with the destination
    // alone.
    const struct {
        LaunchRequest request;
        LaunchCommand command;
    } cases[] = {
        {request(ProfileID::shell), {.executable = "/bin/zsh", .execName = "-zsh"}},
        {request(ProfileID::bash, {{"host", "ignored"}}), {.executable = "/bin/bash", .execName = "-bash"}},
        {request(ProfileID::ssh, {{"host", " alice@example.com "}, {"port", "-p22"}}),
         {.executable = "/usr/bin/ssh", .arguments = {"alice@example.com"}}},
        {request(ProfileID::scp, {{"source", "~/report.csv"}, {"destination", "bob@host:/tmp/"}}),
         {.executable = "/usr/bin/scp", .arguments = {"~/report.csv", "bob@host:/tmp/"}}},
        {request(ProfileID::sftp, {{"host", "files.example.org"}}),
         {.executable = "/usr/bin/sftp", .arguments = {"files.example.org"}}},
    };
    // The bypass setting is on for every row and must leave no trace, as it belongs to the agent
    // profiles.
    for (const auto& c : cases)
        EXPECT_EQ(Profiles::resolve(c.request, true, environment), c.command)
            << ProfileIDs::rawValue(c.request.profile);

    // The source is checked first, so it is the one reported.
    EXPECT_EQ(launchError([&] { Profiles::resolve(request(ProfileID::scp), false, environment); }),
              "Enter a valid Source. Type options in a shell instead.");
    EXPECT_EQ(launchError([&] {
                  Profiles::resolve(request(ProfileID::scp, {{"source", "a"}, {"destination", "-r"}}), false,
                                    environment);
              }),
              "Enter a valid Destination. Type options in a shell instead.");
}

// The real ssh client, asked to print the configuration it resolves for the argument vector
// without connecting: the destination must arrive as the destination, and no option.
std::map<std::string, std::string> sshConfiguration(const LaunchCommand& command) {
    // "-F /dev/null" keeps the user's and the system's ssh configuration out of the result, and
    // "-G" makes ssh print the settings and exit.
    QStringList arguments = {"-F", "/dev/null", "-G"};
    for (const std::string& a : command.arguments)
        arguments << QString::fromStdString(a);
    QProcess ssh;
    ssh.start(QString::fromStdString(command.executable), arguments);
    // Waits ten seconds at most. EXPECT is used because ASSERT does not compile in a function that
    // returns a value, so after a failure the rest still runs on whatever was printed.
    EXPECT_TRUE(ssh.waitForFinished(10000));
    EXPECT_EQ(ssh.exitCode(), 0) << ssh.readAllStandardError().toStdString();
    std::map<std::string, std::string> config;
    for (const QByteArray& line : ssh.readAllStandardOutput().split('\n')) {
        // The split is at the first space, so "hostname example.com" becomes hostname and
        // example.com, and a value may hold spaces itself. The empty piece after the last line
        // break is skipped.
        const qsizetype space = line.indexOf(' ');
        if (space > 0) config[line.left(space).toStdString()] = line.mid(space + 1).toStdString();
    }
    return config;
}

TEST(Profiles, SshReadsTheResolvedVectorAsADestinationOnly) {
    if (!fs::exists("/usr/bin/ssh")) GTEST_SKIP() << "openssh-client is not installed";
    ScratchEnvironment environment("/nonexistent");
    // The second row is a URL with blanks around it. They are trimmed by resolve, and ssh itself
    // takes the user and the host out of the URL.
    const struct {
        std::string host, user, hostname;
    } cases[] = {
        {"alice@example.com", "alice", "example.com"},
        {" ssh://bob@files.example.org:2222 ", "bob", "files.example.org"},
    };
    for (const auto& c : cases) {
        const LaunchCommand command =
            Profiles::resolve(request(ProfileID::ssh, {{"host", c.host}}), false, environment);
        ASSERT_EQ(command.executable, "/usr/bin/ssh");
        auto config = sshConfiguration(command);
        EXPECT_EQ(config["user"], c.user) << c.host;
        EXPECT_EQ(config["hostname"], c.hostname) << c.host;
        EXPECT_EQ(config.count("proxycommand"), 0u) << c.host;
    }
    // The refused destination never becomes a command, so no ssh is started with it.
    const std::string pwned = "-oProxyCommand=touch /tmp/pwned";
    EXPECT_EQ(launchError([&] {
                  Profiles::resolve(request(ProfileID::ssh, {{"host", pwned}}), false, environment);
              }),
              "Enter a valid Destination. Type options in a shell instead.");
    EXPECT_EQ(launchError([&] {
                  Profiles::resolve(request(ProfileID::sftp, {{"host", pwned}}), false, environment);
              }),
              "Enter a valid Destination. Type options in a shell instead.");
}

// Claude's transcripts as a test lays them out: one known conversation with a name.
class KnownTranscripts : public ClaudeTranscripts {
public:
    // All three arguments must match, so a conversation is found only when resolve passes on the
    // request's folder, the id in lower case and the environment's configuration folder.
    std::optional<std::string> findTranscript(const std::string& directory, const std::string& id,
                                              const std::string& config) const override {
        if (directory == project && id == knownID && config == expectedConfig) return "/transcript/" + id;
        return std::nullopt;
    }
    std::optional<std::string> readTranscript(const std::string& path) const override {
        // The path is a token made up by findTranscript and names no real file. The text returned
        // is the one the tests expect as the session name.
        if (path == "/transcript/" + knownID) return "Fix the parser";
        return std::nullopt;
    }
    std::string project, expectedConfig;
    std::string knownID = "5e0c1f7a-6b2d-4c9e-8f10-aa11bb22cc33";
};

// A scratch home with stub claude and codex executables, an existing project folder and one known
// conversation. GoogleTest builds a new fixture for each test, so no test sees the files of
// another.
class AgentProfiles : public ::testing::Test {
protected:
    void SetUp() override {
        home = scratch.filePath("home").toStdString();
        project = scratch.filePath("project").toStdString();
        // The project folder has to exist, or resolve would refuse the Claude requests; the
        // folders under home are made by makeExecutable.
        fs::create_directories(project);
        // The environment of most agent tests has no PATH entries, so the stubs must lie where
        // resolve itself names candidates.
        makeExecutable(home + "/.local/bin/claude");
        makeExecutable(home + "/.codex/bin/codex");
        auto transcripts = std::make_shared<KnownTranscripts>();
        transcripts->project = project;
        transcripts->expectedConfig = home + "/.claude";
        ClaudeSessions::installTranscripts(transcripts);
    }
    // Takes the source out, so that a test that runs later in this process does not find the
    // conversation of a deleted folder.
    void TearDown() override { ClaudeSessions::installTranscripts(nullptr); }

    LaunchRequest agent(ProfileID profile, std::optional<std::string> id = std::nullopt, bool cloud = false) {
        LaunchRequest r = request(profile);
        r.directory = project;
        r.sessionID = std::move(id);
        r.cloudPicker = cloud;
        return r;
    }

    QTemporaryDir scratch;
    std::string home, project;
};

TEST_F(AgentProfiles, ClaudePermissionBypassFollowsOnlyAStoredBoolean) {
    ScratchEnvironment environment(home);
    // The bypass is on only for a stored value of the boolean type; the text "true" and the number
    // 1 leave it off. int64_t is written out to choose the integer type of the value.
    const struct {
        const char* what;
        std::optional<platform::DefaultsValue> stored;
        bool bypass;
    } cases[] = {
        {"nothing stored", std::nullopt, false}, {"stored true", true, true},
        {"stored false", false, false},          {"the text true", std::string("true"), false},
        {"the number 1", int64_t{1}, false},
    };
    // A new settings file for each row keeps a value stored by one row from reaching the next.
    for (const auto& c : cases) {
        QTemporaryDir dir;
        platform::UserDefaults store(dir.filePath("settings.ini"), {});
        Defaults::registerDefaults(store);
        if (c.stored) store.set(Defaults::skipPermissionsKey(ProfileID::claudeNew), *c.stored);
        const VelmSettings settings = VelmSettings::read(store);
        const LaunchCommand command = Profiles::resolve(
            agent(ProfileID::claudeNew), settings.skipPermissions.at(ProfileID::claudeNew), environment);
        const auto& args = command.arguments;
        const auto flags = std::count(args.begin(), args.end(), "--dangerously-skip-permissions");
        EXPECT_EQ(flags, c.bypass ? 1 : 0) << c.what;
        if (c.bypass) {
            EXPECT_EQ(args.back(), "--dangerously-skip-permissions") << c.what;
        }
    }
}

TEST_F(AgentProfiles, ClaudeCommandsForNewResumedAndCloudConversations) {
    ScratchEnvironment environment(home);
    const std::string claude = home + "/.local/bin/claude";
    const std::string known = "5e0c1f7a-6b2d-4c9e-8f10-aa11bb22cc33";
    const std::string unknown = "0f0e0d0c-0b0a-4909-8807-060504030201";

    // Without an id, resolve makes up a new one, passes it to claude and reports the same one in
    // sessionID.
    LaunchCommand fresh = Profiles::resolve(agent(ProfileID::claudeNew), true, environment);
    EXPECT_EQ(fresh.executable, claude);
    ASSERT_EQ(fresh.arguments.size(), 3u);
    EXPECT_EQ(fresh.arguments[0], "--session-id");
    // canonical gives nullopt for a malformed id and lower case for a valid one, so this equality
    // proves both the form and the case.
    EXPECT_EQ(UUIDText::canonical(fresh.arguments[1]), fresh.arguments[1]); // a lower-case UUID
    EXPECT_EQ(fresh.sessionID, fresh.arguments[1]);
    EXPECT_EQ(fresh.arguments[2], "--dangerously-skip-permissions");
    EXPECT_EQ(fresh.execName, std::nullopt);
    EXPECT_TRUE(fresh.environment.empty());

    // An id with a saved transcript is resumed, even under claudeNew, while an unknown id under
    // claudeNew starts a conversation with that id. The upper-case id is found because it is made
    // lower case first. A cloud request without an id gets "--teleport" and reports no session,
    // and an empty id counts as none there.
    const struct {
        LaunchRequest request;
        std::vector<std::string> arguments;
        std::optional<std::string> sessionID, sessionName;
    } cases[] = {
        {agent(ProfileID::claudeResume, "5E0C1F7A-6B2D-4C9E-8F10-AA11BB22CC33"),
         {"--resume", known},
         known,
         "Fix the parser"},
        {agent(ProfileID::claudeNew, known), {"--resume", known}, known, "Fix the parser"},
        {agent(ProfileID::claudeNew, unknown), {"--session-id", unknown}, unknown, std::nullopt},
        {agent(ProfileID::claudeResume, std::nullopt, true), {"--teleport"}, std::nullopt, std::nullopt},
        {agent(ProfileID::claudeResume, "", true), {"--teleport"}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const LaunchCommand command = Profiles::resolve(c.request, false, environment);
        EXPECT_EQ(command.executable, claude);
        EXPECT_EQ(command.arguments, c.arguments);
        EXPECT_EQ(command.sessionID, c.sessionID);
        EXPECT_EQ(command.sessionName, c.sessionName);
    }
}

TEST_F(AgentProfiles, ClaudeRefusals) {
    const ScratchEnvironment environment(home);
    // This home folder is never created and the PATH is empty, so neither stub can be found here.
    const ScratchEnvironment withoutClaude(scratch.filePath("empty").toStdString());
    LaunchRequest missingFolder = agent(ProfileID::claudeNew);
    missingFolder.directory = project + "/gone";
    const std::string unknown = "0f0e0d0c-0b0a-4909-8807-060504030201";
    // Each row expects the message for the condition it breaks. The unknown id is refused under
    // claudeResume because there is nothing to resume; under claudeNew the same id is accepted.
    const struct {
        LaunchRequest request;
        const LaunchEnvironment* environment;
        std::string message;
    } cases[] = {
        {missingFolder, &environment, "The Claude folder does not exist. Choose another one in Settings."},
        {agent(ProfileID::claudeNew), &withoutClaude,
         "Install Claude Code, or add claude to your PATH, then try again."},
        {agent(ProfileID::claudeResume), &environment, "Choose a Claude conversation to resume."},
        {agent(ProfileID::claudeResume, "not-a-uuid"), &environment,
         "The Claude conversation ID must be a UUID."},
        // A given id is taken as written: blanks around a known id are not trimmed away.
        {agent(ProfileID::claudeResume, " 5e0c1f7a-6b2d-4c9e-8f10-aa11bb22cc33\t"), &environment,
         "The Claude conversation ID must be a UUID."},
        {agent(ProfileID::claudeNew, "5e0c1f7a-6b2d-4c9e-8f10-aa11bb22cc33 "), &environment,
         "The Claude conversation ID must be a UUID."},
        // An id is never handed on as an option of its own.
        {agent(ProfileID::claudeNew, "--dangerously-skip-permissions"), &environment,
         "The Claude conversation ID must be a UUID."},
        {agent(ProfileID::claudeNew, "00000000-0000-0000-0000-000000000000"), &environment,
         "The Claude conversation ID must be a UUID."},
        {agent(ProfileID::claudeResume, unknown), &environment,
         "Claude conversation " + unknown + " has no saved transcript on this computer."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(launchError([&] { Profiles::resolve(c.request, true, *c.environment); }), c.message);

    // An executable found on the PATH when the candidates hold none.
    const std::string bin = scratch.filePath("bin").toStdString();
    makeExecutable(bin + "/claude");
    // The entry "relative" is skipped because it does not begin with a slash, so the search goes
    // on to bin and yields bin + "/claude".
    const ScratchEnvironment onPath(scratch.filePath("empty").toStdString(), {"relative", bin});
    EXPECT_EQ(Profiles::resolve(agent(ProfileID::claudeNew), false, onPath).executable, bin + "/claude");
}

TEST_F(AgentProfiles, CodexCommands) {
    const ScratchEnvironment environment(home);
    const std::string codex = home + "/.codex/bin/codex";
    // Each command in the table begins with these four arguments: the folder after "-C", then a
    // configuration override after "-c" that puts the thread id and title into the terminal title.
    const std::vector<std::string> base = {"-C", project, "-c",
                                           R"(tui.terminal_title=["thread-id","thread-title"])"};
    const auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> all = base;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const std::string id = "0f0e0d0c-0b0a-4909-8807-060504030201";
    // The bypass flag stands before the "resume" subcommand and its id. A given id makes
    // chatgptNew resume as well, although the installed transcripts do not hold it. Without an id
    // no sessionID is reported, since none is passed to Codex. An id of blanks alone counts as
    // none under chatgptNew.
    const struct {
        LaunchRequest request;
        bool bypass;
        std::vector<std::string> arguments;
        std::optional<std::string> sessionID;
    } cases[] = {
        {agent(ProfileID::chatgptNew), false, base, std::nullopt},
        {agent(ProfileID::chatgptNew), true, with({"--dangerously-bypass-approvals-and-sandbox"}),
         std::nullopt},
        {agent(ProfileID::chatgptNew, " \t "), false, base, std::nullopt},
        {agent(ProfileID::chatgptResume, "0F0E0D0C-0B0A-4909-8807-060504030201"), true,
         with({"--dangerously-bypass-approvals-and-sandbox", "resume", id}), id},
        {agent(ProfileID::chatgptNew, id), false, with({"resume", id}), id},
    };
    for (const auto& c : cases) {
        const LaunchCommand command = Profiles::resolve(c.request, c.bypass, environment);
        EXPECT_EQ(command.executable, codex);
        EXPECT_EQ(command.arguments, c.arguments);
        EXPECT_EQ(command.sessionID, c.sessionID);
        EXPECT_EQ(command.execName, std::nullopt);
        EXPECT_EQ(command.sessionName, std::nullopt);
    }

    const ScratchEnvironment withoutCodex(scratch.filePath("empty").toStdString());
    EXPECT_EQ(launchError([&] { Profiles::resolve(agent(ProfileID::chatgptResume), false, environment); }),
              "Choose the Codex session to resume.");
    // A given id is taken as written, so one with blanks around it is refused; and the id is checked
    // before the executable is looked for.
    const std::vector<std::string> malformed = {
        "{" + id + "}", " " + id,     id + "\t", " 0F0E0D0C-0B0A-4909-8807-060504030201\t",
        id + "\n",      id.substr(1), "--help"};
    // Both environments must give the UUID message. If the executable were looked for first,
    // withoutCodex would give the install message instead. id.substr(1) is one digit short.
    for (const std::string& given : malformed)
        for (const ScratchEnvironment* env : {&environment, &withoutCodex})
            EXPECT_EQ(
                launchError([&] { Profiles::resolve(agent(ProfileID::chatgptResume, given), false, *env); }),
                "Enter a valid Codex session UUID.")
                << given;
    EXPECT_EQ(launchError([&] { Profiles::resolve(agent(ProfileID::chatgptNew), false, withoutCodex); }),
              "Install the OpenAI Codex CLI, or add codex to your PATH, to use the ChatGPT profiles.");
    // The folder after "-C" is never one that Codex could read as an option.
    for (const char* folder : {"-rf", "--dangerously-bypass-approvals-and-sandbox", "relative/dir", ""}) {
        LaunchRequest request = agent(ProfileID::chatgptNew);
        // A path that begins with a slash cannot begin with a hyphen, so demanding an absolute
        // folder also rules out options.
        request.directory = folder;
        EXPECT_EQ(launchError([&] { Profiles::resolve(request, false, environment); }),
                  "The Codex folder must be an absolute path. Choose another one in Settings.")
            << folder;
    }
}

TEST(UUIDText, CanonicalFormIsLowerCaseHyphenated) {
    // The hyphens must be in their places: the fourth row has the right length of 36 and four
    // hyphens, but the first comes after 12 digits and not 8. The next row ends in "g", which is
    // not hexadecimal, and the one after it is a digit short.
    const struct {
        std::optional<std::string> text;
        std::optional<std::string> canonical;
    } cases[] = {
        {"5E0C1F7A-6B2D-4C9E-8F10-AA11BB22CC33", "5e0c1f7a-6b2d-4c9e-8f10-aa11bb22cc33"},
        {"5e0c1f7a-6b2d-4c9e-8f10-aa11bb22cc33", "5e0c1f7a-6b2d-4c9e-8f10-aa11bb22cc33"},
        {"{5e0c1f7a-6b2d-4c9e-8f10-aa11bb22cc33}", std::nullopt},
        {"5e0c1f7a6b2d-4c9e-8f10-aa11bb22cc33-", std::nullopt},
        {"5e0c1f7a-6b2d-4c9e-8f10-aa11bb22cc3g", std::nullopt},
        {"5e0c1f7a-6b2d-4c9e-8f10-aa11bb22cc3", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UUIDText::canonical(c.text), c.canonical) << c.text.value_or("(none)");
}

TEST(SessionChoice, LabelsAreCleanedAndCut) {
    const std::string letters140(140, 'a'), letters200(200, 'b');
    // White space, also U+0085, becomes one space between words, while a zero-width space is
    // dropped and joins them. Exactly 140 letters stay as they are, since the ellipsis is added
    // only when another character follows; 200 letters become 140 and the ellipsis.
    const struct {
        std::optional<std::string> raw;
        std::optional<std::string> label;
    } cases[] = {
        {"  Fix\tthe\n  parser \r\n", "Fix the parser"},
        {"   ", std::nullopt},
        {"\x01\x02\x7f", std::nullopt},
        {std::nullopt, std::nullopt},
        {letters140, letters140},
        {letters200, std::string(140, 'b') + "\xe2\x80\xa6"},
        {"5E0C1F7A-6B2D-4C9E-8F10-AA11BB22CC33", std::nullopt},
        {"two\xe2\x80\x8bwords", "twowords"},
        {"a\xc2\x85z", "a z"},
        // A space and the scalar after it go in together, so the cut may come after 141.
        {std::string(139, 'c') + " de", std::string(139, 'c') + " d\xe2\x80\xa6"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SessionChoice::label(c.raw), c.label) << c.raw.value_or("(none)");
}

} // namespace
} // namespace velm
