#pragma once

#include <QPointer>
#include <QTimer>

#include <functional>

namespace pallux {

// A timer a view component asked its host to start. The component keeps the handle for as long as
// the timer should run: once the handle is gone the timer never fires again. Hosts give out a
// `QtTerminalViewTimer`; tests give out handles of their own whose firing they drive.
class TerminalViewTimer {
public:
    virtual ~TerminalViewTimer() = default;
};

// A QTimer of `owner`'s behind the handle: it calls `fire` after `milliseconds`, once or every time,
// from `owner`'s thread. An unstarted one exists (its interval can be read) but does not fire until
// started. Dropping the handle stops the QTimer and deletes it on a later turn, so a handle may be
// dropped from within `fire`.
class QtTerminalViewTimer final : public TerminalViewTimer {
public:
    enum class Repeat : bool { once, always };

    QtTerminalViewTimer(QObject* owner, int milliseconds, Repeat repeat, std::function<void()> fire,
                        bool start = true);
    ~QtTerminalViewTimer() override;
    QtTerminalViewTimer(const QtTerminalViewTimer&) = delete;
    QtTerminalViewTimer& operator=(const QtTerminalViewTimer&) = delete;

    // The QTimer, or null once its owner deleted it.
    QTimer* timer() const { return timer_; }

private:
    QPointer<QTimer> timer_;
};

} // namespace pallux
