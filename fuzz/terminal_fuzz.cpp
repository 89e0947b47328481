// Fuzzes a whole terminal: bytes go through the parser into the buffers, fed in chunks under the
// terminal lock the way the IO pipeline feeds them, with host calls (resizes, scrollback changes, a
// scrolled-back view, a selection, the synchronized-output watchdog) and screen switches mixed in.
// After every chunk and every host call the buffers' invariants are checked and a render snapshot is
// taken and held against the live screen, and so is the frame pipeline's own copy of the screen (its rows
// and their cells read through its arena copy, and its cursor); a broken rule prints what broke and traps.
//
// Input layout: [cols] [rows] [scrollback] [flags] [seed] [marker] [period] [cols2] [rows2] payload...
//   cols, rows, scrollback: 2 + cols % 199, 1 + rows % 60, scrollback % 201.
//   flags: bits 0-1 chunk sizes (1 byte, up to 16, up to 256, up to 4096); bit 2 the host knows its cell
//          size; bit 3 line feed mode from the options; bit 4 OSC 8 links off; bit 5 narrow regional
//          indicators; bit 6 full snapshots instead of dirty ones; bit 7 an active selection from the
//          start (scrolls then take the general path).
//   seed:  seeds the chunk sizes; bits 6-7 also say how often the renderer takes a snapshot: after every
//          chunk, every 4th, every 32nd, or only after host steps and at the end (the invariants are
//          checked after every chunk all the same).
//   period, cols2, rows2: with period > 0, every period chunks the host resizes to (cols2, rows2)
//          decoded as above, and back to the size before at the next period.
//   payload: fed as it stands, except that the marker byte starts a host step: marker, op, arguments.
//          op % 9: 0 feeds the marker byte itself; 1 resize to (c, r) from the next two bytes; 2 a screen
//          switch fed as bytes (next byte % 6: ?1049h, ?1049l, ?47h, ?47l, ?1047h, ?1047l, each after a
//          CAN that ends any sequence in progress); 3 scrollback of (next byte % 201) lines; 4 clear the
//          scrollback; 5 the synchronized-output watchdog fires; 6 the view scrolls back by the next
//          byte's lines (0: back to the bottom); 7 the selection: next byte bit 0 active, then start and
//          end rows; 8 one full snapshot. Missing argument bytes read as 0.
//   Per input at most 384 snapshots follow feeds and at most 192 host steps run (markers and periodic
//   resizes together; later markers are fed as ordinary bytes). Steps and snapshots copy or reflow whole
//   screens: without a cap a long input takes seconds and the fuzzer spends its time on a few inputs.
//
// The rules, as the engine keeps them:
//   - a buffer holding lines has yBase + rows of them, no more than its ring takes, and the ring is rows
//     plus the scrollback (rows alone for the alternate screen); 0 <= yDisp <= yBase. Each buffer is held
//     to its own size: the normal screen keeps its old one while the alternate screen is shown;
//   - every line of a buffer with scrollback has exactly cols cells; a buffer without (the alternate
//     screen) does not cut its lines when it narrows, so there a line has at least cols cells;
//   - the cursor of the active buffer: 0 <= x <= cols (x == cols is the pending wrap), 0 <= y < rows;
//     scroll region 0 <= top <= bottom < rows; margins 0 <= left <= right < cols; one tab stop slot per
//     column (the inactive normal screen gets these back when it is resized on being shown);
//   - in every line of either buffer a wide cell (width state 1) is followed by its right half (state 2)
//     and a right half stands only after a wide cell; state 3 is never written. The pair is checked over
//     the line's own length, so on an uncut alternate-screen line it may straddle the visible edge;
//   - a snapshot has the terminal's size, rows of cols cells, a cursor inside 0...cols x 0..<rows, and its
//     cells are the live cells decoded; a row left out of a dirty snapshot has not changed since the
//     previous one (the renderer clears the update range after each snapshot, as a view does).
//     The dirty-row check is skipped while the view is scrolled back.
#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/emulation/Terminal.h"
#include "engine/frame/TerminalSnapshot.h"
#include "engine/kitty/KittyExtensions.h"
#include "engine/text/SelectionService.h"
#include "tests/support/FakeFontHandle.h"

