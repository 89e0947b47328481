/*
 * Converts the layout records to and from JSON, each record reading and writing its own object and
 * handing nested ones on. Reading runs from the root through workspaces and tabs into the
 * recursive node tree; a failure is thrown as LayoutDecodingError and travels up to the nearest
 * Lenient wrapper, which sits around each tab and each child of a split, or else out to the
 * caller. Writing walks the same tree and leaves out unset optional values. The small helpers at
 * the top decide how a missing or mistyped value reads.
 */
#include "app/model/VelmLayout.h"

#include <cmath>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace velm {

namespace {

// Absent and null read alike, as a missing key.
bool present(const QJsonValue& value) {
    return !value.isUndefined() && !value.isNull();
}

// The key stays empty because the value itself is at fault, not one of its keys.
QJsonObject objectOf(const QJsonValue& json, const char* what) {
    if (!json.isObject()) throw LayoutDecodingError("", std::string("Expected an object for ") + what);
    return json.toObject();
}

// A value of another type reads as empty, just like a missing one; optionalString is for keys
// where none and empty must stay apart.
std::string string(const QJsonValue& value) {
    return value.isString() ? value.toString().toStdString() : "";
}

std::optional<std::string> optionalString(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    return value.toString().toStdString();
}

std::optional<double> optionalNumber(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    return value.toDouble();
}

bool boolean(const QJsonValue& value) {
    return value.isBool() && value.toBool();
}

QString text(std::string_view value) {
    return QString::fromUtf8(value.data(), qsizetype(value.size()));
}

// Qt writes a non-finite number as null, which would read back as missing, so the value is refused
// here instead of being lost.
double finite(double value, const char* key) {
    if (!std::isfinite(value))
        throw LayoutEncodingError(std::string("The value of \"") + key + "\" is not a finite number");
    return value;
}

// None stands for both a value that is not a string and an unknown profile; the caller decides
// whether that is an error.
std::optional<ProfileID> profileOf(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    return ProfileIDs::fromRawValue(value.toString().toStdString());
}

} // namespace

namespace SplitDirections {

std::optional<SplitDirection> fromRawValue(std::string_view rawValue) {
    if (rawValue == "right") return SplitDirection::right;
    if (rawValue == "down") return SplitDirection::down;
    return std::nullopt;
}

std::string_view rawValue(SplitDirection direction) {
    return direction == SplitDirection::down ? "down" : "right";
}

} // namespace SplitDirections

PaneSnapshot PaneSnapshot::decode(const QJsonValue& json) {
    const QJsonObject object = objectOf(json, "a pane");
    PaneSnapshot pane;
    // The object is const, so looking up a missing key yields an undefined value and inserts
    // nothing.
    const QJsonValue paneKey = object["paneKey"];
    // A missing or null key passes and reads as empty; a number, for instance, fails the pane.
    if (present(paneKey) && !paneKey.isString()) throw LayoutDecodingError("paneKey", "Expected a string");
    pane.paneKey = string(paneKey);
    const std::optional<ProfileID> profile = profileOf(object["profile"]);
    if (!profile) throw LayoutDecodingError("profile", "Expected the raw value of a profile");
    pane.profile = *profile;
    // A field map with any value that is not a string reads as empty, as a whole.
    const QJsonObject args = object["args"].toObject();
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (!it.value().isString()) {
            // Earlier entries may already be stored, so they are cleared too: {"a": "x", "b": 2}
            // gives an empty map, not just "a".
            pane.args.clear();
            break;
        }
        pane.args[it.key().toStdString()] = it.value().toString().toStdString();
    }
    pane.directory = string(object["directory"]);
    pane.remotePath = string(object["remotePath"]);
    pane.sessionId = string(object["sessionId"]);
    pane.sessionPrefix = string(object["sessionPrefix"]);
    pane.sessionName = string(object["sessionName"]);
    pane.untouchedChat = boolean(object["untouchedChat"]);
    return pane;
}

