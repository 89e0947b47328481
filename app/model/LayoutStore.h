#pragma once

#include <filesystem>
#include <optional>

#include "app/model/UserFacingError.h"
#include "app/model/VelmLayout.h"

namespace velm {

// A save that did not happen; the message says why, and the previous file is as it was.
class LayoutSaveError : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

// Moves the layout between memory and "layout.json" in its folder. It keeps nothing between calls:
// every load reads the file again and every save writes it whole, atomically. A file that exists
// but cannot be used is never deleted: one that cannot be read is renamed out of the way, and one
// that cannot be decoded or used is copied beside itself, both as "layout.<uuid>.invalid".
class LayoutStore {
public:
    // Nothing is made on disk.
    explicit LayoutStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // "Orvane Velm/Workspaces" in the user's data folder (XDG_DATA_HOME, ~/.local/share by default).
    static std::filesystem::path defaultFolder();

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path file() const { return folder_ / "layout.json"; }

    // The saved layout, repaired; none when there is none or it cannot be used. Never fails.
    std::optional<VelmLayout> load() const;
    // Writes the layout, compact with its keys sorted, making the folder when it is missing. Throws
    // LayoutSaveError when the folder cannot be made, a number is not finite, the write fails, or a
    // "layout.json" that cannot be read is in the way and cannot be set aside.
    void save(const VelmLayout& layout) const;

private:
    std::filesystem::path folder_;
};

} // namespace velm
