// The output workloads of the benchmarks, vtebench-like: each made from a fixed seed, so runs and
// machines see the same bytes, for a screen of the maker's size.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace benchwork {

// splitmix64: the standard distributions differ between libraries, this does not.
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
    uint32_t between(uint32_t lo, uint32_t hi) { return lo + below(hi - lo + 1); }
    template <class T, size_t N> const T& pick(const std::array<T, N>& items) { return items[below(N)]; }

private:
    uint64_t state_;
};

struct Workload {
    std::string setup; // fed once before timing, not counted
    std::string body;
};

inline void appendUtf8(std::string& out, uint32_t scalar) {
    if (scalar < 0x80) {
        out += char(scalar);
    } else if (scalar < 0x800) {
        out += char(0xC0 | (scalar >> 6));
        out += char(0x80 | (scalar & 0x3F));
    } else if (scalar < 0x10000) {
        out += char(0xE0 | (scalar >> 12));
        out += char(0x80 | ((scalar >> 6) & 0x3F));
        out += char(0x80 | (scalar & 0x3F));
    } else {
        out += char(0xF0 | (scalar >> 18));
        out += char(0x80 | ((scalar >> 12) & 0x3F));
        out += char(0x80 | ((scalar >> 6) & 0x3F));
        out += char(0x80 | (scalar & 0x3F));
    }
}

inline void appendUtf8(std::string& out, std::initializer_list<uint32_t> scalars) {
    for (uint32_t s : scalars)
        appendUtf8(out, s);
}

// Words of printable ASCII, mostly lower case, single spaces between them, exactly `length` bytes.
inline std::string asciiText(Rng& rng, size_t length) {
    std::string out;
    while (out.size() < length) {
        if (!out.empty()) out += ' ';
        const size_t word = rng.between(1, 10);
        for (size_t i = 0; i < word && out.size() < length; ++i)
            out += rng.below(4) ? char(rng.between('a', 'z')) : char(rng.between(0x21, 0x7E));
    }
    return out;
}

inline char letter(Rng& rng) {
    return rng.below(2) ? char(rng.between('a', 'z')) : char(rng.between('A', 'Z'));
}

inline void appendCsi(std::string& out, std::string_view parameters, char final) {
    out += "\x1b[";
    out += parameters;
    out += final;
}

// One of `count` fixed colours, as the colon form's r:g:b.
inline std::string paletteRgb(Rng& rng, uint32_t count) {
    static constexpr std::array<std::string_view, 8> colours{"230:57:70",  "29:53:87",  "241:250:238",
                                                             "69:123:157", "255:183:3", "33:158:188",
                                                             "2:48:71",    "251:133:0"};
    return std::string(colours[rng.below(std::min<uint32_t>(count, colours.size()))]);
}

inline std::string cup(uint32_t row, uint32_t col) {
    return std::to_string(row) + ";" + std::to_string(col);
}

// A screen taller than the region, so that the region has rows above and below it: a status bar and
// a command line around a pager, say.
constexpr int64_t regionScreenRows = 50;
constexpr int64_t regionRows = 40;

// The makers, for a screen of `terminalCols` x `terminalRows`, each about `workloadBytes` long.
struct WorkloadMaker {
    int64_t terminalCols = 120;
    int64_t terminalRows = 40;
    size_t workloadBytes = size_t(4) << 20;

    Workload makePlainText() const {
        Rng rng(1);
        Workload w;
        while (w.body.size() < workloadBytes)
            w.body += asciiText(rng, rng.between(1, terminalCols)) + "\r\n";
        return w;
    }

    Workload makeYes() const {
        Workload w;
        for (size_t i = 0; i < workloadBytes / 2; ++i)
            w.body += "y\n";
        return w;
    }

    std::string fullWidthLines(uint64_t seed) const {
        Rng rng(seed);
        std::string out;
        while (out.size() < workloadBytes)
            out += asciiText(rng, terminalCols) + "\r\n";
        return out;
    }

    Workload makeFullWidthLines() const {
        return {"", fullWidthLines(3)};
    }

    // Every line but the last scrolls inside the margins; the status row stays put.
    Workload makeRegionScroll() const {
        return {"\x1b[1;" + std::to_string(terminalRows - 1) + "r", fullWidthLines(4)};
    }


    // Line feeds without carriage returns at the bottom of a region inside the screen: every two bytes
    // scroll the region by one line. The cursor walks right one column a line, then stays in the last.
    Workload makeRegionLineFeeds() const {
        const int64_t top = (regionScreenRows - regionRows) / 2 + 1;
        const int64_t bottom = top + regionRows - 1;
        Workload w{"\x1b[" + std::to_string(top) + ";" + std::to_string(bottom) + "r\x1b[" +
                       std::to_string(bottom) + ";1H",
                   ""};
        w.body.reserve(workloadBytes);
        while (w.body.size() < workloadBytes)
            w.body += "x\n";
        return w;
    }