// Fills the caller's object, because a pane and its node share one JSON object. An empty
// sessionPrefix and a false untouchedChat are left out, and decode() reads their absence as the
// same values.
void PaneSnapshot::encode(QJsonObject& object) const {
    object["kind"] = "pane";
    object["paneKey"] = text(paneKey);
    object["profile"] = text(ProfileIDs::rawValue(profile));
    QJsonObject fields;
    for (const auto& [key, value] : args)
        fields[text(key)] = text(value);
    object["args"] = fields;
    object["directory"] = text(directory);
    object["remotePath"] = text(remotePath);
    object["sessionId"] = text(sessionId);
    if (!sessionPrefix.empty()) object["sessionPrefix"] = text(sessionPrefix);
    object["sessionName"] = text(sessionName);
    if (untouchedChat) object["untouchedChat"] = true;
}

NodeSnapshot NodeSnapshot::decode(const QJsonValue& json) {
    const QJsonObject object = objectOf(json, "a node");
    const QJsonValue kind = object["kind"];
    if (present(kind) && !kind.isString()) throw LayoutDecodingError("kind", "Expected a string");
    // The pane reads from this same object. A missing kind gives an empty text here and ends as an
    // unknown node.
    if (kind.toString() == "pane") return {PaneSnapshot::decode(object)};
    if (kind.toString() != "split") throw LayoutDecodingError("kind", "Unknown node");

    const auto child = [&](const char* key) -> std::optional<NodeSnapshot> {
        const QJsonValue value = object[key];
        if (!present(value)) return std::nullopt;
        // Failures stop at each child, so a bad pane deep in the tree costs only itself and leaves
        // its siblings in place.
        return Lenient<NodeSnapshot>::decode(value).value;
    };
    std::optional<NodeSnapshot> first = child("first");
    std::optional<NodeSnapshot> second = child("second");
    if (first && second) {
        const auto direction = SplitDirections::fromRawValue(object["direction"].toString().toStdString());
        const std::optional<double> ratio = optionalNumber(object["ratio"]);
        // An unknown direction becomes right and a ratio that is not a number becomes 0.5; neither
        // fails the split.
        return {SplitSnapshot{direction.value_or(SplitDirection::right), ratio.value_or(0.5),
                              std::move(*first), std::move(*second)}};
    }
    // With one child left, the split's direction and ratio are dropped and the child takes its
    // place: a split of a damaged pane and a pane P reads as just P.
    if (first) return std::move(*first);
    if (second) return std::move(*second);
    // An enclosing split catches this and treats the child as missing; at the top of the tree it
    // fails the whole tab.
    throw LayoutDecodingError("first", "Empty split");
}

QJsonObject NodeSnapshot::encode() const {
    QJsonObject object;
    if (const auto* pane = std::get_if<PaneSnapshot>(&value)) {
        pane->encode(object);
        return object;
    }
    const auto& split = std::get<SplitSnapshot>(value);
    object["kind"] = "split";
    object["direction"] = text(SplitDirections::rawValue(split.direction));
    // Throws for a non-finite ratio at any depth, which abandons the whole encoding.
    object["ratio"] = finite(split.ratio, "ratio");
    object["first"] = split.first->encode();
    object["second"] = split.second->encode();
    return object;
}

TabSnapshot TabSnapshot::decode(const QJsonValue& json) {
    const QJsonObject object = objectOf(json, "a tab");
    const QJsonValue root = object["root"];
    // Checked apart so that the error names "root"; the node reader would report an empty key.
    if (!present(root)) throw LayoutDecodingError("root", "No root");
    TabSnapshot tab;
    tab.root = NodeSnapshot::decode(root);
    tab.id = string(object["id"]);
    tab.name = string(object["name"]);
    tab.customName = boolean(object["customName"]);
    // Unlike in a pane, an unknown profile is no error here and reads as none.
    tab.profile = profileOf(object["profile"]);
    // Taken as it stands, without a look at the tree, so it may name a pane that was dropped while
    // reading.
    tab.activePane = optionalString(object["activePane"]);
    return tab;
}

