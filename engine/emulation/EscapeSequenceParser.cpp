#include "engine/emulation/EscapeSequenceParser.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/screen/ByteRunScanner.h"
#include "platform/log/Log.h"
#include "platform/log/Profiling.h"
#include "platform/log/Signpost.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pallux {

namespace {

using S = ParserState;
using A = ParserAction;

constexpr uint8_t CAN = 0x18;
constexpr uint8_t SUB = 0x1A;
constexpr uint8_t ESC = 0x1B;
constexpr uint8_t BEL = 0x07;
constexpr uint8_t ST8 = 0x9C;

constexpr bool isDigit(uint8_t b) {
    return b >= '0' && b <= '9';
}

// Bytes that are DCS data in the passthrough state: everything but DEL, CAN, SUB, ESC and the
// 8-bit controls, which the table acts on.
constexpr bool isDcsData(uint8_t b) {
    if (b < 0x20) return b != CAN && b != SUB && b != ESC;
    return b != 0x7F && (b < 0x80 || b >= 0xA0);
}

constexpr std::array<uint8_t, 5> programStatusPrefix = {'7', '5', '0', '1', ';'};

// What a parse error logs: the text form of the error record, which is its type's name.
constexpr std::string_view parsingErrorLine = "Pallux: Parsing error, state: Pallux.ParsingState";
static_assert(parsingErrorLine.ends_with(ParsingState::description()));

bool startsWithProgramStatusPrefix(std::span<const uint8_t> a, std::span<const uint8_t> b = {}) {
    // The first five bytes of a followed by b.
    for (size_t i = 0; i < programStatusPrefix.size(); ++i) {
        uint8_t c;
        if (i < a.size())
            c = a[i];
        else if (i - a.size() < b.size())
            c = b[i - a.size()];
        else
            return false;
        if (c != programStatusPrefix[i]) return false;
    }
    return true;
}

// Empties a string buffer: storage is kept for reuse unless it grew large or overflowed.
void recycleStringBuffer(std::vector<uint8_t>& buffer, bool limitExceeded) {
    if (limitExceeded || buffer.capacity() > EscapeSequenceParser::reusableBufferCapacity)
        std::vector<uint8_t>().swap(buffer);
    else
        buffer.clear();
}

void appendSaturating(CsiParameterStorage& pars, uint8_t digit) {
    int64_t& v = pars.storage[static_cast<size_t>(pars.count - 1)];
    // The value saturates: once above the maximum it stays there.
    v = std::min<int64_t>(v * 10 + (digit - '0'), CsiParameterStorage::maximumValue);
}

// Bit k set: byte k of the 32 at `at` is not a digit. The parameters of a sequence are split at
// these bits, so that where one parameter ends never waits for the value of the one before it.
uint32_t nonDigitMask32(const uint8_t* at) {
#if defined(__SSE2__)
    const __m128i belowZero = _mm_set1_epi8('0' - 1);
    const __m128i aboveNine = _mm_set1_epi8('9' + 1);
    // Signed compares: bytes from 0x80 up are negative, so never digits.
    auto digits = [&](const uint8_t* from) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        return static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(v, belowZero), _mm_cmplt_epi8(v, aboveNine))));
    };
    return ~(digits(at) | digits(at + 16) << 16);
#else
    uint32_t mask = 0;
    for (unsigned k = 0; k < 32; ++k)
        mask |= uint32_t(unsigned(at[k]) - '0' > 9) << k;
    return mask;
#endif
}

// The value of the `length` digits at `at`, saturated at the maximum; `readable` bytes from `at` may
// be read. Up to eight digits are read as one word: each byte XORed with '0' is its digit, the
// digits are shifted to the top with zeros in front of them, and multiplies fold neighbours into
// pairs, then fours (and for five to eight digits, the whole number). Always inline: a call in the
// middle of the parameter loops of the parse loop makes it keep its own state on the stack.
[[gnu::always_inline]] inline int64_t parameterValue(const uint8_t* at, size_t length, size_t readable) {
    if (length <= 8 && readable >= 8) {
        uint64_t word;
        std::memcpy(&word, at, sizeof word);
        const uint64_t digits = word ^ 0x3030303030303030ull;
        if (length <= 4) {
            // Shifted in 64 bits, so that no digits (a shift by 32) gives 0.
            auto v = static_cast<uint32_t>(uint64_t(uint32_t(digits)) << (32 - 8 * length));
            v = v * 10 + (v >> 8);
            return ((v & 0x00FF00FFu) * (1 + (100u << 16))) >> 16;
        }
        uint64_t v = digits << (64 - 8 * length);
        v = v * 10 + (v >> 8);
        v = ((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32)) +
             ((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32))) >>
            32;
        return std::min<int64_t>(static_cast<int64_t>(v), CsiParameterStorage::maximumValue);
    }
    int64_t value = 0;
    // The value saturates: once above the maximum it stays there.
    for (size_t k = 0; k < length; ++k)
        value = std::min<int64_t>(value * 10 + (at[k] - '0'), CsiParameterStorage::maximumValue);
    return value;
}

// The bytes readCommonCsi may read from the byte after the "[": its 32-byte window and a word past
// the window's last parameter.
constexpr size_t commonCsiReadable = 40;