namespace {

using namespace pallux;

constexpr size_t headerBytes = 9;

int64_t decodeCols(uint8_t b) {
    return 2 + b % 199;
}
int64_t decodeRows(uint8_t b) {
    return 1 + b % 60;
}

struct Options {
    int64_t cols = 80;
    int64_t rows = 24;
    int64_t scrollback = 0;
    int chunkScheme = 0;
    bool knowsCellSize = false;
    bool convertEol = false;
    bool osc8Off = false;
    bool narrowRegionalIndicators = false;
    bool fullSnapshots = false;
    bool selectionAtStart = false;
    uint8_t seed = 0;
    size_t frameEvery = 1; // chunks per snapshot; 0: only after host steps
    uint8_t marker = 0;
    int period = 0;
    int64_t cols2 = 2;
    int64_t rows2 = 1;
};

Options decode(const uint8_t* h) {
    Options o;
    o.cols = decodeCols(h[0]);
    o.rows = decodeRows(h[1]);
    o.scrollback = h[2] % 201;
    o.chunkScheme = h[3] & 3;
    o.knowsCellSize = h[3] & 4;
    o.convertEol = h[3] & 8;
    o.osc8Off = h[3] & 16;
    o.narrowRegionalIndicators = h[3] & 32;
    o.fullSnapshots = h[3] & 64;
    o.selectionAtStart = h[3] & 128;
    o.seed = h[4];
    static constexpr size_t frameIntervals[] = {1, 4, 32, 0};
    o.frameEvery = frameIntervals[h[4] >> 6];
    o.marker = h[5];
    o.period = h[6];
    o.cols2 = decodeCols(h[7]);
    o.rows2 = decodeRows(h[8]);
    return o;
}

// Answers nothing and drops replies; a cell size when the input asks for one.
class Host final : public TerminalDelegate {
public:
    explicit Host(bool knowsCellSize) : knowsCellSize_(knowsCellSize) {}
    void send(Terminal&, std::span<const uint8_t> data) override { sentBytes += data.size(); }
    std::optional<CellSize> cellSizeInPixels(Terminal&) override {
        if (!knowsCellSize_) return std::nullopt;
        return CellSize{8, 16};
    }
    size_t sentBytes = 0;

private:
    bool knowsCellSize_;
};

// The step being checked, for the message of a broken rule.
struct Context {
    size_t step = 0;
    const char* what = "";
};
Context context;

[[noreturn]] __attribute__((format(printf, 1, 2))) void broken(const char* format, ...) {
    std::fprintf(stderr, "terminal invariant broken after step %zu (%s): ", context.step, context.what);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    __builtin_trap();
}

long long ll(int64_t v) {
    return static_cast<long long>(v);
}

// The snapshot's decoding of one cell, from the public parts of the arena.
RenderSnapshotCell decodeCell(const CellArena& arena, PackedCell cell) {
    RenderSnapshotCell out;
    const uint8_t kind = cell.kind();
    const uint8_t state = cell.widthStateCode();
    if (kind >= 2) {
        out.attribute = CellArena::blankAttribute(cell);
    } else {
        out.attribute = arena.attribute(cell.styleId());
        const bool empty = state == 2 || (kind == 0 && cell.content() == 0) ||
                           (kind == 1 && arena.grapheme(cell.content()) == nullptr);
        if (!empty) out.text = arena.text(cell);
    }
    out.widthState =
        state <= 2 ? static_cast<RenderSnapshotWidthState>(state) : RenderSnapshotWidthState::narrow;
    out.width = static_cast<int8_t>(state == 0 ? 1 : state == 1 ? 2 : 0);
    out.isProtected = cell.isProtected();
    out.semanticContent = SemanticContent::fromCode(cell.semanticContentCode());
    if (cell.payloadCode() != 0) out.payloadID = cell.payloadCode();
    return out;
}

// Lines whose cells were checked, by identity, at the generation they had; an unchanged line is not
// scanned again. Identities are never reused, so a freed line's cannot be taken for another's.
class LineChecks {
public:
    bool seen(const BufferLine& line) const {
        auto it = checked_.find(line.renderIdentity().value());
        return it != checked_.end() && it->second.generation == line.generation() &&
               it->second.count == line.count();
    }
    void remember(const BufferLine& line) {
        checked_[line.renderIdentity().value()] = {line.generation(), line.count()};
    }
    void prune(size_t liveLines) {
        if (checked_.size() > 4 * liveLines + 256) checked_.clear();
    }

private:
    struct Record {
        uint64_t generation = 0;
        int64_t count = 0;
    };
    std::unordered_map<uint64_t, Record> checked_;
};

void checkLineCells(const BufferLine& line, const char* which, int64_t index) {
    const int64_t n = line.count();
    for (int64_t c = 0; c < n; ++c) {
        const uint8_t state = line.packedCell(c).widthStateCode();
        if (state == 3)
            broken("%s line %lld: column %lld has width state 3, which is never written", which, ll(index),
                   ll(c));
        if (state == 1 && (c + 1 >= n || line.packedCell(c + 1).widthStateCode() != 2))
            broken("%s line %lld: wide cell at column %lld of %lld is not followed by its right half", which,
                   ll(index), ll(c), ll(n));
        if (state == 2 && (c == 0 || line.packedCell(c - 1).widthStateCode() != 1))
            broken("%s line %lld: right half at column %lld stands without its wide cell", which, ll(index),
                   ll(c));
    }
}

// The ring and the lines of one buffer, against its own size (an inactive normal screen keeps the
// size it had until it is shown again).
size_t checkBufferLines(Buffer& b, const char* which, LineChecks& checks) {
    auto& ring = b.lines();
    const int64_t count = ring.count();
    if (count > ring.maxLength())
        broken("%s: %lld lines in a ring of %lld", which, ll(count), ll(ring.maxLength()));
    // An empty ring's length shows only once it is filled, and is checked from then on.
    if (count == 0) return 0;
    if (ring.maxLength() != b.getCorrectBufferLength(b.rows()))
        broken("%s: ring of %lld for %lld rows and scrollback %lld (%s)", which, ll(ring.maxLength()),
               ll(b.rows()), ll(b.scrollback().value_or(-1)), b.hasScrollback() ? "kept" : "none");
    if (b.yBase() < 0 || b.yBase() + b.rows() != count)
        broken("%s: %lld lines, yBase %lld, rows %lld", which, ll(count), ll(b.yBase()), ll(b.rows()));
    if (b.yDisp() < 0 || b.yDisp() > b.yBase())
        broken("%s: yDisp %lld outside 0...yBase %lld", which, ll(b.yDisp()), ll(b.yBase()));
    for (int64_t i = 0; i < count; ++i) {
        const BufferLine& line = *ring[i];
        const int64_t n = line.count();
        if (b.hasScrollback() ? n != b.cols() : n < b.cols())
            broken("%s line %lld (screen row %lld) has %lld cells, cols %lld", which, ll(i),
                   ll(i - b.yBase()), ll(n), ll(b.cols()));
        if (checks.seen(line)) continue;
        checkLineCells(line, which, i);
        checks.remember(line);
    }
    return static_cast<size_t>(count);
}

void checkTerminal(Terminal& t, LineChecks& checks) {
    if (t.cols() < Terminal::MINIMUM_COLS || t.rows() < Terminal::MINIMUM_ROWS)
        broken("terminal is %lld x %lld", ll(t.cols()), ll(t.rows()));
    Buffer& b = t.buffer();
    const char* active = t.isCurrentBufferAlternate() ? "alternate screen" : "normal screen";
    if (b.cols() != t.cols() || b.rows() != t.rows())
        broken("%s is %lld x %lld in a terminal of %lld x %lld", active, ll(b.cols()), ll(b.rows()),
               ll(t.cols()), ll(t.rows()));
    if (b.lines().count() == 0) broken("%s holds no lines", active);
    if (b.x() < 0 || b.x() > t.cols() || b.y() < 0 || b.y() >= t.rows())
        broken("cursor (%lld, %lld) outside %lld x %lld (x may be cols only as a pending wrap)", ll(b.x()),
               ll(b.y()), ll(t.cols()), ll(t.rows()));
    if (b.scrollTop() < 0 || b.scrollTop() > b.scrollBottom() || b.scrollBottom() >= t.rows())
        broken("scroll region %lld...%lld in %lld rows", ll(b.scrollTop()), ll(b.scrollBottom()),
               ll(t.rows()));
    if (b.marginLeft() < 0 || b.marginLeft() > b.marginRight() || b.marginRight() >= t.cols())
        broken("margins %lld...%lld in %lld cols", ll(b.marginLeft()), ll(b.marginRight()), ll(t.cols()));
    if (static_cast<int64_t>(b.tabStops().size()) != t.cols())
        broken("%zu tab stop slots for %lld cols", b.tabStops().size(), ll(t.cols()));
    size_t live = checkBufferLines(t.normalBuffer(), "normal screen", checks);
    live += checkBufferLines(t.altBuffer(), "alternate screen", checks);
    checks.prune(live);
}

// What the renderer last saw on each viewport row: the raw cells the snapshot row was made from.
struct ShadowRow {
    bool known = false;
    bool wrapped = false;
    std::vector<uint64_t> raw;
};

class Renderer {
public:
    Renderer() {
        const auto font = std::make_shared<pallux::test_support::FakeFontHandle>(1, U"abc");
        viewState_.fonts.normalReference.storage = font;
        viewState_.fonts.boldReference.storage = font;
        viewState_.fonts.italicReference.storage = font;
        viewState_.fonts.boldItalicReference.storage = font;
        viewState_.cellDimension = {8, 17};
    }

