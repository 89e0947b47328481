#pragma once

#include <QFont>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

namespace pallux {

class TerminalView;

// A developer's view of a terminal view's active buffer: the cursor and scroll indices on a status
// line, and for every slot of the line ring its stored line beside the line at the same logical
// index. Made for a terminal view, it attaches itself as the view's `debug` and is refreshed after
// every frame. Main thread only.
class TerminalDebugView final : public QWidget {
public:
    struct DebugRow {
        int64_t logicalIndex = 0;
        int64_t cyclicIndex = 0;
        bool isDisplayRow = false;
        bool isBaseRow = false;
        std::string physicalText;
        std::string logicalText;
    };
    struct DebugSnapshot {
        std::string status;
        std::vector<DebugRow> rows;
    };

    TerminalDebugView(const QRect& frame, TerminalView& terminal);

    // Takes a new snapshot, shows its status and redraws.
    void update();
    const std::optional<DebugSnapshot>& latestSnapshot() const { return latestSnapshot_; }
    QLabel* statusLine() const { return dbg_; }
    const QFont& font() const { return font_; }
    double rowHeight() const { return height_; }
    // "[" L ":" C "]" and the D and B flags, then the physical text; or "[" L "]" ... the logical.
    static std::string physicalLine(const DebugRow& row);
    static std::string logicalLine(const DebugRow& row);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DebugSnapshot copyDebugSnapshot();

    QPointer<TerminalView> terminalView_;
    QFont font_;
    double height_ = 0;
    QLabel* dbg_;
    std::optional<DebugSnapshot> latestSnapshot_;
};

} // namespace pallux
