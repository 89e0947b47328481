// Fuzzes the escape-sequence parser: memory safety under ASan and UBSan, and the promise that how the
// bytes are split into chunks does not change what the handler sees.
//
// Input layout: [limit] [flags] [seed] payload...
//   limit: odd values pick a small maximumOscBytes (so the OSC limit paths are reached), even the default.
//   flags: bits 0-1 chunk sizes (1 byte, up to 7, up to 63, up to 1023); bit 2 resets between chunks;
//          bit 3 declines DCS strings; bit 4 lets ESC c reset the parser from inside the handler, as
//          RIS does; bit 5 turns the parse-error log on; bit 6 makes ENQ feed more bytes from inside
//          the handler, as an answerback would.
//   seed:  with the top flag bit, seeds the chunk sizes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/emulation/EscapeSequenceParser.h"
#include "tests/support/RecordingParserHandler.h"

namespace {

using pallux::EscapeSequenceParser;
using pallux::ParserState;

struct Options {
    std::optional<int64_t> maximumOscBytes;
    int chunkScheme = 0;
    bool resetBetweenChunks = false;
    bool declineDcs = false;
    bool resetOnRis = false;
    bool logErrors = false;
    bool feedOnEnq = false;
    uint64_t seed = 0;
};

Options decode(uint8_t limit, uint8_t flags, uint8_t seed) {
    Options o;
    if (limit & 1) {
        const int v = limit >> 1;
        // -1..14 reach the clamp of negative limits and limits shorter than a program-status tail.
        o.maximumOscBytes = v < 16 ? v - 1 : 16 + (v - 16) * (4096 - 16) / 111;
    }
    o.chunkScheme = flags & 3;
    o.resetBetweenChunks = flags & 4;
    o.declineDcs = flags & 8;
    o.resetOnRis = flags & 16;
    o.logErrors = flags & 32;
    o.feedOnEnq = flags & 64;
    o.seed = (uint64_t{flags} >> 7) << 8 | seed;
    return o;
}

using pallux::test_support::RecordingParserHandler;

// Keeps a DCS string's data and records it when the string ends with ST. Data runs reach the handler
// at every chunk end, and a string that is abandoned (CAN, SUB, an 8-bit control) gets no unhook(), so
// how much of an abandoned string was delivered depends on the chunking; handlers throw it away.
class BufferedDcs : public RecordingParserHandler::RecordingDcs {
public:
    explicit BufferedDcs(RecordingParserHandler& owner) : RecordingDcs(owner), owner_(owner) {}

    void put(std::span<const uint8_t> data) override { data_.insert(data_.end(), data.begin(), data.end()); }
    void unhook() override {
        owner_.add("dcs-data " + pallux::test_support::escapeBytes(data_));
        RecordingDcs::unhook();
    }
    // The string is still open when the input ends.
    void recordOpen() { owner_.add("dcs-data (open) " + pallux::test_support::escapeBytes(data_)); }

private:
    RecordingParserHandler& owner_;
    std::vector<uint8_t> data_;
};

// The recording handler reads every byte of every span it gets (it escapes them into text, DCS data
// is copied), so an out-of-range span shows up under ASan.
class Handler : public RecordingParserHandler {
public:
    Handler(EscapeSequenceParser& parser, const Options& o)
        : parser_(parser), resetOnRis_(o.resetOnRis), feedOnEnq_(o.feedOnEnq) {
        acceptDcs = !o.declineDcs;
        silent = !o.logErrors;
        // The parser stores the colon mask for SGR only; for other finals it means nothing.
        colonMask = [this] { return csiFinal_ == 'm' ? parser_.parsColonMask() : 0; };
    }

    void dispatchCsi(uint8_t code, const pallux::CsiParameters& pars,
                     std::span<const uint8_t> collect) override {
        csiFinal_ = code;
        RecordingParserHandler::dispatchCsi(code, pars, collect);
    }

    void dispatchEsc(std::span<const uint8_t> collect, uint8_t code) override {
        RecordingParserHandler::dispatchEsc(collect, code);
        if (resetOnRis_ && collect.empty() && code == 'c') {
            parser_.reset(*this);
            ++resetsDuringParse;
        }
    }

    // An OSC string past its limit is never delivered, and the tail the parser keeps of it depends on
    // where the chunks ended; only how and where it ended counts.
    void dispatchAccumulatedOsc(std::span<const uint8_t> osc, bool limitExceeded, bool ignoredPrefixBytes,
                                uint8_t terminator) override {
        if (!limitExceeded) {
            RecordingParserHandler::dispatchAccumulatedOsc(osc, limitExceeded, ignoredPrefixBytes,
                                                           terminator);
            return;
        }
        volatile uint8_t sink = 0;
        for (uint8_t b : osc)
            sink = sink ^ b;
        const uint8_t flagsAndEnd[] = {uint8_t(ignoredPrefixBytes ? '1' : '0'), terminator};
        add("osc (past its limit) " + pallux::test_support::escapeBytes(flagsAndEnd));
    }

    std::shared_ptr<pallux::DcsHandler> dispatchDcs(std::span<const uint8_t>, uint8_t,
                                                    const pallux::CsiParameters&) override {
        if (!acceptDcs) return nullptr;
        return std::make_shared<BufferedDcs>(*this);
    }