// The parameters and final byte of a CSI of the common shape: after the "[" only digits, each
// parameter ended by ";" or ":" (not ":" first), then the final byte, all in the 32 bytes from `at`,
// of which commonCsiReadable may be read; at most `capacity` parameters. Answers the bytes it took
// (the final byte included), or 0 for any other shape (a private marker, intermediates, a control,
// too many bytes or parameters), which is left to the general reading. Does the general reading's
// work, without the checks only the other shapes need.
size_t readCommonCsi(const uint8_t* at, CsiParameterStorage& pars, uint64_t& colonsOut) {
    if (at[0] == ':') return 0;
    int64_t* const values = pars.storage.data();
    uint32_t breaks = nonDigitMask32(at);
    uint64_t colons = 0;
    size_t start = 0;
    for (int64_t count = 0; breaks != 0; breaks &= breaks - 1) {
        const auto end = static_cast<size_t>(std::countr_zero(breaks));
        values[count] = parameterValue(at + start, end - start, commonCsiReadable - start);
        const uint8_t byte = at[end];
        if (byte == ';' || byte == ':') {
            colons |= uint64_t(byte == ':') << count;
            if (++count == CsiParameterStorage::capacity) return 0;
            start = end + 1;
            continue;
        }
        if (byte < 0x40 || byte > 0x7E) return 0;
        pars.count = count + 1;
        colonsOut = colons;
        return end + 1;
    }
    return 0;
}

// First byte at or after `from` that is below 0x20 or is 0x9C: the end of an OSC payload run.
size_t oscRunEnd(std::span<const uint8_t> data, size_t from) {
#if defined(__SSE2__)
    // Most strings (links, titles) end within their first 64 bytes: those are read once for both
    // stops, 16 at a time. A longer string goes on with the two scans below, which run faster over
    // long stretches.
    const uint8_t* const bytes = data.data();
    const size_t n = data.size();
    const size_t blocksEnd = n >= 16 ? std::min(from + 64, n - 15) : 0;
    const __m128i controls = _mm_set1_epi8(0x1F);
    const __m128i st8 = _mm_set1_epi8(static_cast<char>(ST8));
    for (; from < blocksEnd; from += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from));
        // Unsigned: min(v, 0x1F) == v exactly where v < 0x20.
        const __m128i stops = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, controls), v), _mm_cmpeq_epi8(v, st8));
        if (const auto bits = static_cast<unsigned>(_mm_movemask_epi8(stops)))
            return from + static_cast<size_t>(std::countr_zero(bits));
    }
#endif
    const size_t c0 = ByteRunScanner::firstC0Byte(data, from);
    const void* st = std::memchr(data.data() + from, ST8, c0 - from);
    return st ? static_cast<size_t>(static_cast<const uint8_t*>(st) - data.data()) : c0;
}

const platform::SignpostLog& parserLog() {
    static const platform::SignpostLog log{"org.pallux", "ParserProfile"};
    return log;
}

} // namespace

// The working state of one parse call, moved out of the parser and back.
struct EscapeSequenceParser::Work {
    ParserState state = ParserState::ground;
    std::vector<uint8_t> osc;
    bool oscLimitExceeded = false;
    bool oscIgnoredPrefixBytes = false;
    std::vector<uint8_t> apc;
    bool apcLimitExceeded = false;
    CsiParameterStorage pars;
    uint64_t colonMask = 0;
    std::vector<uint8_t> collect;
    bool parameterLimitExceeded = false;
    bool collectLimitExceeded = false;
    std::shared_ptr<DcsHandler> dcs;
    // The chunk before ended with a print run that left an unfinished UTF-8 sequence with the print
    // path.
    bool printHeld = false;
    // Positions in the current chunk; never outlive it.
    std::optional<size_t> printStart;
    std::optional<size_t> dcsStart;
};

// Table

void TransitionTable::add(uint8_t byte, ParserState state, ParserAction action, ParserState next) {
    table[index(state, byte)] =
        static_cast<uint8_t>((static_cast<uint8_t>(action) << 4) | static_cast<uint8_t>(next));
}

void TransitionTable::addMany(std::span<const uint8_t> bytes, ParserState state, ParserAction action,
                              ParserState next) {
    for (uint8_t b : bytes)
        add(b, state, action, next);
}

void TransitionTable::addRange(uint8_t low, uint8_t high, ParserState state, ParserAction action,
                               ParserState next) {
    for (int b = low; b <= high; ++b)
        add(static_cast<uint8_t>(b), state, action, next);
}

