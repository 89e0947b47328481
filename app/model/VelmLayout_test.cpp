/*
 * These tests pin down the saved layout format: the exact JSON text written and how tolerantly it
 * is read back. Small builders make snapshots by hand, and the cases compare them with what
 * toJson, fromJson and the decode functions yield. Strictness falls with depth: damage at the root
 * refuses the whole layout, a failing tab is dropped alone, and a split that loses one child
 * becomes the other. The tests share no state, so they may run in any order.
 */
#include "app/model/VelmLayout.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <limits>

namespace velm {
namespace {

// Sets just the two members a test must choose, so the others keep the values that decoding also
// gives for keys left out. The expected panes below rely on that match.
PaneSnapshot layoutPane(std::string key, ProfileID profile) {
    PaneSnapshot pane;
    pane.paneKey = std::move(key);
    pane.profile = profile;
    return pane;
}

// The extra braces wrap a SplitSnapshot in a NodeSnapshot, which lets calls nest to build deeper
// trees.
NodeSnapshot split(SplitDirection direction, double ratio, NodeSnapshot first, NodeSnapshot second) {
    return {SplitSnapshot{direction, ratio, std::move(first), std::move(second)}};
}

// The array brackets let any JSON value stand at the top, where Qt parses only an object or an
// array. Text that fails to parse gives an empty array and so an undefined value, not a test
// failure, so a typo in a case can pass for bad input.
QJsonValue json(const char* text) {
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}

// The two panes differ on purpose: p1 leaves the session prefix and chat flag at their defaults,
// while p2 sets both, so one sample shows these keys both absent and present.
VelmLayout sample() {
    PaneSnapshot ssh = layoutPane("p1", ProfileID::ssh);
    ssh.args = {{"host", "me@h"}};
    ssh.directory = "/d";
    ssh.remotePath = "/r";
    PaneSnapshot chat = layoutPane("p2", ProfileID::chatgptNew);
    chat.directory = "/x";
    chat.sessionPrefix = "0123abcd-0123-4567";
    chat.untouchedChat = true;
    TabSnapshot tab{
        "t", "bash", false, ProfileID::bash, "p2", split(SplitDirection::down, 0.25, {ssh}, {chat})};
    // Members are given by position, with width (220) before height (36.5). Swapping the two would
    // still compile, and only the expected text would reveal it.
    return VelmLayout{1, true, "w", 220, 36.5, {WorkspaceSnapshot{"w", "Main", "t", {tab}}}};
}

// Keys come out in alphabetical order at every level, whatever the order of the struct members.
// Empty strings such as sessionId are still written, but an empty sessionPrefix and a false
// untouchedChat are left out, as p1 shows.
TEST(VelmLayout, WritesCompactJsonWithEveryObjectsKeysInOrder) {
    EXPECT_EQ(
        sample().toJson().toStdString(),
        R"({"activeWorkspace":"w","tabHeight":36.5,"tabWidth":220,"version":1,"verticalTabs":true,)"
        R"("workspaces":[{"id":"w","name":"Main","selectedTab":"t","tabs":[{"activePane":"p2",)"
        R"("customName":false,"id":"t","name":"bash","profile":"bash","root":{"direction":"down",)"
        R"("first":{"args":{"host":"me@h"},"directory":"/d","kind":"pane","paneKey":"p1","profile":"ssh",)"
        R"("remotePath":"/r","sessionId":"","sessionName":""},"kind":"split","ratio":0.25,)"
        R"("second":{"args":{},"directory":"/x","kind":"pane","paneKey":"p2","profile":"chatgpt-new",)"
        R"("remotePath":"","sessionId":"","sessionName":"","sessionPrefix":"0123abcd-0123-4567",)"
        R"("untouchedChat":true}}}]}]})");
    EXPECT_EQ(VelmLayout::fromJson(sample().toJson()), sample());

    // Optional values left out are left out of the file, and read back the same.
    const VelmLayout bare{
        1,
        false,
        std::nullopt,
        std::nullopt,
        std::nullopt,
        {WorkspaceSnapshot{
            "w",
            "",
            std::nullopt,
            {TabSnapshot{"t", "", true, std::nullopt, std::nullopt, {layoutPane("p", ProfileID::shell)}}}}}};
    EXPECT_EQ(
        bare.toJson().toStdString(),
        R"({"version":1,"verticalTabs":false,"workspaces":[{"id":"w","name":"","tabs":[{"customName":true,)"
        R"("id":"t","name":"","root":{"args":{},"directory":"","kind":"pane","paneKey":"p","profile":"shell",)"
        R"("remotePath":"","sessionId":"","sessionName":""}}]}]})");
    EXPECT_EQ(VelmLayout::fromJson(bare.toJson()), bare);
}

// JSON has no notation for infinity or NaN, so writing must throw. One bad value sits in an
// optional at the root and one deep in the split tree, which shows that the check reaches both.
TEST(VelmLayout, RefusesToWriteNumbersThatAreNotFinite) {
    for (double bad : {std::numeric_limits<double>::infinity(), std::nan("")}) {
        VelmLayout width = sample();
        width.tabWidth = bad;
        EXPECT_THROW(width.toJson(), LayoutEncodingError);
        VelmLayout ratio = sample();
        // std::get needs the root to be a split, as it is in the sample; with a single pane there
        // it would throw std::bad_variant_access before the encoder ran.
        std::get<SplitSnapshot>(ratio.workspaces[0].tabs[0].root.value).ratio = bad;
        EXPECT_THROW(ratio.toJson(), LayoutEncodingError);
    }
}

// A readable root needs a whole-number version and an array of objects under workspaces. Version
// 1.0 counts as 1 while 1.5 is refused, and version 2 is read and kept as 2.
TEST(VelmLayout, OnlyADamagedRootMakesTheFileUnreadable) {
    const VelmLayout minimal = VelmLayout::fromJson(R"({"version":1,"workspaces":[]})");
    EXPECT_EQ(minimal, (VelmLayout{1, false, std::nullopt, std::nullopt, std::nullopt, {}}));
    EXPECT_EQ(VelmLayout::fromJson(R"({"version":2,"workspaces":[],"extra":{"x":1}})").version, 2);
    // Values of the wrong type fall back; unknown keys are ignored.
    EXPECT_EQ(VelmLayout::fromJson(R"({"version":1.0,"verticalTabs":1,"activeWorkspace":3,"tabWidth":"9",)"
                                   R"("workspaces":[]})"),
              minimal);

    // Each text breaks one requirement, down to a missing closing brace in the last. A single
    // workspace that is not an object refuses the whole file, unlike a bad entry among a
    // workspace's tabs.
    for (const char* unreadable :
         {R"({"workspaces":[]})", R"({"version":"1","workspaces":[]})", R"({"version":1.5,"workspaces":[]})",
          R"({"version":null,"workspaces":[]})", R"({"version":1})", R"({"version":1,"workspaces":{}})",
          R"({"version":1,"workspaces":[null]})", R"({"version":1,"workspaces":[{},"w"]})", "[]", "not json",
          "{\"version\":1,\"workspaces\":[]"})
        EXPECT_THROW(VelmLayout::fromJson(unreadable), LayoutDecodingError) << unreadable;
}

// Five entries go in and two come out: the string, the tab without a root and the tab whose pane
// has the unknown profile "zsh" are dropped. The same unknown profile on tab "a" itself merely
// becomes nullopt, because a tab's own profile is optional.
TEST(VelmLayout, AWorkspaceAbsorbsBadValuesAndDropsTabsThatFail) {
    const char* root = R"({"kind":"pane","paneKey":"k","profile":"bash"})";
    const WorkspaceSnapshot workspace = WorkspaceSnapshot::decode(
        json((std::string(R"({"id":7,"name":5,"selectedTab":false,"tabs":[)") + "\"not a tab\"," +
              R"({"id":"a","name":"kept","customName":"yes","profile":"zsh","root":)" + root + "}," +
              R"({"id":"b","name":"no root"},)" + R"({"id":"c","root":{"kind":"pane","profile":"zsh"}},)" +
              R"({"id":"d","root":)" + root + "}]}")
                 .c_str()));
    EXPECT_EQ(workspace.id, "");
    EXPECT_EQ(workspace.name, "");
    EXPECT_EQ(workspace.selectedTab, std::nullopt);
    // This must be an ASSERT, since the lines below index both tabs and would read past the end of
    // a shorter list.
    ASSERT_EQ(workspace.tabs.size(), 2u);
    EXPECT_EQ(workspace.tabs[0],
              (TabSnapshot{"a", "kept", false, std::nullopt, std::nullopt, {layoutPane("k", ProfileID::bash)}}));
    EXPECT_EQ(workspace.tabs[1].id, "d");
    EXPECT_EQ(WorkspaceSnapshot::decode(json(R"({"id":"w"})")).tabs.size(), 0u);
}

// Defaults cover most fields: direction "left" becomes right, a missing ratio becomes 0.5, and one
// number among the args empties the whole map. A pane still needs a known profile, and its key may
// be absent but not of another type.
TEST(VelmLayout, NodesReadTolerantlyBelowTheirKind) {
    const char* good = R"({"kind":"pane","paneKey":"g","profile":"ssh","args":{"host":"h"}})";
    const char* bad = R"({"kind":"pane","paneKey":"b","profile":"nope"})";
    PaneSnapshot g = layoutPane("g", ProfileID::ssh);
    g.args = {{"host", "h"}};
    struct Case {
        std::string node;
        // nullopt means that the node cannot be read at all, not that it reads as empty.
        std::optional<NodeSnapshot> expected;
    };
    const Case cases[] = {
        {std::string(R"({"kind":"split","direction":"down","ratio":0.3,"first":)") + good + R"(,"second":)" +
             good + "}",
         split(SplitDirection::down, 0.3, {g}, {g})},
        {std::string(R"({"kind":"split","direction":"left","first":)") + good + R"(,"second":)" + good + "}",
         split(SplitDirection::right, 0.5, {g}, {g})},
        {std::string(R"({"kind":"split","ratio":"wide","first":)") + good + R"(,"second":)" + bad + "}",
         {{g}}},
        {std::string(R"({"kind":"split","second":)") + good + "}", {{g}}},
        {R"({"kind":"split","first":7})", std::nullopt},
        {R"({"paneKey":"g","profile":"ssh"})", std::nullopt},
        {R"({"kind":1,"paneKey":"g","profile":"ssh"})", std::nullopt},
        {R"({"kind":"tab"})", std::nullopt},
        {R"({"kind":"pane","paneKey":5,"profile":"ssh"})", std::nullopt},
        {R"({"kind":"pane","profile":"ssh","args":{"host":"h","port":22},"directory":3,"untouchedChat":"true"})",
         {{layoutPane("", ProfileID::ssh)}}},
        {R"({"kind":"pane","paneKey":"g","profile":"ssh","args":{"host":"h"},"sessionPrefix":"p","sessionName":"n",)"
         R"("sessionId":"i","remotePath":"/r","directory":"/d","untouchedChat":true})",
         {{PaneSnapshot{"g", ProfileID::ssh, {{"host", "h"}}, "/d", "/r", "i", "p", "n", true}}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Lenient<NodeSnapshot>::decode(json(c.node.c_str())).value, c.expected) << c.node;
}

// When both children of a split fail, the error is the split's own, under "first". The second case
// shows this: its children have faults of their own, yet "Empty split" is reported instead of
// "Unknown node".
TEST(VelmLayout, NodeFailuresNameTheirKeyAndReason) {
    struct Case {
        const char* node;
        const char* key;
        const char* description;
    };
    const Case cases[] = {
        {R"({"kind":"split","direction":"down"})", "first", "Empty split"},
        {R"({"kind":"split","first":{"kind":"x"},"second":{}})", "first", "Empty split"},
        {R"({"paneKey":"g","profile":"ssh"})", "kind", "Unknown node"},
        {R"({"kind":"window"})", "kind", "Unknown node"},
    };
    for (const auto& c : cases) {
        try {
            NodeSnapshot::decode(json(c.node));
            // Without this line a node that decodes without throwing would pass unnoticed.
            ADD_FAILURE() << c.node << " decoded";
        } catch (const LayoutDecodingError& error) {
            EXPECT_EQ(error.key(), c.key) << c.node;
            EXPECT_STREQ(error.what(), c.description) << c.node;
        }
    }
}

} // namespace
} // namespace velm
