/*
 * Builds small layouts in memory, runs them through sanitize or clean and compares the result with
 * the expected value, without touching the disk. The helpers fill in the members a test does not
 * care about, so each case shows just what matters to it. Pane cases go through a layout of one
 * workspace, one tab and one pane, because sanitize takes whole layouts only. Ids in these layouts
 * share one pool of used UUIDs, so a key already taken by the workspace or tab would come back
 * changed.
 */
#include "app/model/LayoutReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "app/model/UUIDText.h"

namespace velm {

// GoogleTest finds this by argument-dependent lookup when a comparison of panes fails. It
// therefore has to stay in the namespace of PaneSnapshot; inside the unnamed namespace below the
// lookup would miss it.
void PrintTo(const PaneSnapshot& pane, std::ostream* out) {
    *out << "{" << pane.paneKey << " " << ProfileIDs::rawValue(pane.profile) << " args";
    for (const auto& [key, value] : pane.args)
        *out << " " << key << "=" << value;
    *out << " dir=" << pane.directory << " remote=" << pane.remotePath << " id=" << pane.sessionId
         << " prefix=" << pane.sessionPrefix << " name=" << pane.sessionName
         << " untouched=" << pane.untouchedChat << "}";
}

namespace {

// All three are already canonical, so a pane, tab or workspace that is the first to use one gets
// it back unchanged.
const std::string A = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
const std::string B = "11111111-2222-4333-8444-555555555555";
const std::string C = "99999999-8888-4777-a666-555555555555";

std::string upper(std::string text) {
    // The cast matters because std::toupper is undefined for negative values, which a plain char
    // may hold.
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

PaneSnapshot pane(std::string key, ProfileID profile = ProfileID::shell) {
    PaneSnapshot pane;
    pane.paneKey = std::move(key);
    pane.profile = profile;
    return pane;
}

TabSnapshot tab(std::string id, NodeSnapshot root) {
    // Filled by position, so a change in the member order of TabSnapshot has to be followed here.
    return {std::move(id), "", false, std::nullopt, std::nullopt, std::move(root)};
}

VelmLayout layoutOf(std::vector<WorkspaceSnapshot> workspaces) {
    // The leading 1 is the version; with another one sanitize would return none and the tests
    // would have nothing to look at.
    return {1, false, std::nullopt, std::nullopt, std::nullopt, std::move(workspaces)};
}

// The pane of a layout holding just that one pane, after sanitizing.
PaneSnapshot sanitized(const PaneSnapshot& stored) {
    // The workspace takes A and the tab takes B before the pane is reached. A stored pane must use
    // another key, such as C, to keep it.
    const auto result =
        LayoutReader::sanitize(layoutOf({WorkspaceSnapshot{A, "", std::nullopt, {tab(B, {stored})}}}));
    // value() throws on none, which fails the test instead of reading an empty optional.
    return std::get<PaneSnapshot>(result.value().workspaces[0].tabs[0].root.value);
}

TEST(LayoutReader, OnlyVersionOneIsUsed) {
    VelmLayout layout = layoutOf({});
    EXPECT_TRUE(LayoutReader::sanitize(layout));
    for (int64_t version : {0, 2, -1}) {
        layout.version = version;
        EXPECT_FALSE(LayoutReader::sanitize(layout)) << version;
    }
}

TEST(LayoutReader, IdsBecomeCanonicalAndUniqueAcrossTheWholeLayout) {
    // Both panes carry the same UUID, so the second one has to give way.
    const NodeSnapshot panes{
        SplitSnapshot{SplitDirection::right, 0.5, NodeSnapshot{pane(upper(B))}, NodeSnapshot{pane(B)}}};
    // In file order: the workspace keeps A, its first tab repeats A and gets a fresh id, and so
    // does the pane whose key is no UUID. The braces keep the second tab's text from counting as
    // B, which leaves B free for the first pane of the split. The second pane and the last
    // workspace repeat B and A and get fresh ids.
    const VelmLayout stored = layoutOf({
        WorkspaceSnapshot{upper(A), "", "tab", {tab(A, {pane("not a uuid")}), tab("{" + B + "}", panes)}},
        WorkspaceSnapshot{A, "", std::nullopt, {}},
    });
    const VelmLayout result = LayoutReader::sanitize(stored).value();

    const auto& first = result.workspaces[0];
    const auto& split = std::get<SplitSnapshot>(first.tabs[1].root.value);
    const std::vector<std::string> ids = {first.id,
                                          first.tabs[0].id,
                                          std::get<PaneSnapshot>(first.tabs[0].root.value).paneKey,
                                          first.tabs[1].id,
                                          std::get<PaneSnapshot>(split.first->value).paneKey,
                                          std::get<PaneSnapshot>(split.second->value).paneKey,
                                          result.workspaces[1].id};
    // The first holder of a UUID keeps it in lower case; later holders, in file order, and texts that
    // are no UUID get fresh ones.
    EXPECT_EQ(ids[0], A);
    EXPECT_EQ(ids[4], B);
    // Fresh ids are random, so they can be checked only for their form here and for being distinct
    // below.
    for (const std::string& id : ids)
        EXPECT_EQ(UUIDText::canonical(id), id);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
    // References are left as they were.
    EXPECT_EQ(first.selectedTab, "tab");
}

TEST(LayoutReader, SplitRatiosStayWithinTheUsableRange) {
    const double inf = std::numeric_limits<double>::infinity();
    // Finite values go to the nearest bound, so -3 becomes 0.1. Infinities and NaN are not clamped
    // but become 0.5, even though infinity lies beyond the upper bound.
    const std::pair<double, double> cases[] = {{0.02, 0.1}, {0.95, 0.9}, {0.5, 0.5},  {0.1, 0.1},
                                               {-3, 0.1},   {inf, 0.5},  {-inf, 0.5}, {std::nan(""), 0.5}};
    for (const auto& [stored, expected] : cases) {
        const NodeSnapshot root{
            SplitSnapshot{SplitDirection::down, stored, NodeSnapshot{pane(A)}, NodeSnapshot{pane(B)}}};
        const auto result =
            LayoutReader::sanitize(layoutOf({WorkspaceSnapshot{"", "", std::nullopt, {tab("", root)}}}));
        const auto& split = std::get<SplitSnapshot>(result.value().workspaces[0].tabs[0].root.value);
        // Exact comparison works because the result is one of the literal bounds, 0.5 or the
        // stored value itself, with no arithmetic in between.
        EXPECT_EQ(split.ratio, expected) << stored;
        EXPECT_EQ(split.direction, SplitDirection::down);
    }
}

TEST(LayoutReader, PanesKeepOnlyWhatTheirProfileCanUse) {
    const std::string codexId = "ABCDEF01-2345-4678-9ABC-DEF012345678";
    // The first 21 characters of codexId, so the two agree with each other but not with B.
    const std::string codexPrefix = "ABCDEF01-2345-4678-9A";
    struct Case {
        const char* what;
        PaneSnapshot stored;
        PaneSnapshot expected;
    };
    // The key is always C, which keeps the pane's own id out of the comparison.
    const auto with = [](ProfileID profile, std::map<std::string, std::string> args, std::string id,
                         std::string prefix, bool untouched) {
        PaneSnapshot p = pane(C, profile);
        p.args = std::move(args);
        p.sessionId = std::move(id);
        p.sessionPrefix = std::move(prefix);
        p.untouchedChat = untouched;
        return p;
    };
    // An id that agrees with the prefix wins and the prefix is dropped. One that disagrees is
    // dropped itself, and the prefix stays in lower case. A prefix of 13 characters is too short
    // to be kept, and an id in braces is not accepted.
    const Case cases[] = {
        {"ssh keeps only its host, cleaned",
         with(ProfileID::ssh, {{"host", "  me@h\n "}, {"port", "22"}}, "", "", false),
         with(ProfileID::ssh, {{"host", "me@h"}}, "", "", false)},
        {"shell has no fields", with(ProfileID::shell, {{"host", "h"}}, "", "", false),
         with(ProfileID::shell, {}, "", "", false)},
        {"scp always carries its keys", with(ProfileID::scp, {}, "", "", false),
         with(ProfileID::scp, {{"source", ""}, {"destination", ""}}, "", "", false)},
        {"claude has no prefix", with(ProfileID::claudeResume, {}, upper(B), codexPrefix, true),
         with(ProfileID::claudeResume, {}, B, "", false)},
        {"claude-new is never untouched", with(ProfileID::claudeNew, {}, "", "", true),
         with(ProfileID::claudeNew, {}, "", "", false)},
        {"codex id that starts with its prefix",
         with(ProfileID::chatgptResume, {}, codexId, codexPrefix, false),
         with(ProfileID::chatgptResume, {}, "abcdef01-2345-4678-9abc-def012345678", "", false)},
        {"codex id that does not", with(ProfileID::chatgptNew, {}, B, codexPrefix, true),
         with(ProfileID::chatgptNew, {}, "", "abcdef01-2345-4678-9a", true)},
        {"short prefix and id in braces",
         with(ProfileID::chatgptNew, {}, "{" + B + "}", "abcdef01-2345", false),
         with(ProfileID::chatgptNew, {}, "", "", false)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitized(c.stored), c.expected) << c.what;

    // Directory, remote path and session name are cleaned for a shell pane too, although its args
    // are emptied.
    PaneSnapshot texts = pane(C);
    texts.directory = " /home/u\t";
    texts.remotePath = "/srv\n/www";
    texts.sessionName = "\u200bname ";
    const PaneSnapshot cleaned = sanitized(texts);
    EXPECT_EQ(cleaned.directory, "/home/u");
    EXPECT_EQ(cleaned.remotePath, "/srv/www");
    EXPECT_EQ(cleaned.sessionName, "name");
}

TEST(LayoutReader, CleanDropsControlCharactersAndTrimsSpaces) {
    // Only the escape character itself is removed from a colour sequence, so its printable rest
    // "[31m" stays. The no-break space U+00A0 and the ideographic space U+3000 are trimmed like
    // plain spaces, while runs of spaces inside the text keep their length.
    const std::pair<std::string, std::string> cases[] = {
        {"two\nwords", "twowords"},
        {"    ", ""},
        {"\u00a0 tab\tname\u3000", "tabname"},
        {"a\u200db\ufeff", "ab"},
        {" keep  inner  spaces ", "keep  inner  spaces"},
        {"\x1b[31mred\x1b[0m", "[31mred[0m"},
        {"caf\u00e9 \u2603", "caf\u00e9 \u2603"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(LayoutReader::clean(text), expected) << text;
}

} // namespace
} // namespace velm