    // After the last chunk: the data of a DCS string that the input leaves open.
    void finish() {
        if (parser_.currentState() != ParserState::dcsPassthrough) return;
        if (auto* dcs = dynamic_cast<BufferedDcs*>(parser_.activeDcsHandler().get())) dcs->recordOpen();
    }

    void dispatchExecute(uint8_t code) override {
        RecordingParserHandler::dispatchExecute(code);
        if (feedOnEnq_ && code == 0x05) {
            // Freed right after the call, so a parser that keeps the span instead of the bytes is caught.
            static constexpr uint8_t answer[] = {'o', 'k', 0x1B, ']', '2', ';', 'a', 0x07, 0x1B, '[', '3'};
            auto bytes = std::make_unique<std::vector<uint8_t>>(std::begin(answer), std::end(answer));
            parser_.parseBorrowed(*bytes, *this);
            ++nestedFeeds;
        }
    }

    int resetsDuringParse = 0;
    int nestedFeeds = 0;

private:
    EscapeSequenceParser& parser_;
    bool resetOnRis_;
    bool feedOnEnq_;
    uint8_t csiFinal_ = 0;
};

struct Run {
    explicit Run(const Options& o)
        : parser(o.maximumOscBytes ? std::make_unique<EscapeSequenceParser>(*o.maximumOscBytes)
                                   : std::make_unique<EscapeSequenceParser>()),
          handler(*parser, o) {}

    std::unique_ptr<EscapeSequenceParser> parser;
    Handler handler;
};

uint64_t next(uint64_t& s) {
    // xorshift64*; never seeded with 0.
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 0x2545F4914F6CDD1DULL;
}

// End positions of the chunks, empty chunks included, the last one at size.
std::vector<size_t> chunkEnds(size_t size, const Options& o) {
    static constexpr uint64_t spans[] = {1, 8, 64, 1024};
    uint64_t s = o.seed * 0x9E3779B97F4A7C15ULL + 1;
    std::vector<size_t> ends;
    size_t at = 0;
    while (at < size) {
        const uint64_t r = next(s);
        const size_t len = o.chunkScheme == 0 ? 1 : static_cast<size_t>(r % spans[o.chunkScheme]);
        at = std::min(size, at + len);
        ends.push_back(at);
    }
    if (ends.empty()) ends.push_back(0);
    return ends;
}

struct ChunkedResult {
    std::unique_ptr<Run> run;
    bool injectedReset = false;
};

ChunkedResult parseChunked(std::span<const uint8_t> payload, const Options& o) {
    ChunkedResult r;
    r.run = std::make_unique<Run>(o);
    uint64_t s = o.seed * 0xD1B54A32D192ED03ULL + 7;
    size_t start = 0;
    for (size_t end : chunkEnds(payload.size(), o)) {
        if (o.resetBetweenChunks && next(s) % 4 == 0) {
            r.run->parser->reset(r.run->handler);
            r.injectedReset = true;
        }
        r.run->parser->parseBorrowed(payload.subspan(start, end - start), r.run->handler);
        start = end;
    }
    r.run->handler.finish();
    return r;
}

[[noreturn]] void mismatch(const std::vector<std::string>& whole, const std::vector<std::string>& chunked) {
    size_t i = 0;
    while (i < whole.size() && i < chunked.size() && whole[i] == chunked[i])
        ++i;
    std::fprintf(stderr, "whole and chunked parses differ at call %zu (of %zu whole, %zu chunked)\n", i,
                 whole.size(), chunked.size());
    const size_t from = i < 3 ? 0 : i - 3;
    for (const auto* calls : {&whole, &chunked}) {
        std::fprintf(stderr, calls == &whole ? "  whole:\n" : "  chunked:\n");
        for (size_t k = from; k < calls->size() && k < i + 3; ++k) {
            std::fprintf(stderr, "    %c %s\n", k == i ? '>' : ' ', (*calls)[k].c_str());
        }
    }
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const Options o = decode(data[0], data[1], data[2]);
    const std::span<const uint8_t> payload(data + 3, size - 3);

    Run whole(o);
    whole.parser->parseBorrowed(payload, whole.handler);
    whole.handler.finish();
    const ChunkedResult chunked = parseChunked(payload, o);

    // Below 4 bytes not even the code 7501 can be stored, so whether a string is taken for program
    // status, and so whether 0x9C may end it, depends on how much arrived in one chunk.
    if (whole.parser->maximumOscBytes() < 4) return 0;
    // A reset, from outside or from a handler during a call, forgets state on purpose, and bytes fed
    // from a handler are parsed after the rest of the running chunk: the split then shows.
    const Handler& w = whole.handler;
    const Handler& c = chunked.run->handler;
    if (chunked.injectedReset || c.resetsDuringParse || w.resetsDuringParse || c.nestedFeeds ||
        w.nestedFeeds) {
        return 0;
    }
    if (c.calls != w.calls) mismatch(w.calls, c.calls);
    if (chunked.run->parser->currentState() != whole.parser->currentState()) {
        std::fprintf(stderr, "whole and chunked parses end in different states: %d / %d\n",
                     static_cast<int>(whole.parser->currentState()),
                     static_cast<int>(chunked.run->parser->currentState()));
        __builtin_trap();
    }
    return 0;
}
