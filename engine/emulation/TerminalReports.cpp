// Reports and replies to the child.
#include <string>

#include "engine/emulation/Terminal.h"

namespace pallux {

void Terminal::sendFocusReport() {
    std::string report(csiIntroducer());
    report += reportedFocusState_ ? 'I' : 'O';
    sendResponse(report);
}

void Terminal::DECRQSS::hook(std::span<const uint8_t>, const CsiParameters&, uint8_t) {
    payload_.bytes = std::vector<uint8_t>();
}
void Terminal::DECRQSS::put(std::span<const uint8_t> data) { payload_.append(data); }

void Terminal::XTGETTCAP::hook(std::span<const uint8_t>, const CsiParameters&, uint8_t) {
    payload_.bytes = std::vector<uint8_t>();
}
void Terminal::XTGETTCAP::put(std::span<const uint8_t> data) { payload_.append(data); }

// Not answered yet: these requests are routed here and send nothing.
void Terminal::DECRQSS::unhook() {}
void Terminal::XTGETTCAP::unhook() {}
void Terminal::cmdSendDeviceAttributes(Pars, Collect) {}
void Terminal::cmdDeviceStatus(Pars, Collect) {}
void Terminal::cmdXTVERSION(Pars, Collect) {}
void Terminal::reportInBandSizeIfAvailable() {}
void Terminal::reportTerminalVisibility() {}
void Terminal::notifyColorScheme() {}


} // namespace pallux
