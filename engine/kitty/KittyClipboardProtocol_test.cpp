/*
 * Drives the clipboard protocol through a real terminal: tests feed escape sequences, a fake host
 * answers from other threads, and the joined replies are compared as text. Pane ties host,
 * terminal and a hand-moved clock together, and PastePane adds pastes and their tokens. Because
 * answers arrive late, a test first waits for a number of replies or held prompts. To prove that
 * nothing more was sent, it sends a marker request and looks at what came before the marker's
 * answer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/emulation/Terminal.h"
#include "engine/kitty/KittyClipboardProtocol.h"
#include "engine/kitty/KittyExtensions.h"
#include "platform/encoding/Base64.h"
#include "tests/support/TerminalFixture.h"
#include "tests/support/TestBytes.h"

namespace pallux {
namespace {

using Caps = KittyClipboardCapabilities;
using Location = KittyClipboardLocation;
using test_support::ESC;
using test_support::clipboardPacket;
// The byte view points into the argument, which only has to live until encode returns.
std::string b64(std::string_view s) {
    return platform::Base64::encode({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
}

// A clipboard host that answers every request later, each on a thread of its own; permission
// prompts are allowed at once, denied at once, or held until the test answers them.
class FakeClipboardHost : public TerminalDelegate {
public:
    enum class Prompt { allow, deny, hold };

    // Threads must be joined before the members go, since destroying a joinable std::thread ends
    // the process.
    ~FakeClipboardHost() override { joinAll(); }

    // Each call adds one entry, however many packets its bytes hold, so replies(count) counts
    // sends and not packets.
    void send(Terminal&, std::span<const uint8_t> data) override {
        std::lock_guard guard(mutex_);
        replies_.emplace_back(data.begin(), data.end());
        changed_.notify_all();
    }
    KittyClipboardCapabilities kittyClipboardCapabilities(Terminal&) override { return capabilities.load(); }
    bool kittyClipboardAvailableMimeTypes(Terminal&, Location location,
                                          std::function<void(std::optional<std::vector<std::string>>)> done) override {
        // Stays empty when the location has no clipboard at all, which is different from a
        // clipboard that offers no types.
        std::optional<std::vector<std::string>> types;
        {
            std::lock_guard guard(mutex_);
            if (auto found = clipboards.find(location); found != clipboards.end()) {
                types.emplace();
                for (const auto& [mime, data] : found->second)
                    types->push_back(mime);
            }
        }
        // Called after the block above has released the mutex, because later() locks it again and
        // std::mutex is not recursive.
        later([done, types] { done(types); });
        return true;
    }
    bool kittyClipboardRead(Terminal&, Location location, const std::string& mime,
                            std::function<void(KittyClipboardReadResult)> done) override {
        return readClipboard(location, mime, std::move(done));
    }
    // Public so that a paste snapshot can read through it without a terminal. A result set in
    // readResults wins over the clipboard's own data. Otherwise the type must match exactly, and
    // an unknown one is unavailable.
    bool readClipboard(Location location, const std::string& mime, std::function<void(KittyClipboardReadResult)> done) {
        KittyClipboardReadResult result = KittyClipboardReadResults::Unavailable{};
        {
            std::lock_guard guard(mutex_);
            if (auto forced = readResults.find(mime); forced != readResults.end()) result = forced->second;
            else
                for (const auto& [m, data] : clipboards[location])
                    if (m == mime) result = KittyClipboardReadResults::Data{{data.begin(), data.end()}};
        }
        later([done, result] { done(result); });
        return true;
    }
    bool kittyClipboardWrite(Terminal&, Location location, const KittyClipboardWriteContent& content,
                             std::function<void(KittyClipboardWriteResult)> done) override {
        {
            std::lock_guard guard(mutex_);
            // Recorded before the result is handed on, so a test that has seen the write's final
            // reply also finds the write here.
            writes.emplace_back(location, content);
        }
        later([done, this] { done(writeResult); });
        return true;
    }
    bool kittyClipboardRequestPermission(Terminal&, const KittyClipboardPermissionRequest& request,
                                         std::function<void(KittyClipboardPermissionResult)> done) override {
        // The mutex stays held to the end of the call, so the thread is added to threads_
        // directly; going through later() would lock it twice.
        std::lock_guard guard(mutex_);
        prompts.push_back(request);
        if (prompt == Prompt::hold) {
            held_.push_back(std::move(done));
        } else {
            KittyClipboardPermissionResult answer = KittyClipboardPermissionResults::Deny{};
            if (prompt == Prompt::allow) answer = KittyClipboardPermissionResults::Allow{rememberAnswers};
            threads_.emplace_back([done, answer] { done(answer); });
        }
        // Wakes waitForHeld, which shares this condition variable with replies(). Each waiter
        // tests its own predicate again, so a wake-up meant for the other does no harm.
        changed_.notify_all();
        return true;
    }

    // Answers the held prompts, oldest first, each from a thread of its own.
    void answerHeld(KittyClipboardPermissionResult answer) {
        std::lock_guard guard(mutex_);
        for (auto& done : held_)
            threads_.emplace_back([done = std::move(done), answer] { done(answer); });
        // The callbacks were moved out above; clearing the list makes sure each is answered once.
        held_.clear();
    }
    size_t heldCount() {
        std::lock_guard guard(mutex_);
        return held_.size();
    }
    bool waitForHeld(size_t count) {
        std::unique_lock guard(mutex_);
        // The time limit turns a prompt that never comes into a false result and not into a test
        // that hangs.
        return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return held_.size() >= count; });
    }

    // The replies once there are `count` of them (fewer when they do not come within 10 s), joined.
    std::string replies(size_t count) {
        std::unique_lock guard(mutex_);
        changed_.wait_for(guard, std::chrono::seconds(10), [&] { return replies_.size() >= count; });
        std::string all;
        for (const auto& r : replies_)
            all += r;
        return all;
    }
    void clearReplies() {
        std::lock_guard guard(mutex_);
        replies_.clear();
    }
    // Repeats until no thread is left, because a callback may cause another request and with it a
    // new thread. The list is swapped out and joined without the mutex; otherwise a thread waiting
    // in later() or send() could never finish.
    void joinAll() {
        for (;;) {
            std::vector<std::thread> threads;
            {
                std::lock_guard guard(mutex_);
                threads.swap(threads_);
            }
            if (threads.empty()) return;
            for (auto& t : threads)
                t.join();
        }
    }

    // Atomic because tests change it without the mutex while host calls may read it from another
    // thread.
    std::atomic<Caps> capabilities = Caps::standardRead | Caps::standardWrite;
    std::map<Location, std::vector<std::pair<std::string, std::string>>> clipboards;
    std::map<std::string, KittyClipboardReadResult> readResults;
    Prompt prompt = Prompt::allow;
    bool rememberAnswers = false;
    KittyClipboardWriteResult writeResult = KittyClipboardWriteResult::success;
    std::vector<KittyClipboardPermissionRequest> prompts;
    std::vector<std::pair<Location, KittyClipboardWriteContent>> writes;

private:
    void later(std::function<void()> work) {
        std::lock_guard guard(mutex_);
        threads_.emplace_back(std::move(work));
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> replies_;
    std::vector<std::thread> threads_;
    std::vector<std::function<void(KittyClipboardPermissionResult)>> held_;
};

struct Pane {
    std::shared_ptr<FakeClipboardHost> host = std::make_shared<FakeClipboardHost>();
    std::shared_ptr<Terminal> terminal;
    // Time stands still at one second until a test moves it, so token deadlines can be hit to the
    // nanosecond.
    std::atomic<uint64_t> now = 1'000'000'000;

    explicit Pane(KittyClipboardPolicy policy = KittyClipboardPolicy::read | KittyClipboardPolicy::write) {
        TerminalOptions options = test_support::optionsOfSize(20, 5);
        options.kittyClipboardPolicy = policy;
        terminal = std::make_shared<Terminal>(host, options);
        installKittyExtensions(*terminal);
        // The lambda keeps a pointer to this pane, so the pane has to stay in place while the
        // terminal uses its clock.
        terminal->kittyClipboardClock = [this] { return now.load(); };
    }
    // Joins first, while the terminal and the other members still exist for callbacks that are
    // running.
    ~Pane() { host->joinAll(); }

    template <class F> decltype(auto) locked(F&& body) { return terminal->terminalLock().withLock(body); }
    void feed(std::string_view s) {
        locked([&] { terminal->feed(s); });
    }
    // Wraps the body as an OSC sequence, from ESC ] to the terminator ESC backslash, and feeds it
    // as if the program had printed it.
    void osc(const std::string& body) { feed(ESC + "]5522;" + body + ESC + "\\"); }
    // Runs `body` with the terminal's handler, under the lock.
    template <class F> auto withHandler(F&& body) {
        // The cast is to a reference, so a handler of another class throws std::bad_cast here and
        // is not misused. The handler is made if the terminal has none yet.
        return locked([&] { return body(dynamic_cast<KittyClipboardProtocol&>(terminal->ensureKittyClipboardProtocol())); });
    }
    // The replies once `expected` of them came, when a request with id "m" sent after them has
    // been answered too: every step queued before it has run by then. What came from the marker on
    // is left out.
    std::string repliesAfterMarker(size_t expected) {
        host->replies(expected);
        host->joinAll();
        // The marker is a type listing, which needs no permission, so it is answered even while
        // prompts are held or denied.
        osc("type=read:id=m;" + b64("."));
        std::string all = host->replies(expected + 1);
        const size_t id = all.find(":id=m" + ESC);
        // Steps back from the marker's id to the ESC ] that opens its packet, so the cut leaves
        // whole packets of earlier requests.
        const size_t start = id == std::string::npos ? id : all.rfind(ESC + "]", id);
        EXPECT_NE(start, std::string::npos) << "no answer to the marker";
        if (start == std::string::npos) return all;
        return all.substr(0, start);
    }
};

// Three packets bring two replies: the refused write is answered once, and the data sent after it
// gets nothing. No completion queue exists afterwards, which shows that the refusals did not wait
// for the host.
TEST(KittyClipboardProtocol, RefusesEverythingWithTheDefaultPolicy) {
    Pane pane(KittyClipboardPolicy::none);
    pane.osc("type=read;" + b64("."));
    pane.osc("type=write:id=w");
    pane.osc("type=wdata:id=w:mime=" + b64("text/plain") + ";aGk=");
    EXPECT_EQ(pane.host->replies(2), clipboardPacket("type=read:status=ENOSYS") + clipboardPacket("type=write:status=ENOSYS:id=w"));
    EXPECT_FALSE(pane.withHandler([](auto& h) { return h.hasCompletionQueue(); }));
}

TEST(KittyClipboardProtocol, WritesWhatTheProgramSent) {
    Pane pane;
    pane.osc("type=write:id=x1");
    pane.osc("type=wdata:id=x1:mime=" + b64("text/plain") + ";aGVsbG8=");
    pane.osc("type=walias:mime=" + b64("text/plain") + ";" + b64("text/x-a"));
    // A data packet without a type ends the write and commits it; only then is the user asked and
    // the host called.
    pane.osc("type=wdata:id=x1");
    EXPECT_EQ(pane.host->replies(1), clipboardPacket("type=write:status=DONE:id=x1"));
    ASSERT_EQ(pane.host->writes.size(), 1u);
    // The alias is stored as a pair of its name and the type it stands for, with no second copy of
    // the data.
    EXPECT_EQ(pane.host->writes[0].second,
              (KittyClipboardWriteContent{{{"text/plain", {'h', 'e', 'l', 'l', 'o'}}}, {{"text/x-a", "text/plain"}}}));
    ASSERT_EQ(pane.host->prompts.size(), 1u);
    // The prompt names the alias beside the real type, so the user sees each name the write would
    // offer.
    EXPECT_EQ(pane.host->prompts[0].mimeTypes, (std::vector<std::string>{"text/plain", "text/x-a"}));
}

TEST(KittyClipboardProtocol, AnswersWritesByOutcome) {
    struct Case {
        const char* what;
        std::vector<std::string> packets;
        FakeClipboardHost::Prompt prompt;
        KittyClipboardWriteResult result;
        std::string reply;
    };
    const std::string plain = b64("text/plain");
    // The first five rows fail because of the packets themselves, the last three because of the
    // user's or the host's answer. In the fourth, "aG" holds two of the four characters of a
    // base64 group. In the fifth, a type comes back after another one was begun, and the reply has
    // no id because the request had none.
    const Case cases[] = {
        {"payload on write", {"type=write:id=a;"}, FakeClipboardHost::Prompt::allow,
         KittyClipboardWriteResult::success, "type=write:status=EINVAL:id=a"},
        {"bad location", {"type=write:id=a:loc=standard"}, FakeClipboardHost::Prompt::allow,
         KittyClipboardWriteResult::success, "type=write:status=EINVAL:id=a"},
        {"chunk without ;", {"type=write:id=a", "type=wdata:mime=" + plain}, FakeClipboardHost::Prompt::allow,
         KittyClipboardWriteResult::success, "type=write:status=EINVAL:id=a"},
        {"unfinished quartet", {"type=write:id=a", "type=wdata:mime=" + plain + ";aG", "type=wdata"},
         FakeClipboardHost::Prompt::allow, KittyClipboardWriteResult::success, "type=write:status=EINVAL:id=a"},
        {"same type twice", {"type=write", "type=wdata:mime=" + plain + ";", "type=wdata:mime=" + b64("a/b") + ";",
                             "type=wdata:mime=" + plain + ";"},
         FakeClipboardHost::Prompt::allow, KittyClipboardWriteResult::success, "type=write:status=EINVAL"},
        {"denied", {"type=write:id=a", "type=wdata:id=a"}, FakeClipboardHost::Prompt::deny,
         KittyClipboardWriteResult::success, "type=write:status=EPERM:id=a"},
        {"host too large", {"type=write:id=a", "type=wdata"}, FakeClipboardHost::Prompt::allow,
         KittyClipboardWriteResult::tooLarge, "type=write:status=EFBIG:id=a"},
        {"host io error", {"type=write:id=a", "type=wdata"}, FakeClipboardHost::Prompt::allow,
         KittyClipboardWriteResult::ioError, "type=write:status=EIO:id=a"},
    };
    for (const auto& c : cases) {
        Pane pane;
        pane.host->prompt = c.prompt;
        pane.host->writeResult = c.result;
        for (const auto& p : c.packets)
            pane.osc(p);
        // Packets after a refusal are ignored.
        pane.osc("type=wdata:mime=" + plain + ";aGk=");
        // Would commit if a write were still open. The exact comparison below then shows that a
        // finished or refused write sends no second status.
        pane.osc("type=wdata");
        EXPECT_EQ(pane.repliesAfterMarker(1), clipboardPacket(c.reply)) << c.what;
    }
}

using test_support::textOf;

TEST(KittyClipboardProtocol, ReadsTheRequestedTypesUnderTheHostsNames) {
    Pane pane;
    pane.host->clipboards[Location::standard] = {{"TEXT/HTML", "<b>"}, {"text/plain", "hi"}, {"image/png", "PNG"}};
    pane.osc("type=read:id=l;" + b64("."));
    EXPECT_EQ(pane.host->replies(1),
              textOf(KittyClipboardReplies::encodeMimeList({"TEXT/HTML", "text/plain", "image/png"}, std::nullopt, "l",
                                                         std::nullopt)));
    // Listing the types is answered without asking the user; only reading content prompts.
    EXPECT_TRUE(pane.host->prompts.empty());
    pane.host->clearReplies();

    // Asks for one type twice in different case. Matching ignores case, so HTML is answered once,
    // under the host's spelling "TEXT/HTML", and the prompt lists two types, not three.
    pane.osc("type=read:id=h;" + b64("text/html image/png TEXT/HTML"));
    // One reply is enough to wait for, because the whole successful answer arrives in a single
    // send that holds four packets.
    EXPECT_EQ(pane.host->replies(1),
              clipboardPacket("type=read:status=OK:id=h") +
                  clipboardPacket("type=read:status=DATA:id=h:mime=" + b64("TEXT/HTML") + ";" + b64("<b>")) +
                  clipboardPacket("type=read:status=DATA:id=h:mime=" + b64("image/png") + ";" + b64("PNG")) +
                  clipboardPacket("type=read:status=DONE:id=h"));
    ASSERT_EQ(pane.host->prompts.size(), 1u);
    EXPECT_EQ(pane.host->prompts[0].mimeTypes, (std::vector<std::string>{"TEXT/HTML", "image/png"}));
}

TEST(KittyClipboardProtocol, AnswersReadsByOutcome) {
    struct Case {
        const char* what;
        std::string payload;
        std::map<std::string, KittyClipboardReadResult> results;
        FakeClipboardHost::Prompt prompt;
        std::string reply; // empty: none at all
    };
    using namespace KittyClipboardReadResults;
    // The first three rows are malformed and get no answer at all. In "data then denied" the text
    // could be read, yet only EPERM is sent: no data goes out before every requested type has been
    // tried.
    const Case cases[] = {
        {"listing after a type", b64("text/plain ."), {}, FakeClipboardHost::Prompt::allow, ""},
        {"type after a listing", b64(". text/plain"), {}, FakeClipboardHost::Prompt::allow, ""},
        {"bad base64", "dGV4dC9wbGFpbg", {}, FakeClipboardHost::Prompt::allow, ""},
        {"not offered", b64("image/gif"), {}, FakeClipboardHost::Prompt::allow, "type=read:status=ENOSYS:id=r"},
        {"denied by the user", b64("text/plain"), {}, FakeClipboardHost::Prompt::deny, "type=read:status=EPERM:id=r"},
        {"data then denied", b64("text/plain image/png"), {{"image/png", Denied{}}}, FakeClipboardHost::Prompt::allow,
         "type=read:status=EPERM:id=r"},
        {"busy", b64("text/plain"), {{"text/plain", Busy{}}}, FakeClipboardHost::Prompt::allow,
         "type=read:status=EBUSY:id=r"},
        {"all unavailable", b64("text/plain"), {{"text/plain", Unavailable{}}}, FakeClipboardHost::Prompt::allow,
         "type=read:status=ENOSYS:id=r"},
    };
    for (const auto& c : cases) {
        Pane pane;
        pane.host->clipboards[Location::standard] = {{"text/plain", "hi"}, {"image/png", "PNG"}};
        pane.host->readResults = c.results;
        pane.host->prompt = c.prompt;
        pane.osc("type=read:id=r;" + c.payload);
        // For a silent case the expected count is 0, so the proof rests on the marker alone:
        // nothing may stand before its answer.
        EXPECT_EQ(pane.repliesAfterMarker(c.reply.empty() ? 0 : 1), c.reply.empty() ? "" : clipboardPacket(c.reply)) << c.what;
    }
}

TEST(KittyClipboardProtocol, AResetSilencesAReadWaitingForTheUser) {
    Pane pane;
    pane.host->clipboards[Location::standard] = {{"text/plain", "hi"}};
    pane.host->prompt = FakeClipboardHost::Prompt::hold;
    pane.osc("type=read:id=r;" + b64("text/plain"));
    ASSERT_TRUE(pane.host->waitForHeld(1));
    // ESC c is the full reset, which clears the protocol state without replies while the prompt is
    // still open.
    pane.feed(ESC + "c");
    // The user allows the read only after the reset, and the late permission must produce neither
    // data nor a status.
    pane.host->answerHeld(KittyClipboardPermissionResults::Allow{});
    EXPECT_EQ(pane.repliesAfterMarker(0), "");
    EXPECT_EQ(pane.withHandler([](auto& h) { return h.pendingReadCount(); }), 0u);
}

TEST(KittyClipboardProtocol, LosingStandardAccessAnswersOpenRequests) {
    Pane pane;
    pane.host->clipboards[Location::standard] = {{"text/plain", "hi"}};
    pane.host->prompt = FakeClipboardHost::Prompt::hold;
    // Turns paste events on, so that the test can see the loss of access turn them off again.
    pane.feed(ESC + "[?5522h");
    pane.osc("type=read:id=r;" + b64("text/plain"));
    ASSERT_TRUE(pane.host->waitForHeld(1));
    pane.osc("type=write:id=w");
    // Standard read stays, but full access needs standard write as well, so this change counts as
    // losing it.
    pane.host->capabilities = Caps::standardRead | Caps::primaryRead;
    // Changing the host's value tells the terminal nothing by itself. This query of the mode makes
    // it ask again, so the two refusals come out ahead of the mode report.
    pane.feed(ESC + "[?5522$p");
    // The open write is refused before the waiting read, and the report's 0 says that the mode is
    // not recognised under the remaining access.
    EXPECT_EQ(pane.host->replies(3), clipboardPacket("type=write:status=ENOSYS:id=w") + clipboardPacket("type=read:status=ENOSYS:id=r") +
                                         ESC + "[?5522;0$y");
    EXPECT_FALSE(pane.locked([&] { return pane.terminal->kittyPasteEventsEnabled(); }));
    // The user's late answer finds the read forgotten.
    pane.host->clearReplies();
    pane.host->answerHeld(KittyClipboardPermissionResults::Allow{});
    pane.host->capabilities = Caps::standardRead | Caps::standardWrite;
    EXPECT_EQ(pane.repliesAfterMarker(0), "");
}

TEST(KittyClipboardProtocol, RemembersAnAllowedPassword) {
    Pane pane;
    pane.host->clipboards[Location::standard] = {{"text/plain", "hi"}};
    pane.host->rememberAnswers = true;
    const std::string request = "type=read:pw=" + b64("secret") + ":name=" + b64("prog") + ";" + b64("text/plain");
    pane.osc(request);
    // Waits until the first read has been answered, by which time the allowed password is
    // remembered. Without the wait, the second request could overtake the answer and prompt again.
    pane.host->replies(1);
    pane.host->clearReplies();
    pane.osc(request);
    EXPECT_EQ(pane.host->replies(1), textOf(KittyClipboardReplies::encodeReadSuccess("", {{"text/plain", {'h', 'i'}}})));
    // Still one prompt after two reads: the second was allowed by the remembered password and
    // name.
    ASSERT_EQ(pane.host->prompts.size(), 1u);
    EXPECT_TRUE(pane.host->prompts[0].canRememberPassword);
}

// A pane ready for paste events, with different text on the two clipboards. Primary can be read
// but not written, which is enough for a paste event from it.
struct PastePane : Pane {
    PastePane() {
        host->clipboards[Location::standard] = {{"text/plain", "pasted"}};
        host->clipboards[Location::primary] = {{"text/plain", "selected"}};
        // A prompted read is refused at once, so that every read gets its answer.
        host->prompt = FakeClipboardHost::Prompt::deny;
        host->capabilities = Caps::standardRead | Caps::standardWrite | Caps::primaryRead;
        feed(ESC + "[?5522h");
    }
    // A paste of the location's clipboard, the snapshot reading from the host; the token it sent.
    std::string paste(Location location = Location::standard, std::optional<double> expiresAfter = std::nullopt) {
        TerminalClipboardSnapshot snapshot{.location = location, .mimeTypes = {"text/plain"}, .identity = 1,
                                           .expiresAfter = expiresAfter};
        // Captures the host by shared pointer, so a stored snapshot can still be read after this
        // function has returned.
        snapshot.read = [host = host, location](const std::string& mime, auto done) {
            return host->readClipboard(location, mime, std::move(done));
        };
        // Drops earlier replies so that the first one seen below is this paste's event.
        host->clearReplies();
        EXPECT_EQ(locked([&] { return terminal->paste({.text = "typed", .snapshot = snapshot}, false); }),
                  TerminalPasteResult::eventSent);
        const std::string event = host->replies(1);
        const size_t pw = event.find(":pw=");
        if (pw == std::string::npos) return "";
        // The marker ":pw=" is four characters long, so the token starts at pw + 4 and ends before
        // the ESC that closes the packet. The length is therefore the position of that ESC minus
        // pw minus 4.
        const auto token = platform::Base64::decode(event.substr(pw + 4, event.find(ESC, pw) - pw - 4));
        return token ? std::string(token->begin(), token->end()) : "";
    }
    // Reads text/plain with the token: true when the data came without a prompt.
    bool servedUnprompted(const std::string& token, Location location = Location::standard) {
        host->clearReplies();
        // Counted beforehand because a token that is not accepted turns the request into an
        // ordinary read, which prompts and is denied. No new prompt together with a DATA packet
        // means the token was used.
        const size_t prompts = host->prompts.size();
        osc(std::string("type=read:") + (location == Location::primary ? "loc=primary:" : "") + "pw=" + b64(token) +
            ":name=" + b64("p") + ";" + b64("text/plain"));
        const std::string reply = repliesAfterMarker(1);
        return host->prompts.size() == prompts && reply.find("status=DATA") != std::string::npos;
    }
};

TEST(KittyClipboardProtocol, APasteEventCarriesAOneTimeToken) {
    PastePane pane;
    const std::string token = pane.paste();
    ASSERT_EQ(token.size(), 22u);
    EXPECT_EQ(token.find_first_of("01lIO"), std::string::npos);
    EXPECT_EQ(pane.host->replies(1), textOf(KittyClipboardReplies::encodeMimeList({"text/plain"}, Location::standard,
                                                                               "", token)));
    EXPECT_TRUE(pane.servedUnprompted(token));
    // The first read used the token up, so the same request now prompts and is refused.
    EXPECT_FALSE(pane.servedUnprompted(token));

    const std::string primary = pane.paste(Location::primary);
    // Trying the token on the wrong location fails but does not consume it, which the next line
    // relies on.
    EXPECT_FALSE(pane.servedUnprompted(primary, Location::standard));
    EXPECT_TRUE(pane.servedUnprompted(primary, Location::primary));
}

TEST(KittyClipboardProtocol, TokensLiveAtMostThirtySeconds) {
    struct Case {
        std::optional<double> expiresAfter;
        uint64_t livesNanoseconds;
    };
    // No limit and 100 s both end at the cap of 30 s, 2.5 s is kept as it is, and a negative value
    // leaves no lifetime at all.
    const Case cases[] = {{std::nullopt, 30'000'000'000}, {100, 30'000'000'000}, {2.5, 2'500'000'000}, {-5, 0}};
    for (const auto& c : cases) {
        for (bool justBefore : {true, false}) {
            // With a lifetime of 0 there is no moment before the end, and subtracting 1 from 0
            // would wrap the unsigned number.
            if (justBefore && c.livesNanoseconds == 0) continue;
            PastePane pane;
            const std::string token = pane.paste(Location::standard, c.expiresAfter);
            // Moves the clock to the deadline or one nanosecond short of it. A paste at
            // 1'000'000'000 with 2.5 s ends at 3'500'000'000, so the token works at 3'499'999'999
            // and no longer at the deadline.
            pane.now += c.livesNanoseconds - (justBefore ? 1 : 0);
            EXPECT_EQ(pane.servedUnprompted(token), justBefore)
                << c.expiresAfter.value_or(-1) << (justBefore ? " just before" : " at the end");
        }
    }
}

TEST(KittyClipboardProtocol, The33rdPastePushesOutTheFirstToken) {
    PastePane pane;
    std::vector<std::string> tokens;
    // The clock does not move, so none of the tokens expires and only the limit of 32 can remove
    // one.
    for (int i = 0; i < 33; ++i)
        tokens.push_back(pane.paste());
    EXPECT_EQ(pane.withHandler([](auto& h) { return h.liveTokenCount(); }), 32u);
    EXPECT_FALSE(pane.servedUnprompted(tokens[0]));
    // The second token is now the oldest one left, so exactly one was pushed out.
    EXPECT_TRUE(pane.servedUnprompted(tokens[1]));
}

TEST(KittyClipboardProtocol, WithoutHostCapabilitiesPastesAreTyped) {
    Pane pane;
    pane.host->capabilities = Caps::none;
    pane.feed(ESC + "[?5522h");
    // The program can turn the mode on although the host grants nothing; the capabilities are
    // weighed when a paste or a query comes.
    EXPECT_TRUE(pane.locked([&] { return pane.terminal->kittyPasteEventsEnabled(); }));
    TerminalClipboardSnapshot snapshot{.location = Location::standard, .mimeTypes = {"text/plain"}};
    // The request holds both a snapshot and text. The event is ruled out by the missing
    // capabilities, so the text is typed.
    EXPECT_EQ(pane.locked([&] { return pane.terminal->paste({.text = "ls", .snapshot = snapshot}, false); }),
              TerminalPasteResult::textSent);
    pane.feed(ESC + "[?5522$p");
    EXPECT_EQ(pane.host->replies(2), "ls" + ESC + "[?5522;0$y");
}

TEST(KittyClipboardProtocol, WritesWaitingForTheUserKeepOnlyTheLatestContent) {
    Pane pane;
    pane.host->prompt = FakeClipboardHost::Prompt::hold;
    // Dividing first keeps to whole base64 groups: 349'525 groups make 1'398'100 characters, which
    // decode to 1'048'575 bytes, one less than a mebibyte.
    const std::string megabyte = std::string((1 << 20) / 3 * 4, 'Q');
    for (int i = 0; i < 20; ++i) {
        pane.osc("type=write:id=w" + std::to_string(i));
        pane.osc("type=wdata:mime=" + b64("text/plain") + ";" + megabyte);
        pane.osc("type=wdata");
        // Opening the next write releases the content of the one before, so the count never grows
        // with the number of waiting prompts.
        EXPECT_LE(pane.withHandler([](auto& h) { return h.committedWriteContentCount(); }), 1u);
    }
    // All 20 prompts are still open at the host, although 19 of their writes have lost their
    // content.
    ASSERT_TRUE(pane.host->waitForHeld(20));
    pane.host->answerHeld(KittyClipboardPermissionResults::Allow{});
    // Every prompt is allowed, but only the newest write is still current, so w19 alone is
    // answered. The marker in the next check gives the other 19 time to show up.
    EXPECT_EQ(pane.host->replies(1), clipboardPacket("type=write:status=DONE:id=w19"));
    EXPECT_EQ(pane.repliesAfterMarker(1), clipboardPacket("type=write:status=DONE:id=w19"));
    ASSERT_EQ(pane.host->writes.size(), 1u);
    EXPECT_EQ(pane.host->writes[0].second.representations[0].data.size(), size_t((1 << 20) / 3 * 3));
    // Once handed to the host, the content is no longer kept by the handler.
    EXPECT_EQ(pane.withHandler([](auto& h) { return h.committedWriteContentCount(); }), 0u);
}

TEST(KittyClipboardProtocol, TheHandlerOutlivesItsTerminalQuietly) {
    Pane pane;
    pane.host->clipboards[Location::standard] = {{"text/plain", "hi"}};
    pane.host->prompt = FakeClipboardHost::Prompt::hold;
    pane.osc("type=read:id=r;" + b64("text/plain"));
    ASSERT_TRUE(pane.host->waitForHeld(1));
    // A weak reference, so that the test itself does not keep the handler alive.
    std::weak_ptr<KittyClipboardHandler> handler = pane.terminal->kittyClipboardProtocol();
    // From here on the pane has no terminal to feed, so a marker cannot be used, and the test
    // watches for the handler's end instead.
    pane.terminal.reset();
    // The held prompt keeps the handler; answering it ends the read without a reply.
    EXPECT_FALSE(handler.expired());
    pane.host->answerHeld(KittyClipboardPermissionResults::Allow{});
    pane.host->joinAll();
    // The last step on the queue lets go of the handler once it has run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!handler.expired() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_TRUE(handler.expired());
    // Waiting for 0 replies returns at once. That is enough here, because the handler is gone and
    // can send nothing more.
    EXPECT_EQ(pane.host->replies(0), "");
}

} // namespace
} // namespace pallux