    // Takes a snapshot the way a view does (outside the lock), checks it against the live screen and
    // clears the update range. The frame pipeline's own copy of the screen is refreshed in the same
    // lock section and held against the live screen too.
    void frame(Terminal& t, bool full, const SelectionService* selection = nullptr) {
        TerminalRenderSnapshot s =
            t.makeRenderSnapshot(full ? RenderSnapshotScope::full : RenderSnapshotScope::dirty);
        t.terminalLock().withLock([&] {
            check(t, s);
            refreshFrameSnapshot(t, selection);
            t.clearUpdateRange();
        });
        frameSnapshot_.completePendingBidi();
    }

private:
    // The frame snapshot's rows, cursor and arena copy must show what the live buffer holds.
    void refreshFrameSnapshot(Terminal& t, const SelectionService* selection) {
        const SnapshotSelectionState selectionState(selection);
        if (frameSnapshot_.refresh(t, viewState_, selectionState, true) !=
            TerminalSnapshot::RefreshResult::refreshed) {
            if (!t.synchronizedOutputActive()) broken("frame snapshot deferred without synchronized output");
            return;
        }
        Buffer& b = t.buffer();
        auto& ring = b.lines();
        const int64_t expectedRows = std::max<int64_t>(0, std::min(ring.count() - b.yDisp(), b.rows()));
        if (static_cast<int64_t>(frameSnapshot_.rows().size()) != expectedRows)
            broken("frame snapshot has %zu rows, expected %lld", frameSnapshot_.rows().size(), ll(expectedRows));
        const CellArena& live = *t.cellArena();
        const CellArena& copy = *frameSnapshot_.cellArenaSnapshot();
        for (int64_t r = 0; r < expectedRows; ++r) {
            const BufferLine& line = *ring[b.yDisp() + r];
            const BufferLine& shown = frameSnapshot_.rows()[static_cast<size_t>(r)]->line();
            if (shown.count() != line.count() || shown.isWrapped() != line.isWrapped())
                broken("frame snapshot row %lld has %lld cells wrapped=%d, the line %lld wrapped=%d", ll(r),
                       ll(shown.count()), shown.isWrapped(), ll(line.count()), line.isWrapped());
            for (int64_t c = 0; c < line.count(); ++c) {
                const RenderSnapshotCell want = decodeCell(live, line.packedCell(c));
                const RenderSnapshotCell got = decodeCell(copy, shown.packedCell(c));
                if (!(want == got))
                    broken("frame snapshot row %lld column %lld shows '%s' width %d, the live cell '%s' width %d",
                           ll(r), ll(c), got.text.c_str(), got.width, want.text.c_str(), want.width);
            }
        }
        if (const auto& cursor = frameSnapshot_.cursor()) {
            const BufferLine& line = *ring[cursor->absoluteRow];
            if (cursor->absoluteRow != b.y() + b.yBase() || cursor->logicalCol < 0 ||
                cursor->logicalCol >= line.count())
                broken("frame snapshot cursor at row %lld column %lld", ll(cursor->absoluteRow),
                       ll(cursor->logicalCol));
        }
    }

