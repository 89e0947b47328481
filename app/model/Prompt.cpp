/*
 * Gives placements their text form and each prompt the string that identifies its sheet, built
 * from a prefix for its kind and the key of what it concerns.
 */
#include "app/model/Prompt.h"

#include "app/model/Pane.h"
#include "app/model/SessionTab.h"
#include "app/model/Workspace.h"

namespace velm {

namespace Placements {

std::string_view rawValue(Placement placement) {
    switch (placement) {
    case Placement::tab:
        return "tab";
    case Placement::right:
        return "right";
    case Placement::down:
        return "down";
    }
    return "tab";
}

std::optional<Placement> fromRawValue(std::string_view rawValue) {
    // Searches through rawValue, so the spellings are kept in one place; a new placement must be
    // added to this list too.
    for (const Placement p : {Placement::tab, Placement::right, Placement::down})
        if (Placements::rawValue(p) == rawValue) return p;
    return std::nullopt;
}

} // namespace Placements

std::string Prompt::id() const {
    struct Visitor {
        std::string operator()(const Fields& f) const {
            // The anchor may be null, which leaves the end empty, as in "fields-ssh-tab-". The
            // other kinds need their pointer set.
            return "fields-" + std::string(ProfileIDs::rawValue(f.profile)) + "-" +
                   std::string(Placements::rawValue(f.placement)) + "-" +
                   (f.anchor ? f.anchor->paneKey() : "");
        }
        std::string operator()(const Resume& r) const { return "resume-" + r.pane->paneKey(); }
        std::string operator()(const RenameTab& r) const { return "tab-" + r.tab->id(); }
        std::string operator()(const RenameWorkspace& r) const { return "workspace-" + r.workspace->id(); }
    };
    return std::visit(Visitor{}, value);
}

} // namespace velm
