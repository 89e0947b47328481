/*
 * Checks which sequences a Terminal hands to its TerminalExtensions, and what it does when none
 * are installed. The first test installs extensions whose sixel, graphics and clipboard parts
 * write what they receive into one Record, then compares it with what was fed. The second feeds
 * the same strings to a bare terminal and looks at the screen and at the bytes sent to the host.
 * The recorders hold the Record by reference, so it must outlive the session: the last entry is
 * made while the terminal is being destroyed.
 */
#include "engine/emulation/TerminalExtensions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/emulation/Terminal.h"
#include "tests/support/TerminalFixture.h"

namespace pallux {
namespace {

using test_support::optionsOfSize;
using test_support::SendRecorder;

// A host whose clipboards can do everything and whose programs may use them.
using CapableHost = test_support::ClipboardGrantingHost;

TerminalOptions clipboardOptions() { return test_support::clipboardGrantingOptions(20, 3); }

struct Session {
    // Declared before the terminal because members are initialised in this order and the terminal
    // is made from the host.
    std::shared_ptr<CapableHost> host = std::make_shared<CapableHost>();
    std::shared_ptr<Terminal> terminal = std::make_shared<Terminal>(host, clipboardOptions());

    // Hands back whatever the body returns, so a paste result can be compared after the lock is
    // released.
    template <class F> decltype(auto) locked(F&& body) { return terminal->terminalLock().withLock(body); }
    void feed(std::string_view s) {
        locked([&] { terminal->feed(s); });
    }
    std::string row(int64_t r) {
        return test_support::TerminalFixture::shown(terminal->getLine(r)->translateToString(true));
    }
};

// What the terminal handed to its extensions.
struct Record {
    std::vector<TerminalExtensions::SixelLimits> sixelLimits;
    std::vector<std::string> sixelData;
    std::vector<std::string> graphicsCommands;
    std::vector<std::string> clipboardRequests;
    std::vector<std::string> clipboardPastes;
    int clipboardsMade = 0;
    int clears = 0;
    int destroyed = 0;
};

class RecordingSixel final : public DcsHandler {
public:
    explicit RecordingSixel(Record& record) : record_(record) {}
    // Opens a new entry for each sixel string. put appends to the last entry and so needs hook to
    // have run first, and data that arrives in pieces still compares as one string.
    void hook(std::span<const uint8_t>, const CsiParameters&, uint8_t) override {
        record_.sixelData.emplace_back();
    }
    void put(std::span<const uint8_t> data) override {
        record_.sixelData.back().append(data.begin(), data.end());
    }
    void unhook() override {}

private:
    Record& record_;
};

class RecordingClipboard final : public KittyClipboardHandler {
public:
    explicit RecordingClipboard(Record& record) : record_(record) {}
    void handle(std::span<const uint8_t> payload) override {
        record_.clipboardRequests.emplace_back(payload.begin(), payload.end());
    }
    bool refreshCapabilities() override { return true; }
    // The terminal reads these for its report on DEC mode 5522: with them it answers 2, known but
    // off, where the handler used without extensions has no capabilities and the answer is 0.
    KittyClipboardCapabilities lastCapabilities() const override {
        return KittyClipboardCapabilities::standardRead | KittyClipboardCapabilities::standardWrite;
    }
    TerminalPasteResult paste(const TerminalPasteRequest& request, bool) override {
        record_.clipboardPastes.push_back(request.text.value_or(""));
        // Claims the paste as sent without touching the host, so any paste bytes found there would
        // be the terminal's own doing.
        return TerminalPasteResult::eventSent;
    }
    void clear() override { ++record_.clears; }
    void terminalDestroyed() override { ++record_.destroyed; }

private:
    Record& record_;
};

class RecordingExtensions final : public TerminalExtensions {
public:
    explicit RecordingExtensions(Record& record) : record_(record) {}
    std::shared_ptr<DcsHandler> makeSixelHandler(Terminal&, SixelLimits limits) override {
        record_.sixelLimits.push_back(limits);
        return std::make_shared<RecordingSixel>(record_);
    }
    void handleKittyGraphics(Terminal&, std::span<const uint8_t> content) override {
        record_.graphicsCommands.emplace_back(content.begin(), content.end());
    }
    std::shared_ptr<KittyClipboardHandler> makeKittyClipboardProtocol(Terminal&) override {
        ++record_.clipboardsMade;
        return std::make_shared<RecordingClipboard>(record_);
    }

private:
    Record& record_;
};

TEST(TerminalExtensions, SixelGraphicsAndClipboardSequencesReachTheExtensions) {
    Record record;
    {
        // The inner scope ends the session before the final check, which needs the terminal to be
        // gone.
        Session s;
        s.terminal->setExtensions(std::make_shared<RecordingExtensions>(record));
        s.feed("\x1bPq#0!3~\x1b\\");
        s.feed("\x1b_Ga=T;AAAA\x1b\\");
        s.feed("\x1b]5522;type=read\x1b\\");
        s.feed("\x1b[?5522$p");
        EXPECT_EQ(s.locked([&] { return s.terminal->paste({.text = "pasted"}, false); }),
                  TerminalPasteResult::eventSent);
        // Written in octal because "\x1bc" would take the "c" as a third hex digit.
        s.feed("\033c");

        ASSERT_EQ(record.sixelLimits.size(), 1u);
        EXPECT_EQ(record.sixelLimits[0].maximumInputBytes, 0x4000000);
        EXPECT_EQ(record.sixelLimits[0].maximumPixels, 0x1000000);
        EXPECT_EQ(record.sixelLimits[0].maximumPixelWrites, 0x4000000);
        EXPECT_EQ(record.sixelData, (std::vector<std::string>{"#0!3~"}));
        EXPECT_EQ(record.graphicsCommands, (std::vector<std::string>{"a=T;AAAA"}));
        EXPECT_EQ(record.clipboardRequests, (std::vector<std::string>{"type=read"}));
        EXPECT_EQ(record.clipboardPastes, (std::vector<std::string>{"pasted"}));
        // The mode report is the only thing the host was sent, although a paste went through in
        // between.
        EXPECT_EQ(s.host->sent, (std::vector<std::string>{"\x1b[?5522;2$y"}))
            << "the report reads the handler; the paste was the handler's to send";
        EXPECT_EQ(record.clipboardsMade, 1) << "one handler, kept";
        EXPECT_EQ(record.clears, 1) << "by the full reset";
        EXPECT_EQ(record.destroyed, 0);
    }
    EXPECT_EQ(record.destroyed, 1) << "told when the terminal goes";
}

TEST(TerminalExtensions, WithoutThemTheSequencesAreIgnoredAndPastesAreTyped) {
    Session s;
    // A letter follows each string, so "abcd" in row 0 proves that the ignored strings are
    // swallowed up to their terminators and print nothing.
    s.feed("a\x1bPq#0!3~\x1b\\b");
    s.feed("\x1b_Ga=T;AAAA\x1b\\c");
    s.feed("\x1b]5522;type=read\x1b\\d");
    EXPECT_EQ(s.row(0), "abcd");
    s.feed("\x1b[?5522$p");
    EXPECT_EQ(s.host->sent, (std::vector<std::string>{"\x1b[?5522;0$y"})) << "not recognised";

    // Drops the mode report so that the last comparison sees the pastes alone.
    s.host->sent.clear();
    s.feed("\x1b[?2004h");
    EXPECT_EQ(s.locked([&] { return s.terminal->paste({.text = "x\x1by"}, false); }),
              TerminalPasteResult::textSent);
    EXPECT_EQ(s.locked([&] { return s.terminal->paste({}, false); }), TerminalPasteResult::failed)
        << "no text";
    // The one entry comes from the first paste: its ESC became a space, and the brackets are there
    // because mode 2004 is on. The request without text sent nothing.
    EXPECT_EQ(s.host->sent, (std::vector<std::string>{"\x1b[200~x y\x1b[201~"}));
    EXPECT_NE(s.terminal->kittyClipboardProtocol(), nullptr) << "made once and kept";
}

} // namespace
} // namespace pallux
