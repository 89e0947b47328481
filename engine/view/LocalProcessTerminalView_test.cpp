#include "engine/view/LocalProcessTerminalView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QUrl>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/frame/ManualTickSource.h"
#include "engine/view/LocalProcessViewTestSupport.h"
#include "engine/view/TerminalScroller.h"
#include "platform/encoding/Base64.h"

namespace pallux {
namespace {

using namespace std::chrono_literals;
using test_support::ChildGuard;
using test_support::RecordingProcessDelegate;
using test_support::runUntil;
using test_support::screenText;
using test_support::showsRow;
using test_support::testFont;
using test_support::waitForRow;

TerminalOptions gridOptions(int64_t cols, int64_t rows) {
    TerminalOptions options = TerminalOptions::defaultOptions();
    options.cols = cols;
    options.rows = rows;
    return options;
}

// A view that keeps the terminal's replies it passes on to the child.
class ReplyRecordingView : public LocalProcessTerminalView {
public:
    using LocalProcessTerminalView::LocalProcessTerminalView;
    using LocalProcessTerminalView::send;

    void send(TerminalView& source, std::span<const uint8_t> data) override {
        replies.append(data.begin(), data.end());
        LocalProcessTerminalView::send(source, data);
    }

    std::string replies;
};

// The pseudo-terminal's size, as the child would read it.
std::optional<std::array<int, 4>> ptySize(LocalProcessTerminalView& view) {
    winsize size{};
    if (ioctl(view.process()->childfd(), TIOCGWINSZ, &size) != 0) return std::nullopt;
    return std::array<int, 4>{size.ws_row, size.ws_col, size.ws_xpixel, size.ws_ypixel};
}

// Polls the screen without running Qt's events or the main queue: what shows up came through
// threads other than the main one.
bool waitWithoutMainThread(TerminalView& view, const std::string& row) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!showsRow(view, row)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(LocalProcessTerminalView, ReportsEachChildsEndOnceAfterItsActiveStatusRecordsAreGone) {
    struct Case {
        const char* name;
        std::string executable;
        std::vector<std::string> args;
        std::optional<int32_t> exitCode;
    };
    const Case cases[] = {
        {"exit code",
         "/bin/sh",
         {"-c", "printf '\\033]0;hello\\a\\033]7;file://host/tmp/work\\a"
                "\\033]7501;id=job:state=working\\a\\033]7501;id=old:state=done\\a'; exit 7"},
         7},
        // A program that cannot be executed is no launch failure: its child exits with 127.
        {"missing executable", "/nonexistent/program", {}, 127},
        // Ended by a signal: no exit code.
        {"terminated", "/bin/sh", {"-c", "echo up; exec sleep 100"}, std::nullopt},
    };
    RecordingProcessDelegate host;
    LocalProcessTerminalView view(nullptr, testFont(), gridOptions(40, 5));
    view.setProcessDelegate(&host);
    ChildGuard guard(view, host);
    // One view runs the children in turn, so a second report of an earlier end would show up in
    // the count of the next.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        view.startProcess(c.executable, c.args);
        if (!c.exitCode) {
            ASSERT_TRUE(waitForRow(view, "up")) << screenText(view);
            view.terminate();
        }
        ASSERT_TRUE(runUntil([&] { return host.exits.size() > i; })) << c.name;
        EXPECT_EQ(host.exits.size(), i + 1) << c.name;
        EXPECT_EQ(host.exits.back(), c.exitCode) << c.name;
    }
    EXPECT_TRUE(host.failures.empty());
    // The working record was dropped before the first exit was reported; the done one stays.
    EXPECT_EQ(host.recordsAtExit.front(), "old");
    ASSERT_FALSE(host.statusReports.empty());
    ASSERT_EQ(host.statusReports.back().size(), 1u);
    EXPECT_EQ(host.statusReports.back()[0].id, "old");
    EXPECT_EQ(host.titles, (std::vector<std::string>{"hello"}));
    EXPECT_EQ(host.directories, (std::vector<std::optional<std::string>>{"file://host/tmp/work"}));
}

TEST(LocalProcessTerminalView, ShowsALaunchFailureBeforeItReportsIt) {
    RecordingProcessDelegate host;
    LocalProcessTerminalView view(nullptr, testFont(), gridOptions(60, 5), [](int32_t) {
        errno = EMFILE;
        return -1;
    });
    view.setProcessDelegate(&host);
    view.startProcess("/bin/sh", {"-c", "sleep 100"});
    ASSERT_TRUE(runUntil([&] { return !host.failures.empty(); }));
    EXPECT_EQ(host.failures, (std::vector<LocalProcessError>{LocalProcessError::writeChannelFailed(EMFILE)}));
    // The text went in through the view's feed, before the delegate was told.
    ASSERT_GE(host.screenAtFailure.size(), 2u);
    EXPECT_EQ(host.screenAtFailure[1].substr(0, 46), "Process launch failed: writeChannelFailed(24)");
    EXPECT_FALSE(view.process()->running());
}

TEST(LocalProcessTerminalView, GivesThePseudoTerminalTheGridAndItsDevicePixelsBeforeTheHostHearsOfIt) {
    RecordingProcessDelegate host;
    test_support::ScaledView<ReplyRecordingView> view(nullptr, testFont(), gridOptions(80, 25));
    view.setProcessDelegate(&host);
    // The cells and the scroll bar beside them.
    const int bar = view.scroller()->sizeHint().width();
    view.resize(900 + bar, 540);
    view.show();
    ASSERT_TRUE(runUntil([&] { return view.terminalDimensions() == TerminalDimensions{100, 30}; }));
    ChildGuard guard(view, host);
    view.startProcess("/bin/sleep", {"100"});
    ASSERT_TRUE(view.process()->running());
    // 9 x 18 cells.
    EXPECT_EQ(ptySize(view), (std::array<int, 4>{30, 100, 900, 540}));

    std::optional<std::array<int, 4>> sizeWhenTold;
    host.onSizeChanged = [&] { sizeWhenTold = ptySize(view); };
    view.resize(450 + bar, 270);
    ASSERT_TRUE(runUntil([&] { return sizeWhenTold.has_value(); }));
    EXPECT_EQ(sizeWhenTold, (std::array<int, 4>{15, 50, 450, 270}));

    // A screen of twice the scale: the same grid, twice the pixels, and the host is not told.
    const size_t sizes = host.sizes.size();
    view.setRatio(2);
    view.backingPropertiesChanged();
    EXPECT_EQ(view.terminalDimensions(), (TerminalDimensions{50, 15}));
    EXPECT_EQ(ptySize(view), (std::array<int, 4>{15, 50, 900, 540}));
    EXPECT_EQ(host.sizes.size(), sizes);
    view.feed(std::string_view("\x1b[14t"));
    ASSERT_TRUE(runUntil([&] { return !view.replies.empty(); }));
    EXPECT_EQ(view.replies, "\x1b[4;540;900t");
}

TEST(LocalProcessTerminalView, AsksForAFrameOnlyOnceOutputIsInTheTerminal) {
    // A frame asked for before the parse could take its snapshot first, leaving the bytes (a typed
    // key's echo) to a later refresh. So while the parse waits for the terminal lock, no frame may
    // have been asked for; once it has run, the frame it asks for shows the bytes.
    for (const bool fromTheChild : {true, false}) {
        SCOPED_TRACE(fromTheChild ? "the child's output" : "the view's own feed");
        QTemporaryDir folder;
        const std::string fifo = (folder.path() + "/output").toStdString();
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        RecordingProcessDelegate host;
        LocalProcessTerminalView view(nullptr, testFont(), gridOptions(40, 5));
        view.setProcessDelegate(&host);
        ChildGuard guard(view, host);
        const auto source = std::make_shared<ManualTickSource>();
        view.frameDriver()->bind(source);
        // cat prints what the fifo is given, and nothing before.
        view.startProcess("/bin/cat", {fifo});
        int fd = -1;
        ASSERT_TRUE(runUntil([&] { return (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
        // Settled: no frame running and none asked for, so whatever is pending later came from the write.
        ASSERT_TRUE(runUntil([&] {
            while (source->tick()) {}
            const FrameDriverSignal::State settled = view.frameSignal().stateForTesting();
            return !settled.linkRunning && !contains(settled.pending, FrameDriverEvents::redraw) &&
                   !settled.deliveryScheduled;
        }));

        TerminalLock& lock = view.terminal()->terminalLock();
        lock.lock();
        std::thread writer([&] {
            if (fromTheChild)
                EXPECT_EQ(::write(fd, "mark", 4), 4);
            else
                view.feed(std::string_view("mark"));
        });
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (lock.waitingThreadCount() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        const bool parseWaited = lock.waitingThreadCount() == 1;
        const FrameDriverSignal::State waiting = view.frameSignal().stateForTesting();
        lock.unlock();
        writer.join();
        ASSERT_TRUE(parseWaited);
        EXPECT_FALSE(contains(waiting.pending, FrameDriverEvents::redraw));
        EXPECT_FALSE(waiting.deliveryScheduled);

        // The first frame after it (at once, or at the next tick within 16 ms of the last immediate
        // one) took the bytes in: the snapshot's cursor stands after them.
        const int64_t framesBefore = view.frameDriver()->counters().frames;
        const auto drawn = [&] { return view.frameDriver()->counters().frames > framesBefore; };
        ASSERT_TRUE(runUntil([&] { return drawn() || (source->tick() && drawn()); }));
        EXPECT_EQ(view.renderOwner().session()->snapshot().x(), 4);
        ::close(fd);
    }
}

TEST(LocalProcessTerminalView, WritesTypedInputStraightToTheChildAndPassesOnlyRepliesToSend) {
    RecordingProcessDelegate host;
    ReplyRecordingView view(nullptr, testFont(), gridOptions(40, 8));
    view.setProcessDelegate(&host);
    std::atomic<int> handlerCalls = 0;
    std::atomic<bool> handlerOffMain = true;
    view.setProcessOutputHandler([&] {
        ++handlerCalls;
        if (isMainThread()) handlerOffMain = false;
    });
    ChildGuard guard(view, host);
    view.startProcess("/bin/sh",
                      {"-c", "stty -echo; echo ready; while read -r line; do echo \"[$line]\"; done"});
    ASSERT_TRUE(waitForRow(view, "ready")) << screenText(view);

    // Neither batch needs a turn of the main thread to reach the child, nor its echo to reach the
    // screen.
    view.send(std::string_view("from main\r"));
    ASSERT_TRUE(waitWithoutMainThread(view, "[from main]")) << screenText(view);
    std::thread([&] { view.send(std::string_view("from thread\r")); }).join();
    ASSERT_TRUE(waitWithoutMainThread(view, "[from thread]")) << screenText(view);
    EXPECT_GT(handlerCalls.load(), 0);
    EXPECT_TRUE(handlerOffMain.load());
    EXPECT_GT(view.diagnostics().bytesFed, 0);

    // A device-attributes query: its answer is the one thing that passes the view's send.
    view.feed(std::string_view("\x1b[c"));
    ASSERT_TRUE(runUntil([&] { return !view.replies.empty(); }));
    EXPECT_EQ(view.replies.substr(0, 3), "\x1b[?");
    EXPECT_EQ(view.replies.find("from"), std::string::npos);
}

TEST(LocalProcessTerminalView, OpensARelativePathThatBashPrintsInTheFolderBashReported) {
    QTemporaryDir project;
    ASSERT_TRUE(project.isValid());
    const std::filesystem::path folder = std::filesystem::canonical(project.path().toStdString());
    std::filesystem::create_directories(folder / "src");
    std::ofstream(folder / "src" / "main.c") << "int main(void) { return 0; }\n";
    // Not this process's own folder, where a relative path would land otherwise.
    ASSERT_NE(std::filesystem::current_path(), folder);

    RecordingProcessDelegate host;
    LocalProcessTerminalView view(nullptr, testFont(), gridOptions(60, 8));
    view.setProcessDelegate(&host);
    view.resize(60 * 9, 8 * 18);
    std::vector<std::string> opened;
    view.setLinkOpener([&](const QUrl& url) { opened.push_back(url.toString().toStdString()); });
    // A link the gate refuses shows its alert here, answered at once.
    std::vector<std::string> alerts;
    view.setAlertPresenter([&](std::shared_ptr<QMessageBox> alert, QWidget*, std::function<void(int)> done) {
        alerts.push_back(alert->informativeText().toStdString());
        done(TerminalLinkOpening::firstButton);
    });
    ChildGuard guard(view, host);
    // A prompt that tells the terminal its folder, as distributions set it up.
    view.startProcess("/bin/bash", {"--noprofile", "--norc", "-i"},
                      std::vector<std::string>{
                          "TERM=xterm-256color", "PATH=/usr/bin:/bin", "PS1=$ ",
                          R"(PROMPT_COMMAND=printf '\e]7;file://%s%s\e\\' "$HOSTNAME" "$PWD")"},
                      std::nullopt, "/");
    ASSERT_TRUE(runUntil([&] { return !host.directories.empty(); })) << screenText(view);
    view.send(std::string_view("cd '" + folder.string() + "'; printf 'at src/%s\\n' main.c:42:7\r"));
    ASSERT_TRUE(runUntil([&] { return showsRow(view, "at src/main.c:42:7"); })) << screenText(view);
    ASSERT_TRUE(runUntil([&] {
        return !host.directories.empty() && host.directories.back() &&
               host.directories.back()->ends_with(folder.string());
    })) << screenText(view);

    // Ctrl over the path, then a Ctrl-click on it.
    int row = 0;
    for (const std::string& text : test_support::screenRows(view)) {
        if (text == "at src/main.c:42:7") break;
        ++row;
    }
    const QPointF at(5 * 9 + 4, row * 18 + 9);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
    QCoreApplication::sendEvent(&view, &press);
    QMouseEvent move(QEvent::MouseMove, at, view.mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::ControlModifier);
    QCoreApplication::sendEvent(&view, &move);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent click(type, at, view.mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                          Qt::ControlModifier);
        QCoreApplication::sendEvent(&view, &click);
    }
    ASSERT_TRUE(runUntil([&] { return !opened.empty() || !alerts.empty(); })) << screenText(view);
    EXPECT_EQ(alerts, std::vector<std::string>{});
    EXPECT_EQ(opened, (std::vector<std::string>{
                          QUrl::fromLocalFile(QString::fromStdString((folder / "src" / "main.c").string()))
                              .toString()
                              .toStdString()}));
    // An interactive bash ignores the guard's SIGTERM.
    view.send(std::string_view("exit\r"));
    EXPECT_TRUE(runUntil([&] { return !host.exits.empty(); }));
}

TEST(LocalProcessTerminalView, CopiesOnlyUtf8TextToTheClipboard) {
    RecordingProcessDelegate host;
    LocalProcessTerminalView view(nullptr, testFont(), gridOptions(20, 5));
    view.setProcessDelegate(&host);
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("before"));
    const auto copy = [&](std::vector<uint8_t> bytes, const std::string& title) {
        // The title behind the write says when the write's own hop has run.
        view.feed(
            std::string_view("\x1b]52;c;" + platform::Base64::encode(bytes) + "\a\x1b]2;" + title + "\a"));
        ASSERT_TRUE(runUntil([&] { return !host.titles.empty() && host.titles.back() == title; }));
    };
    copy({'h', 0xc3, 0xa9}, "first");
    EXPECT_EQ(clipboard->text(), QStringLiteral("h\u00e9"));
    copy({'x', 0xff, 0xfe}, "second");
    EXPECT_EQ(clipboard->text(), QStringLiteral("h\u00e9"));
}

TEST(LocalProcessTerminalView, TakesTheKittyClipboardCapabilitiesFromItsDelegateWhenItIsSet) {
    RecordingProcessDelegate host;
    host.capabilities = KittyClipboardCapabilities::standardRead;
    LocalProcessTerminalView view(nullptr, testFont(), gridOptions(20, 5));
    Terminal& terminal = *view.terminal();
    EXPECT_EQ(view.kittyClipboardCapabilities(terminal), KittyClipboardCapabilities::none);
    view.setProcessDelegate(&host);
    EXPECT_EQ(view.kittyClipboardCapabilities(terminal), KittyClipboardCapabilities::standardRead);
    view.setProcessDelegate(nullptr);
    EXPECT_EQ(view.kittyClipboardCapabilities(terminal), KittyClipboardCapabilities::none);
}

} // namespace
} // namespace pallux