TransitionTable EscapeSequenceParser::buildVt500TransitionTable() {
    TransitionTable t;
    // C0 without CAN, SUB and ESC.
    std::vector<uint8_t> c0;
    for (int b = 0; b < 0x20; ++b)
        if (b != CAN && b != SUB && b != ESC) c0.push_back(static_cast<uint8_t>(b));
    auto stay = [&](S s, A a, uint8_t lo, uint8_t hi) { t.addRange(lo, hi, s, a, s); };
    auto c0s = [&](S s, A a) { t.addMany(c0, s, a, s); };

    c0s(S::ground, A::execute);
    stay(S::ground, A::print, 0x20, 0x7E);
    t.add(0x7F, S::ground, A::error, S::ground);

    c0s(S::escape, A::execute);
    t.addRange(0x20, 0x2F, S::escape, A::collect, S::escapeIntermediate);
    t.addRange(0x30, 0x7E, S::escape, A::escDispatch, S::ground);
    t.add('P', S::escape, A::clear, S::dcsEntry);
    t.add('X', S::escape, A::ignore, S::sosPmApcString);
    t.add('^', S::escape, A::ignore, S::sosPmApcString);
    t.add('[', S::escape, A::clear, S::csiEntry);
    t.add(']', S::escape, A::stringStart, S::oscString);
    t.add('_', S::escape, A::stringStart, S::apcString);
    t.add(0x7F, S::escape, A::ignore, S::escape);

    c0s(S::escapeIntermediate, A::execute);
    stay(S::escapeIntermediate, A::collect, 0x20, 0x2F);
    t.addRange(0x30, 0x7E, S::escapeIntermediate, A::escDispatch, S::ground);
    t.add(0x7F, S::escapeIntermediate, A::ignore, S::escapeIntermediate);

    c0s(S::csiEntry, A::execute);
    t.addRange(0x20, 0x2F, S::csiEntry, A::collect, S::csiIntermediate);
    t.addRange(0x30, 0x39, S::csiEntry, A::param, S::csiParam);
    t.add(';', S::csiEntry, A::param, S::csiParam);
    t.add(':', S::csiEntry, A::error, S::ground);
    t.addRange(0x3C, 0x3F, S::csiEntry, A::collect, S::csiParam);
    t.addRange(0x40, 0x7E, S::csiEntry, A::csiDispatch, S::ground);
    t.add(0x7F, S::csiEntry, A::ignore, S::csiEntry);

    c0s(S::csiParam, A::execute);
    t.addRange(0x20, 0x2F, S::csiParam, A::collect, S::csiIntermediate);
    stay(S::csiParam, A::param, 0x30, 0x3B);
    t.addRange(0x3C, 0x3F, S::csiParam, A::ignore, S::csiIgnore);
    t.addRange(0x40, 0x7E, S::csiParam, A::csiDispatch, S::ground);
    t.add(0x7F, S::csiParam, A::ignore, S::csiParam);

    c0s(S::csiIntermediate, A::execute);
    stay(S::csiIntermediate, A::collect, 0x20, 0x2F);
    t.addRange(0x30, 0x3F, S::csiIntermediate, A::ignore, S::csiIgnore);
    t.addRange(0x40, 0x7E, S::csiIntermediate, A::csiDispatch, S::ground);
    t.add(0x7F, S::csiIntermediate, A::ignore, S::csiIntermediate);

    c0s(S::csiIgnore, A::execute);
    stay(S::csiIgnore, A::ignore, 0x20, 0x3F);
    t.addRange(0x40, 0x7E, S::csiIgnore, A::ignore, S::ground);
    t.add(0x7F, S::csiIgnore, A::ignore, S::csiIgnore);

    c0s(S::sosPmApcString, A::ignore);
    stay(S::sosPmApcString, A::ignore, 0x20, 0x7F);

    for (S s : {S::oscString, S::apcString}) {
        c0s(s, A::ignore);
        t.add(BEL, s, A::stringEnd, S::ground);
        stay(s, A::stringPut, 0x20, 0x7F);
    }

    c0s(S::dcsEntry, A::ignore);
    t.addRange(0x20, 0x2F, S::dcsEntry, A::collect, S::dcsIntermediate);
    t.addRange(0x30, 0x39, S::dcsEntry, A::param, S::dcsParam);
    t.add(';', S::dcsEntry, A::param, S::dcsParam);
    t.add(':', S::dcsEntry, A::ignore, S::dcsIgnore);
    t.addRange(0x3C, 0x3F, S::dcsEntry, A::collect, S::dcsParam);
    t.addRange(0x40, 0x7E, S::dcsEntry, A::dcsHook, S::dcsPassthrough);
    t.add(0x7F, S::dcsEntry, A::ignore, S::dcsEntry);

    c0s(S::dcsParam, A::ignore);
    t.addRange(0x20, 0x2F, S::dcsParam, A::collect, S::dcsIntermediate);
    stay(S::dcsParam, A::param, 0x30, 0x39);
    t.add(';', S::dcsParam, A::param, S::dcsParam);
    t.add(':', S::dcsParam, A::ignore, S::dcsIgnore);
    t.addRange(0x3C, 0x3F, S::dcsParam, A::ignore, S::dcsIgnore);
    t.addRange(0x40, 0x7E, S::dcsParam, A::dcsHook, S::dcsPassthrough);
    t.add(0x7F, S::dcsParam, A::ignore, S::dcsParam);

    c0s(S::dcsIgnore, A::ignore);
    stay(S::dcsIgnore, A::ignore, 0x20, 0x7F);

    c0s(S::dcsIntermediate, A::ignore);
    stay(S::dcsIntermediate, A::collect, 0x20, 0x2F);
    t.addRange(0x30, 0x3F, S::dcsIntermediate, A::ignore, S::dcsIgnore);
    t.addRange(0x40, 0x7E, S::dcsIntermediate, A::dcsHook, S::dcsPassthrough);
    t.add(0x7F, S::dcsIntermediate, A::ignore, S::dcsIntermediate);

    c0s(S::dcsPassthrough, A::dcsPut);
    stay(S::dcsPassthrough, A::dcsPut, 0x20, 0x7E);
    t.add(0x7F, S::dcsPassthrough, A::ignore, S::dcsPassthrough);

    // Rows shared by every state but the program-status escape.
    for (int si = 0; si <= static_cast<int>(S::dcsPassthrough); ++si) {
        const S s = static_cast<S>(si);
        const bool string = s == S::oscString || s == S::apcString;
        for (uint8_t b : {CAN, SUB})
            t.add(b, s, string ? A::stringEnd : A::execute, S::ground);
        if (string)
            t.add(ESC, s, A::stringEnd, S::ground);
        else if (s == S::dcsPassthrough)
            t.add(ESC, s, A::dcsUnhook, S::ground);
        else
            t.add(ESC, s, A::clear, S::escape);
        t.addRange(0x80, 0x8F, s, A::execute, S::ground);
        t.addRange(0x91, 0x97, s, A::execute, S::ground);
        t.add(0x99, s, A::execute, S::ground);
        t.add(0x9A, s, A::execute, S::ground);
        t.add(0x90, s, A::clear, S::dcsEntry);
        t.add(0x98, s, A::ignore, S::sosPmApcString);
        t.add(0x9E, s, A::ignore, S::sosPmApcString);
        t.add(0x9B, s, A::clear, S::csiEntry);
        if (string)
            t.add(ST8, s, A::stringPut, s);
        else if (s == S::dcsPassthrough)
            t.add(ST8, s, A::dcsUnhook, S::ground);
        else
            t.add(ST8, s, A::ignore, S::ground);
        t.add(0x9D, s, A::stringStart, S::oscString);
        t.add(0x9F, s, A::stringStart, S::apcString);
        t.add(0xA0, s, string ? A::stringPut : A::error, string ? s : S::ground);
    }
    // SOS and PM strings hold any bytes up to their terminator (ESC \ or 0x9C); CAN and SUB still
    // abandon them. In OSC and APC strings the 8-bit bytes are payload too (only 0x9C is examined, as
    // ST or as a UTF-8 continuation), wherever a chunk boundary or a dropped control happens to fall.
    for (int b = 0x80; b <= 0xA0; ++b) {
        if (b == ST8) continue;
        t.add(static_cast<uint8_t>(b), S::sosPmApcString, A::ignore, S::sosPmApcString);
        t.add(static_cast<uint8_t>(b), S::oscString, A::stringPut, S::oscString);
        t.add(static_cast<uint8_t>(b), S::apcString, A::stringPut, S::apcString);
    }

    t.addRange(0x00, 0xA0, S::programStatusEscape, A::escDispatch, S::ground);
    return t;
}

