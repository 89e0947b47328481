// Rectangular area operations: copy, fill, erase, selective erase and the checksum request.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/emulation/Terminal.h"
#include "platform/log/Log.h"

namespace pallux {

namespace {

using Rectangle = TerminalPerformer::CellRectangle;

std::optional<int64_t> parameterAt(const CsiParameters& pars, int64_t index) {
    if (index < pars.count()) return pars[index];
    return std::nullopt;
}

struct RequestedEdges {
    std::optional<int64_t> top, left, bottom, right;
};

// One-based request edges to a zero-based rectangle; `rowOffset`/`colOffset` place an origin-mode
// request inside the region. A bottom or right of 0 empties the rectangle rather than meaning the edge.
std::optional<Rectangle> rectangleFrom(const RequestedEdges& e, int64_t rows, int64_t cols, int64_t rowOffset,
                                       int64_t colOffset) {
    int64_t top = std::max<int64_t>(1, e.top.value_or(1)) + rowOffset;
    int64_t left = std::max<int64_t>(1, e.left.value_or(1)) + colOffset;
    int64_t bottom = std::min(e.bottom.value_or(rows), rows) + rowOffset;
    int64_t right = std::min(e.right.value_or(cols), cols) + colOffset;
    if (bottom < top || right < left) return std::nullopt;
    return Rectangle{std::min(top - 1, rows - 1), std::min(left - 1, cols - 1),
                     std::min(bottom - 1, rows - 1), std::min(right - 1, cols - 1)};
}

const BufferLinePointer& rowLine(Buffer& buffer, int64_t y) {
    return buffer.lines()[buffer.yBase() + y];
}

// Reads like the line's own accessor: past its storage the last cell repeats, no storage is empty.
PackedCell cellAt(const BufferLine& line, int64_t col) {
    const int64_t n = line.count();
    if (n == 0) return PackedCell{0};
    return line.packedCell(std::min(col, n - 1));
}

// Writes `cell` over every column of the rectangle, clearing wide characters the edges cut in two.
void fillRectangle(Buffer& buffer, const Rectangle& r, PackedCell cell) {
    for (int64_t y = r.top; y <= r.bottom; ++y) {
        const auto& line = rowLine(buffer, y);
        const int64_t end = std::min(r.right + 1, line->count());
        if (r.left >= end) continue;
        line->repairWideSeam(r.left);
        line->repairWideSeam(end);
        for (int64_t x = r.left; x < end; ++x)
            line->storePacked(x, cell);
    }
}

uint32_t checksumOf(const CellArena& arena, PackedCell cell) {
    constexpr uint32_t space = 32;
    switch (cell.kind()) {
    case PackedCell::scalar:
        return cell.content() == 0 ? space : cell.content();
    case PackedCell::grapheme: {
        const auto* scalars = arena.grapheme(cell.content());
        if (!scalars) return space;
        uint32_t sum = 0;
        for (uint32_t s : *scalars)
            sum += s;
        return sum;
    }
    default:
        return space;
    }
}

// DEC allows only graphic characters of the 8-bit set as the fill; anything else would put control
// characters into the screen text that copies and exports carry on.
bool isPrintableFill(int64_t ch) {
    return (ch >= 32 && ch <= 126) || (ch >= 160 && ch <= 255);
}

} // namespace

std::optional<TerminalPerformer::CellRectangle>
TerminalPerformer::getRectangleFromRequest(Pars pars, int64_t start) const {
    Terminal& t = terminal_;
    const RequestedEdges edges{parameterAt(pars, start), parameterAt(pars, start + 1),
                               parameterAt(pars, start + 2), parameterAt(pars, start + 3)};
    return rectangleFrom(edges, t.rows_, t.cols_, t.originMode_ ? t.buffer_->scrollTop() : 0,
                         t.originMode_ ? t.buffer_->marginLeft() : 0);
}

void TerminalPerformer::csiCopyRectangularArea(Pars pars, Collect collect) {
    Terminal& t = terminal_;
    if (!Terminal::collectIs(collect, '$')) return;
    auto atLeastOne = [&](int64_t i) { return std::max<int64_t>(1, parameterAt(pars, i).value_or(1)); };
    auto orWhole = [&](int64_t i, int64_t whole) {
        const int64_t v = parameterAt(pars, i).value_or(0);
        return v == 0 ? whole : v;
    };
    if (atLeastOne(4) != 1 || atLeastOne(7) != 1) return;
    const auto source = rectangleFrom(
        {atLeastOne(0), atLeastOne(1), orWhole(2, t.rows_), orWhole(3, t.cols_)}, t.rows_, t.cols_,
        t.originMode_ ? t.buffer_->scrollTop() : 0, t.originMode_ ? t.buffer_->marginLeft() : 0);
    if (!source) return;
    const int64_t destRow = std::min(atLeastOne(5) - 1, t.rows_ - 1);
    const int64_t destCol = std::min(atLeastOne(6) - 1, t.cols_ - 1);
    const int64_t width = std::min(t.cols_ - destCol, source->right - source->left + 1);
    if (width <= 0) return;
    const int64_t height = source->bottom - source->top + 1;

    // The whole source is taken first, so that an overlapping destination reads no cell it wrote.
    std::vector<PackedCell> block;
    block.reserve(static_cast<size_t>(height * width));
    for (int64_t y = source->top; y <= source->bottom; ++y) {
        const auto& line = t.screenLine(y);
        for (int64_t k = 0; k < width; ++k)
            block.push_back(cellAt(*line, source->left + k));
    }

    int64_t lastRow = destRow;
    for (int64_t k = 0; k < height && destRow + k < t.rows_; ++k) {
        const auto& line = t.screenLine(destRow + k);
        const int64_t end = std::min(destCol + width, line->count());
        if (destCol >= end) continue;
        line->repairWideSeam(destCol);
        line->repairWideSeam(end);
        const PackedCell* from = block.data() + k * width;
        for (int64_t x = destCol; x < end; ++x)
            line->storePacked(x, from[x - destCol]);
        // A wide character whose other half stayed outside the source (or fell past the edge) is cut.
        if (line->packedCell(destCol).widthState() == RenderSnapshotWidthState::spacerTail)
            line->clearWideHalf(destCol);
        if (line->packedCell(end - 1).widthState() == RenderSnapshotWidthState::wide)
            line->clearWideHalf(end - 1);
        lastRow = destRow + k;
    }
    t.refresh(destRow, lastRow);
}

void TerminalPerformer::csiX(Pars pars, Collect collect) {
    Terminal& t = terminal_;
    if (Terminal::collectIs(collect, '$')) {
        // DECFRA
        const int64_t ch = parameterAt(pars, 0).value_or(0);
        if (!isPrintableFill(ch)) return;
        const auto r = getRectangleFromRequest(pars, 1);
        if (!r) return;
        fillRectangle(
            *t.buffer_, *r,
            PackedCell::make(PackedCell::scalar, static_cast<uint32_t>(ch), t.curStyleID_, 0, false, 0, 0));
        t.refresh(r->top, r->bottom);
        return;
    }
    if (Terminal::collectIs(collect, '*')) {
        // DECSACE: only remembered for DECRQSS.
        const int64_t ps = parameterAt(pars, 0).value_or(0);
        if (ps >= 0 && ps <= 2) t.reportedOnly_.attributeChangeExtent = ps;
        return;
    }
    t.log([&] {
        return "Not implemented CSI x with collect: collect=" + Terminal::decimalList(collect) +
               " and pars=" + Terminal::parameterListText(pars);
    });
}

void TerminalPerformer::cmdDECRQCRA(Pars pars, Collect) {
    Terminal& t = terminal_;
    const int64_t pid = pars.valueOr(0, 1);
    bool trusted = false;
    t.withDelegate([&](TerminalDelegate& d) { trusted = d.isProcessTrusted(t); });
    uint32_t checksum = 0;
    if (trusted && pars.count() >= 3) {
        if (const auto r = getRectangleFromRequest(pars, 2)) {
            const CellArena& arena = *t.cellArena_;
            for (int64_t y = r->top; y <= r->bottom; ++y) {
                const auto& line = t.screenLine(y);
                for (int64_t x = r->left; x <= r->right; ++x)
                    checksum += checksumOf(arena, cellAt(*line, x));
            }
            // The turn ends before a request as large as the screen could take it past its
            // budget; the requests after this one are answered in the next turn, in order.
            t.checksumCellsSpent_ += (r->bottom - r->top + 1) * (r->right - r->left + 1);
            if (t.checksumCellsSpent_ + t.rows_ * t.cols_ > t.checksumCellBudget()) t.parser_.requestPause();
        }
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(checksum));
    t.sendResponse(std::string(t.dcsIntroducer()) + std::to_string(pid) + "!~" + hex +
                   std::string(t.dcsTerminator()));
}

void TerminalPerformer::csiZ(Pars pars, Collect collect) {
    if (Terminal::collectIs(collect, '$')) return cmdDECERA(pars);
    if (Terminal::collectIs(collect, '\'')) {
        // Locator reporting is not supported; the line shows that a program asked for it, whether
        // logging is silent or not.
        platform::Log::write("TODO: Enable Locator Reporting (DECELR)");
    }
}

void TerminalPerformer::cmdDECERA(Pars pars) {
    Terminal& t = terminal_;
    const auto r = getRectangleFromRequest(pars, 0);
    if (!r) return;
    fillRectangle(*t.buffer_, *r, PackedCell::make(PackedCell::scalar, 32, t.curStyleID_, 0, false, 0, 0));
    t.refresh(r->top, r->bottom);
}

void TerminalPerformer::cmdSelectiveEraseRectangularArea(Pars pars) {
    Terminal& t = terminal_;
    const auto r = getRectangleFromRequest(pars, 0);
    if (!r) return;
    // DECSCA protection holds against DECSERA; SPA/EPA protection does not.
    const bool eraseProtected = t.characterProtectionMode_ == CharacterProtectionMode::iso;
    auto erasable = [&](PackedCell c) { return eraseProtected || !c.isProtected(); };
    CellArena& arena = *t.cellArena_;
    for (int64_t y = r->top; y <= r->bottom; ++y) {
        const auto& line = t.screenLine(y);
        const int64_t end = std::min(r->right + 1, line->count());
        if (r->left >= end) continue;
        if (erasable(line->packedCell(r->left))) line->repairWideSeam(r->left);
        if (erasable(line->packedCell(end - 1))) line->repairWideSeam(end);
        for (int64_t x = r->left; x < end; ++x) {
            const PackedCell cell = line->packedCell(x);
            if (!erasable(cell)) continue;
            const auto replaced = arena.replacingContent(cell, U" ", RenderSnapshotWidthState::narrow);
            if (replaced && *replaced != cell) line->storePacked(x, *replaced);
        }
    }
    t.refresh(r->top, r->bottom);
}

} // namespace pallux