    // Whole alternate screens, every cell with its own colours and styles; auto-wrap moves to the next row.
    // The colour pairs are random, so about 60,000 distinct styles are in use, near the style table's 65,536.
    Workload makeDenseCells() const {
        Rng rng(5);
        Workload w{"\x1b[?1049h", ""};
        while (w.body.size() < workloadBytes) {
            w.body += "\x1b[H";
            for (int64_t cell = 0; cell < terminalCols * terminalRows; ++cell) {
                appendCsi(w.body,
                          "38;5;" + std::to_string(rng.below(256)) + ";48;5;" + std::to_string(rng.below(256)) +
                              ";1;3;4",
                          'm');
                w.body += letter(rng);
            }
        }
        return w;
    }

    // Runs of one script at a time, each an estimated number of columns wide, then a space; lines break
    // at a random width below the terminal's so that most of them do not wrap.
    Workload makeUnicode() const {
        Rng rng(6);
        // Zero-padded to the longest.
        constexpr std::array<std::array<uint32_t, 7>, 6> zwjSequences{{
            {0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467, 0x200D, 0x1F466}, // family
            {0x1F469, 0x200D, 0x1F4BB},                                   // technologist
            {0x1F3F3, 0xFE0F, 0x200D, 0x1F308},                           // rainbow flag
            {0x1F468, 0x1F3FD, 0x200D, 0x1F373},                          // cook with a skin tone
            {0x2764, 0xFE0F, 0x200D, 0x1F525},                            // heart on fire
            {0x1F469, 0x200D, 0x2764, 0xFE0F, 0x200D, 0x1F468},           // couple with heart
        }};
        constexpr std::array<uint32_t, 6> toneBases{0x1F44D, 0x1F44B, 0x1F64F, 0x1F590, 0x1F926, 0x1F9D1};
        constexpr std::array<std::string_view, 10> flags{"JP", "DE", "US", "FR", "IN",
                                                         "BR", "KR", "CN", "GB", "UA"};
        constexpr std::array<std::array<uint32_t, 3>, 4> conjuncts{{
            {0x0915, 0x094D, 0x0937}, // ksha
            {0x0924, 0x094D, 0x0930}, // tra
            {0x091C, 0x094D, 0x091E}, // jnya
            {0x0936, 0x094D, 0x0930}, // shra
        }};
        constexpr std::array<uint32_t, 5> vowelSigns{0x093E, 0x093F, 0x0940, 0x0947, 0x094B};

        Workload w;
        while (w.body.size() < workloadBytes) {
            const uint32_t lineWidth = rng.between(10, 110);
            uint32_t width = 0;
            while (width < lineWidth) {
                const uint32_t runLength = rng.between(1, 6);
                const uint32_t kind = rng.below(8);
                for (uint32_t i = 0; i < runLength; ++i) {
                    switch (kind) {
                    case 0: // ideographs
                    case 1:
                        appendUtf8(w.body, 0x4E00 + rng.below(0x5000));
                        width += 2;
                        break;
                    case 2: // kana and hangul
                        appendUtf8(w.body, rng.below(2) ? 0x3041 + rng.below(0x56) : 0xAC00 + rng.below(11172));
                        width += 2;
                        break;
                    case 3: {
                        const auto& sequence = rng.pick(zwjSequences);
                        for (uint32_t s : sequence)
                            if (s) appendUtf8(w.body, s);
                        width += 2;
                        break;
                    }
                    case 4:
                        appendUtf8(w.body, {rng.pick(toneBases), 0x1F3FB + rng.below(5)});
                        width += 2;
                        break;
                    case 5: {
                        const std::string_view flag = rng.pick(flags);
                        appendUtf8(w.body,
                                   {0x1F1E6u + uint32_t(flag[0] - 'A'), 0x1F1E6u + uint32_t(flag[1] - 'A')});
                        width += 2;
                        break;
                    }
                    case 6: // Latin letters with combining marks
                        if (rng.below(2)) {
                            appendUtf8(w.body, {'e', 0x0301});
                        } else {
                            appendUtf8(w.body, {uint32_t(rng.between('a', 'z')), 0x0302, 0x0323});
                        }
                        width += 1;
                        break;
                    default: { // Devanagari syllables, some of them conjuncts
                        if (rng.below(2)) {
                            const auto& conjunct = rng.pick(conjuncts);
                            appendUtf8(w.body, {conjunct[0], conjunct[1], conjunct[2]});
                        } else {
                            appendUtf8(w.body, {0x0915 + rng.below(0x25), rng.pick(vowelSigns)});
                        }
                        width += 2;
                        break;
                    }
                    }
                }
                w.body += ' ';
                ++width;
            }
            w.body += "\r\n";
        }
        return w;
    }

