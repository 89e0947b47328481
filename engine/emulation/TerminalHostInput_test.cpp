/*
 * Checks how a Terminal turns host input into bytes for the running program: clipboard read
 * replies, pastes, typed text and key events. HostInput pairs a terminal with a PasteHost that
 * records what is sent and answers the terminal's paste and clipboard questions. A typical test
 * feeds escape sequences to set modes, makes a host call under the terminal lock, then compares
 * the result code and the recorded bytes. Where a kitty encoding is expected, most tests build it
 * with their own KittyKeyboardEncoder, so they check which key event was chosen rather than its
 * byte layout. Several tests also arm the buffer's semantic input state and watch whether a Return
 * submits it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/emulation/KittyKeyboardEncoder.h"
#include "engine/emulation/TerminalPasteControls.h"
#include "engine/kitty/KittyClipboardProtocol.h"
#include "engine/kitty/KittyExtensions.h"
#include "tests/support/TerminalFixture.h"
#include "tests/support/TestBytes.h"

namespace pallux {
namespace {

using test_support::optionsOfSize;
using test_support::SendRecorder;
using test_support::TerminalFixture;
using test_support::pasteStart;
using test_support::pasteEnd;

// A host with its own paste control set and clipboard capabilities.
struct PasteHost : SendRecorder {
    std::bitset<256> controls = TerminalPasteControls::approximateTerminalControlBytes();
    KittyClipboardCapabilities capabilities = KittyClipboardCapabilities::none;
    // Lets a test show that a handler whose terminal is gone no longer asks the host anything.
    int capabilityQueries = 0;
    std::bitset<256> terminalControlBytesForPaste(Terminal&) override { return controls; }
    KittyClipboardCapabilities kittyClipboardCapabilities(Terminal&) override {
        ++capabilityQueries;
        return capabilities;
    }
};

// A terminal with its recording host. The host is declared first because the terminal's
// initialiser uses it, and the shared pointer here keeps the host readable after a test resets the
// terminal.
struct HostInput {
    std::shared_ptr<PasteHost> host = std::make_shared<PasteHost>();
    std::shared_ptr<Terminal> terminal = std::make_shared<Terminal>(host, optionsOfSize(20, 5));

    HostInput() { installKittyExtensions(*terminal); }

    Terminal& t() { return *terminal; }
    // Runs body under the terminal lock. decltype(auto) passes a returned reference through, where
    // plain auto would make a copy; such a reference is then used after the lock has been
    // released.
    template <class F> decltype(auto) locked(F&& body) { return terminal->terminalLock().withLock(body); }
    void feed(std::string_view s) {
        locked([&] { terminal->feed(s); });
    }
    bool hostPaste(std::string_view text, bool allowUnsafe) {
        return locked([&] { return terminal->sendHostTextPaste(text, allowUnsafe); });
    }
    TerminalPasteResult paste(TerminalPasteRequest request, bool allowUnsafe = false) {
        return locked([&] { return terminal->paste(request, allowUnsafe); });
    }
    // The defaults describe an unmodified press: event type 1, no text and no alternate keys. As
    // the tests below show, the result is 0 when the key is left to the host's text input, 1 when
    // it was encoded, and 2 when it is refused.
    int key(std::string_view key, std::string_view code, uint32_t modifiers = 0, uint32_t eventType = 1,
            std::optional<std::string> text = std::nullopt, std::optional<uint32_t> shiftedKey = std::nullopt,
            std::optional<uint32_t> baseLayoutKey = std::nullopt) {
        return locked([&] {
            return terminal->sendHostKey(key, code, modifiers, eventType, text, shiftedKey, baseLayoutKey);
        });
    }
    bool text(std::string_view text) {
        return locked([&] { return terminal->sendHostText(text); });
    }
    // What was sent since the last call, joined.
    std::string taken() {
        std::string all;
        for (const auto& s : host->sent)
            all += s;
        host->sent.clear();
        return all;
    }
};

// An event with no encoding gives an empty string, the same value taken() gives when nothing was
// sent, so the two can be compared directly.
std::string encodedBy(const KittyKeyboardEncoder& encoder, const KittyKeyEvent& event) {
    const auto bytes = encoder.encode(event);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "";
}

// ---- OSC 52 completion and mode bits

TEST(TerminalHostInput, CompletesAClipboardReadInTheChosenIntroducers) {
    HostInput h;
    const std::string abc = "abc";
    const std::vector<uint8_t> content(abc.begin(), abc.end());
    h.locked([&] { h.t().completeClipboardRead("c", content); });
    // YWJj is the Base64 form of "abc".
    EXPECT_EQ(h.taken(), "\x1b]52;c;YWJj\x1b\\");
    // Empty content still gets a reply, with nothing after the last semicolon.
    h.locked([&] { h.t().completeClipboardRead("p", {}); });
    EXPECT_EQ(h.taken(), "\x1b]52;p;\x1b\\");
    h.feed("\x1b G"); // S8C1T
    h.locked([&] { h.t().completeClipboardRead("c", content); });
    // The literal is split because a hex escape takes every hex digit that follows: "\x9d52" would
    // be read as one escape. 0x9D and 0x9C are the one-byte forms of ESC ] and ESC \.
    EXPECT_EQ(h.taken(), "\x9d"
                         "52;c;YWJj\x9c");
}

TEST(TerminalHostInput, PacksTheInputModes) {
    struct Case {
        std::string setup;
        uint32_t modes;
    };
    // The low four bits hold the on/off modes, and the kitty keyboard flags start at bit 8. The
    // combined case gives 1 + 2 + 4 = 7 plus 9 << 8 = 2304, so 2311.
    const Case cases[] = {
        {"", 0},
        {"\x1b[?1h", 1},
        {"\x1b=", 2},
        {"\x1b[?2004h", 4},
        {"\x1b[?5522h", 8},
        {"\x1b[=31;1u", 31u << 8},
        {"\x1b[?1h\x1b=\x1b[?2004h\x1b[>9u", 1 | 2 | 4 | (9u << 8)},
        // The flags are those of the screen now shown.
        {"\x1b[>3u\x1b[?1049h", 0},
        {"\x1b[?1049h\x1b[>3u", 3u << 8},
    };
    for (const auto& c : cases) {
        // A new terminal for each case, so that no mode carries over from the one before.
        HostInput h;
        h.feed(c.setup);
        EXPECT_EQ(h.locked([&] { return h.t().hostInputModes(); }), c.modes)
            << ::testing::PrintToString(c.setup);
    }
}

// ---- Pastes

TEST(TerminalHostInput, ALineBreakOutsideBracketedPasteNeedsPermission) {
    HostInput h;
    // A refusal is all or nothing: not even the "a" before the line break is sent.
    EXPECT_FALSE(h.hostPaste("a\nb", false));
    EXPECT_EQ(h.taken(), "");
    EXPECT_TRUE(h.hostPaste("a\nb", true));
    // The line feed goes out as a carriage return, the byte the Return key sends.
    EXPECT_EQ(h.taken(), "a\rb");
}

TEST(TerminalHostInput, BracketedPasteArrivesBetweenTheMarkers) {
    HostInput h;
    h.feed("\x1b[?2004h");
    // Inside the markers the line feed needs no permission and stays a line feed.
    EXPECT_TRUE(h.hostPaste("a\nb", false));
    EXPECT_EQ(h.taken(), pasteStart + "a\nb" + pasteEnd);
}

TEST(TerminalHostInput, APastedEndMarkerNeverEndsTheBracketEarly) {
    HostInput h;
    h.feed("\x1b[?2004h");
    // Sent unchanged, the marker in the middle would close the bracket, and the rest, with its
    // Return, would count as typed input.
    const std::string hostile = "x" + pasteEnd + "rm -rf ~\r";
    EXPECT_FALSE(h.hostPaste(hostile, false));
    EXPECT_EQ(h.taken(), "");
    EXPECT_TRUE(h.hostPaste(hostile, true));
    const std::string sent = h.taken();
    // With permission the text is still altered: the ESC of the inner marker becomes a space,
    // which leaves the harmless characters " [201~".
    EXPECT_EQ(sent, pasteStart + "x [201~rm -rf ~\r" + pasteEnd);
    // find() gives the first match, so a match at the last possible position proves that the
    // marker occurs once, at the very end.
    EXPECT_EQ(sent.find(pasteEnd), sent.size() - pasteEnd.size());
}

TEST(TerminalHostInput, PasteAnswersByRequestAndOutcome) {
    HostInput h;
    EXPECT_EQ(h.paste({.text = "ls"}), TerminalPasteResult::textSent);
    EXPECT_EQ(h.taken(), "ls");
    EXPECT_EQ(h.paste({.text = "ls\n"}), TerminalPasteResult::rejected);
    EXPECT_EQ(h.paste({.text = std::nullopt}), TerminalPasteResult::failed);
    // Covers both calls above: neither the rejected paste nor the one without text sent anything.
    EXPECT_EQ(h.taken(), "");
    // Paste events are off, so the text of a snapshot request is typed.
    TerminalClipboardSnapshot snapshot{.location = KittyClipboardLocation::standard,
                                       .mimeTypes = {"text/plain"}};
    EXPECT_EQ(h.paste({.text = "hi", .snapshot = snapshot}), TerminalPasteResult::textSent);
    EXPECT_EQ(h.taken(), "hi");
    EXPECT_EQ(h.paste({.text = std::nullopt, .snapshot = snapshot}), TerminalPasteResult::failed);

    // Only failed asks the caller to fall back to text. After eventSent or textSent something has
    // already gone out, and a rejected paste was turned down for its content.
    EXPECT_FALSE(needsTextFallback(TerminalPasteResult::eventSent));
    EXPECT_FALSE(needsTextFallback(TerminalPasteResult::textSent));
    EXPECT_FALSE(needsTextFallback(TerminalPasteResult::rejected));
    EXPECT_TRUE(needsTextFallback(TerminalPasteResult::failed));
}

TEST(TerminalHostInput, PasteUsesTheHostsControlBytes) {
    HostInput h;
    // Drops the default set, so that 'q' is the one byte replaced on the host's account.
    h.host->controls.reset();
    h.host->controls.set('q');
    // 0x03 is not in the host's set; ESC and DEL are always replaced.
    EXPECT_TRUE(h.hostPaste("\x03q\x1b\x7fz", false));
    // Five bytes in, five out: 0x03 passes, 'q', ESC and DEL each become a space, and 'z' passes.
    EXPECT_EQ(h.taken(), "\x03   z");
}

TEST(TerminalHostInput, PasteWithoutAHostStillReportsTheTextSent) {
    // An empty weak pointer stands for a terminal with no host to receive bytes.
    auto t = std::make_shared<Terminal>(std::weak_ptr<TerminalDelegate>(), optionsOfSize(20, 5));
    t->buffer().setSemanticInput(SemanticInputState::armed);
    // A carriage return passes without permission here, unlike the line feed in the tests above.
    // It also submits the armed line although nobody receives the bytes.
    EXPECT_TRUE(t->terminalLock().withLock([&] { return t->sendHostTextPaste("ls\x03\r", false); }));
    EXPECT_EQ(t->buffer().semanticInput(), SemanticInputState::submitted);
}

TEST(TerminalHostInput, APastedReturnSubmitsOnlyOutsideTheBracket) {
    HostInput h;
    h.t().buffer().setSemanticInput(SemanticInputState::armed);
    h.feed("\x1b[?2004h");
    // Within the bracket the line feed is pasted content and not a Return, so the armed line stays
    // armed.
    EXPECT_TRUE(h.hostPaste("ls\n", false));
    EXPECT_EQ(h.t().buffer().semanticInput(), SemanticInputState::armed);
    h.feed("\x1b[?2004l");
    // With the bracket off the same text needs permission, and its line feed is sent as a Return,
    // which submits.
    EXPECT_TRUE(h.hostPaste("ls\n", true));
    EXPECT_EQ(h.t().buffer().semanticInput(), SemanticInputState::submitted);
}

TEST(TerminalHostInput, TheClipboardHandlerIsMadeOnceAndKept) {
    HostInput h;
    h.host->capabilities = KittyClipboardCapabilities::standardRead;
    EXPECT_EQ(h.t().kittyClipboardProtocol(), nullptr);
    // Even a plain text paste creates the handler, which until then is null.
    h.hostPaste("a", false);
    const auto handler = h.t().kittyClipboardProtocol();
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->lastCapabilities(), KittyClipboardCapabilities::standardRead);
    h.paste({.text = "b"});
    // The same pointer, not just an equal handler: a new one would lose the session generation and
    // serial.
    EXPECT_EQ(h.t().kittyClipboardProtocol(), handler);

    h.host->capabilities =
        KittyClipboardCapabilities::standardRead | KittyClipboardCapabilities::primaryWrite;
    // Makes the handler ask the host again, so it sees the set changed just above.
    h.locked([&] { handler->refreshCapabilities(); });
    EXPECT_EQ(handler->lastCapabilities(),
              KittyClipboardCapabilities::standardRead | KittyClipboardCapabilities::primaryWrite);
}

TEST(TerminalHostInput, TheClipboardHandlerOutlivingItsTerminalDoesNothing) {
    HostInput h;
    h.hostPaste("a", false);
    // The cast shares ownership, which keeps the handler alive past the terminal. It also gives
    // access to the session counters of the concrete type.
    const auto handler = std::dynamic_pointer_cast<KittyClipboardProtocol>(h.t().kittyClipboardProtocol());
    ASSERT_NE(handler, nullptr);
    const uint64_t generation = handler->sessionGeneration();
    const uint64_t serial = handler->serial();
    h.terminal.reset();
    // Losing the terminal ends the session but leaves the serial alone, whereas clear() in the
    // next test raises both.
    EXPECT_EQ(handler->sessionGeneration(), generation + 1);
    EXPECT_EQ(handler->serial(), serial);
    // The first paste already recorded its "a"; without this the last check would see it.
    h.host->sent.clear();
    const int queries = h.host->capabilityQueries;
    EXPECT_EQ(handler->paste({.text = "a"}, true), TerminalPasteResult::failed);
    handler->refreshCapabilities();
    EXPECT_EQ(h.host->capabilityQueries, queries);
    EXPECT_TRUE(h.host->sent.empty());
}

TEST(TerminalHostInput, ClearingTheClipboardHandlerStartsANewSession) {
    HostInput h;
    // The return type is spelled out because a lambda would otherwise return by value. A
    // dynamic_cast to a reference throws on a mismatch, so no null check is needed.
    auto& handler = h.locked([&]() -> KittyClipboardProtocol& {
        return dynamic_cast<KittyClipboardProtocol&>(h.t().ensureKittyClipboardProtocol());
    });
    const uint64_t generation = handler.sessionGeneration();
    const uint64_t serial = handler.serial();
    handler.clear();
    EXPECT_EQ(handler.sessionGeneration(), generation + 1);
    EXPECT_EQ(handler.serial(), serial + 1);
    // Still usable afterwards.
    EXPECT_EQ(h.paste({.text = "a"}), TerminalPasteResult::textSent);
}

// ---- Host text

TEST(TerminalHostInput, HostTextIsTypedAndSubmitsOnReturn) {
    HostInput h;
    h.t().buffer().setSemanticInput(SemanticInputState::armed);
    EXPECT_TRUE(h.text("héllo"));
    EXPECT_EQ(h.taken(), "héllo");
    EXPECT_EQ(h.t().buffer().semanticInput(), SemanticInputState::armed);
    // Empty text is refused, not counted as a successful send of nothing.
    EXPECT_FALSE(h.text(""));
    EXPECT_EQ(h.taken(), "");
    EXPECT_TRUE(h.text("\r"));
    EXPECT_EQ(h.taken(), "\r");
    EXPECT_EQ(h.t().buffer().semanticInput(), SemanticInputState::submitted);
}

TEST(TerminalHostInput, HostTextFollowsTheScreensKeyboardFlags) {
    HostInput h;
    h.feed("\x1b[=24;1u"); // report all keys, with their text
    EXPECT_TRUE(h.text("é"));
    // 24 is 8 + 16, the bits for reporting all keys and for reporting their text.
    const KittyKeyboardEncoder encoder{.flags = KittyKeyboardFlags::reportAllKeys |
                                                KittyKeyboardFlags::reportText};
    const std::string expected = encodedBy(encoder, KittyKeyEvent{.text = "é"});
    // Guards the check below: if the encoding equalled the plain text, the test would pass even
    // with the flags ignored.
    EXPECT_NE(expected, "é");
    EXPECT_EQ(h.taken(), expected);
}

// ---- Host keys

TEST(TerminalHostInput, RefusesUnknownEventTypes) {
    HostInput h;
    // Types 1 to 3 are press, repeat and release. These values are the neighbours on both sides
    // and the largest possible one.
    for (uint32_t type : {0u, 4u, 0xFFFFFFFFu})
        EXPECT_EQ(h.key("Escape", "Escape", 0, type), 2) << type;
    EXPECT_EQ(h.taken(), "");
}

TEST(TerminalHostInput, PlainTypingIsLeftToTheHostsTextInput) {
    struct Case {
        std::string key;
        std::string code;
        uint32_t modifiers;
        uint32_t eventType;
        int result;
    };
    // Presses and repeats give 0, so the host types them itself. A release gives 2, as it has no
    // text to type. The invalid byte comes with control held, yet is still not encoded.
    const Case cases[] = {
        {"a", "KeyA", 0, 1, 0}, {"a", "KeyA", 0, 2, 0},        {"a", "KeyA", 0, 3, 2},
        {"A", "KeyA", 1, 1, 0}, // shift alone still types
        {"é", "KeyE", 0, 1, 0}, {"Unidentified", "", 0, 1, 0}, {"Unidentified", "", 0, 3, 2},
        {"ab", "", 0, 1, 0},                           // more than one scalar names no key
        {"", "", 0, 1, 0},      {"\xff", "", 4, 1, 0}, // not UTF-8
    };
    for (const auto& c : cases) {
        HostInput h;
        EXPECT_EQ(h.key(c.key, c.code, c.modifiers, c.eventType), c.result)
            << c.key << " type " << c.eventType;
        EXPECT_EQ(h.taken(), "") << c.key;
    }
}

TEST(TerminalHostInput, AModifiedTextKeyIsEncoded) {
    HostInput h;
    EXPECT_EQ(h.key("a", "KeyA", 4), 1); // control
    EXPECT_EQ(h.taken(), "\x01");
    // With keyboard flags set, even an unmodified text key is the program's.
    h.feed("\x1b[=8;1u");
    EXPECT_EQ(h.key("a", "KeyA", 0, 1, "a"), 1);
    // 97 is the code point of "a". The text passed along does not appear, because the flag for
    // reporting text is not set.
    EXPECT_EQ(h.taken(), "\x1b[97u");
}

TEST(TerminalHostInput, ResolvesKeysByCodeThenName) {
    struct Case {
        std::string key;
        std::string code;
        KittyFunctionalKey expected;
    };
    using K = KittyFunctionalKey;
    // On the keypad both strings matter: Numpad8 is keypadUp with the name ArrowUp but keypad8
    // with the name "8". With no code the name decides alone, and a modifier is taken as the left
    // one, except AltGraph, which is the right Alt.
    const Case cases[] = {
        {"ArrowUp", "Numpad8", K::keypadUp},
        {"ArrowUp", "ArrowUp", K::up},
        {"Clear", "Numpad5", K::keypadBegin},
        {"Delete", "NumpadDecimal", K::keypadDelete},
        {"8", "Numpad8", K::keypad8},
        {",", "NumpadComma", K::keypadSeparator},
        {"Enter", "NumpadEnter", K::keypadEnter},
        {"Enter", "Enter", K::enter},
        {"Shift", "ShiftRight", K::rightShift},
        {"Shift", "", K::leftShift},
        {"Meta", "MetaRight", K::rightSuper},
        {"Meta", "", K::leftSuper},
        {"Super", "", K::leftSuper},
        {"Hyper", "", K::leftHyper},
        {"AltGraph", "", K::rightAlt},
        {"Alt", "AltRight", K::rightAlt},
        {"ContextMenu", "", K::menu},
        {"F1", "F1", K::f1},
        {"F35", "", K::f35},
        {"MediaTrackPrevious", "", K::mediaTrackPrevious},
        {"AudioVolumeMute", "", K::volumeMute},
        {"Delete", "Delete", K::delete_},
    };
    const auto flags = KittyKeyboardFlags::reportAllKeys | KittyKeyboardFlags::disambiguate;
    const KittyKeyboardEncoder encoder{.flags = flags};
    for (const auto& c : cases) {
        HostInput h;
        // 9 is 1 + 8, disambiguate and reportAllKeys, the same flags the comparison encoder has.
        h.feed("\x1b[=9;1u");
        EXPECT_EQ(h.key(c.key, c.code), 1) << c.key << "/" << c.code;
        EXPECT_EQ(h.taken(), encodedBy(encoder, KittyKeyEvent{.key = KittyKey::functional(c.expected)}))
            << c.key << "/" << c.code;
    }
    // "Clear" names a key only on the keypad.
    HostInput h;
    h.feed("\x1b[=9;1u");
    // The result is 0 and not 2: a name that resolves to no key is treated as text.
    EXPECT_EQ(h.key("Clear", "Clear"), 0);
    EXPECT_EQ(h.taken(), "");
}

TEST(TerminalHostInput, KeysFollowTheTerminalModes) {
    struct Case {
        std::string setup;
        std::string key;
        std::string code;
        std::string sent;
    };
    // Each pair shows one key before and after its mode is set: the arrow moves from CSI to SS3,
    // Backspace from DEL to BS, and keypad Enter from a carriage return to SS3 M.
    const Case cases[] = {
        {"", "ArrowUp", "ArrowUp", "\x1b[A"},   {"\x1b[?1h", "ArrowUp", "ArrowUp", "\x1bOA"},
        {"", "Backspace", "Backspace", "\x7f"}, {"\x1b[?67h", "Backspace", "Backspace", "\x08"},
        {"", "Enter", "NumpadEnter", "\r"},     {"\x1b=", "Enter", "NumpadEnter", "\x1bOM"},
    };
    for (const auto& c : cases) {
        HostInput h;
        h.feed(c.setup);
        EXPECT_EQ(h.key(c.key, c.code), 1) << ::testing::PrintToString(c.setup) << " " << c.key;
        EXPECT_EQ(h.taken(), c.sent) << ::testing::PrintToString(c.setup) << " " << c.key;
    }
}

TEST(TerminalHostInput, DropsAlternateKeysThatAreNoScalars) {
    const auto flags = KittyKeyboardFlags::reportAllKeys | KittyKeyboardFlags::reportAlternates;
    const KittyKeyboardEncoder encoder{.flags = flags};
    const auto expected = [&](std::optional<uint32_t> shifted, std::optional<uint32_t> base) {
        return encodedBy(encoder, KittyKeyEvent{.key = KittyKey::unicode('a'),
                                                .modifiers = KittyKeyboardModifiers::shift,
                                                .shiftedKey = shifted,
                                                .baseLayoutKey = base});
    };
    // Proves that an alternate key changes the bytes at all; otherwise the cases below could not
    // tell a kept one from a dropped one.
    ASSERT_NE(expected('A', std::nullopt), expected(std::nullopt, std::nullopt));
    struct Case {
        std::optional<uint32_t> shifted;
        std::optional<uint32_t> base;
        std::optional<uint32_t> keptShifted;
        std::optional<uint32_t> keptBase;
    };
    // Surrogates, 0xD800 to 0xDFFF, and values above 0x10FFFF are dropped. The two alternates are
    // judged separately: in the fourth case 0x110000 goes while 0x10FFFF, the highest scalar,
    // stays.
    const Case cases[] = {
        {'A', std::nullopt, 'A', std::nullopt}, {0xD800, std::nullopt, std::nullopt, std::nullopt},
        {0xDFFF, 'q', std::nullopt, 'q'},       {0x110000, 0x10FFFF, std::nullopt, 0x10FFFF},
        {'A', 0xFFFFFFFF, 'A', std::nullopt},
    };
    for (const auto& c : cases) {
        HostInput h;
        // 12 is 4 + 8, reportAlternates and reportAllKeys.
        h.feed("\x1b[=12;1u");
        // A bad alternate never costs the key itself: the result is 1 in every case.
        EXPECT_EQ(h.key("a", "KeyA", 1, 1, std::nullopt, c.shifted, c.base), 1);
        EXPECT_EQ(h.taken(), expected(c.keptShifted, c.keptBase));
    }
}

TEST(TerminalHostInput, AnEncoderWithNothingToSendRefusesTheKey) {
    HostInput h;
    // Without event reports a release has no encoding.
    EXPECT_EQ(h.key("Escape", "Escape", 0, 3), 2);
    // A lone modifier press is only reported when all keys are.
    EXPECT_EQ(h.key("Shift", "ShiftLeft"), 2);
    EXPECT_EQ(h.taken(), "");
}

TEST(TerminalHostInput, AHostReturnSubmitsTheArmedCommandLine) {
    struct Case {
        std::string setup;
        std::string key;
        std::string code;
        uint32_t eventType;
        SemanticInputState after;
    };
    using S = SemanticInputState;
    // 11 is 1 + 2 + 8, so releases are reported as well. The release of Enter has an encoding but
    // must not submit; only the press does.
    const Case cases[] = {
        {"", "Enter", "Enter", 1, S::submitted},
        {"\x1b=", "Enter", "NumpadEnter", 1, S::submitted},
        {"\x1b[=11;1u", "Enter", "Enter", 1, S::submitted}, // CSI 13 u
        {"\x1b[=11;1u", "Enter", "Enter", 3, S::armed},     // its release
        {"", "Tab", "Tab", 1, S::armed},
        {"", "j", "KeyJ", 1, S::armed}, // typed by the host, not here
    };
    for (const auto& c : cases) {
        HostInput h;
        h.feed(c.setup);
        // Armed after the setup is fed, so that the key is the only input left that could change
        // the state.
        h.t().buffer().setSemanticInput(S::armed);
        // The result is not checked, since it differs between cases: "j" is left to the host and
        // gives 0.
        h.key(c.key, c.code, 0, c.eventType);
        EXPECT_EQ(h.t().buffer().semanticInput(), c.after)
            << ::testing::PrintToString(c.setup) << " " << c.key;
    }
    // Control-M is a Return too.
    HostInput h;
    h.t().buffer().setSemanticInput(S::armed);
    EXPECT_EQ(h.key("m", "KeyM", 4), 1);
    // Control with "m" encodes to 0x0D, the same byte as Enter.
    EXPECT_EQ(h.taken(), "\r");
    EXPECT_EQ(h.t().buffer().semanticInput(), S::submitted);
}

TEST(TerminalHostInput, KeysWithoutAHostAreStillReportedSent) {
    auto t = std::make_shared<Terminal>(std::weak_ptr<TerminalDelegate>(), optionsOfSize(20, 5));
    t->buffer().setSemanticInput(SemanticInputState::armed);
    // The result tells that the key was encoded, not that anyone received it, and the submitted
    // state follows in the same way.
    EXPECT_EQ(t->terminalLock().withLock([&] {
        return t->sendHostKey("Enter", "Enter", 0, 1, std::nullopt, std::nullopt, std::nullopt);
    }),
              1);
    EXPECT_EQ(t->buffer().semanticInput(), SemanticInputState::submitted);
}

} // namespace
} // namespace pallux