    TerminalSnapshot frameSnapshot_;
    FrameViewState viewState_;

    void check(Terminal& t, const TerminalRenderSnapshot& s) {
        const int64_t cols = t.cols();
        const int64_t rows = t.rows();
        Buffer& b = t.buffer();
        if (s.cols != cols || s.rows != rows)
            broken("snapshot is %lld x %lld, terminal %lld x %lld", ll(s.cols), ll(s.rows), ll(cols),
                   ll(rows));
        if (s.isAlternateScreen != t.isCurrentBufferAlternate()) broken("snapshot shows the other screen");
        if (s.cursor.x < 0 || s.cursor.x > cols || s.cursor.y < 0 || s.cursor.y >= rows)
            broken("snapshot cursor (%lld, %lld) outside %lld x %lld", ll(s.cursor.x), ll(s.cursor.y),
                   ll(cols), ll(rows));
        int64_t first = 0;
        int64_t last = -1;
        if (s.dirtyRange) {
            first = s.dirtyRange->startY;
            last = s.dirtyRange->endY;
            if (first < 0 || first > last || last >= rows)
                broken("snapshot dirty range %lld...%lld in %lld rows", ll(first), ll(last), ll(rows));
        }
        if (static_cast<int64_t>(s.lines.size()) != last - first + 1)
            broken("snapshot has %zu rows for the dirty range %lld...%lld", s.lines.size(), ll(first),
                   ll(last));
        for (size_t k = 0; k < s.lines.size(); ++k) {
            if (s.lines[k].y != first + static_cast<int64_t>(k))
                broken("snapshot row %zu says it is row %lld, expected %lld", k, ll(s.lines[k].y),
                       ll(first + static_cast<int64_t>(k)));
            if (static_cast<int64_t>(s.lines[k].cells.size()) != cols)
                broken("snapshot row %lld has %zu cells, cols %lld", ll(s.lines[k].y),
                       s.lines[k].cells.size(), ll(cols));
        }

        // Ranges are kept in screen rows; while the view is scrolled back they are not the viewport's.
        const bool scrolledBack = b.yDisp() != b.yBase();
        if (static_cast<int64_t>(shadow_.size()) != rows || shadowCols_ != cols || scrolledBack) {
            shadow_.assign(static_cast<size_t>(rows), ShadowRow{});
            shadowCols_ = cols;
        }
        const CellArena& arena = *t.cellArena();
        auto& ring = b.lines();
        for (int64_t r = 0; r < rows; ++r) {
            const BufferLine& line = *ring[b.yDisp() + r];
            ShadowRow& seen = shadow_[static_cast<size_t>(r)];
            raw_.resize(static_cast<size_t>(cols));
            for (int64_t c = 0; c < cols; ++c)
                raw_[static_cast<size_t>(c)] = line.packedCell(c).rawValue;
            const bool sameCells = seen.known && seen.raw == raw_;
            if (r >= first && r <= last) {
                const RenderSnapshotRow& row = s.lines[static_cast<size_t>(r - first)];
                if (row.isWrapped != line.isWrapped())
                    broken("snapshot row %lld says wrapped=%d, the line %d", ll(r), row.isWrapped,
                           line.isWrapped());
                // A row whose cells the previous check saw as they are now was verified then.
                if (!sameCells) {
                    for (int64_t c = 0; c < cols; ++c) {
                        const RenderSnapshotCell live =
                            decodeCell(arena, PackedCell{raw_[static_cast<size_t>(c)]});
                        const RenderSnapshotCell& shown = row.cells[static_cast<size_t>(c)];
                        if (!(shown == live))
                            broken("snapshot row %lld column %lld differs from the live cell (text '%s' "
                                   "width %d, "
                                   "live '%s' width %d)",
                                   ll(r), ll(c), shown.text.c_str(), shown.width, live.text.c_str(),
                                   live.width);
                    }
                    seen.raw.swap(raw_);
                }
                seen.known = !scrolledBack;
                seen.wrapped = line.isWrapped();
            } else if (seen.known) {
                if (seen.wrapped != line.isWrapped())
                    broken("row %lld changed its wrap flag but the snapshot left it out", ll(r));
                if (!sameCells) {
                    // Cluster and style ids keep their meaning for the arena's life, so the old raw
                    // values still decode to what the renderer drew; only a different decoding counts.
                    for (int64_t c = 0; c < cols; ++c) {
                        const RenderSnapshotCell was =
                            decodeCell(arena, PackedCell{seen.raw[static_cast<size_t>(c)]});
                        const RenderSnapshotCell now =
                            decodeCell(arena, PackedCell{raw_[static_cast<size_t>(c)]});
                        if (!(was == now))
                            broken(
                                "row %lld column %lld changed (was '%s' width %d, now '%s' width %d) but the "
                                "snapshot left the row out",
                                ll(r), ll(c), was.text.c_str(), was.width, now.text.c_str(), now.width);
                    }
                    seen.raw.swap(raw_);
                }
            }
        }
    }

