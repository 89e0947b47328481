/*
 * Pins the exact spelling of the raw strings for status states and kinds. Two tables feed strings
 * to the two parsers, and an entry that parses is also turned back with rawValue, which must give
 * the string it came from.
 */
#include "engine/emulation/TerminalProgramStatus.h"

#include <gtest/gtest.h>

namespace pallux {
namespace {

TEST(TerminalProgramStatus, RawValuesMatchExactly) {
    // Neither case nor a trailing space is forgiven, and "permission" is refused here because it
    // names a kind, not a state.
    const struct {
        std::string_view raw;
        std::optional<TerminalProgramStatusState> state;
    } states[] = {
        {"idle", TerminalProgramStatusState::idle},
        {"working", TerminalProgramStatusState::working},
        {"done", TerminalProgramStatusState::done},
        {"blocked", TerminalProgramStatusState::blocked},
        {"error", TerminalProgramStatusState::error},
        {"Idle", std::nullopt},
        {"WORKING", std::nullopt},
        {"done ", std::nullopt},
        {"", std::nullopt},
        {"permission", std::nullopt},
    };
    for (const auto& c : states) {
        EXPECT_EQ(terminalProgramStatusStateFromRawValue(c.raw), c.state) << c.raw;
        if (c.state) {
            EXPECT_EQ(rawValue(*c.state), c.raw);
        }
    }

    // The reverse holds for kinds: "blocked" parses as a state but must not parse as a kind.
    const struct {
        std::string_view raw;
        std::optional<TerminalProgramStatusKind> kind;
    } kinds[] = {
        {"permission", TerminalProgramStatusKind::permission},
        {"question", TerminalProgramStatusKind::question},
        {"auth", TerminalProgramStatusKind::auth},
        {"Auth", std::nullopt},
        {"blocked", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : kinds) {
        EXPECT_EQ(terminalProgramStatusKindFromRawValue(c.raw), c.kind) << c.raw;
        if (c.kind) {
            EXPECT_EQ(rawValue(*c.kind), c.raw);
        }
    }
}

} // namespace
} // namespace pallux
