// The kitty clipboard between a program in a real pane and the X server's clipboards: a python
// peer of our own speaks OSC 5522 in the pane, and xclip is the other client of the clipboards.
// Runs on an X server of its own (run-under-xvfb).

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/view/LocalProcessViewTestSupport.h"
#include "tests/support/HeadlessSession.h"

namespace pallux {
namespace {

using test_support::findProgram;
using test_support::notInstalled;
using test_support::RecordingProcessDelegate;
using test_support::runUntil;
using test_support::ScratchHome;
using test_support::testFont;

const std::string peerPath = VELM_SOURCE_DIR "/tests/window/clipboard-peer.py";

// A host that grants every clipboard and allows every prompt.
class GrantingHost : public RecordingProcessDelegate {
public:
    KittyClipboardPermissionResult kittyClipboardRequestPermission(LocalProcessTerminalView&,
                                                                   const KittyClipboardPermissionRequest&) override {
        // The answer is given inside the call, so no test has to wait for a prompt or answer one.
        return KittyClipboardPermissionResults::Allow{};
    }
};

TerminalOptions clipboardOptions(KittyClipboardPolicy policy) {
    TerminalOptions options = TerminalOptions::defaultOptions();
    options.kittyClipboardPolicy = policy;
    return options;
}

// One xclip, ended by its own process id.
class Xclip {
public:
    // Holds `text` on the selection as `target` until ended.
    Xclip(const std::string& selection, const std::string& text) {
        // With -quiet xclip stays in the foreground instead of forking, so the process started
        // here is the one that holds the selection and can be ended by its id.
        process_.start("xclip", {"-quiet", "-selection", QString::fromStdString(selection), "-i"});
        process_.waitForStarted();
        process_.write(QByteArray::fromStdString(text));
        // xclip reads its input to the end before it takes the selection, so the channel must be
        // closed. The constructor can return before that has happened: wait with clipboardHolds
        // before relying on the text.
        process_.closeWriteChannel();
    }
    ~Xclip() {
        // xclip exits by itself once another client takes the selection. The process id is then 0,
        // and a kill of 0 would signal the test's own process group.
        if (process_.state() == QProcess::NotRunning) return;
        ::kill(pid_t(process_.processId()), SIGTERM);
        runUntil([&] { return process_.state() == QProcess::NotRunning; });
    }

    // What `xclip -o` prints, waited for with the event loop turning: our process owns the
    // selection and must answer xclip meanwhile.
    static std::string output(const std::string& selection, const std::string& target) {
        QProcess reader;
        reader.start("xclip", {"-o", "-selection", QString::fromStdString(selection), "-t",
                               QString::fromStdString(target)});
        // A reader that failed to start also counts as not running and gives an empty string. The
        // timeout has a text of its own, to tell it from an empty selection.
        if (!runUntil([&] { return reader.state() == QProcess::NotRunning; })) return "<timeout>";
        return reader.readAllStandardOutput().toStdString();
    }

private:
    QProcess process_;
};

// Polls through Qt's clipboard, so true also means that this process, which serves the pane, sees
// the new contents.
bool clipboardHolds(QClipboard::Mode mode, const std::string& text) {
    return runUntil([&] { return QGuiApplication::clipboard()->text(mode).toStdString() == text; });
}

// A pane running the peer with the steps; its result lines by step once it wrote "done".
class PeerPane {
public:
    PeerPane(KittyClipboardPolicy policy, KittyClipboardCapabilities capabilities)
        : view(nullptr, testFont(), clipboardOptions(policy)) {
        host.capabilities = capabilities;
        view.setProcessDelegate(&host);
        view.resize(900, 540);
        view.show();
    }
    ~PeerPane() {
        if (!view.process()->running()) return;
        // Counted before the terminate, so that only an exit recorded after it ends the wait.
        const size_t exits = host.exits.size();
        view.terminate();
        runUntil([&] { return host.exits.size() > exits; });
    }

    void start(const std::vector<std::string>& steps) {
        std::vector<std::string> args{peerPath, result()};
        args.insert(args.end(), steps.begin(), steps.end());
        // The lookup is dereferenced unchecked: a test must assert that python3 is found before it
        // calls start.
        view.startProcess(*findProgram("python3"), args, home.environment(), std::nullopt, home.home().string());
    }
    std::string result() const { return (home.root() / "result").string(); }
    // Reads the whole file afresh on each call; a file that does not exist yet gives an empty map.
    // "list", a tab and "ENOSYS" become the key "list" with the value "ENOSYS", a line with no tab
    // becomes a key with an empty value, and a repeated step keeps its last line.
    std::map<std::string, std::string> lines() {
        std::map<std::string, std::string> out;
        std::ifstream in(result());
        std::string line;
        while (std::getline(in, line)) {
            const size_t tab = line.find('\t');
            if (tab != std::string::npos) out[line.substr(0, tab)] = line.substr(tab + 1);
            else out[line] = "";
        }
        return out;
    }
    // Looks for the key alone, so a step with an empty result counts as well. False when the time
    // runs out.
    bool waitFor(const std::string& step) {
        return runUntil([&] { return lines().contains(step); });
    }