    std::vector<ShadowRow> shadow_;
    int64_t shadowCols_ = 0;
    std::vector<uint64_t> raw_;
};

uint64_t next(uint64_t& s) {
    // xorshift64*; never seeded with 0.
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 0x2545F4914F6CDD1DULL;
}

// The host side of one terminal. The host is declared first so that it outlives the terminal, and the
// selection last, so that it goes (and unregisters) before the terminal.
struct Session {
    std::shared_ptr<Host> host;
    std::optional<uint64_t> armedWatchdog;
    std::shared_ptr<ViewTerminal> terminal;
    std::unique_ptr<SelectionService> selection;
    LineChecks lineChecks;
    Renderer renderer;
    bool fullSnapshots = false;
    size_t frameEvery = 1;
    size_t feedFramesLeft = 384;
    size_t feeds = 0;

    explicit Session(const Options& o)
        : host(std::make_shared<Host>(o.knowsCellSize)), fullSnapshots(o.fullSnapshots),
          frameEvery(o.frameEvery) {
        TerminalOptions options;
        options.cols = o.cols;
        options.rows = o.rows;
        options.scrollback = o.scrollback;
        options.convertEol = o.convertEol;
        options.enableOsc8Hyperlinks = !o.osc8Off;
        options.regionalIndicatorWidth =
            o.narrowRegionalIndicators ? RegionalIndicatorWidth::narrow : RegionalIndicatorWidth::wide;
        // The watchdog's timer is the host's: here it fires only when the input says so, so runs repeat.
        terminal = std::make_shared<ViewTerminal>(
            std::weak_ptr<TerminalDelegate>(host), std::move(options), [] {},
            [this](bool active, uint64_t generation) {
                armedWatchdog = active ? std::optional<uint64_t>(generation) : std::nullopt;
            });
        installKittyExtensions(*terminal);
        if (o.selectionAtStart) setSelection(1, 0, 1);
    }

