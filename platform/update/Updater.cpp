/*
 * Carries an installation from a feed to a swapped-in new version, in steps driven by network
 * replies and by the answers of the user driver. start() has to succeed first, because
 * checkForUpdates() does nothing before that. A check fetches the feed and compares build numbers;
 * on a yes, download() fills a staging folder, finishDownload() verifies, unpacks and inspects the
 * archive, and on a second yes install() swaps the trees by renaming. The steps share run_, which
 * holds one attempt at a time, and late callbacks compare the run they captured with it before
 * they act.
 */
#include "platform/update/Updater.h"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

namespace platform {

namespace fs = std::filesystem;

namespace {

QString translated(const char* text) {
    return QCoreApplication::translate("Updater", text);
}

// Accepts https to any host, but plain http only to this machine: "localhost" or a loopback
// address such as 127.0.0.1. A URL with a user name or password is refused under either scheme. It
// is applied to the feed in start() and to the archive address after the feed is read.
bool isAllowed(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    if (scheme != QLatin1String("http")) return false;
    if (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

QNetworkRequest request(const QUrl& url) {
    QNetworkRequest r(url);
    // Milliseconds without any transfer, not a limit on the whole download, so a slow but moving
    // transfer goes on.
    r.setTransferTimeout(20000);
    r.setRawHeader("Accept-Language", "*");
    r.setRawHeader("User-Agent", "Orvane Velm");
    r.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Follows redirects, but not from https to http.
    r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    return r;
}

std::optional<int64_t> readBuild(const fs::path& file) {
    QFile in(QString::fromStdString(file.string()));
    if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
    bool ok = false;
    // Reads at most 64 bytes and drops surrounding white space, so "1234\n" gives 1234. Other text
    // around the number makes the conversion fail.
    const qlonglong value = in.read(64).trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    return value;
}

// A member's path as it may be unpacked: relative, without "..", "./" prefixes dropped; none for
// anything else. The empty path is the tree itself.
std::optional<fs::path> memberPath(const char* name) {
    if (!name) return std::nullopt;
    const fs::path path(name);
    if (path.is_absolute()) return std::nullopt;
    fs::path clean;
    for (const fs::path& part : path) {
        // Refused wherever it occurs, even in "a/../b", which would stay inside. In contrast
        // "./bin//app" is accepted and becomes "bin/app".
        if (part == "..") return std::nullopt;
        if (part == "." || part.empty()) continue;
        clean /= part;
    }
    return clean;
}

// Whether a link at `member` pointing at `target` stays inside the tree.
bool linkStaysInside(const fs::path& member, const char* target) {
    if (!target || !*target) return false;
    const fs::path to(target);
    if (to.is_absolute()) return false;
    // Counts folder levels below the root of the tree from the text of the paths alone, without
    // looking at the disk. For a link at bin/app the depth starts at 1: "../lib/x" goes 0, 1, 2
    // and passes, while "../../lib" goes 0, -1 and is refused. Testing at each ".." also refuses a
    // target that leaves the tree and comes back.
    int depth = 0;
    for (const fs::path& part : member.parent_path())
        if (!part.empty()) ++depth;
    for (const fs::path& part : to) {
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (part != "." && !part.empty()) {
            ++depth;
        }
    }
    return true;
}

} // namespace

// Returns an item only if all five fields are present with the right type; the caller treats
// anything less as an unreadable feed. Whether the archive address is allowed is not decided here.
std::optional<UpdateItem> UpdateItem::decode(const QByteArray& json) {
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue version = object.value(QLatin1String("version"));
    const QJsonValue build = object.value(QLatin1String("build"));
    const QJsonValue archive = object.value(QLatin1String("archive"));
    const QJsonValue length = object.value(QLatin1String("length"));
    const QJsonValue signature = object.value(QLatin1String("signature"));
    if (!version.isString() || !build.isDouble() || !archive.isString() || !length.isDouble() || !signature.isString())
        return std::nullopt;
    const double buildNumber = build.toDouble();
    const double bytes = length.toDouble();
    // JSON numbers arrive as doubles, so a fraction is found by converting to an integer and back:
    // 1.5 becomes 1 and no longer matches.
    if (buildNumber != double(int64_t(buildNumber)) || bytes != double(uint64_t(bytes)) || bytes < 1) return std::nullopt;
    // Without the abort option, characters outside the alphabet would be skipped and a damaged
    // signature could still decode. The size check then makes sure that verify() gets exactly the
    // bytes it needs.
    const auto decoded =
        QByteArray::fromBase64Encoding(signature.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != crypto_sign_BYTES) return std::nullopt;
    UpdateItem item;
    item.version = version.toString().toStdString();
    item.build = int64_t(buildNumber);
    // Strict parsing leaves an invalid URL for malformed text, which isAllowed() turns down later.
    item.archive = QUrl(archive.toString(), QUrl::StrictMode);
    item.length = uint64_t(bytes);
    item.signature = decoded.decoded;
    return item;
}

// One update under way: the staging folder beside the prefix and the transfer.
struct Updater::Run {
    UpdateItem item;
    std::unique_ptr<QTemporaryDir> staging;
    QNetworkAccessManager manager;
    // Owned by the manager above, not by this pointer. The finished handlers set it back to null,
    // so a non-null value means a transfer that can still be aborted.
    QNetworkReply* reply = nullptr;
    std::unique_ptr<QFile> file;
    uint64_t received = 0;
    // Silences the finished handler, because whoever cancels has already ended the run. tooLong
    // does not: there the handler still has to run and report the failure.
    bool cancelled = false;
    bool tooLong = false;
};

Updater::Updater(UpdaterConfiguration configuration, UpdateUserDriver& driver)
    : configuration_(std::move(configuration)), driver_(driver) {}

Updater::~Updater() {
    if (run_ && run_->reply) {
        // Set before abort(), since aborting makes the reply emit finished and the handler must
        // find the flag and leave.
        run_->cancelled = true;
        run_->reply->abort();
    }
}

bool Updater::start(QString* reason) {
    const auto refuse = [reason](const QString& why) {
        if (reason) *reason = why;
        return false;
    };
    // A negative result is the only failure: libsodium returns 1 when it is already initialised,
    // so start() may be called again.
    if (sodium_init() < 0) return refuse(translated("The signature library could not start."));
    if (configuration_.publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return refuse(translated("No update key is configured."));
    if (!isAllowed(configuration_.feed)) return refuse(translated("No update feed is configured."));
    const fs::path& prefix = configuration_.prefix;
    std::error_code error;
    if (prefix.empty() || !fs::is_regular_file(prefix / markerFile, error))
        return refuse(translated("This installation cannot update itself."));
    const fs::path parent = prefix.parent_path();
    // The staging folder is created in the parent and the swap renames entries of the parent, so
    // that folder has to be writable, not just the prefix.
    if (access(parent.c_str(), W_OK) != 0) return refuse(translated("The folder of this installation is not writable."));
    started_ = true;
    return true;
}

void Updater::endRun() {
    // A run ends from inside its own reply's signals: its manager and reply go once those return.
    if (Run* run = run_.release()) QTimer::singleShot(0, [run] { delete run; });
}

void Updater::fail(const QString& reason) {
    if (run_ && run_->reply) {
        run_->cancelled = true;
        run_->reply->abort();
    }
    // The run ends before the driver hears of it, so run_ is already empty if the driver starts
    // another check from inside its callback.
    endRun();
    driver_.updaterError(reason, [] {});
}

void Updater::checkForUpdates() {
    // A second check during a run is ignored, and the driver is not told.
    if (!started_ || run_) return;
    run_ = std::make_unique<Run>();
    Run* run = run_.get();
    driver_.checkStarted([this, run] {
        // After endRun() run_ is empty, so a late press of cancel finds no match and does nothing.
        if (run_.get() != run) return;
        run->cancelled = true;
        if (run->reply) run->reply->abort();
        endRun();
        driver_.dismiss();
    });
    QNetworkReply* reply = run->manager.get(request(configuration_.feed));
    run->reply = reply;
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, run, reply] {
        reply->deleteLater();
        if (run_.get() != run || run->cancelled) return;
        run->reply = nullptr;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // An HTTP error answer such as 404 also sets error(). Only a missing status code shows
        // that no answer came at all, so the 404 case below can still be told apart.
        if (reply->error() != QNetworkReply::NoError && status == 0)
            return fail(translated("The update feed could not be reached."));
        if (status == 404) {
            endRun();
            return driver_.noUpdateFound(translated("No update is published."), [] {});
        }
        const auto item = status == 200 ? UpdateItem::decode(reply->readAll()) : std::nullopt;
        if (!item) return fail(translated("The update feed could not be read."));
        if (!isAllowed(item->archive)) return fail(translated("The update's address is not safe."));
        if (item->build <= configuration_.runningBuild) {
            endRun();
            return driver_.noUpdateFound(translated("This is the newest version."), [] {});
        }
        // Stored before the driver is asked, because its answer may come at once and download()
        // reads the item from the run.
        run->item = *item;
        driver_.updateFound(*item, [this, run](bool install) {
            if (run_.get() != run) return;
            if (!install) {
                endRun();
                return driver_.dismiss();
            }
            download();
        });
    });
}

void Updater::download() {
    Run* run = run_.get();
    // The staging folder sits beside the install, so the swap is a rename on one file system.
    const fs::path& prefix = configuration_.prefix;
    const QString pattern = QString::fromStdString(
        (prefix.parent_path() / ("." + prefix.filename().string() + ".update-XXXXXX")).string());
    // The folder and all in it are deleted together with this object, so a failed or declined
    // update leaves nothing beside the install.
    run->staging = std::make_unique<QTemporaryDir>(pattern);
    if (!run->staging->isValid()) return fail(translated("The update could not be saved."));
    run->file = std::make_unique<QFile>(run->staging->filePath(QStringLiteral("update.tar.gz")));
    if (!run->file->open(QIODevice::WriteOnly)) return fail(translated("The update could not be saved."));
    driver_.downloadStarted([this, run] {
        if (run_.get() != run) return;
        run->cancelled = true;
        if (run->reply) run->reply->abort();
        endRun();
        driver_.dismiss();
    });
    // The length comes from the feed, not from the server's header; the same number limits the
    // transfer below and is compared again in finishDownload().
    driver_.expectedContentLength(run->item.length);
    QNetworkReply* reply = run->manager.get(request(run->item.archive));
    run->reply = reply;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [this, run, reply] {
        if (run_.get() != run || run->cancelled || run->tooLong) return;
        const QByteArray chunk = reply->readAll();
        // Tested before writing: with 1000 bytes announced and 900 received, a chunk of 100 is
        // accepted and one of 200 ends the transfer.
        if (run->received + uint64_t(chunk.size()) > run->item.length) {
            // More than the feed promised: nothing of it is kept.
            run->tooLong = true;
            // Makes the finished handler run, which sees tooLong and reports it. That is why
            // tooLong is set first and tested there before the network error that the abort itself
            // causes.
            reply->abort();
            return;
        }
        run->received += uint64_t(chunk.size());
        run->file->write(chunk);
        driver_.dataReceived(uint64_t(chunk.size()));
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, run, reply] {
        reply->deleteLater();
        if (run_.get() != run || run->cancelled) return;
        run->reply = nullptr;
        if (run->tooLong) return fail(translated("The update is larger than announced."));
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status != 200)
            return fail(translated("The update could not be downloaded."));
        finishDownload();
    });
}

