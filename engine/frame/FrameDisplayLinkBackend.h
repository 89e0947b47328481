#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace pallux {

// The tick source of a frame driver bound to a view in a window: it fires about once per refresh of
// the window's screen while started, and it watches whether the view can be seen. A backend is made
// paused; the driver starts and pauses it as frames are owed, and drops it when the view leaves
// its window. Main thread only.
class FrameDisplayLinkBackend : public std::enable_shared_from_this<FrameDisplayLinkBackend> {
public:
    // What the backend calls on the main thread. Both hold their driver weakly.
    struct Connection {
        std::function<void()> tick;              // the source fired
        std::function<void()> visibilityChanged; // isVisible() may answer differently now
    };

    FrameDisplayLinkBackend() = default;
    FrameDisplayLinkBackend(const FrameDisplayLinkBackend&) = delete;
    FrameDisplayLinkBackend& operator=(const FrameDisplayLinkBackend&) = delete;
    virtual ~FrameDisplayLinkBackend() = default;

    void connect(Connection connection) { connection_ = std::move(connection); }
    void disconnect() { connection_ = {}; }
    bool isConnected() const { return static_cast<bool>(connection_.tick); }

    // Unpauses and pauses the ticks; each does nothing when already in that state.
    virtual void start() = 0;
    virtual void pause() = 0;
    // Whether the bound view can be seen: its window exposed and not minimised, the view shown.
    virtual bool isVisible() const = 0;

protected:
    // A tick or a visibility change may end in the driver dropping this backend: it stays alive
    // until the call returns.
    void deliverTick() { deliver(&Connection::tick); }
    void deliverVisibilityChange() { deliver(&Connection::visibilityChanged); }

private:
    void deliver(std::function<void()> Connection::*which) {
        const auto self = weak_from_this().lock();
        const std::function<void()> call = connection_.*which;
        if (call) call();
    }

    Connection connection_;
};

} // namespace pallux
