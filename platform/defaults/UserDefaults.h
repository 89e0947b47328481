#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QString>
#include <QStringList>

class QSettings;

namespace platform {

// A moment in time as the store keeps it, to the nanosecond.
using DefaultsDate = std::chrono::system_clock::time_point;

// One stored setting. A number keeps whether it is whole or not, and a text stays a text even when
// it reads like a number, a boolean or a date.
using DefaultsValue = std::variant<bool, int64_t, double, std::string, DefaultsDate>;

// The application's settings store: values kept in an INI file, read through three layers. A launch
// argument pair `-key value` wins over everything (the argument domain, which is never written
// back); then the value stored in the file; then the registered default. Readers still check each
// value's type: the store answers what is there, not what a key should hold.
//
// Observers hear of every write that changes what the store holds: once per change, and not at all
// for writing the value a key already has. Used on the main thread.
class UserDefaults {
public:
    // A store over the INI file at `path` with the argument domain taken from `arguments` (a
    // program's arguments after its name).
    UserDefaults(const QString& path, const QStringList& arguments);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The application's store: "Orvane Velm/Orvane Velm.ini" in the XDG config folder, with the
    // arguments the application was launched with. Needs the application object when first used.
    static UserDefaults& standard();
    // The file of the application's store.
    static QString standardPath();

    // The value that answers for `key`: argument domain, then stored, then registered.
    std::optional<DefaultsValue> object(const std::string& key) const;
    // The value when it is a text, else none.
    std::optional<std::string> string(const std::string& key) const;
    // The value when it is a date, else none.
    std::optional<DefaultsDate> date(const std::string& key) const;
    // The value of `key` in the argument domain only.
    std::optional<DefaultsValue> argument(const std::string& key) const;

    // Stores a value (or removes the stored one) and tells the observers when that changes the
    // stored value, even where a launch argument or the registered default answers the same.
    void set(const std::string& key, const DefaultsValue& value);
    void remove(const std::string& key);

    // Fallbacks answered for keys that hold no stored value. Later registrations replace earlier
    // ones key by key.
    void registerDefaults(const std::map<std::string, DefaultsValue>& defaults);

    using Observer = std::function<void()>;
    using ObserverToken = uint64_t;
    ObserverToken addObserver(Observer observer);
    void removeObserver(ObserverToken token);

    // Writes pending changes to the file and reads changes other processes made.
    void synchronize();

private:
    std::optional<DefaultsValue> stored(const std::string& key) const;
    void notify();

    std::unique_ptr<QSettings> settings_;
    std::map<std::string, DefaultsValue> arguments_;
    std::map<std::string, DefaultsValue> registered_;
    std::vector<std::pair<ObserverToken, Observer>> observers_;
    ObserverToken nextToken_ = 1;
};

} // namespace platform