const TransitionTable& EscapeSequenceParser::sharedVt500Table() {
    static const TransitionTable table = buildVt500TransitionTable();
    return table;
}

bool EscapeSequenceParser::stringExpectsUTF8Continuation(std::span<const uint8_t> b) {
    const size_t n = b.size();
    auto cont = [](uint8_t c) { return c >= 0x80 && c <= 0xBF; };
    if (n >= 1 && b[n - 1] >= 0xC2 && b[n - 1] <= 0xF4) return true;
    if (n >= 2 && cont(b[n - 1]) && b[n - 2] >= 0xE0 && b[n - 2] <= 0xF4) return true;
    if (n >= 3 && cont(b[n - 1]) && cont(b[n - 2]) && b[n - 3] >= 0xF0 && b[n - 3] <= 0xF4) return true;
    return false;
}

bool EscapeSequenceParser::isProgramStatusOsc(std::span<const uint8_t> bytes) {
    return bytes.size() > 4 && startsWithProgramStatusPrefix(bytes);
}

EscapeSequenceParser::EscapeSequenceParser(int64_t maximumOscBytes)
    : maximumOscBytes_(std::max<int64_t>(maximumOscBytes, 0)), table_(sharedVt500Table()) {}

void EscapeSequenceParser::reset(ParserHandler& handler) {
    if (parseDepth_ > 0) {
        didResetDuringParse_ = true;
        ++resetSerial_;
    }
    currentState_ = initialState_;
    std::vector<uint8_t>().swap(osc_);
    oscLimitExceeded_ = false;
    oscIgnoredPrefixBytes_ = false;
    std::vector<uint8_t>().swap(apc_);
    apcLimitExceeded_ = false;
    pars_.clear();
    parsColonMask_ = 0;
    collect_.clear();
    parameterLimitExceeded_ = false;
    collectLimitExceeded_ = false;
    activeDcsHandler_.reset();
    printHeld_ = false;
    handler.clearPutbackBuffer();
}

void EscapeSequenceParser::writeBack(Work& w) {
    currentState_ = w.state;
    osc_ = std::move(w.osc);
    oscLimitExceeded_ = w.oscLimitExceeded;
    oscIgnoredPrefixBytes_ = w.oscIgnoredPrefixBytes;
    apc_ = std::move(w.apc);
    apcLimitExceeded_ = w.apcLimitExceeded;
    pars_ = w.pars;
    parsColonMask_ = w.colonMask;
    collect_ = std::move(w.collect);
    parameterLimitExceeded_ = w.parameterLimitExceeded;
    collectLimitExceeded_ = w.collectLimitExceeded;
    activeDcsHandler_ = std::move(w.dcs);
    printHeld_ = w.printHeld;
}

