/*
 * Rebuilds a stored layout so that its ids are unique, its texts cleaned and its values in range.
 * sanitize goes through workspaces, their tabs and each tab's tree of splits and panes, with one
 * Repair for the whole layout, so an id used by a workspace can't recur in a tab or pane. Ids are
 * claimed in that order, and the first holder keeps a duplicate.
 */
#include "app/model/LayoutReader.h"

#include <cmath>
#include <set>

#include <QChar>

#include "app/model/CodexTitle.h"
#include "app/model/TextScalars.h"
#include "app/model/UUIDText.h"

namespace velm::LayoutReader {

namespace {

// One sanitize call: the ids used so far, shared by workspaces, tabs and panes.
class Repair {
public:
    // The canonical form of `id` when it has one that is still free, else a fresh UUID.
    std::string id(const std::string& stored) {
        std::optional<std::string> canonical = UUIDText::canonical(stored);
        std::string chosen = canonical && !used_.contains(*canonical) ? *canonical : UUIDText::random();
        // A random id is checked as well, so what is returned is new to the set in either case.
        while (used_.contains(chosen))
            chosen = UUIDText::random();
        used_.insert(chosen);
        return chosen;
    }

    NodeSnapshot walk(const NodeSnapshot& node) {
        if (const auto* pane = std::get_if<PaneSnapshot>(&node.value)) return {this->pane(*pane)};
        const auto& split = std::get<SplitSnapshot>(node.value);
        // 0.95 becomes 0.9 and 0.02 becomes 0.1. NaN has to be caught first, because clamp would
        // let it through; it and the infinities give an even split.
        const double ratio = std::isfinite(split.ratio) ? std::clamp(split.ratio, 0.1, 0.9) : 0.5;
        // Walked in separate statements, first before second, to keep the order in which ids are
        // claimed.
        NodeSnapshot first = walk(*split.first);
        NodeSnapshot second = walk(*split.second);
        return {SplitSnapshot{split.direction, ratio, std::move(first), std::move(second)}};
    }

private:
    PaneSnapshot pane(const PaneSnapshot& stored) {
        PaneSnapshot pane;
        pane.paneKey = id(stored.paneKey);
        pane.profile = stored.profile;
        // Goes by the profile's fields, not the stored keys: unknown keys are dropped, and a
        // missing field is present but empty.
        for (const ProfileField& field : ProfileIDs::fields(stored.profile)) {
            const auto it = stored.args.find(field.key);
            pane.args[field.key] = it == stored.args.end() ? "" : clean(it->second);
        }
        pane.directory = clean(stored.directory);
        pane.remotePath = clean(stored.remotePath);
        pane.sessionName = clean(stored.sessionName);
        const std::string prefix =
            ProfileIDs::isChatGPT(stored.profile) ? CodexTitle::canonicalPrefix(stored.sessionPrefix) : "";
        const std::optional<std::string> id = UUIDText::canonical(stored.sessionId);
        // For a profile other than ChatGPT the prefix is empty and any valid id passes. Otherwise
        // an id that contradicts the prefix is dropped and the prefix is kept, so a pane never
        // holds both.
        pane.sessionId = id && id->starts_with(prefix) ? *id : "";
        pane.sessionPrefix = pane.sessionId.empty() ? prefix : "";
        pane.untouchedChat = stored.untouchedChat && stored.profile == ProfileID::chatgptNew;
        return pane;
    }

    std::set<std::string> used_;
};

} // namespace

std::optional<VelmLayout> sanitize(const VelmLayout& layout) {
    if (layout.version != 1) return std::nullopt;
    Repair repair;
    // Starting from a copy carries over the layout's other fields; the workspaces are built anew.
    VelmLayout result = layout;
    result.workspaces.clear();
    for (const WorkspaceSnapshot& stored : layout.workspaces) {
        WorkspaceSnapshot workspace;
        workspace.id = repair.id(stored.id);
        workspace.name = clean(stored.name);
        workspace.selectedTab = stored.selectedTab;
        for (const TabSnapshot& tab : stored.tabs) {
            // The tab claims its id before its panes are walked, so a pane with the same id is the
            // one that gets a new one.
            std::string id = repair.id(tab.id);
            workspace.tabs.push_back(TabSnapshot{std::move(id), clean(tab.name), tab.customName, tab.profile,
                                                 tab.activePane, repair.walk(tab.root)});
        }
        result.workspaces.push_back(std::move(workspace));
    }
    return result;
}

std::string clean(std::string_view text) {
    std::u32string kept;
    // Control characters go before the trimming, so a space that stood behind one at either end is
    // trimmed too.
    for (char32_t c : TextScalars::scalars(text))
        if (!TextScalars::isControl(c)) kept.push_back(c);
    // Covers the Unicode space separators, such as the no-break space, and not just the ASCII
    // space. Spaces inside the text stay.
    const auto isSpace = [](char32_t c) { return QChar::category(c) == QChar::Separator_Space; };
    size_t start = 0, end = kept.size();
    while (start < end && isSpace(kept[start]))
        ++start;
    while (end > start && isSpace(kept[end - 1]))
        --end;
    return TextScalars::utf8(kept.substr(start, end - start));
}

} // namespace velm::LayoutReader