    // Colon-form SGR, cursor moves, erases and repeats, with short runs of text between them. The colours
    // come from small sets, as a program's theme would, so the distinct styles (at most 25 foregrounds x
    // 9 backgrounds x 6 underlines x 5 underline colours x 2) stay well inside the style table: random
    // RGB would fill it, and then everything prints in the default style.
    Workload makeMixedCsi() const {
        Rng rng(7);
        Workload w;
        while (w.body.size() < workloadBytes) {
            switch (rng.below(10)) {
            case 0:
                appendCsi(w.body, "38:2::" + paletteRgb(rng, 8), 'm');
                break;
            case 1:
                appendCsi(w.body, "48:2::" + paletteRgb(rng, 8), 'm');
                break;
            case 2:
                appendCsi(w.body, "38:5:" + std::to_string(16 + 12 * rng.below(16)), 'm');
                break;
            case 3:
                appendCsi(w.body, "4:" + std::to_string(rng.below(6)) + ";58:2::" + paletteRgb(rng, 4), 'm');
                break;
            case 4:
                appendCsi(w.body, rng.below(2) ? "0" : "1;3", 'm');
                break;
            case 5:
                appendCsi(w.body, cup(rng.between(1, terminalRows), rng.between(1, terminalCols)), 'H');
                break;
            case 6:
                appendCsi(w.body, std::to_string(rng.between(1, 20)), 'C');
                break;
            case 7:
                appendCsi(w.body, std::to_string(rng.below(3)), 'K');
                break;
            case 8:
                w.body += letter(rng);
                appendCsi(w.body, std::to_string(rng.between(1, 40)), 'b');
                break;
            default:
                w.body += "\r\n";
                break;
            }
            w.body += asciiText(rng, rng.between(1, 24));
        }
        return w;
    }

    Workload makeCursorMotion() const {
        Rng rng(8);
        Workload w;
        while (w.body.size() < workloadBytes) {
            appendCsi(w.body, cup(rng.between(1, terminalRows), rng.between(1, terminalCols)), 'H');
            w.body += letter(rng);
        }
        return w;
    }

    // Screen updates the way full-screen programs frame them: each inside synchronized output with the
    // cursor hidden, a few positioned runs of text, and now and then the keypad, cursor-key, bracketed
    // paste, mouse and wraparound modes switched back and forth.
    Workload makeModeSwitches() const {
        Rng rng(11);
        Workload w;
        static constexpr std::array<std::string_view, 6> toggles{"?1", "?2004", "?1000;1006", "?7", "?12", "4"};
        while (w.body.size() < workloadBytes) {
            w.body += "\x1b[?2026h\x1b[?25l";
            for (uint32_t run = rng.between(1, 4); run > 0; --run) {
                appendCsi(w.body, cup(rng.between(1, terminalRows), rng.between(1, terminalCols - 24)), 'H');
                w.body += asciiText(rng, rng.between(1, 24));
            }
            if (rng.below(4) == 0) {
                const std::string_view mode = rng.pick(toggles);
                appendCsi(w.body, mode, 'h');
                w.body += asciiText(rng, rng.between(1, 8));
                appendCsi(w.body, mode, 'l');
            }
            w.body += "\x1b[?25h\x1b[?2026l";
        }
        return w;
    }

    // Window titles of a few KB, then lines of text with hyperlinks around some of their words.
    Workload makeLongOsc() const {
        Rng rng(9);
        Workload w;
        int64_t linkId = 0;
        while (w.body.size() < workloadBytes) {
            w.body += "\x1b]2;" + asciiText(rng, rng.between(2048, 6144));
            w.body += rng.below(2) ? "\a" : "\x1b\\";
            for (uint32_t line = rng.between(2, 8); line > 0; --line) {
                w.body += asciiText(rng, rng.between(1, 30)) + " ";
                w.body += "\x1b]8;";
                if (rng.below(2)) w.body += "id=link-" + std::to_string(linkId++);
                w.body += ";https://example.test/";
                for (uint32_t n = rng.between(40, 400); n > 0; --n) {
                    static constexpr std::string_view urlChars = "abcdefghijklmnopqrstuvwxyz0123456789/-_.";
                    w.body += urlChars[rng.below(urlChars.size())];
                }
                w.body += "\x1b\\" + asciiText(rng, rng.between(4, 40)) + "\x1b]8;;\x1b\\ ";
                w.body += asciiText(rng, rng.between(1, 30)) + "\r\n";
            }
        }
        return w;
    }
};

} // namespace benchwork