QJsonObject TabSnapshot::encode() const {
    QJsonObject object;
    object["id"] = text(id);
    object["name"] = text(name);
    object["customName"] = customName;
    if (profile) object["profile"] = text(ProfileIDs::rawValue(*profile));
    if (activePane) object["activePane"] = text(*activePane);
    object["root"] = root.encode();
    return object;
}

WorkspaceSnapshot WorkspaceSnapshot::decode(const QJsonValue& json) {
    const QJsonObject object = objectOf(json, "a workspace");
    WorkspaceSnapshot workspace;
    workspace.id = string(object["id"]);
    workspace.name = string(object["name"]);
    workspace.selectedTab = optionalString(object["selectedTab"]);
    // A missing or mistyped "tabs" gives an empty array, hence a workspace without tabs. The
    // surviving tabs keep their order.
    for (const QJsonValue& element : object["tabs"].toArray())
        if (auto tab = Lenient<TabSnapshot>::decode(element).value) workspace.tabs.push_back(std::move(*tab));
    return workspace;
}

QJsonObject WorkspaceSnapshot::encode() const {
    QJsonObject object;
    object["id"] = text(id);
    object["name"] = text(name);
    if (selectedTab) object["selectedTab"] = text(*selectedTab);
    QJsonArray array;
    for (const TabSnapshot& tab : tabs)
        array.append(tab.encode());
    object["tabs"] = array;
    return object;
}

VelmLayout VelmLayout::decode(const QJsonValue& json) {
    const QJsonObject object = objectOf(json, "the layout");
    VelmLayout layout;
    // An integer: a JSON number without a fraction, within 64 bits.
    const QJsonValue version = object["version"];
    // The fallback of 0.5 has a fraction, so a value that is not a number fails the integer test
    // as well. The bound lies just below 2^63, about 9.22e18, which keeps the cast below in range.
    const double number = version.toDouble(0.5);
    if (!version.isDouble() || number != std::trunc(number) || std::fabs(number) >= 9.2e18)
        throw LayoutDecodingError("version", "Expected an integer");
    layout.version = static_cast<int64_t>(number);
    layout.verticalTabs = boolean(object["verticalTabs"]);
    layout.activeWorkspace = optionalString(object["activeWorkspace"]);
    layout.tabWidth = optionalNumber(object["tabWidth"]);
    layout.tabHeight = optionalNumber(object["tabHeight"]);
    const QJsonValue workspaces = object["workspaces"];
    if (!workspaces.isArray()) throw LayoutDecodingError("workspaces", "Expected an array");
    // No Lenient here: one element that is not an object fails the whole layout, while bad tabs
    // inside a workspace have already been left out.
    for (const QJsonValue& element : workspaces.toArray())
        layout.workspaces.push_back(WorkspaceSnapshot::decode(element));
    return layout;
}

QJsonObject VelmLayout::encode() const {
    QJsonObject object;
    // The cast picks one QJsonValue constructor; where int64_t is long, the bare value would be
    // ambiguous.
    object["version"] = qint64(version);
    object["verticalTabs"] = verticalTabs;
    if (activeWorkspace) object["activeWorkspace"] = text(*activeWorkspace);
    if (tabWidth) object["tabWidth"] = finite(*tabWidth, "tabWidth");
    if (tabHeight) object["tabHeight"] = finite(*tabHeight, "tabHeight");
    QJsonArray array;
    for (const WorkspaceSnapshot& workspace : workspaces)
        array.append(workspace.encode());
    object["workspaces"] = array;
    return object;
}

// QJsonObject keeps its keys sorted, so the compact text has every object's keys in ascending order.
QByteArray VelmLayout::toJson() const {
    return QJsonDocument(encode()).toJson(QJsonDocument::Compact);
}

VelmLayout VelmLayout::fromJson(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Tested before the object check, since a failed parse gives a null document that would
    // otherwise be reported as not being an object.
    if (error.error != QJsonParseError::NoError)
        throw LayoutDecodingError("", "Not JSON: " + error.errorString().toStdString());
    // Valid JSON may still be an array at the top, which is refused here.
    if (!document.isObject()) throw LayoutDecodingError("", "Expected an object for the layout");
    return decode(document.object());
}

} // namespace velm