    template <class Body> void hostStep(const char* what, Body&& body, bool frame = true) {
        context.what = what;
        terminal->terminalLock().withLock([&] {
            body();
            checkTerminal(*terminal, lineChecks);
        });
        if (frame) renderer.frame(*terminal, fullSnapshots, selection.get());
        ++context.step;
    }

    // Snapshots after feeds are capped per input, as host steps are: a snapshot copies every dirty
    // row, and after each of thousands of one-byte chunks that would be most of the run.
    bool takeFeedFrame() {
        if (frameEvery == 0 || feeds % frameEvery != 0 || feedFramesLeft == 0) return false;
        --feedFramesLeft;
        return true;
    }

    void feed(std::span<const uint8_t> chunk) {
        ++feeds;
        hostStep(
            "feed", [&] { terminal->feed(chunk); }, takeFeedFrame());
    }

    void resize(int64_t cols, int64_t rows) {
        hostStep("resize", [&] {
            terminal->resize(cols, rows);
            if (terminal->cols() != cols || terminal->rows() != rows)
                broken("resize to %lld x %lld left %lld x %lld", ll(cols), ll(rows), ll(terminal->cols()),
                       ll(terminal->rows()));
        });
    }

    void setSelection(uint8_t flags, uint8_t startRow, uint8_t endRow) {
        terminal->terminalLock().withLock([&] {
            if (!selection) selection = std::make_unique<SelectionService>(terminal, false);
            const int64_t count = std::max<int64_t>(terminal->buffer().lines().count(), 1);
            selection->setStart({0, startRow % count});
            selection->setEnd({terminal->cols() - 1, endRow % count});
            selection->setActive(flags & 1);
        });
    }
};

constexpr std::string_view screenSwitches[] = {"\x18\x1b[?1049h", "\x18\x1b[?1049l", "\x18\x1b[?47h",
                                               "\x18\x1b[?47l",   "\x18\x1b[?1047h", "\x18\x1b[?1047l"};

std::span<const uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < headerBytes) return 0;
    const Options o = decode(data);
    const std::span<const uint8_t> payload(data + headerBytes, size - headerBytes);
    context = {};

    Session session(o);
    session.hostStep("start", [] {});

    static constexpr size_t spans[] = {1, 16, 256, 4096};
    uint64_t rng = uint64_t{o.seed} * 0x9E3779B97F4A7C15ULL + 1;
    size_t chunks = 0;
    size_t hostStepsLeft = 192;
    bool resized = false;
    int64_t restoreCols = o.cols;
    int64_t restoreRows = o.rows;

    // Feeds payload bytes from..<to in chunks, with the periodic resize between them.
    auto feedRun = [&](size_t from, size_t to) {
        while (from < to) {
            const size_t len =
                o.chunkScheme == 0 ? 1 : 1 + static_cast<size_t>(next(rng) % spans[o.chunkScheme]);
            const size_t end = std::min(to, from + len);
            session.feed(payload.subspan(from, end - from));
            from = end;
            if (o.period > 0 && ++chunks % static_cast<size_t>(o.period) == 0 && hostStepsLeft > 0) {
                --hostStepsLeft;
                if (!resized) {
                    restoreCols = session.terminal->cols();
                    restoreRows = session.terminal->rows();
                    session.resize(o.cols2, o.rows2);
                } else {
                    session.resize(restoreCols, restoreRows);
                }
                resized = !resized;
            }
        }
    };

    size_t i = 0;
    size_t runStart = 0;
    while (i < payload.size()) {
        if (payload[i] != o.marker || hostStepsLeft == 0) {
            ++i;
            continue;
        }
        --hostStepsLeft;
        feedRun(runStart, i);
        auto arg = [&](size_t k) -> uint8_t { return i + k < payload.size() ? payload[i + k] : 0; };
        const uint8_t op = arg(1) % 9;
        size_t used = 2;
        switch (op) {
        case 0:
            session.feed(payload.subspan(i, 1));
            break;
        case 1:
            session.resize(decodeCols(arg(2)), decodeRows(arg(3)));
            used = 4;
            break;
        case 2:
            session.hostStep("screen switch",
                             [&] { session.terminal->feed(bytesOf(screenSwitches[arg(2) % 6])); });
            used = 3;
            break;
        case 3:
            session.hostStep("scrollback", [&] { session.terminal->changeScrollback(arg(2) % 201); });
            used = 3;
            break;
        case 4:
            session.hostStep("clear scrollback", [&] { session.terminal->clearScrollback(); });
            break;
        case 5:
            session.hostStep("watchdog", [&] {
                if (session.armedWatchdog)
                    session.terminal->synchronizedOutputWatchdogFired(*session.armedWatchdog);
            });
            break;
        case 6:
            session.hostStep("view", [&] {
                Terminal& t = *session.terminal;
                Buffer& b = t.buffer();
                if (arg(2) == 0) {
                    t.setUserScrolling(false);
                    b.setYDisp(b.yBase());
                } else {
                    t.setUserScrolling(true);
                    b.setYDisp(std::max<int64_t>(b.yBase() - arg(2), 0));
                }
            });
            used = 3;
            break;
        case 7:
            context.what = "selection";
            session.setSelection(arg(2), arg(3), arg(4));
            session.hostStep("selection", [] {});
            used = 5;
            break;
        default:
            context.what = "full snapshot";
            session.renderer.frame(*session.terminal, true, session.selection.get());
            ++context.step;
            break;
        }
        i = std::min(payload.size(), i + used);
        runStart = i;
    }
    feedRun(runStart, payload.size());
    session.renderer.frame(*session.terminal, true, session.selection.get());
    return 0;
}
