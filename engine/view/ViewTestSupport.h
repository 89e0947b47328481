/*
 * Gives view tests a fixed font, a delegate that keeps what the view reports, and the output of
 * the shell's printf. The recorded lists grow in call order and are not cleared here, so they
 * cover the delegate's whole life. clipboardRead() runs the other way, handing the view what the
 * test stored.
 */
#pragma once

#include <stdio.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/view/TerminalView.h"
#include "engine/view/TerminalViewDelegate.h"
#include "tests/support/DejaVuFonts.h"
#include "tests/support/QtEventLoop.h"

namespace pallux::test_support {

// DejaVu Sans Mono at 15 points: cells of 9 x 18 points.
inline platform::TextFontRef testFont(double size = 15) {
    return platform::TextFont::fromFile(platform::test_support::sansMono, size);
}

// A host that records what the view tells it.
class RecordingViewDelegate : public TerminalViewDelegate {
public:
    struct Size {
        int64_t cols = 0;
        int64_t rows = 0;
        bool operator==(const Size&) const = default;
    };

    void sizeChanged(TerminalView&, int64_t newCols, int64_t newRows) override {
        sizes.push_back({newCols, newRows});
    }
    void setTerminalTitle(TerminalView&, const std::string& title) override { titles.push_back(title); }
    void hostCurrentDirectoryUpdate(TerminalView&, const std::optional<std::string>& directory) override {
        directories.push_back(directory);
    }
    void send(TerminalView&, std::span<const uint8_t> data) override {
        // Chunks are joined, so a test sees the bytes sent but not how many calls carried them.
        sent.append(data.begin(), data.end());
    }
    void scrolled(TerminalView&, double position) override { scrolls.push_back(position); }
    void bell(TerminalView&) override { ++bells; }
    std::optional<std::vector<uint8_t>> clipboardRead(TerminalView&) override { return clipboard; }
    void rangeChanged(TerminalView&, int64_t, int64_t) override {}

    std::vector<Size> sizes;
    std::vector<std::string> titles;
    std::vector<std::optional<std::string>> directories;
    std::string sent;
    std::vector<double> scrolls;
    int bells = 0;
    // Empty until a test fills it, so clipboardRead() reports no content by default.
    std::optional<std::vector<uint8_t>> clipboard;
};

// What the real printf writes for a format, as a program in the pane would write it.
inline std::string printfOutput(const char* format) {
    // Single quotes keep the shell from touching backslashes and dollar signs, so printf itself
    // expands the escapes. The format must not contain a single quote.
    const std::string command = std::string("printf '") + format + "'";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    // Stays empty when the pipe could not be opened.
    return out;
}

} // namespace pallux::test_support
