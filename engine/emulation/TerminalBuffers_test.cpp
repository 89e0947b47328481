#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/screen/BufferLineMemory.h"
#include "platform/log/Log.h"
#include "tests/support/TerminalFixture.h"

namespace pallux {
namespace {

using test_support::optionsOfSize;
using test_support::TerminalFixture;

// While it lasts, the test's thread may hold only `bytes` more line memory, as on a system that has
// run out; the log's lines are collected.
struct ScarceMemory {
    std::vector<std::string> logLines;
    explicit ScarceMemory(size_t bytes) {
        platform::Log::setSink([this](std::string_view line) { logLines.emplace_back(line); });
        BufferLineMemory::setThreadAllocationLimit(bytes);
    }
    ~ScarceMemory() { lift(); }
    void lift() {
        BufferLineMemory::setThreadAllocationLimit(std::nullopt);
        platform::Log::setSink(nullptr);
    }
};

std::string numbered(int i, size_t length) {
    std::string text = "line" + std::to_string(i) + " ";
    while (text.size() < length)
        text += char('a' + text.size() % 26);
    return text;
}

// Every slot of the ring holds a line as wide as the grid, and the cursor is on the grid.
void expectWhole(TerminalFixture& f) {
    Buffer& b = f.b();
    ASSERT_EQ(b.lines().count(), b.yBase() + f.t().rows());
    for (int64_t i = 0; i < b.lines().count(); ++i) {
        ASSERT_NE(b.lines()[i], nullptr) << i;
        ASSERT_GE(b.lines()[i]->count(), f.t().cols()) << i;
    }
    EXPECT_GE(b.x(), 0);
    EXPECT_LT(b.x(), f.t().cols());
    EXPECT_GE(b.y(), 0);
    EXPECT_LT(b.y(), f.t().rows());
}

TEST(TerminalOutOfMemory, ResizeKeepsTheScreenLosesTheHistoryAndLeavesOtherPanesAlone) {
    TerminalFixture pane(optionsOfSize(40, 5, 1000));
    TerminalFixture other(optionsOfSize(40, 5, 1000));
    for (int i = 0; i < 300; ++i) {
        pane.feed(numbered(i, 80) + "\r\n");
        other.feed(numbered(i, 80) + "\r\n");
    }
    pane.feed("$ ");
    std::vector<std::string> screen;
    for (int64_t r = 0; r < 5; ++r)
        screen.push_back(pane.row(r));
    const int64_t otherCount = other.b().lines().count();
    const std::string otherTop = other.ringLine(0);

    // Room for a copy of the screen, not for the rows splitting 600 rows of 40 cells into 10 makes.
    ScarceMemory scarce(16 << 10);
    pane.t().terminalLock().withLock([&] { pane.t().resize(10, 5); });
    scarce.lift();

    EXPECT_EQ(scarce.logLines.size(), 1u);
    EXPECT_NE(scarce.logLines.front().find("out of memory"), std::string::npos) << scarce.logLines.front();
    EXPECT_EQ(pane.t().cols(), 10);
    EXPECT_EQ(pane.b().cols(), 10);
    EXPECT_EQ(pane.b().yBase(), 0);
    for (int64_t r = 0; r < 5; ++r)
        EXPECT_EQ(pane.row(r), screen[size_t(r)].substr(0, 10)) << r;
    EXPECT_EQ(pane.cursor(), (Position{2, 4}));
    expectWhole(pane);
    EXPECT_EQ(other.b().lines().count(), otherCount);
    EXPECT_EQ(other.ringLine(0), otherTop);

    // With memory again, the pane writes, scrolls and resizes as ever.
    pane.feed("echo\r\nnext");
    EXPECT_EQ(pane.row(3), "$ echo");
    EXPECT_EQ(pane.row(4), "next");
    pane.t().terminalLock().withLock([&] { pane.t().resize(40, 5); });
    EXPECT_EQ(pane.row(4), "next");
    expectWhole(pane);
}

TEST(TerminalOutOfMemory, OutputThatCannotGetARowIsDroppedAndTheScreenStaysWhole) {
    TerminalFixture pane(optionsOfSize(20, 5, 100));
    pane.feed("one\r\ntwo\r\nthree\r\n");

    // No line memory at all: the first line feed at the bottom needs a new row of history.
    ScarceMemory scarce(0);
    std::string more;
    for (int i = 0; i < 20; ++i)
        more += "more" + std::to_string(i) + "\r\n";
    pane.feed(more);
    scarce.lift();

    EXPECT_EQ(scarce.logLines.size(), 1u);
    const std::vector<std::string> expected{"one", "two", "three", "more0", "more1"};
    for (int64_t r = 0; r < 5; ++r)
        EXPECT_EQ(pane.row(r), expected[size_t(r)]) << r;
    expectWhole(pane);

    pane.feed("\r\nafter");
    EXPECT_EQ(pane.row(3), "more1");
    EXPECT_EQ(pane.row(4), "after");
    EXPECT_EQ(pane.b().yBase(), 1);
    expectWhole(pane);
}

} // namespace
} // namespace pallux
