#pragma once

#include <memory>

#include "engine/frame/TerminalRenderOwner.h"
#include "engine/text/SearchService.h"
#include "engine/text/SelectionService.h"
#include "tests/support/HeadlessSession.h"
#include "tests/support/TerminalFixture.h"

namespace pallux::test_support {

// A render owner with a view terminal attached, made the way the view makes them: the terminal
// reports its synchronized output through the owner's handler.
struct RenderOwnerFixture {
    std::shared_ptr<SendRecorder> host = std::make_shared<SendRecorder>();
    std::unique_ptr<TerminalRenderOwner> owner = std::make_unique<TerminalRenderOwner>();
    std::shared_ptr<ViewTerminal> terminal;
    std::shared_ptr<SelectionService> selection;
    std::shared_ptr<SearchService> search;

    explicit RenderOwnerFixture(TerminalOptions options = optionsOfSize(20, 5)) {
        terminal = makeTerminal(std::move(options));
        selection = std::make_shared<SelectionService>(terminal, false);
        search = std::make_shared<SearchService>(terminal);
        owner->attach(terminal, selection, search);
    }
    std::shared_ptr<ViewTerminal> makeTerminal(TerminalOptions options) {
        return std::make_shared<ViewTerminal>(host, std::move(options), nullptr,
                                              owner->synchronizedOutputWatchdogHandler());
    }

    Terminal& t() { return *terminal; }
    // Straight into the terminal, past the owner.
    void feedTerminal(std::string_view s) {
        locked(*terminal, [&] { terminal->feed(s); });
    }
    std::string row(int64_t r) {
        return locked(*terminal,
                      [&] { return TerminalFixture::shown(terminal->getLine(r)->translateToString(true)); });
    }
};

} // namespace pallux::test_support
