#pragma once

#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace pallux {

class Terminal;

// Blinking text of a terminal view: one switch that flips every 0.7 s while blinking text is on
// screen, the view is shown and the application is active, and the rows each flip marks for the
// next frame. Blinking text is never left hidden when the blink stops. Reduce motion has no query
// here and reads as off. The view owns one, tells it about frames and the application's activity,
// and lends it the terminal and the frame requests through `Host`. Main thread only.
class TerminalViewTextBlink {
public:
    static constexpr int intervalMilliseconds = 700;

    class Host {
    public:
        virtual ~Host() = default;
        // The terminal shown; none before the view made it.
        virtual Terminal* terminal() = 0;
        // Whether the view is shown and not shutting down.
        virtual bool showsFrames() = 0;
        // The blinking rows of the last frame.
        virtual std::vector<int64_t> lastFrameBlinkRows() = 0;
        virtual void requestRedraw() = 0;
    };

    explicit TerminalViewTextBlink(Host& host) : host_(host) {}

    // The phase frames draw: blinking text is shown.
    bool visible() const { return visible_; }
    // The timer that flips the phase while the blink runs, or null.
    QTimer* timer() const { return timer_.get(); }
    bool applicationActive() const { return applicationActive_; }
    void applicationActivityChanged(bool active);
    // After every frame with its blinking rows; without rows they are read now. Starts or stops
    // the blink as the rows, the view and the application allow.
    void updateLifecycle(std::optional<std::vector<int64_t>> blinkRows);
    // The timer's tick: flips the phase and redraws the rows that blink.
    void tick();
    // Stops for good with the text shown.
    void stop();

    // The rows on screen with blinking cells, as absolute buffer rows.
    std::vector<int64_t> visibleBlinkRows();
    static std::vector<int64_t> visibleBlinkRowsLocked(Terminal& terminal);
    // Marks blinking buffer rows for the next frame: in scroll-invariant terms always (so the frame
    // repaints them even if the view scrolled in between), in screen terms where still on screen.
    static void markBlinkRows(Terminal& terminal, const std::vector<int64_t>& rows);

private:
    Host& host_;
    bool visible_ = true;
    bool applicationActive_ = true;
    std::unique_ptr<QTimer> timer_;
};

} // namespace pallux