    // The host and the home are declared before the view so that they are destroyed after it: the
    // view is given a pointer to the host.
    GrantingHost host;
    ScratchHome home;
    LocalProcessTerminalView view;
};

constexpr auto all = KittyClipboardCapabilities::standardRead | KittyClipboardCapabilities::standardWrite |
                     KittyClipboardCapabilities::primaryRead | KittyClipboardCapabilities::primaryWrite;
constexpr auto both = KittyClipboardPolicy::read | KittyClipboardPolicy::write;

TEST(KittyClipboardWindow, APeerListsReadsAndWritesTheXClipboards) {
    ASSERT_TRUE(findProgram("python3")) << notInstalled("python3");
    ASSERT_TRUE(findProgram("xclip")) << notInstalled("xclip");
    for (const std::string selection : {"clipboard", "primary"}) {
        const QClipboard::Mode mode = selection == "primary" ? QClipboard::Selection : QClipboard::Clipboard;
        // The suffix is part of the step, and so of its key in the results: "list" becomes
        // "list@primary" in the second round.
        const std::string at = selection == "primary" ? "@primary" : "";
        Xclip holder(selection, "hello");
        ASSERT_TRUE(clipboardHolds(mode, "hello")) << selection;
        PeerPane pane(both, all);
        pane.start({"list" + at, "read:text/plain" + at, "write:text/plain:hi:text/x-velm-test" + at});
        ASSERT_TRUE(pane.waitFor("done")) << selection;
        auto lines = pane.lines();
        EXPECT_NE(lines["list" + at].find("text/plain"), std::string::npos) << lines["list" + at];
        // TARGETS is how X clients ask which types there are, not a type of the contents, so the
        // program must not see it.
        EXPECT_EQ(lines["list" + at].find("TARGETS"), std::string::npos) << lines["list" + at];
        EXPECT_EQ(lines["read:text/plain" + at], "hello");
        EXPECT_EQ(lines["write:text/plain:hi:text/x-velm-test" + at], "DONE");
        // The written text is handed out under the additional type too, and xclip gets it from our
        // process, which now owns the selection.
        EXPECT_EQ(Xclip::output(selection, "text/x-velm-test"), "hi") << selection;
        EXPECT_NE(Xclip::output(selection, "TARGETS").find("UTF8_STRING"), std::string::npos) << selection;
    }
}

TEST(KittyClipboardWindow, APasteTokenDoesNotOutliveTheClipboardItWasFor) {
    ASSERT_TRUE(findProgram("python3")) << notInstalled("python3");
    ASSERT_TRUE(findProgram("xclip")) << notInstalled("xclip");
    Xclip first("clipboard", "pasted");
    ASSERT_TRUE(clipboardHolds(QClipboard::Clipboard, "pasted"));
    PeerPane pane(both, all);
    const std::string go = (pane.home.root() / "go").string();
    pane.start({"paste:" + go});
    // The peer turns paste events on some time after it starts, and a paste before that would
    // bring it no event. The flag is read under the terminal's lock.
    ASSERT_TRUE(runUntil([&] { return pane.view.terminal()->terminalLock().withLock([&] {
        return pane.view.terminal()->kittyPasteEventsEnabled();
    }); }));
    pane.view.paste();
    ASSERT_TRUE(pane.waitFor("paste:" + go + "-event"));
    EXPECT_EQ(pane.lines()["paste:" + go + "-event"], "event text/plain token 22");
    // Taken before the second xclip starts, so that its takeover shows as a difference. Waiting
    // for that ensures this process has noticed the new contents before the peer goes on.
    const uint64_t changes = ViewKittyClipboardBridge::changeCount(KittyClipboardLocation::standard);
    Xclip second("clipboard", "copied later");
    ASSERT_TRUE(runUntil([&] {
        return ViewKittyClipboardBridge::changeCount(KittyClipboardLocation::standard) != changes;
    }));
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // wait for the peer begins.
    std::ofstream(go).put('\n');
    ASSERT_TRUE(pane.waitFor("done"));
    // The policy and the host both allow reads here, so the refusal comes from the clipboard
    // having changed since the paste.
    EXPECT_EQ(pane.lines()["paste:" + go], "ENOSYS");
}

TEST(KittyClipboardWindow, AnApplicationPaneRefusesAndTypesPastes) {
    ASSERT_TRUE(findProgram("python3")) << notInstalled("python3");
    // The host would still allow a prompt: the refusals below come from the policy and the
    // capabilities.
    PeerPane pane(KittyClipboardPolicy::none, KittyClipboardCapabilities::none);
    QGuiApplication::clipboard()->setText("ls", QClipboard::Clipboard);
    pane.start({"list", "write:text/plain:hi:text/x-a", "typed:2"});
    // The paste waits for the result of the step before "typed:2", so its bytes do not arrive
    // while an earlier step is reading a reply.
    ASSERT_TRUE(pane.waitFor("write:text/plain:hi:text/x-a"));
    pane.view.paste();
    ASSERT_TRUE(pane.waitFor("done"));
    auto lines = pane.lines();
    EXPECT_EQ(lines["list"], "ENOSYS");
    EXPECT_EQ(lines["write:text/plain:hi:text/x-a"], "ENOSYS");
    // The bytes of "ls" in hex: l is 6c and s is 73. A bracketed paste would have put an escape
    // sequence, starting with 1b, before them.
    EXPECT_EQ(lines["typed:2"], "6c 73");
}

} // namespace
} // namespace pallux
