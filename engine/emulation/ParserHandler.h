#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "engine/emulation/CsiParameters.h"
#include "engine/emulation/DcsHandler.h"

namespace pallux {

// What the escape-sequence parser calls as it recognises the byte stream. The terminal implements
// it: print runs go to its print path with its active buffer, the dispatchers decide what each
// sequence does. Spans are borrowed for the call only.
class ParserHandler {
public:
    virtual ~ParserHandler() = default;

    // A run of bytes from 0x20 up met in the ground state, for the print path. Answers whether the
    // print path holds back an unfinished UTF-8 sequence from the end of the run, for the next run to
    // complete.
    virtual bool print(std::span<const uint8_t> run) = 0;
    // The same for a run the parser scanned: its first `asciiPrefix` bytes, and no more, are
    // printable ASCII (0x20...0x7E), so the print path need not look at them again. The print path
    // takes unknownAsciiPrefix for a run whose prefix it must find itself.
    static constexpr size_t unknownAsciiPrefix = SIZE_MAX;
    virtual bool printScanned(std::span<const uint8_t> run, size_t /*asciiPrefix*/) { return print(run); }
    // LF, VT and FF.
    virtual void lineFeed() = 0;
    // Whole lines met in the ground state with no print run pending: `data` starts with a byte from
    // 0x20 up and runs to the end of the chunk. The handler may take whole lines from its front, each
    // printable ASCII ended by LF or CR LF, and answers how many bytes it took; what it leaves goes
    // through print, lineFeed and dispatchExecute as usual.
    virtual size_t printLines(std::span<const uint8_t> /*data*/) { return 0; }
    // Any other control byte: C0, or C1 met inside a sequence.
    virtual void dispatchExecute(uint8_t code) = 0;
    virtual void dispatchEsc(std::span<const uint8_t> collect, uint8_t code) = 0;
    virtual void dispatchCsi(uint8_t code, const CsiParameters& pars, std::span<const uint8_t> collect) = 0;
    // The handler that will receive the string, or none to consume it silently.
    virtual std::shared_ptr<DcsHandler> dispatchDcs(std::span<const uint8_t> collect, uint8_t code,
                                                    const CsiParameters& pars) = 0;
    // A complete OSC string (code, ";" and payload); terminator is 0x07, 0x1B or 0x9C.
    virtual void dispatchAccumulatedOsc(std::span<const uint8_t> osc, bool limitExceeded,
                                        bool ignoredPrefixBytes, uint8_t terminator) = 0;
    virtual void dispatchApc(uint8_t command, std::span<const uint8_t> content) = 0;

    // Whether "Info: " lines are kept quiet.
    virtual bool silentLog() const = 0;
    // On a reset: drops an unfinished UTF-8 sequence the print path kept from the previous run.
    virtual void clearPutbackBuffer() = 0;
    // Called when a control or an escape sequence follows a print run whose unfinished UTF-8
    // sequence was held back (whether in the same chunk or a later one), before the control takes
    // effect: no later byte can complete that sequence now, so the print path prints it as the bad
    // input it is.
    virtual void flushPutbackBuffer() = 0;
};

} // namespace pallux