void Updater::finishDownload() {
    Run* run = run_.get();
    // Flushes what QFile still buffers; verify() opens the file anew by its path and would
    // otherwise miss the last bytes.
    run->file->close();
    const fs::path archive = run->file->fileName().toStdString();
    if (run->received != run->item.length) return fail(translated("The update is incomplete."));
    // Nothing reads the archive before its signature holds.
    if (!verify(archive, run->item.signature, configuration_.publicKey))
        return fail(translated("The update's signature is not valid."));
    driver_.extractionStarted();
    const fs::path tree = fs::path(run->staging->path().toStdString()) / "tree";
    QString reason;
    if (!unpack(archive, tree, &reason)) return fail(reason);
    driver_.extractionProgress(1.0);
    // The signature covers the archive and not the feed's other fields, so the build number is
    // read again from the unpacked tree. If the feed says 120 and the running build is 110, a tree
    // that holds 105 is refused, although the feed alone looked like an upgrade.
    const auto build = readBuild(tree / buildFile);
    if (!build || *build != run->item.build || *build <= configuration_.runningBuild)
        return fail(translated("The update's build does not match its feed."));
    std::error_code error;
    if (!fs::is_regular_file(tree / executable, error) || !fs::is_regular_file(tree / markerFile, error))
        return fail(translated("The update is not a complete installation."));
    driver_.readyToInstall([this, run](bool go) {
        if (run_.get() != run) return;
        if (!go) {
            endRun();
            return driver_.dismiss();
        }
        install();
    });
}

