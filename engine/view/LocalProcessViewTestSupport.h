#pragma once

// A host for tests that run real children in a local-process view: what the view reports is
// recorded, the screen can be read as text, and every wait ends at a deadline.

#include <QApplication>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/view/LocalProcessTerminalView.h"
#include "engine/view/LocalProcessTerminalViewDelegate.h"
#include "engine/view/ViewTestSupport.h"

namespace pallux::test_support {

class RecordingProcessDelegate : public LocalProcessTerminalViewDelegate {
public:
    void sizeChanged(LocalProcessTerminalView&, int64_t newCols, int64_t newRows) override {
        sizes.push_back({newCols, newRows});
        if (onSizeChanged) onSizeChanged();
    }
    void setTerminalTitle(LocalProcessTerminalView&, const std::string& title) override {
        titles.push_back(title);
    }
    void hostCurrentDirectoryUpdate(LocalProcessTerminalView&,
                                    const std::optional<std::string>& directory) override {
        directories.push_back(directory);
    }
    void processTerminated(LocalProcessTerminalView& source, std::optional<int32_t> exitCode) override {
        exits.push_back(exitCode);
        for (const auto& record : source.programStatusRecords())
            recordsAtExit.push_back(record.id);
    }
    void processFailedToStart(LocalProcessTerminalView& source, const LocalProcessError& error) override {
        failures.push_back(error);
        screenAtFailure = source.visibleRowsText(0, source.terminalDimensions().rows);
    }
    void programStatusChanged(LocalProcessTerminalView&,
                              const std::vector<TerminalProgramStatus>& records) override {
        statusReports.push_back(records);
    }
    KittyClipboardCapabilities kittyClipboardCapabilities(LocalProcessTerminalView&) override {
        return capabilities;
    }

    std::vector<RecordingViewDelegate::Size> sizes;
    std::vector<std::string> titles;
    std::vector<std::optional<std::string>> directories;
    std::vector<std::optional<int32_t>> exits;
    std::vector<std::string> recordsAtExit;
    std::vector<LocalProcessError> failures;
    std::vector<std::string> screenAtFailure;
    std::vector<std::vector<TerminalProgramStatus>> statusReports;
    KittyClipboardCapabilities capabilities = KittyClipboardCapabilities::none;
    std::function<void()> onSizeChanged;
};

// A view whose device-pixel ratio the test sets, as if it moved between screens of those scales;
// the platform's signal for such a move is stood in for by `backingPropertiesChanged`.
template <typename View> class ScaledView : public View {
public:
    using View::View;

    void setRatio(double ratio) { ratio_ = ratio; }
    void backingPropertiesChanged() { this->viewDidChangeBackingProperties(); }

protected:
    int metric(QPaintDevice::PaintDeviceMetric metric) const override {
        if (metric == QPaintDevice::PdmDevicePixelRatio) return int(ratio_);
        if (metric == QPaintDevice::PdmDevicePixelRatioScaled)
            return int(ratio_ * QPaintDevice::devicePixelRatioFScale());
        return View::metric(metric);
    }

private:
    double ratio_ = 1;
};

// The rows the view shows, right-trimmed.
inline std::vector<std::string> screenRows(TerminalView& view) {
    std::vector<std::string> rows = view.visibleRowsText(0, view.terminalDimensions().rows);
    for (auto& row : rows)
        while (!row.empty() && row.back() == ' ')
            row.pop_back();
    return rows;
}

inline std::string screenText(TerminalView& view) {
    std::string out;
    for (const auto& row : screenRows(view))
        out += row + "\n";
    return out;
}

inline bool showsRow(TerminalView& view, const std::string& text) {
    for (const auto& row : screenRows(view))
        if (row == text) return true;
    return false;
}

inline bool showsText(TerminalView& view, const std::string& text) {
    return screenText(view).find(text) != std::string::npos;
}

// Waits, running Qt's events and the main queue, for a row that is exactly `text`.
inline bool waitForRow(TerminalView& view, const std::string& text) {
    return runUntil([&] { return showsRow(view, text); });
}

inline bool waitForText(TerminalView& view, const std::string& text) {
    return runUntil([&] { return showsText(view, text); });
}

// Ends a child still running when the test ends, however it ends, and waits for its exit report so
// that nothing of it reaches the next test.
class ChildGuard {
public:
    ChildGuard(LocalProcessTerminalView& view, RecordingProcessDelegate& host) : view_(view), host_(host) {}
    ~ChildGuard() {
        if (!view_.process()->running()) return;
        const size_t exits = host_.exits.size();
        view_.terminate();
        runUntil([&] { return host_.exits.size() > exits; });
    }
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;

private:
    LocalProcessTerminalView& view_;
    RecordingProcessDelegate& host_;
};

} // namespace pallux::test_support