size_t EscapeSequenceParser::parseBorrowed(std::span<const uint8_t> data, ParserHandler& handler) {
    if (parseDepth_ > 0) {
        // Fed again from inside a handler: keep the bytes for the running call, which parses them
        // after its own chunk so the working state is never forked.
        queuedInput_.emplace_back(data.begin(), data.end());
        return data.size();
    }
    ++parseDepth_;
    const bool signposts = platform::Profiling::signpostsEnabled();
    platform::SignpostID signpost;
    if (signposts) {
        signpost = platform::Signposts::makeID();
        platform::Signposts::emit(parserLog(), platform::SignpostPhase::begin, "Parser.Parse", signpost,
                                  platform::Signposts::format("bytes=%d", static_cast<int64_t>(data.size())));
    }

    std::vector<uint8_t> queuedChunk;
    std::span<const uint8_t> chunk = data;
    size_t taken = data.size();
    bool callerChunk = true;
    pauseRequested_ = false;
    while (true) {
        const int64_t serial = resetSerial_;
        Work w;
        w.state = currentState_;
        w.osc = std::move(osc_);
        w.oscLimitExceeded = std::exchange(oscLimitExceeded_, false);
        w.oscIgnoredPrefixBytes = std::exchange(oscIgnoredPrefixBytes_, false);
        w.apc = std::move(apc_);
        w.apcLimitExceeded = std::exchange(apcLimitExceeded_, false);
        w.pars = pars_;
        pars_.count = 0;
        w.colonMask = parsColonMask_;
        w.collect = std::move(collect_);
        w.parameterLimitExceeded = std::exchange(parameterLimitExceeded_, false);
        w.collectLimitExceeded = std::exchange(collectLimitExceeded_, false);
        w.dcs = activeDcsHandler_;
        w.printHeld = printHeld_;
        osc_.clear();
        apc_.clear();
        collect_.clear();

        // Only the caller's own chunk may pause: queued bytes have no caller to hand their rest to.
        size_t chunkTaken = chunk.size();
        try {
            chunkTaken = runChunk(chunk, w, handler, callerChunk);
        } catch (...) {
            // A handler threw: keep what was collected so far and leave the parser usable.
            writeBack(w);
            queuedInput_.clear();
            pauseRequested_ = false;
            --parseDepth_;
            throw;
        }

        if (didResetDuringParse_ && resetSerial_ != serial) {
            // A handler reset the parser: its state wins over what this chunk left behind. What the
            // print path holds is the terminal's, and print runs after the reset may have left some.
            didResetDuringParse_ = false;
            printHeld_ = w.printHeld;
        } else {
            writeBack(w);
        }
        pauseRequested_ = false;
        if (callerChunk && chunkTaken < chunk.size()) {
            // Paused: the rest of the caller's chunk comes before anything queued behind it.
            taken = chunkTaken;
            break;
        }
        if (queuedInput_.empty()) break;
        queuedChunk = std::move(queuedInput_.front());
        queuedInput_.erase(queuedInput_.begin());
        chunk = queuedChunk;
        callerChunk = false;
    }

    if (signposts)
        platform::Signposts::emit(parserLog(), platform::SignpostPhase::end, "Parser.Parse", signpost);
    --parseDepth_;
    return taken;
}

