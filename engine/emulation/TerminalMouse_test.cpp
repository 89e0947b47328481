/*
 * Checks the exact bytes a terminal sends for mouse input, from button codes through the five
 * encodings to the packed mode word. Tests feed mode sequences to a fresh terminal, call it under
 * its lock and compare everything it sent, so a missing or extra report fails too. Two routes are
 * covered: sendHostMouse, which refuses events by mode, bounds and values, and sendEvent with
 * sendMotion, which take ready-made flags and any coordinates. Both end in the same packet
 * builder, which is why the encoding tables overlap.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>

#include "tests/support/TerminalFixture.h"
#include "tests/support/TestBytes.h"

namespace pallux {
namespace {

using test_support::optionsOfSize;
using test_support::TerminalFixture;
using test_support::CSI;
// The encoding used where a release has to name its button.
const std::string vt200Sgr = "\x1b[?1000h\x1b[?1006h";

using Action = TerminalMouseAction;
using Button = TerminalMouseButton;

// Builds bytes such as 255 without an escape that could swallow the characters after it.
std::string byte(int value) { return std::string(1, static_cast<char>(value)); }

// Everything sent while `body` runs under the lock of a fresh terminal that has read `modes`.
std::vector<std::string> sentBy(std::string_view modes, const std::function<void(Terminal&)>& body,
                                TerminalOptions options = optionsOfSize(400, 30)) {
    // The default 400 columns reach past column 222, where the one-byte encoding stops, and leave
    // sendHostMouse room to accept such columns.
    TerminalFixture f(std::move(options));
    f.feed(modes);
    // Anything sent while the modes were read is dropped, so the result holds just what `body`
    // caused.
    f.host->sent.clear();
    f.t().terminalLock().withLock([&] { body(f.t()); });
    return f.host->sent;
}

// Both halves are compared, since a refused event must return false and also send nothing.
struct HostResult {
    bool accepted = false;
    std::vector<std::string> sent;
};

HostResult hostEvent(std::string_view modes, Action action, Button button, uint8_t modifiers, int64_t col,
                     int64_t row, int64_t pixelX = 0, int64_t pixelY = 0) {
    HostResult result;
    // The lambda writes `accepted` while sentBy runs, so both fields are filled when this
    // statement ends.
    result.sent = sentBy(modes, [&](Terminal& t) {
        result.accepted = t.sendHostMouse(action, button, modifiers, col, row, pixelX, pixelY);
    });
    return result;
}

// The sends of a call that must produce exactly one report, or nothing.
std::vector<std::string> one(std::optional<std::string> report) {
    // No report becomes an empty list, so comparing with it also catches a send that should not
    // have happened.
    if (!report) return {};
    return {*report};
}

// ---- Button codes

TEST(TerminalMouseEncodeButton, MapsButtonsAndAddsModifiersOnlyWhereTheModeSendsThem) {
    // Buttons use the numbering of encodeButton, where 1 is the middle button, 2 the right one and
    // 4 to 7 the wheel.
    struct Case {
        std::string modes;
        int64_t button;
        bool release, shift, meta, control;
        int64_t expected;
    };
    const std::string vt200 = "\x1b[?1000h", x10 = "\x1b[?9h";
    // A release is always 3 in the low bits, with button 1 or 2 kept above the low byte: button 1
    // with control gives 3 + 0x100 + 16 = 0x113. A press of 2 with all three modifiers gives 2 + 4
    // + 8 + 16 = 30. Numbers outside 1 to 7 give 0, the same code as button 3. Mode 9 and no mode
    // at all leave the modifiers out.
    const Case cases[] = {
        {vt200, 0, false, false, false, false, 0},
        {vt200, 1, false, false, false, false, 1},
        {vt200, 2, false, false, false, false, 2},
        {vt200, 3, false, false, false, false, 0},
        {vt200, 4, false, false, false, false, 64},
        {vt200, 5, false, false, false, false, 65},
        {vt200, 6, false, false, false, false, 66},
        {vt200, 7, false, false, false, false, 67},
        {vt200, 8, false, false, false, false, 0},
        {vt200, -1, false, false, false, false, 0},
        {vt200, 0, true, false, false, false, 3},
        {vt200, 1, true, false, false, false, 0x103},
        {vt200, 2, true, false, false, false, 0x203},
        {vt200, 3, true, false, false, false, 3},
        {vt200, 2, false, true, false, false, 6},
        {vt200, 2, false, false, true, false, 10},
        {vt200, 2, false, false, false, true, 18},
        {vt200, 2, false, true, true, true, 30},
        {vt200, 1, true, false, false, true, 0x113},
        {"\x1b[?1002h", 4, false, false, true, false, 72},
        {"\x1b[?1003h", 5, false, true, false, false, 69},
        {x10, 2, false, true, true, true, 2},
        {x10, 1, true, true, false, false, 0x103},
        {"", 4, false, true, true, true, 64},
    };
    for (const auto& c : cases) {
        // encodeButton reads the current mouse mode, so each case needs a terminal that has seen
        // only its own modes.
        TerminalFixture f;
        f.feed(c.modes);
        EXPECT_EQ(f.t().encodeButton(c.button, c.release, c.shift, c.meta, c.control), c.expected)
            << "modes " << ::testing::PrintToString(c.modes) << " button " << c.button << " release "
            << c.release << " shift " << c.shift << " meta " << c.meta << " control " << c.control;
    }
}

// ---- The five encodings, through the host's entry point

TEST(TerminalMouseReports, EncodesEachProtocol) {
    // Cells and pixels are both given, but each encoding uses one pair and ignores the other.
    struct Case {
        std::string name, modes;
        Action action;
        Button button;
        int64_t col, row, pixelX, pixelY;
        std::string expected;
    };
    // Mode 1000 with the default encoding. Mode 9 would not do, because it refuses the release
    // case.
    const std::string x10Vt200 = "\x1b[?1000h";
    // Values are offset by 33 before encoding, so column 94 becomes 127, the last one-byte value,
    // and column 95 becomes 128, sent as C2 80. Column 200 becomes 233, sent as C3 A9.
    const std::string utf8 = "\x1b[?1000h\x1b[?1005h";
    // The button is offset by 32 but written in decimal: 32 for a left press, and 35 for any
    // release, since 3 stands for "released" whichever button it was.
    const std::string urxvt = "\x1b[?1000h\x1b[?1015h";
    // Pixel 100,37 is reported as 101;38, and the cell 4,2 plays no part.
    const std::string sgrPixel = "\x1b[?1000h\x1b[?1016h";
    // In the default encoding button 0 is a space (32) and column 0 is "!" (33). Column 221 gives
    // 254 and column 222 gives 255, so column 300 has to read the same as 222. A right release
    // shows the difference between the forms: the default one sends "#" (3 + 32), while SGR puts
    // the button back, (3 & ~3) | 2 = 2, and ends with "m".
    const Case cases[] = {
        {"x10 origin", x10Vt200, Action::press, Button::left, 0, 0, 0, 0, CSI + "M !!"},
        {"x10 far column", x10Vt200, Action::press, Button::left, 300, 2, 0, 0, CSI + "M " + byte(255) + "#"},
        {"x10 column 222", x10Vt200, Action::press, Button::left, 222, 0, 0, 0, CSI + "M " + byte(255) + "!"},
        {"x10 column 221", x10Vt200, Action::press, Button::left, 221, 0, 0, 0, CSI + "M " + byte(254) + "!"},
        {"x10 far row", x10Vt200, Action::press, Button::middle, 0, 29, 0, 0, CSI + "M!!>"},
        {"x10 release", x10Vt200, Action::release, Button::right, 0, 0, 0, 0, CSI + "M#!!"},
        {"sgr left press", vt200Sgr, Action::press, Button::left, 4, 2, 0, 0, CSI + "<0;5;3M"},
        {"sgr left release", vt200Sgr, Action::release, Button::left, 4, 2, 0, 0, CSI + "<0;5;3m"},
        {"sgr right press", vt200Sgr, Action::press, Button::right, 7, 1, 0, 0, CSI + "<2;8;2M"},
        {"sgr right release", vt200Sgr, Action::release, Button::right, 7, 1, 0, 0, CSI + "<2;8;2m"},
        {"sgr middle release", vt200Sgr, Action::release, Button::middle, 0, 0, 0, 0, CSI + "<1;1;1m"},
        {"sgr wheel down", vt200Sgr, Action::wheel, Button::wheelDown, 3, 4, 0, 0, CSI + "<65;4;5M"},
        {"sgr wheel right", vt200Sgr, Action::wheel, Button::wheelRight, 3, 4, 0, 0, CSI + "<67;4;5M"},
        {"utf8 column 200", utf8, Action::press, Button::left, 200, 0, 0, 0, CSI + "M \xC3\xA9!"},
        {"utf8 last one-byte column", utf8, Action::press, Button::left, 94, 0, 0, 0, CSI + "M \x7F!"},
        {"utf8 first two-byte column", utf8, Action::press, Button::left, 95, 0, 0, 0, CSI + "M \xC2\x80!"},
        {"utf8 release", utf8, Action::release, Button::left, 0, 0, 0, 0, CSI + "M#!!"},
        {"urxvt press", urxvt, Action::press, Button::left, 4, 2, 0, 0, CSI + "32;5;3M"},
        {"urxvt release", urxvt, Action::release, Button::middle, 4, 2, 0, 0, CSI + "35;5;3M"},
        {"sgr pixel press", sgrPixel, Action::press, Button::left, 4, 2, 100, 37, CSI + "<0;101;38M"},
        {"sgr pixel release", sgrPixel, Action::release, Button::right, 4, 2, 100, 37, CSI + "<2;101;38m"},
        {"8-bit CSI", "\x1b G" + vt200Sgr, Action::press, Button::left, 4, 2, 0, 0, "\x9b<0;5;3M"},
    };
    for (const auto& c : cases) {
        const auto result = hostEvent(c.modes, c.action, c.button, 0, c.col, c.row, c.pixelX, c.pixelY);
        EXPECT_TRUE(result.accepted) << c.name;
        EXPECT_EQ(result.sent, one(c.expected)) << c.name;
    }
}

TEST(TerminalMouseReports, AddsModifiersOnlyWhereTheModeSendsThem) {
    struct Case {
        std::string modes;
        uint8_t modifiers;
        // Includes the offset of 32 that the default encoding adds to the button code.
        int expectedButtonByte;
    };
    const std::string x10 = "\x1b[?9h", vt200 = "\x1b[?1000h";
    // The low three modifier bits are shifted left by two: 5 gives 20, and 20 + 32 = 52. Bit 3 is
    // dropped, so 8 reads as no modifier and 15 reads as 7, which gives 28 + 32 = 60. In mode 9
    // the byte stays 32.
    const Case cases[] = {
        {x10, 1, 32},   {x10, 7, 32},   {vt200, 1, 36}, {vt200, 2, 40}, {vt200, 4, 48},
        {vt200, 7, 60}, {vt200, 8, 32}, {vt200, 15, 60}, {"\x1b[?1003h", 5, 52},
    };
    for (const auto& c : cases) {
        const auto result = hostEvent(c.modes, Action::press, Button::left, c.modifiers, 0, 0);
        EXPECT_TRUE(result.accepted);
        EXPECT_EQ(result.sent, one(CSI + "M" + byte(c.expectedButtonByte) + "!!"))
            << ::testing::PrintToString(c.modes) << " modifiers " << int(c.modifiers);
    }
}

// ---- Which host events become reports

TEST(TerminalMouseHostEvents, ReportsOnlyWhatTheModeAskedFor) {
    struct Case {
        std::string mode;
        Action action;
        Button button;
        // The report without its introducer, or nothing when the event must be refused.
        std::optional<std::string> expected;
    };
    const std::string off = "", x10 = "\x1b[?9h", vt200 = "\x1b[?1000h", buttons = "\x1b[?1002h",
                      any = "\x1b[?1003h";
    // Each mode adds to the one before: 9 reports presses and the wheel, 1000 adds releases, 1002
    // motion with a button held, and 1003 motion without one. Motion adds 32, so the left button
    // gives 32 and no button gives 3 + 32 = 35. The refusals in mode 1003 pair an action with a
    // button it cannot have. The two casts make values outside the enumerations, which must be
    // refused as well.
    const Case cases[] = {
        {off, Action::press, Button::left, std::nullopt},
        {off, Action::wheel, Button::wheelUp, std::nullopt},
        {off, Action::move, Button::none, std::nullopt},
        {x10, Action::press, Button::right, "<2;1;1M"},
        {x10, Action::release, Button::left, std::nullopt},
        {x10, Action::wheel, Button::wheelUp, "<64;1;1M"},
        {x10, Action::move, Button::left, std::nullopt},
        {vt200, Action::release, Button::right, "<2;1;1m"},
        {vt200, Action::move, Button::left, std::nullopt},
        {vt200, Action::move, Button::none, std::nullopt},
        {vt200, Action::wheel, Button::wheelLeft, "<66;1;1M"},
        {buttons, Action::move, Button::left, "<32;1;1M"},
        {buttons, Action::move, Button::right, "<34;1;1M"},
        {buttons, Action::move, Button::none, std::nullopt},
        {any, Action::move, Button::none, "<35;1;1M"},
        {any, Action::move, Button::middle, "<33;1;1M"},
        {any, Action::press, Button::none, std::nullopt},
        {any, Action::press, Button::wheelUp, std::nullopt},
        {any, Action::release, Button::wheelDown, std::nullopt},
        {any, Action::release, Button::none, std::nullopt},
        {any, Action::wheel, Button::left, std::nullopt},
        {any, Action::wheel, Button::none, std::nullopt},
        {any, Action::move, Button::wheelUp, std::nullopt},
        {any, static_cast<Action>(9), Button::left, std::nullopt},
        {any, Action::wheel, static_cast<Button>(8), std::nullopt},
    };
    for (const auto& c : cases) {
        // SGR is added in each case so that the expected text shows which button was released.
        const auto result = hostEvent(c.mode + "\x1b[?1006h", c.action, c.button, 0, 0, 0);
        // PrintToString escapes the control characters, so a failure message shows the sequence
        // instead of sending it to the console.
        const std::string what = ::testing::PrintToString(c.mode) + " action " +
                                 std::to_string(rawValue(c.action)) + " button " + std::to_string(rawValue(c.button));
        EXPECT_EQ(result.accepted, c.expected.has_value()) << what;
        // The inner std::optional gives both branches a common type; a plain string and
        // std::nullopt have none.
        EXPECT_EQ(result.sent, one(c.expected ? std::optional(CSI + *c.expected) : std::nullopt)) << what;
    }
}

TEST(TerminalMouseHostEvents, MotionWithoutButtonInX10EncodingSendsCode35) {
    EXPECT_FALSE(hostEvent("\x1b[?1002h", Action::move, Button::none, 0, 0, 0).accepted);
    const auto result = hostEvent("\x1b[?1003h", Action::move, Button::none, 0, 0, 0);
    EXPECT_TRUE(result.accepted);
    // 32 is added twice: once to mark motion, 3 + 32 = 35, and once by the encoding.
    EXPECT_EQ(result.sent, one(CSI + "M" + byte(35 + 32) + "!!"));
}

TEST(TerminalMouseHostEvents, RefusesEventsOutsideTheScreenOrWithBadValues) {
    struct Case {
        int64_t col, row, pixelX, pixelY;
        uint8_t modifiers;
        std::optional<std::string> expected;
    };
    // On a 400 by 30 screen, 399,29 is the last cell, and 400 and 30 are the first values outside.
    // Pixels are checked even though this encoding reports cells. INT64_MAX is refused, while
    // INT64_MAX - 1 passes, as its one-based position still fits. Modifiers are refused from 16
    // up.
    const Case cases[] = {
        {399, 29, 0, 0, 0, "<0;400;30M"},
        {-1, 0, 0, 0, 0, std::nullopt},
        {400, 0, 0, 0, 0, std::nullopt},
        {0, -1, 0, 0, 0, std::nullopt},
        {0, 30, 0, 0, 0, std::nullopt},
        {0, 0, INT64_MAX, 0, 0, std::nullopt},
        {0, 0, 0, INT64_MAX, 0, std::nullopt},
        {0, 0, 0, 0, 16, std::nullopt},
        {0, 0, 0, 0, 255, std::nullopt},
        {0, 0, INT64_MAX - 1, INT64_MAX - 1, 0, "<0;1;1M"},
    };
    for (const auto& c : cases) {
        const auto result = hostEvent(vt200Sgr, Action::press, Button::left, c.modifiers, c.col, c.row, c.pixelX,
                                      c.pixelY);
        const std::string what = "col " + std::to_string(c.col) + " row " + std::to_string(c.row) + " pixel " +
                                 std::to_string(c.pixelX) + "," + std::to_string(c.pixelY) + " modifiers " +
                                 std::to_string(c.modifiers);
        EXPECT_EQ(result.accepted, c.expected.has_value()) << what;
        EXPECT_EQ(result.sent, one(c.expected ? std::optional(CSI + *c.expected) : std::nullopt)) << what;
    }
}

// ---- Reports the view builds from button flags

TEST(TerminalMouseEvents, SendEventReadsReleaseAndReleasedButtonFromTheFlags) {
    struct Case {
        std::string protocol;
        // The low byte goes into the report, and bits 8 and 9 hold the released button. It counts
        // as a release when the flags masked with 0x63 equal 3.
        int64_t flags;
        std::string expected;
    };
    const std::string sgr = "\x1b[?1006h", x10 = "";
    // 0x113 is a release: its low byte 0x13 loses the 3, takes button 1 and reads 16 + 1 = 17. 35
    // and 67 also end in 3 but carry the motion or wheel bit, so they stay presses. 0x402 shows
    // that bits above the low byte do not reach the report. 0x1FF has a low byte of 255, which is
    // held at 223 before 32 is added.
    const Case cases[] = {
        {sgr, 0, "<0;5;3M"},
        {sgr, 3, "<0;5;3m"},
        {sgr, 0x103, "<1;5;3m"},
        {sgr, 0x203, "<2;5;3m"},
        {sgr, 0x113, "<17;5;3m"},
        {sgr, 35, "<35;5;3M"},
        {sgr, 67, "<67;5;3M"},
        {sgr, 0x402, "<2;5;3M"},
        {x10, 0x203, "M#%#"},
        {x10, 0x113, "M3%#"},
        {x10, 0x1FF, "M" + byte(255) + "%#"},
    };
    for (const auto& c : cases) {
        // Unlike sendHostMouse, sendEvent does not ask whether the mode wants the event, so the
        // encoding alone decides the outcome here.
        const auto sent = sentBy("\x1b[?1000h" + c.protocol, [&](Terminal& t) { t.sendEvent(c.flags, 4, 2); });
        EXPECT_EQ(sent, one(CSI + c.expected)) << ::testing::PrintToString(c.protocol) << " flags " << c.flags;
    }
}

TEST(TerminalMouseEvents, PixelFormUsesPixelsAndFallsBackToCells) {
    struct Case {
        std::string name, protocol;
        std::function<void(Terminal&)> call;
        std::string expected;
    };
    const std::string sgr = "\x1b[?1006h", sgrPixel = "\x1b[?1016h";
    // The short form of sendEvent passes the cell as the pixel position, so 4,2 reads 5;3 even in
    // the pixel encoding. sendMotion sets the 32 bit: flags 3 become 35, which no longer counts as
    // a release and therefore ends in "M", and 16 becomes 48.
    const Case cases[] = {
        {"cells stand in", sgrPixel, [](Terminal& t) { t.sendEvent(0, 4, 2); }, "<0;5;3M"},
        {"pixel press", sgrPixel, [](Terminal& t) { t.sendEvent(1, 4, 2, 100, 37); }, "<1;101;38M"},
        {"pixel release", sgrPixel, [](Terminal& t) { t.sendEvent(0x203, 4, 2, 100, 37); }, "<2;101;38m"},
        {"cell form ignores pixels", sgr, [](Terminal& t) { t.sendEvent(1, 4, 2, 100, 37); }, "<1;5;3M"},
        {"motion", sgr, [](Terminal& t) { t.sendMotion(0, 4, 2, 100, 37); }, "<32;5;3M"},
        {"motion with button", sgr, [](Terminal& t) { t.sendMotion(2, 4, 2, 100, 37); }, "<34;5;3M"},
        {"motion without button", sgr, [](Terminal& t) { t.sendMotion(3, 4, 2, 100, 37); }, "<35;5;3M"},
        {"motion in pixels", sgrPixel, [](Terminal& t) { t.sendMotion(16, 4, 2, 100, 37); }, "<48;101;38M"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sentBy("\x1b[?1003h" + c.protocol, c.call), one(CSI + c.expected)) << c.name;
}

// These calls go through sendEvent because sendHostMouse would refuse such coordinates. A report
// has to remain parseable, so no minus sign may appear in it and adding one must not overflow.
TEST(TerminalMouseEvents, CoordinatesOutsideTheScreenStayWellFormed) {
    struct Case {
        std::string name, protocol;
        int64_t x, y, pixelX, pixelY;
        std::string expected;
    };
    const std::string x10 = "", utf8 = "\x1b[?1005h", sgr = "\x1b[?1006h", urxvt = "\x1b[?1015h",
                      sgrPixel = "\x1b[?1016h";
    // INT64_MAX in decimal. The step to a one-based position saturates, so the largest input is
    // reported unchanged.
    const std::string huge = "9223372036854775807";
    // Negative positions read as the first cell or pixel. At the other end the default encoding
    // stops at byte 255, while the decimal forms print the saturated number.
    const Case cases[] = {
        {"x10 left of the screen", x10, -3, -1, 0, 0, "M !!"},
        {"utf8 left of the screen", utf8, -3, INT64_MIN, 0, 0, "M !!"},
        {"sgr left of the screen", sgr, -3, INT64_MIN, 0, 0, "<0;1;1M"},
        {"urxvt left of the screen", urxvt, -3, -1, 0, 0, "32;1;1M"},
        {"pixels left of the screen", sgrPixel, 0, 0, -5, -40, "<0;1;1M"},
        {"x10 largest", x10, INT64_MAX, INT64_MAX, 0, 0, "M " + byte(255) + byte(255)},
        {"sgr largest", sgr, INT64_MAX, INT64_MAX, 0, 0, "<0;" + huge + ";" + huge + "M"},
        {"urxvt largest", urxvt, INT64_MAX, 0, 0, 0, "32;" + huge + ";1M"},
        {"pixels largest", sgrPixel, 0, 0, INT64_MAX, 0, "<0;" + huge + ";1M"},
    };
    for (const auto& c : cases) {
        const auto sent = sentBy("\x1b[?1000h" + c.protocol,
                                 [&](Terminal& t) { t.sendEvent(0, c.x, c.y, c.pixelX, c.pixelY); });
        EXPECT_EQ(sent, one(CSI + c.expected)) << c.name;
    }
}

// ---- UTF-8 coordinates

TEST(TerminalMouseUtf, EncodesOneOrTwoBytesAndHoldsLargeValuesAt2047) {
    struct Case {
        int64_t value;
        std::vector<uint8_t> bytes;
    };
    // The values already include the offset, so 33 stands for column 0. 128 splits into 0xC0 | 2
    // and 0x80 | 0. 2047 fills both bytes as DF BF, and anything larger repeats them.
    const Case cases[] = {
        {33, {0x21}},
        {127, {0x7F}},
        {128, {0xC2, 0x80}},
        {233, {0xC3, 0xA9}},
        {2046, {0xDF, 0xBE}},
        {2047, {0xDF, 0xBF}},
        {2048, {0xDF, 0xBF}},
        {INT64_MAX, {0xDF, 0xBF}},
    };
    for (const auto& c : cases) {
        // Starting with a byte in place shows that the function appends and leaves earlier data
        // alone.
        std::vector<uint8_t> data = {'M'};
        Terminal::encodeMouseUtf(data, c.value);
        std::vector<uint8_t> expected = {'M'};
        expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(data, expected) << c.value;
    }
}

TEST(TerminalMouseUtf, FarColumnsAndRowsNeverSendANul) {
    struct Case {
        int64_t x, y;
        std::string coordinates;
    };
    // 2013 + 33 = 2046 is sent as DF BE, and 2014 + 33 = 2047 as DF BF, the highest pair. Farther
    // positions such as 2015 and 100000 also read as 2047. The limit holds for columns and rows
    // alike.
    const Case cases[] = {
        {2013, 0, "\xDF\xBE!"},
        {2014, 0, "\xDF\xBF!"},
        {0, 2014, "!\xDF\xBF"},
        {100000, 2015, "\xDF\xBF\xDF\xBF"},
    };
    for (const auto& c : cases) {
        const auto sent = sentBy("\x1b[?1000h\x1b[?1005h", [&](Terminal& t) { t.sendEvent(0, c.x, c.y); });
        // Stops the test here on a wrong count, because sent[0] is read next.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], CSI + "M " + c.coordinates) << c.x << "," << c.y;
        EXPECT_EQ(sent[0].find('\0'), std::string::npos) << c.x << "," << c.y;
    }
}

// The same limit reached through the host's entry point, which checks bounds first. The terminal
// is therefore 2100 columns wide, since the default 400 would have column 2014 refused. Row 1
// gives 34, the quotation mark.
TEST(TerminalMouseUtf, HostEventAtColumn2014OfAWideTerminal) {
    HostResult result;
    result.sent = sentBy(
        "\x1b[?1000h\x1b[?1005h",
        [&](Terminal& t) { result.accepted = t.sendHostMouse(Action::press, Button::left, 0, 2014, 1, 0, 0); },
        optionsOfSize(2100, 3));
    EXPECT_TRUE(result.accepted);
    EXPECT_EQ(result.sent, one(CSI + "M \xDF\xBF\""));
}

// ---- Modes packed for hosts

TEST(TerminalMouseModes, PacksModeProtocolAndScreenState) {
    struct Case {
        std::string sequence;
        uint32_t expected;
    };
    // These flags sit above the two packed numbers: the mouse mode in bits 0 to 2 and the encoding
    // in bits 3 to 5.
    constexpr uint32_t shiftCapture = 64, alternateScroll = 128, alternateScreen = 256;
    // Alternate scroll is on in a new terminal, so it appears until 1007 is reset. Shifts bind
    // tighter than the bitwise or: 2 | 1 << 3 is 2 + 8 = 10. The last case sets every field at
    // once, 4 + 16 + 64 + 128 + 256 = 468, to show that none overlaps another.
    const Case cases[] = {
        {"", alternateScroll},
        {"\x1b[?1007l", 0},
        {"\x1b[?9h", 1 | alternateScroll},
        {"\x1b[?1000h\x1b[?1005h", 2 | 1 << 3 | alternateScroll},
        {"\x1b[?1002h\x1b[?1015h", 3 | 3 << 3 | alternateScroll},
        {"\x1b[?1003h\x1b[?1016h", 4 | 4 << 3 | alternateScroll},
        {"\x1b[?1006h\x1b[?1007l", 2 << 3},
        {"\x1b[>1s", shiftCapture | alternateScroll},
        {"\x1b[?1049h", alternateScreen | alternateScroll},
        {"\x1b[?1049h\x1b[?1049l", alternateScroll},
        {"\x1b[?1003h\x1b[?1006h\x1b[>1s\x1b[?1049h", 4 | 2 << 3 | shiftCapture | alternateScroll | alternateScreen},
    };
    for (const auto& c : cases) {
        TerminalFixture f;
        f.feed(c.sequence);
        EXPECT_EQ(f.t().hostPointerModes(), c.expected) << ::testing::PrintToString(c.sequence);
    }
}

} // namespace
} // namespace pallux
