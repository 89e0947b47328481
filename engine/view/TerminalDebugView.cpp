/*
 * Shows a terminal's line buffer as small text, each row once from the stored lines and once as
 * read through the ring's index, with cursor and scroll figures in a label. update() copies all of
 * this under the terminal's lock into a snapshot and schedules a repaint. paintEvent draws from
 * that copy, so the lock is not held while painting; it takes a copy itself only when none exists
 * yet.
 */
#include "engine/view/TerminalDebugView.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QThread>

#include <cstdio>

#include "engine/view/TerminalView.h"
#include "platform/log/Fatal.h"
#include "platform/log/Profiling.h"

namespace pallux {

namespace {

// The first installed family in the list wins; without any of them the system's fixed-width font
// is used.
QFont debugFont() {
    for (const char* family : {"Lucida Sans Typewriter", "Courier", "DejaVu Sans Mono"}) {
        if (QFontDatabase::hasFamily(family)) {
            QFont font(family);
            font.setPixelSize(8);
            return font;
        }
    }
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(8);
    return font;
}

// The text of the first cells of a line, as many as the terminal has columns: each cell's character,
// a space for a cell without one.
std::string lineText(const BufferLine* line, int64_t cols) {
    // A slot without a line is shown by this marker, which sets it apart from a line of blanks.
    if (!line) return "<empty>";
    std::string text;
    // Limits the text to the terminal's width: a line of 100 cells in an 80-column terminal gives
    // 80.
    const int64_t n = std::min(line->count(), cols);
    for (int64_t i = 0; i < n; ++i) {
        const PackedCell cell = line->packedCell(i);
        const bool character = (cell.kind() == PackedCell::scalar && cell.content() != 0) ||
                               (cell.kind() == PackedCell::grapheme && cell.content() != 0);
        std::string s = character ? line->arena()->text(cell) : std::string(" ");
        // An empty or NUL text also becomes a space, so every cell visited adds something and
        // later cells keep their place.
        if (s.empty() || s[0] == '\0') s = " ";
        text += s;
    }
    return text;
}

// The result is two characters wide in every case ("DB", "D ", " B" or two spaces), which keeps
// the text after it aligned.
std::string flags(const TerminalDebugView::DebugRow& row) {
    return std::string(row.isDisplayRow ? "D" : " ") + (row.isBaseRow ? "B" : " ");
}

// Pads to at least three digits and never cuts: 7 gives "007" and 1234 gives "1234". The buffer
// has room for any 64-bit value.
std::string threeDigits(int64_t n) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%03lld", static_cast<long long>(n));
    return buffer;
}

} // namespace

TerminalDebugView::TerminalDebugView(const QRect& frame, TerminalView& terminal)
    : QWidget(nullptr), terminalView_(&terminal), font_(debugFont()) {
    PLATFORM_PRECONDITION(QThread::currentThread() == thread(), "the debug view lives on the main thread");
    setGeometry(frame);
    // The terminal view is told of this object here, before the label and row height are set up.
    terminal.setDebug(this);
    height_ = QFontMetricsF(font_).boundingRect(QStringLiteral("W")).height();
    dbg_ = new QLabel(QStringLiteral("WAITING"), this);
    dbg_->setFont(font_);
    // For a frame 100 high the label starts at 78 and ends at 92; in a frame too low for that it
    // starts at 0.
    dbg_->setGeometry(0, std::max(0, frame.height() - 8 - 14), frame.width(), 14);
}

// Row 5 in ring slot 12, being the display row only, begins "[005:012]D ".
std::string TerminalDebugView::physicalLine(const DebugRow& row) {
    return "[" + threeDigits(row.logicalIndex) + ":" + threeDigits(row.cyclicIndex) + "]" + flags(row) +
           row.physicalText;
}

std::string TerminalDebugView::logicalLine(const DebugRow& row) {
    return "[" + threeDigits(row.logicalIndex) + "]" + flags(row) + row.logicalText;
}

// Everything is read within one hold of the lock, so rows and status describe the same moment, and
// the result is returned by value.
TerminalDebugView::DebugSnapshot TerminalDebugView::copyDebugSnapshot() {
    platform::ProfilingLockCallers::record("copyDebugSnapshot()");
    PLATFORM_PRECONDITION(terminalView_ && terminalView_->terminal(), "the debug view shows a terminal");
    Terminal& terminal = *terminalView_->terminal();
    return terminal.terminalLock().withLock([&] {
        DebugSnapshot snapshot;
        Buffer& buffer = terminal.buffer();
        auto& ring = buffer.lines();
        // The stored as stored, before the logical reads below fill the empty ones.
        const auto stored = ring.getArray();
        // At least 1, because the capacity is the divisor of the modulo below.
        const int64_t capacity = std::max<int64_t>(1, ring.capacity());
        for (int64_t i = 0; i < ring.maxLength(); ++i) {
            DebugRow row;
            row.logicalIndex = i;
            // The ring wraps: with a capacity of 100 and a start index of 90, row 15 lies in slot
            // 5.
            row.cyclicIndex = (i + ring.startIndex()) % capacity;
            row.isDisplayRow = i == buffer.yDisp();
            row.isBaseRow = i == buffer.yBase();
            // The stored array may be shorter than the ring's maximum length; rows past its end
            // get the marker for a missing line.
            row.physicalText = lineText(
                i < static_cast<int64_t>(stored.size()) ? stored[static_cast<size_t>(i)].get() : nullptr,
                terminal.cols());
            row.logicalText = lineText(ring[i].get(), terminal.cols());
            snapshot.rows.push_back(std::move(row));
        }
        snapshot.status = "x: " + std::to_string(buffer.x()) + " y: " + std::to_string(buffer.y()) +
                          " yDisp: " + std::to_string(buffer.yDisp()) + " " +
                          "yBase: " + std::to_string(buffer.yBase()) +
                          " clc: " + std::to_string(stored.size()) + " " +
                          "startIndex: " + std::to_string(ring.startIndex());
        return snapshot;
    });
}

// Hides QWidget::update, which is not virtual: a call through a QWidget pointer repaints the old
// snapshot without taking a new one.
void TerminalDebugView::update() {
    latestSnapshot_ = copyDebugSnapshot();
    dbg_->setText(QString::fromStdString(latestSnapshot_->status));
    QWidget::update();
}

void TerminalDebugView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setPen(Qt::black);
    painter.setFont(font_);
    // Covers a paint that comes before the first update(); the label keeps its initial text then,
    // since only update() writes it.
    if (!latestSnapshot_) latestSnapshot_ = copyDebugSnapshot();
    const QFontMetricsF metrics(font_);
    for (const auto& row : latestSnapshot_->rows) {
        // Rows start one row height down: with a height of 10, row 0 has its top at 10 and row 4
        // at 50.
        const double top = height_ * double(row.logicalIndex + 1);
        const QString physical = QString::fromStdString(physicalLine(row));
        // drawText takes the baseline at a point, not the top, so the ascent is added.
        const double baseline = top + metrics.ascent();
        painter.drawText(QPointF(0, baseline), physical);
        painter.drawText(QPointF(metrics.horizontalAdvance(physical), baseline),
                         QString::fromStdString(logicalLine(row)));
    }
}

} // namespace pallux