size_t EscapeSequenceParser::runChunk(std::span<const uint8_t> data, Work& w, ParserHandler& handler,
                                      bool mayPause) {
    const size_t n = data.size();
    const int64_t maxOsc = maximumOscBytes_;
    const int64_t maxProgramStatus = std::min<int64_t>(maxOsc, maximumProgramStatusOscBytes);
    size_t p = 0;

    // A print run ends at a control or an escape (a byte below 0x20 in ground), or at the end of the
    // chunk. An unfinished UTF-8 sequence the print path keeps from its end is never completed
    // across a control or an escape: it is printed before they take effect. At the end of the chunk
    // it waits for the next one, whose first byte either continues the print runs or interrupts them.
    // The length of the printable ASCII prefix of the print run from printStart.
    size_t printAsciiPrefix = ParserHandler::unknownAsciiPrefix;
    auto printRun = [&] {
        const auto run = data.subspan(*w.printStart, p - *w.printStart);
        w.printStart.reset();
        return printAsciiPrefix == ParserHandler::unknownAsciiPrefix ? handler.print(run)
                                                                     : handler.printScanned(run, printAsciiPrefix);
    };
    auto flushPrint = [&] {
        if (!w.printStart) return;
        if (printRun()) handler.flushPutbackBuffer();
    };
    if (w.printHeld && n > 0) {
        w.printHeld = false;
        if (data[0] < 0x20) handler.flushPutbackBuffer();
    }
    auto deliverDcsRun = [&](size_t end) {
        if (w.dcsStart && w.dcs && end > *w.dcsStart)
            w.dcs->put(data.subspan(*w.dcsStart, end - *w.dcsStart));
        w.dcsStart.reset();
    };
    // The program-status tail: "7501;" and the last four bytes the string received.
    auto retainTail = [&](std::span<const uint8_t> more) {
        std::array<uint8_t, 4> tail{};
        size_t have = 0;
        for (size_t i = more.size(); i-- > 0 && have < 4;)
            tail[3 - have++] = more[i];
        for (size_t i = w.osc.size(); i-- > 0 && have < 4;)
            tail[3 - have++] = w.osc[i];
        w.osc.assign(programStatusPrefix.begin(), programStatusPrefix.end());
        w.osc.insert(w.osc.end(), tail.begin() + (4 - have), tail.end());
    };
    auto appendOsc = [&](std::span<const uint8_t> run) {
        const bool programStatus = startsWithProgramStatusPrefix(w.osc, run);
        const auto limit = static_cast<size_t>(programStatus ? maxProgramStatus : maxOsc);
        // Once a status string has overflowed, only its tail is kept, whatever the chunking.
        if (programStatus && w.oscLimitExceeded) {
            retainTail(run);
            return;
        }
        if (w.osc.size() + run.size() <= limit) {
            w.osc.insert(w.osc.end(), run.begin(), run.end());
            return;
        }
        w.oscLimitExceeded = true;
        if (programStatus) {
            retainTail(run);
        } else if (w.osc.size() < limit) {
            w.osc.insert(w.osc.end(), run.begin(),
                         run.begin() + static_cast<std::ptrdiff_t>(limit - w.osc.size()));
        }
    };
    auto appendApc = [&](std::span<const uint8_t> run) {
        if (w.apcLimitExceeded) return;
        if (w.apc.size() + run.size() <= maximumApcBytes) {
            w.apc.insert(w.apc.end(), run.begin(), run.end());
            return;
        }
        w.apc.insert(w.apc.end(), run.begin(),
                     run.begin() + static_cast<std::ptrdiff_t>(maximumApcBytes - w.apc.size()));
        w.apcLimitExceeded = true;
    };
    auto clearSteps = [&](bool keepOsc) {
        if (!keepOsc) {
            recycleStringBuffer(w.osc, w.oscLimitExceeded);
            w.oscLimitExceeded = false;
        }
        recycleStringBuffer(w.apc, w.apcLimitExceeded);
        w.pars.clear();
        w.colonMask = 0;
        w.collect.clear();
        w.parameterLimitExceeded = false;
        w.collectLimitExceeded = false;
        w.oscIgnoredPrefixBytes = false;
        w.dcsStart.reset();
        // Nothing is left to drop of the print path's unfinished sequence: the escape that began
        // the sequence had it printed.
    };
    auto dispatchOsc = [&](uint8_t terminator, bool limitExceeded, bool ignoredPrefixBytes) {
        handler.dispatchAccumulatedOsc(w.osc, limitExceeded, ignoredPrefixBytes, terminator);
    };
    // Takes one run of OSC payload at p; answers whether an 8-bit ST ended the string.
    auto consumeOscRun = [&]() -> bool {
        while (true) {
            if (w.oscLimitExceeded && !isProgramStatusOsc(w.osc)) {
                p = ByteRunScanner::firstC0Byte(data, p);
                return false;
            }
            const size_t end = oscRunEnd(data, p);
            if (end > p) appendOsc(data.subspan(p, end - p));
            p = end;
            if (p >= n || data[p] != ST8) return false;
            // An ordinary payload past its limit never takes 0x9C as its terminator.
            if (w.oscLimitExceeded && !isProgramStatusOsc(w.osc)) continue;
            if (stringExpectsUTF8Continuation(w.osc)) {
                appendOsc(data.subspan(p, 1));
                ++p;
                continue;
            }
            dispatchOsc(ST8, w.oscLimitExceeded, w.oscIgnoredPrefixBytes);
            clearSteps(false);
            ++p;
            return true;
        }
    };
    auto parseError = [&] {
        if (handler.silentLog()) return;
        platform::Log::info(parsingErrorLine);
    };
    auto collectByte = [&](uint8_t b) {
        if (w.collect.size() >= maximumIntermediates)
            w.collectLimitExceeded = true;
        else
            w.collect.push_back(b);
    };
    // A CSI that lies whole in the chunk after the ESC at `esc`: parsed and dispatched in one pass,
    // the parameter being read kept in a register. A sequence it does not take (cut off by the
    // chunk's end, a byte out of place, too many parameters or intermediates) is left to the
    // table, whose action on the "[" clears what was stored here.
    auto tryWholeCsi = [&](size_t esc) -> bool {
        if (esc + 2 >= n || data[esc + 1] != '[') return false;
        const uint8_t* const bytes = data.data();
        size_t i = esc + 2;
        const uint8_t c = bytes[i];
        if (c == ':') return false;
        const bool marked = c >= '<' && c <= '?';
        if (marked) ++i;
        int64_t* const values = w.pars.storage.data();
        int64_t count = 0;
        uint64_t colons = 0;
        // Bit k of `breaks`: byte window + k ends a parameter (or the parameters).
        size_t window = 0;
        uint32_t breaks = 0;
        while (true) {
            if (breaks == 0 && i + 32 <= n) {
                window = i;
                breaks = nonDigitMask32(bytes + i);
            }
            size_t end;
            if (breaks != 0) {
                end = window + static_cast<size_t>(std::countr_zero(breaks));
                breaks &= breaks - 1;
            } else {
                // The chunk's last bytes, or 32 digits in a row: a byte at a time.
                for (end = i; end < n && unsigned(bytes[end]) - '0' <= 9; ++end) {
                }
                if (end >= n) return false;
            }
            const int64_t value = parameterValue(bytes + i, end - i, n - i);
            const uint8_t byte = bytes[end];
            i = end;
            if (byte != ';' && byte != ':') {
                values[count++] = value;
                break;
            }
            if (count == CsiParameterStorage::capacity - 1) return false;
            colons |= uint64_t(byte == ':') << count;
            values[count++] = value;
            ++i;
        }
        const size_t intermediatesAt = i;
        while (i < n && bytes[i] >= 0x20 && bytes[i] <= 0x2F)
            ++i;
        const size_t collected = (marked ? 1 : 0) + (i - intermediatesAt);
        if (i >= n || bytes[i] < 0x40 || bytes[i] > 0x7E || collected > maximumIntermediates) return false;
        if (marked) w.collect.push_back(bytes[esc + 2]);
        w.collect.insert(w.collect.end(), bytes + intermediatesAt, bytes + i);
        w.pars.count = count;
        w.colonMask = colons;
        const uint8_t final = bytes[i];
        if (final == 'm') parsColonMask_ = colons;
        handler.dispatchCsi(final, CsiParameters(w.pars), w.collect);
        p = i + 1;
        w.state = S::ground;
        return true;
    };

    // An OSC after the ESC at `esc` that ends within the chunk at a BEL or an ESC with nothing but
    // payload bytes before it (no other control, no 0x9C), within the length limit and not a
    // program-status string: dispatched straight from the chunk. Anything else is left to the table.
    auto tryWholeOsc = [&](size_t esc) -> bool {
        const size_t from = esc + 2;
        // The OSC 8 that closes a link follows every link: its end needs no scan.
        const bool closesLink = from + 3 < n && data[from] == '8' && data[from + 1] == ';' && data[from + 2] == ';' &&
                                (data[from + 3] == BEL || data[from + 3] == ESC);
        const size_t end = closesLink ? from + 3 : oscRunEnd(data, from);
        if (end >= n || (data[end] != BEL && data[end] != ESC)) return false;
        const auto payload = data.subspan(from, end - from);
        if (payload.size() > static_cast<size_t>(maxOsc) || startsWithProgramStatusPrefix(payload)) return false;
        const uint8_t terminator = data[end];
        handler.dispatchAccumulatedOsc(payload, false, false, terminator);
        p = end + 1;
        if (terminator == ESC) {
            // As the string state leaves it: the ESC also starts the next sequence (the "\" of ST).
            clearSteps(false);
            w.state = S::escape;
        }
        return true;
    };

    while (p < n) {
        // A pause takes effect between sequences, where nothing of a print run or a string is open.
        if (pauseRequested_ && mayPause && w.state == S::ground && !w.printStart) [[unlikely]]
            break;
        const uint8_t b = data[p];
        const S s = w.state;
        if (s == S::ground && b >= 0x20) {
            // The lines the handler takes whole, from a run that a line end follows.
            auto takeLines = [&](uint8_t after) {
                if (after != '\n' && after != '\r') return false;
                const size_t taken = handler.printLines(data.subspan(p));
                p += taken;
                return taken > 0;
            };
            if (p + 1 < n && data[p + 1] < 0x20 && !w.printStart) {
                // One character between two sequences is the common short run: no scan for it, and
                // printed now, as the control after it would have it printed.
                if (takeLines(data[p + 1])) continue;
                if (handler.print(data.subspan(p, 1))) handler.flushPutbackBuffer();
                ++p;
                continue;
            }
            // A longer run is scanned for its printable ASCII prefix first, which the print path is
            // told, and then, when a control does not end the prefix, on to the control. Most runs
            // end within 32 bytes, which two inline tests find.
            size_t asciiPrefix = ParserHandler::unknownAsciiPrefix;
            if (n - p >= 32) {
                if (const uint32_t stops = ByteRunScanner::nonPrintableBits16(data.data() + p))
                    asciiPrefix = static_cast<size_t>(std::countr_zero(stops));
                else if (const uint32_t later = ByteRunScanner::nonPrintableBits16(data.data() + p + 16))
                    asciiPrefix = 16 + static_cast<size_t>(std::countr_zero(later));
            }
            if (asciiPrefix == ParserHandler::unknownAsciiPrefix)
                asciiPrefix = ByteRunScanner::printableAsciiPrefix(data.subspan(p));
            size_t end = p + asciiPrefix;
            if (end < n && data[end] >= 0x20) end = ByteRunScanner::firstC0Byte(data, end);
            if (!w.printStart) {
                if (end < n && takeLines(data[end])) continue;
                if (end < n) {
                    // A control or an escape ends the run: printed now, as it would have it printed.
                    if (handler.printScanned(data.subspan(p, end - p), asciiPrefix)) handler.flushPutbackBuffer();
                    p = end;
                    continue;
                }
                w.printStart = p;
                printAsciiPrefix = asciiPrefix;
            } else {
                printAsciiPrefix = ParserHandler::unknownAsciiPrefix;
            }
            p = end;
            continue;
        }
        if (b == ESC && s == S::ground) {
            // What the table does for an ESC in the ground state, without the table: most
            // sequences start here.
            flushPrint();
            // A CSI of the common shape goes straight to its handler. Nothing of the working state
            // needs clearing for it: in the ground state the string buffers are already recycled,
            // and whatever enters a sequence state clears the rest first.
            if (p + 2 + commonCsiReadable <= n && data[p + 1] == '[') {
                uint64_t colons = 0;
                if (const size_t taken = readCommonCsi(data.data() + p + 2, w.pars, colons)) {
                    const uint8_t final = data[p + 1 + taken];
                    if (final == 'm') parsColonMask_ = colons;
                    handler.dispatchCsi(final, CsiParameters(w.pars), {});
                    p += 2 + taken;
                    continue;
                }
            }
            // So does an OSC whose payload and BEL or ESC terminator lie in the chunk, read in place:
            // what the string state would collect byte run by byte run is the same span.
            if (p + 2 < n && data[p + 1] == ']' && tryWholeOsc(p)) continue;
            clearSteps(false);
            w.state = S::escape;
            ++p;
            tryWholeCsi(p - 1);
            continue;
        }
        if (s == S::csiParam && isDigit(b)) {
            for (; p < n && isDigit(data[p]); ++p)
                if (!w.parameterLimitExceeded) appendSaturating(w.pars, data[p]);
            continue;
        }
        if (s == S::dcsPassthrough && isDcsData(b)) {
            if (!w.dcsStart) w.dcsStart = p;
            for (++p; p < n && isDcsData(data[p]); ++p) {
            }
            continue;
        }

        const uint8_t entry = table_.entry(s, b);
        const auto action = static_cast<A>(entry >> 4);
        const auto next = static_cast<S>(entry & 0x0F);
        flushPrint();
        switch (action) {
        case A::print:
            w.printStart = p;
            printAsciiPrefix = ParserHandler::unknownAsciiPrefix;
            ++p;
            break;
        case A::ignore:
            if (s == S::oscString) {
                const bool keep = startsWithProgramStatusPrefix(w.osc);
                if (keep) {
                    appendOsc(data.subspan(p, 1));
                } else {
                    w.oscIgnoredPrefixBytes = true;
                }
            } else if (s == S::dcsPassthrough) {
                deliverDcsRun(p);
            }
            w.state = next;
            ++p;
            break;
        case A::error:
            if (b >= 0xA0 && (s == S::csiIgnore || s == S::dcsIgnore)) {
                ++p;
                break;
            }
            parseError();
            w.state = next;
            ++p;
            break;
        case A::execute:
            if (s == S::dcsPassthrough) w.dcsStart.reset();
            if (b == 0x0A || b == 0x0B || b == 0x0C)
                handler.lineFeed();
            else
                handler.dispatchExecute(b);
            w.state = next;
            ++p;
            break;
        case A::stringStart:
            if (s == S::dcsPassthrough) w.dcsStart.reset();
            if (next == S::apcString) {
                std::vector<uint8_t>().swap(w.apc);
                w.apcLimitExceeded = false;
            } else {
                recycleStringBuffer(w.osc, w.oscLimitExceeded);
                w.oscLimitExceeded = false;
                w.oscIgnoredPrefixBytes = false;
            }
            w.state = next;
            ++p;
            break;
        case A::stringPut:
            if (s == S::apcString) {
                const size_t end = ByteRunScanner::firstC0Byte(data, p);
                appendApc(data.subspan(p, end - p));
                p = end;
            } else if (consumeOscRun()) {
                w.state = S::ground;
            }
            break;
        case A::stringEnd: {
            const bool abandoned = b == CAN || b == SUB;
            bool keepOsc = false;
            S after = b == ESC ? S::escape : S::ground;
            if (s == S::apcString) {
                if (!w.apcLimitExceeded && !abandoned && !w.apc.empty())
                    handler.dispatchApc(w.apc[0], std::span<const uint8_t>(w.apc).subspan(1));
            } else if (!abandoned) {
                if (b == ESC && !w.oscLimitExceeded && !w.oscIgnoredPrefixBytes &&
                    startsWithProgramStatusPrefix(w.osc)) {
                    // Only a following backslash completes the terminator of a status string.
                    keepOsc = true;
                    after = S::programStatusEscape;
                } else {
                    dispatchOsc(b, w.oscLimitExceeded, w.oscIgnoredPrefixBytes);
                }
            }
            clearSteps(keepOsc);
            w.state = after;
            ++p;
            break;
        }
        case A::csiDispatch:
            if (!w.parameterLimitExceeded && !w.collectLimitExceeded) {
                if (b == 'm') parsColonMask_ = w.colonMask;
                handler.dispatchCsi(b, CsiParameters(w.pars), w.collect);
            }
            w.state = next;
            ++p;
            break;
        case A::param:
            if (b == ';' || b == ':') {
                if (w.pars.count == CsiParameterStorage::capacity) {
                    w.parameterLimitExceeded = true;
                } else {
                    if (b == ':') w.colonMask |= uint64_t(1) << (w.pars.count - 1);
                    w.pars.storage[static_cast<size_t>(w.pars.count)] = 0;
                    ++w.pars.count;
                }
            } else if (!w.parameterLimitExceeded) {
                appendSaturating(w.pars, b);
            }
            w.state = next;
            ++p;
            break;
        case A::collect:
            collectByte(b);
            w.state = next;
            ++p;
            break;
        case A::escDispatch:
            if (s == S::programStatusEscape) {
                if (b == '\\') {
                    dispatchOsc(ESC, false, false);
                    recycleStringBuffer(w.osc, false);
                    w.state = S::ground;
                    ++p;
                } else {
                    // Not a terminator after all: the payload goes and the byte is read again as
                    // the second byte of an escape sequence.
                    recycleStringBuffer(w.osc, w.oscLimitExceeded);
                    w.oscLimitExceeded = false;
                    w.state = S::escape;
                }
                break;
            }
            if (!w.collectLimitExceeded) handler.dispatchEsc(w.collect, b);
            w.state = next;
            ++p;
            break;
        case A::clear:
            if (s == S::dcsPassthrough) w.dcsStart.reset();
            clearSteps(false);
            w.state = next;
            ++p;
            if (b == ESC) tryWholeCsi(p - 1);
            break;
        case A::dcsHook:
            w.dcs.reset();
            if (!w.parameterLimitExceeded && !w.collectLimitExceeded) {
                const CsiParameters pars(w.pars);
                if (auto h = handler.dispatchDcs(w.collect, b, pars)) {
                    w.dcs = std::move(h);
                    w.dcs->hook(w.collect, pars, b);
                }
            }
            w.state = next;
            ++p;
            break;
        case A::dcsPut:
            if (!w.dcsStart) w.dcsStart = p;
            ++p;
            break;
        case A::dcsUnhook:
            if (w.dcs) {
                deliverDcsRun(p);
                w.dcs->unhook();
                w.dcs.reset();
            }
            clearSteps(false);
            w.state = b == ESC ? S::escape : S::ground;
            ++p;
            break;
        }
    }

    if (w.printStart) w.printHeld = printRun();
    if (w.state == S::dcsPassthrough) deliverDcsRun(n);
    w.dcsStart.reset();
    return std::min(p, n);
}

} // namespace pallux
