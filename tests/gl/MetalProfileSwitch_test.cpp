// Runs once per setting of PALLUX_PROFILE (see tests/CMakeLists.txt): the switch is read once per
// process. The expected outcome arrives in VELM_EXPECT_SIGNPOSTS.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "engine/frame/TerminalSnapshot.h"
#include "engine/metal/MetalTerminalRenderer.h"
#include "platform/log/Signpost.h"

namespace pallux {
namespace {

// Draws one frame through a real renderer and checks which signpost records it emits with
// profiling on or off. The build pass returns empty draw data, so the frame has no content while
// its phases still run. A sink copies each record into a list, in order of arrival, while the
// frame is drawn. The sink is then removed and the list is either required to be empty or compared
// step by step with the expected phases.
class EmptyPass final : public MetalBuildPass {
public:
    DrawData buildDrawDataPass(MetalTerminalRenderer&, const TerminalSnapshot&, const SnapshotRenderContext&) override {
        return {};
    }
};

struct Seen {
    std::string log;
    platform::SignpostPhase phase;
    std::string name;
    platform::SignpostID id;
};

TEST(MetalProfileSwitch, TheRendererMarksItsPhasesOnlyWhenTheSwitchIsExactlyOne) {
    const char* expect = std::getenv("VELM_EXPECT_SIGNPOSTS");
    // The null test comes first because building a std::string from a null pointer is undefined. A
    // value other than "0" or "1" ends the test here.
    ASSERT_TRUE(expect && (std::string(expect) == "0" || std::string(expect) == "1")) << "run through ctest";
    const bool expectSignposts = std::string(expect) == "1";

    std::mutex mutex;
    std::vector<Seen> seen;
    platform::Signposts::setSink([&](const platform::SignpostRecord& r) {
        std::lock_guard guard(mutex);
        // A record may carry no log, which is stored as an empty category. The name is copied into
        // a string of its own.
        seen.push_back({r.log ? r.log->category : "", r.phase, std::string(r.name), r.id});
    });
    {
        MetalRenderTarget target(8, 4);
        MetalTerminalRenderer renderer(target, std::make_unique<EmptyPass>());
        SnapshotRenderContext context(FrameViewState{}, SnapshotStyle{}, SnapshotNativeColors{}, 0);
        renderer.setPreparedSnapshot(std::make_shared<TerminalSnapshot>(), context);
        renderer.render(nullptr);
        // The completed count is read only after this wait, which allows the frame up to ten
        // seconds.
        ASSERT_TRUE(renderer.waitForFrameInFlight(FrameRenderer::Clock::now() + std::chrono::seconds(10)));
        ASSERT_EQ(renderer.completedRenderCount(), 1);
    }
    // From here on the list is read without the mutex, so the sink goes first.
    platform::Signposts::setSink({});

    std::vector<Seen> renderer;
    for (const Seen& s : seen)
        if (s.log == "MetalProfile")
            renderer.push_back(s);
    if (!expectSignposts) {
        // With the switch off, records from other logs count as failures too, not just the
        // renderer's.
        EXPECT_TRUE(seen.empty());
        return;
    }
    // Each phase opens and closes once with one id, nested in the order a frame runs them.
    const std::vector<std::pair<platform::SignpostPhase, std::string>> expected = {
        {platform::SignpostPhase::begin, "Metal.Draw"},
        {platform::SignpostPhase::begin, "Metal.CurrentDrawable"},
        {platform::SignpostPhase::end, "Metal.CurrentDrawable"},
        {platform::SignpostPhase::begin, "Metal.BuildDrawData"},
        {platform::SignpostPhase::end, "Metal.BuildDrawData"},
        {platform::SignpostPhase::begin, "Metal.RenderPass"},
        {platform::SignpostPhase::end, "Metal.RenderPass"},
        {platform::SignpostPhase::begin, "Metal.Encode"},
        {platform::SignpostPhase::end, "Metal.Encode"},
        {platform::SignpostPhase::begin, "Metal.Commit"},
        {platform::SignpostPhase::end, "Metal.Commit"},
        {platform::SignpostPhase::end, "Metal.Draw"},
    };
    // A fatal check, because the loop indexes both lists with the same i.
    ASSERT_EQ(renderer.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(renderer[i].phase, expected[i].first);
        EXPECT_EQ(renderer[i].name, expected[i].second);
        EXPECT_TRUE(renderer[i].id.isValid());
        if (expected[i].first == platform::SignpostPhase::end) {
            // Each name begins once in the expected list, so the first begin with that name is the
            // partner: the Metal.Draw end at index 11 pairs with index 0.
            const auto begin = std::find_if(renderer.begin(), renderer.end(), [&](const Seen& s) {
                return s.phase == platform::SignpostPhase::begin && s.name == expected[i].second;
            });
            EXPECT_EQ(begin->id, renderer[i].id);
        }
    }
    // The frame pipeline's intervals go to the engine's profiling log beside them.
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const Seen& s) {
        return s.log == "IOProfile" && s.name == "Frame.Draw";
    }));
}

} // namespace
} // namespace pallux

int main(int argc, char** argv) {
    // Qt chooses its platform plugin while the application object is constructed, so the default
    // must be set before that. A value already in the environment wins.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