void Updater::install() {
    Run* run = run_.get();
    const fs::path& prefix = configuration_.prefix;
    const fs::path tree = fs::path(run->staging->path().toStdString()) / "tree";
    const fs::path previous = fs::path(run->staging->path().toStdString()) / "previous";
    std::error_code error;
    // The old tree is moved into the staging folder first, because the prefix name has to be free
    // for the new one. Between the two renames nothing exists at the prefix.
    fs::rename(prefix, previous, error);
    if (error) return fail(translated("The installed version could not be moved aside."));
    fs::rename(tree, prefix, error);
    if (error) {
        // Put the old tree back; the install stays as it was.
        std::error_code back;
        fs::rename(previous, prefix, back);
        return fail(translated("The new version could not be put in place."));
    }
    // The old tree goes with the staging folder.
    const fs::path program = prefix / executable;
    // Taken out of the run because endRun() deletes the run only on a later turn of the event
    // loop. This way the old tree and the archive are removed before the driver is told and the
    // program may quit.
    auto staging = std::move(run->staging);
    endRun();
    staging.reset();
    // The run is gone by now, so the callback carries its own copy of the program path. That path
    // lies under the prefix and so names the new version.
    driver_.installing(false, [this, program] {
        if (!configuration_.requestQuit) return;
        configuration_.requestQuit([program] {
            QProcess::startDetached(QString::fromStdString(program.string()), {});
        });
    });
}

