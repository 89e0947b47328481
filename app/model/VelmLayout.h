#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>

#include "app/model/ProfileID.h"

// The records of the layout file: the workspaces in order, their tabs, each tab's split tree of panes
// and what each pane runs. Every reader is tolerant below the root (a bad value falls back to a
// default, a bad tab disappears, a bad child of a split is dropped); only a damaged root makes the
// file unreadable. The writer puts every object's keys in ascending order.

namespace velm {

// A record could not be read: `key` is the JSON key at fault, `what()` the description.
class LayoutDecodingError : public std::runtime_error {
public:
    LayoutDecodingError(std::string key, const std::string& description)
        : std::runtime_error(description), key_(std::move(key)) {}
    const std::string& key() const { return key_; }

private:
    std::string key_;
};

// A record could not be written: JSON has no text for a number that is not finite.
class LayoutEncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An owned value behind a pointer, copied and compared as the value, so that a record can hold
// records of its own type.
template <class T> class Indirect {
public:
    Indirect(T value) : value_(std::make_unique<T>(std::move(value))) {}
    Indirect(const Indirect& other) : value_(std::make_unique<T>(*other.value_)) {}
    Indirect(Indirect&&) noexcept = default;
    Indirect& operator=(const Indirect& other) {
        if (this != &other) value_ = std::make_unique<T>(*other.value_);
        return *this;
    }
    Indirect& operator=(Indirect&&) noexcept = default;

    const T& operator*() const { return *value_; }
    T& operator*() { return *value_; }
    const T* operator->() const { return value_.get(); }
    T* operator->() { return value_.get(); }
    bool operator==(const Indirect& other) const { return *value_ == *other.value_; }

private:
    std::unique_ptr<T> value_;
};

// Where a split puts its second child: to the right of the first, or below it.
enum class SplitDirection { right, down };

namespace SplitDirections {
std::optional<SplitDirection> fromRawValue(std::string_view rawValue);
std::string_view rawValue(SplitDirection direction);
} // namespace SplitDirections

// A value that never fails to decode: `value` is none when the wrapped record failed.
template <class T> struct Lenient {
    std::optional<T> value;

    static Lenient decode(const QJsonValue& json) {
        try {
            return {T::decode(json)};
        } catch (const LayoutDecodingError&) {
            return {};
        }
    }
};

// One pane: its profile, field values, folder and agent conversation identity.
struct PaneSnapshot {
    // The pane's stable key, which its tab names as `activePane`.
    std::string paneKey;
    ProfileID profile = ProfileID::shell;
    // The profile's field values by field key.
    std::map<std::string, std::string> args;
    // The pane's working folder.
    std::string directory;
    // The folder an ssh pane last reported from the remote side.
    std::string remotePath;
    // The agent conversation id.
    std::string sessionId;
    // The leading part of a Codex thread id whose full id the pane has not learned yet.
    std::string sessionPrefix;
    // The conversation's display name.
    std::string sessionName;
    // A new ChatGPT pane that has not been typed into yet.
    bool untouchedChat = false;

    bool operator==(const PaneSnapshot&) const = default;

    // Reads the pane's keys of a node object; fails on a "paneKey" that is not a string and on a
    // missing or unknown "profile".
    static PaneSnapshot decode(const QJsonValue& json);
    // Writes the pane's keys, "kind" included, into `object`.
    void encode(QJsonObject& object) const;
};

struct NodeSnapshot;

// A split of a tab's tree: two children side by side or one above the other.
struct SplitSnapshot {
    SplitDirection direction = SplitDirection::right;
    // The first child's share, 0 to 1.
    double ratio = 0.5;
    Indirect<NodeSnapshot> first;
    Indirect<NodeSnapshot> second;

    bool operator==(const SplitSnapshot&) const = default;
};

// A node of a tab's split tree: a pane or a split, one JSON object tagged by "kind".
struct NodeSnapshot {
    std::variant<PaneSnapshot, SplitSnapshot> value;

    // The node's own keys, in order.
    static constexpr std::string_view Keys[] = {"kind", "direction", "ratio", "first", "second"};

    bool operator==(const NodeSnapshot&) const = default;

    // A split without a usable child becomes its other child; one with neither fails with "Empty
    // split" on "first", and any "kind" but "pane" and "split" fails with "Unknown node" on "kind".
    static NodeSnapshot decode(const QJsonValue& json);
    QJsonObject encode() const;
};

// One tab: its name and profile, and the tree of its panes.
struct TabSnapshot {
    std::string id;
    std::string name;
    // The user named the tab; otherwise the name is the automatic one.
    bool customName = false;
    std::optional<ProfileID> profile;
    // The `paneKey` of the tab's active pane.
    std::optional<std::string> activePane;
    NodeSnapshot root;

    bool operator==(const TabSnapshot&) const = default;

    // Fails only when "root" is missing or fails.
    static TabSnapshot decode(const QJsonValue& json);
    QJsonObject encode() const;
};

// One workspace and its tabs.
struct WorkspaceSnapshot {
    std::string id;
    std::string name;
    // The id of the selected tab.
    std::optional<std::string> selectedTab;
    std::vector<TabSnapshot> tabs;

    bool operator==(const WorkspaceSnapshot&) const = default;

    // Fails only when the value is not an object; a tab that fails is left out.
    static WorkspaceSnapshot decode(const QJsonValue& json);
    QJsonObject encode() const;
};

// The whole layout file.
struct VelmLayout {
    // Only 1 is ever written or accepted.
    int64_t version = 1;
    // Tabs on the left.
    bool verticalTabs = false;
    // The id of the current workspace.
    std::optional<std::string> activeWorkspace;
    // The tab strip's metrics in points.
    std::optional<double> tabWidth;
    std::optional<double> tabHeight;
    std::vector<WorkspaceSnapshot> workspaces;

    bool operator==(const VelmLayout&) const = default;

    // Fails when the root is not an object, "version" is missing or not an integer, or "workspaces"
    // is missing, not an array or holds an element that is not an object.
    static VelmLayout decode(const QJsonValue& json);
    QJsonObject encode() const;

    // The file's bytes: compact JSON, keys sorted. Throws LayoutEncodingError.
    QByteArray toJson() const;
    // Throws LayoutDecodingError, also for bytes that are not JSON.
    static VelmLayout fromJson(const QByteArray& bytes);
};

} // namespace velm
