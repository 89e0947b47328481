#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/model/ProfileID.h"

namespace velm {

class Pane;
class SessionTab;
class Workspace;

// Where a launched profile goes: a new tab, or beside an anchor pane.
enum class Placement { tab, right, down };

namespace Placements {
std::string_view rawValue(Placement placement);
std::optional<Placement> fromRawValue(std::string_view rawValue);
} // namespace Placements

// The sheet the main window shows.
struct Prompt {
    // A profile's launch fields, before it launches at `placement` beside `anchor`.
    struct Fields {
        ProfileID profile;
        Placement placement;
        std::shared_ptr<Pane> anchor;
    };
    // The conversation picker of a resume pane.
    struct Resume {
        std::shared_ptr<Pane> pane;
    };
    struct RenameTab {
        std::shared_ptr<SessionTab> tab;
    };
    struct RenameWorkspace {
        std::shared_ptr<Workspace> workspace;
    };

    std::variant<Fields, Resume, RenameTab, RenameWorkspace> value;

    // What the window keys its sheets by.
    std::string id() const;
};

} // namespace velm