bool Updater::verify(const fs::path& file, const QByteArray& signature, const QByteArray& key) {
    // libsodium reads a fixed number of bytes through the raw pointers, so both sizes must be
    // right before the call. Initialising here as well lets verify() work without start().
    if (sodium_init() < 0 || signature.size() != crypto_sign_BYTES || key.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    QFile in(QString::fromStdString(file.string()));
    if (!in.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = in.readAll();
    // The one-shot form over the whole file: the multi-part API is Ed25519ph, another scheme.
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                       reinterpret_cast<const unsigned char*>(bytes.constData()),
                                       static_cast<unsigned long long>(bytes.size()),
                                       reinterpret_cast<const unsigned char*>(key.constData())) == 0;
}

// Unpacks a gzip-compressed tar into target, checking each member before it is written. On
// failure, members already written stay in target; finishDownload() places it in the staging
// folder, so they go with the run.
bool Updater::unpack(const fs::path& archivePath, const fs::path& target, QString* reason) {
    const auto refuse = [reason](const QString& why) {
        if (reason) *reason = why;
        return false;
    };
    std::error_code error;
    fs::create_directories(target, error);
    if (error) return refuse(translated("The update could not be unpacked."));
    archive* in = archive_read_new();
    archive_read_support_filter_gzip(in);
    archive_read_support_format_tar(in);
    archive* out = archive_write_disk_new();
    // Members are checked here and written under `target` by absolute path, so libarchive's own
    // absolute-path refusal would refuse them all; it still refuses ".." and writing through links.
    archive_write_disk_set_options(out, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                            ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_NO_OVERWRITE);
    const auto close = [&] {
        archive_read_free(in);
        archive_write_free(out);
    };
    if (archive_read_open_filename(in, archivePath.c_str(), 1 << 16) != ARCHIVE_OK) {
        close();
        return refuse(translated("The update could not be unpacked."));
    }
    const QString unsafe = translated("The update holds a file that would land outside its folder.");
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(in, &entry)) == ARCHIVE_OK) {
        const auto member = memberPath(archive_entry_pathname(entry));
        if (!member) {
            close();
            return refuse(unsafe);
        }
        // An entry such as "./" stands for the tree itself, which has already been created.
        if (member->empty()) continue;
        const mode_t type = archive_entry_filetype(entry);
        const mode_t mode = archive_entry_perm(entry);
        // Hard links need their own test because their entries can carry the type of a regular
        // file. Devices, pipes and set-user-ID or set-group-ID modes are refused too.
        if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) ||
            (mode & (S_ISUID | S_ISGID))) {
            close();
            return refuse(translated("The update holds a kind of file that is not allowed."));
        }
        if (type == AE_IFLNK && !linkStaysInside(*member, archive_entry_symlink(entry))) {
            close();
            return refuse(unsafe);
        }
        // The cleaned path replaces the archive's own name, so what was checked is also what gets
        // written.
        archive_entry_set_pathname(entry, (target / *member).c_str());
        if (archive_write_header(out, entry) != ARCHIVE_OK) {
            close();
            return refuse(unsafe);
        }
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int r = ARCHIVE_OK;
        // A failed write leaves r at ARCHIVE_OK, which is not ARCHIVE_EOF, so the test after the
        // loop catches read and write errors alike.
        while ((r = archive_read_data_block(in, &block, &size, &offset)) == ARCHIVE_OK)
            if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) break;
        if (r != ARCHIVE_EOF || archive_write_finish_entry(out) != ARCHIVE_OK) {
            close();
            return refuse(translated("The update could not be unpacked."));
        }
    }
    close();
    // The loop ends on any status but ARCHIVE_OK, warnings included. Only a proper end of archive
    // counts as success, so a truncated file is refused.
    if (status != ARCHIVE_EOF) return refuse(translated("The update could not be unpacked."));
    return true;
}

} // namespace platform
