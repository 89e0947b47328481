/*
 * Exercises the loop with real threads: merging of signals, waiting for a running frame, and
 * stopping from outside and from within. Semaphores rather than sleeps fix the order of the steps,
 * so the exact counts can be expected.
 */
#include "engine/metal/RenderLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>
#include <thread>

#include "platform/thread/ThreadInfo.h"

namespace pallux {
namespace {

TEST(RenderLoop, SignalsBeforeTheThreadWakesGiveOneFrame) {
    std::atomic<int> renders = 0;
    std::binary_semaphore rendered(0);
    std::string threadName;
    RenderLoop loop([&] {
        threadName = platform::ThreadInfo::currentName();
        ++renders;
        rendered.release();
    });
    // Signalled before the thread exists, so that no wake-up can fall between two signals.
    for (int i = 0; i < 10; ++i)
        loop.signal();
    loop.start();
    rendered.acquire();
    loop.invalidate();
    EXPECT_EQ(renders.load(), 1);
    // Ten signals, one frame, nine merged into the first signal.
    EXPECT_EQ(loop.counters(), (RenderLoopCounters{10, 1, 9}));
    EXPECT_EQ(threadName, "org.pallux.render");
}

TEST(RenderLoop, InvalidateWaitsForTheFrameBeingRendered) {
    std::binary_semaphore entered(0);
    std::binary_semaphore finish(0);
    std::atomic<bool> frameDone = false;
    RenderLoop loop([&] {
        entered.release();
        finish.acquire();
        frameDone = true;
    });
    loop.start();
    loop.signal();
    // Makes sure a frame is under way; a stop before that could end the loop without rendering,
    // and `entered` would never be released.
    entered.acquire();
    std::atomic<bool> doneWhenInvalidateReturned = false;
    std::thread stopper([&] {
        loop.invalidate();
        doneWhenInvalidateReturned = frameDone.load();
    });
    // The frame may end before or after the stopper reaches invalidate(); in both cases
    // `frameDone` must be set when it returns.
    finish.release();
    stopper.join();
    EXPECT_TRUE(doneWhenInvalidateReturned);
    // Stopped for good: a second invalidate returns at once and a new start makes no thread.
    loop.invalidate();
    EXPECT_FALSE(loop.isRunning());
    loop.signal();
    EXPECT_EQ(loop.counters().frames, 1);
}

TEST(RenderLoop, AStoppedLoopNeverStartsAndOneStopsFromInsideItsFrame) {
    RenderLoop never([] {});
    never.invalidate();
    never.start();
    EXPECT_FALSE(never.hasThread());

    std::binary_semaphore rendered(0);
    RenderLoop* self = nullptr;
    auto loop = std::make_unique<RenderLoop>([&] {
        self->invalidate(); // from its own thread: does not wait for itself
        rendered.release();
    });
    // Set before the start because the callback dereferences it.
    self = loop.get();
    loop->start();
    // The second start finds the loop started and must not replace the running thread's handle.
    loop->start();
    loop->signal();
    rendered.acquire();
    EXPECT_FALSE(loop->isRunning());
    EXPECT_TRUE(loop->hasThread());
    // Destroyed from the test's thread, so the destructor joins the loop thread here.
    loop.reset();
}

} // namespace
} // namespace pallux
