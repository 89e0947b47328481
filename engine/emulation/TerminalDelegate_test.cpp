#include "engine/emulation/TerminalDelegate.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace pallux {
namespace {

// The least a host can be. Never instantiated: every call needs a real terminal as its source.
class SendOnlyHost : public TerminalDelegate {
public:
    void send(Terminal&, std::span<const uint8_t>) override {}
};

TEST(TerminalDelegate, OnlySendIsRequired) {
    EXPECT_TRUE(std::is_abstract_v<TerminalDelegate>);
    EXPECT_FALSE(std::is_abstract_v<SendOnlyHost>);
    EXPECT_TRUE(std::has_virtual_destructor_v<TerminalDelegate>);
}

} // namespace
} // namespace pallux
