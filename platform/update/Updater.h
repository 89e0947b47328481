#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace platform {

// One published update as the feed describes it.
struct UpdateItem {
    std::string version;
    int64_t build = 0;
    QUrl archive;
    // The archive's exact size in bytes.
    uint64_t length = 0;
    // The Ed25519 signature of the archive's bytes.
    QByteArray signature;

    // The feed's JSON object {"version","build","archive","length","signature"}; none when a member
    // is missing or of the wrong type, the signature is not 64 bytes of base64 or the length is 0.
    static std::optional<UpdateItem> decode(const QByteArray& json);
};

// What the updater asks of the application's interface, in the order of an update; the two error
// calls can come at any point, and end the update. Every call comes on the main thread.
class UpdateUserDriver {
public:
    virtual ~UpdateUserDriver() = default;
    virtual void checkStarted(std::function<void()> cancel) = 0;
    // `reply(true)` installs it.
    virtual void updateFound(const UpdateItem& item, std::function<void(bool install)> reply) = 0;
    virtual void noUpdateFound(const QString& reason, std::function<void()> acknowledge) = 0;
    virtual void updaterError(const QString& reason, std::function<void()> acknowledge) = 0;
    virtual void downloadStarted(std::function<void()> cancel) = 0;
    virtual void expectedContentLength(uint64_t bytes) = 0;
    virtual void dataReceived(uint64_t bytes) = 0;
    virtual void extractionStarted() = 0;
    virtual void extractionProgress(double fraction) = 0;
    // `reply(true)` puts the new files in place.
    virtual void readyToInstall(std::function<void(bool install)> reply) = 0;
    // The new files are in place; the application has to quit for them to run. `retryTerminate`
    // asks it to quit again (the user may have cancelled the quit).
    virtual void installing(bool applicationTerminated, std::function<void()> retryTerminate) = 0;
    virtual void installedAndRelaunched(bool relaunched, std::function<void()> acknowledge) = 0;
    virtual void focus() {}
    virtual void dismiss() = 0;
};

struct UpdaterConfiguration {
    // The feed: https, or http to a loopback host.
    QUrl feed;
    // The Ed25519 public key, 32 bytes; anything else refuses to start.
    QByteArray publicKey;
    // The installed tree: it holds `markerFile`, `buildFile` and `executable`, and its parent
    // folder is writable.
    std::filesystem::path prefix;
    int64_t runningBuild = 0;
    // Asks the application to quit the usual way (the user may refuse). When it does quit, after
    // the layout is saved, it runs `relaunch`.
    std::function<void(std::function<void()> relaunch)> requestQuit;
};

// The application's own updater: reads the feed, downloads the archive beside the install, checks
// its signature before anything else reads it, unpacks it with every member kept inside the new
// tree, checks the new tree's build, swaps it in by renames (undone when one fails) and starts the
// new executable once the application has quit. It never asks for more rights than the user has.
class Updater {
public:
    static constexpr const char* markerFile = "orvane-velm.self-contained";
    static constexpr const char* buildFile = "BUILD";
    static constexpr const char* executable = "bin/orvane-velm";

    Updater(UpdaterConfiguration configuration, UpdateUserDriver& driver);
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Checks that this install can be updated: a valid key and feed, a self-contained prefix with a
    // writable parent. False, with the reason, otherwise.
    bool start(QString* reason);
    // Looks for an update the user asked for and drives the user driver through it.
    void checkForUpdates();

    // Unpacks a .tar.gz into `target` (made here), refusing absolute paths, "..", links that lead
    // out of the tree, hard links, device files, fifos and set-id bits. False with the reason.
    static bool unpack(const std::filesystem::path& archive, const std::filesystem::path& target, QString* reason);
    // Whether `signature` is the Ed25519 signature of the whole file under `key`.
    static bool verify(const std::filesystem::path& file, const QByteArray& signature, const QByteArray& key);

private:
    struct Run;
    void fail(const QString& reason);
    void endRun();
    void download();
    void finishDownload();
    void install();

    UpdaterConfiguration configuration_;
    UpdateUserDriver& driver_;
    bool started_ = false;
    std::unique_ptr<Run> run_;
};

} // namespace platform
