/*
 * Tests the self-update from the panel down to the unpacking of archives. The full runs use an
 * UpdateSetup: it builds an installed and a newer tree, signs an archive of the newer one,
 * publishes it with a feed on a local Python server and lets a SelfUpdate install it. The results
 * are read from snapshots of the trees, the recorded phases and a file that the new program writes
 * when it starts. Two smaller tests work without a server: one calls the driver's callbacks by
 * hand, the other gives Updater::unpack() archives it has to refuse.
 */
#include "app/services/SelfUpdate.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <QCryptographicHash>
#include <QDirIterator>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <map>

#include "app/model/AppVariant.h"
#include "app/services/ServicesTestSupport.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/update/Updater.h"

namespace velm {
namespace {

namespace fs = std::filesystem;
using test_support::eventually;

// The stream is a temporary that closes at the end of its statement, so the permissions are set
// after the last write. That matters for the set-id case, since writing to a file can clear that
// bit. They replace the existing ones, so the umask plays no part.
void writeFile(const fs::path& path, const std::string& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    fs::permissions(path, perms);
}

// Every file below a folder with the hash of its bytes (links by their targets).
std::map<std::string, QByteArray> snapshot(const fs::path& root) {
    // The keys are paths relative to the root, so trees in different places can be compared.
    // Folders and permissions are not recorded: an extra empty folder would go unnoticed.
    std::map<std::string, QByteArray> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        // Links are tested first because is_regular_file() follows them and would record the
        // target's bytes instead.
        if (entry.is_symlink()) {
            out[relative] = QByteArray("link ") + fs::read_symlink(entry.path()).c_str();
        } else if (entry.is_regular_file()) {
            QFile file(QString::fromStdString(entry.path().string()));
            file.open(QIODevice::ReadOnly);
            out[relative] = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
        }
    }
    return out;
}

// Returns tar's exit code, 0 on success. A negative value means that it could not be started or
// crashed.
int tar(const QStringList& arguments) {
    return QProcess::execute(QStringLiteral("tar"), arguments);
}

// One python server for the suite: each setup publishes its own feed and archive on it. It ends
// with the suite.
std::unique_ptr<test_support::PythonHttpServer> suiteServer;

// Starts the server on first use, so a run of only the other tests needs no Python.
test_support::PythonHttpServer& sharedServer() {
    if (!suiteServer) suiteServer = std::make_unique<test_support::PythonHttpServer>();
    return *suiteServer;
}

class SelfUpdateRun : public ::testing::Test {
protected:
    // Stops the server when the suite ends, not later during static destruction.
    static void TearDownTestSuite() { suiteServer.reset(); }
};

// An installed tree, a newer tree packed as the feed's archive, a key pair, and python's server
// serving the feed and the archive.
struct UpdateSetup {
    // The members are initialised in this order, and the paths below are built from root, so root
    // has to stay first.
    QTemporaryDir root;
    fs::path prefix = fs::path(root.path().toStdString()) / "velm";
    fs::path newTree = fs::path(root.path().toStdString()) / "new";
    fs::path started = fs::path(root.path().toStdString()) / "started";
    test_support::PythonHttpServer& server = sharedServer();
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    int64_t newBuild = AppVariant::build() + 1;
    QTemporaryDir store;
    // Declared before driver, which holds a raw pointer to it and is therefore destroyed first.
    std::unique_ptr<platform::UserDefaults> defaults;
    std::vector<QUrl> opened;
    std::unique_ptr<SelfUpdate> driver;
    std::vector<SelfUpdatePhase> phases;

    UpdateSetup() {
        // sodium_init() returns 1 when the library is already set up, as in the second setup of a
        // run, so only a negative value is an error.
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(publicKey, secretKey);
        const auto executable = fs::perms::owner_all;
        writeFile(prefix / platform::Updater::markerFile, "");
        writeFile(prefix / platform::Updater::buildFile, std::to_string(AppVariant::build()) + "\n");
        writeFile(prefix / platform::Updater::executable, "#!/bin/sh\necho old\n", executable);
        writeFile(prefix / "share/readme", "old files\n");
        writeFile(newTree / platform::Updater::markerFile, "");
        writeFile(newTree / platform::Updater::buildFile, std::to_string(newBuild) + "\n");
        // The new program is a script that creates the started file, which proves that it was
        // installed and also run. The quotes keep a path with spaces in one piece.
        writeFile(newTree / platform::Updater::executable,
                  "#!/bin/sh\necho started > '" + started.string() + "'\n", executable);
        writeFile(newTree / "share/readme", "new files\n");
        fs::create_symlink("../share/readme", newTree / "bin/readme");
    }
    QString archivePath() const { return root.filePath(QStringLiteral("velm.tar.gz")); }
    // Packs the tree from inside, so the member names are relative to it. The archive lies in root
    // beside velm and new, which makes the three entries that the tests count there later.
    QByteArray packNewTree() {
        EXPECT_EQ(tar({QStringLiteral("-czf"), archivePath(), QStringLiteral("-C"), QString::fromStdString(newTree.string()),
                       QStringLiteral(".")}),
                  0);
        QFile file(archivePath());
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }
    // Signs the archive's raw bytes. The signature has a fixed size, so its length is not asked
    // for. The current secretKey is used, which lets a test change the signer by overwriting that
    // member.
    QByteArray sign(const QByteArray& bytes) const {
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(bytes.constData()),
                             static_cast<unsigned long long>(bytes.size()), secretKey);
        return QByteArray(reinterpret_cast<const char*>(signature), crypto_sign_BYTES);
    }
    // Publishes `served` as the archive with a feed that names `length` bytes and `signature`.
    void publish(const QByteArray& served, const QByteArray& signature, qsizetype length) {
        // The feed always names newBuild, whatever build the archive contains. The length and the
        // signature come from the caller, so a test can let them disagree with the served bytes.
        server.put(QStringLiteral("velm.tar.gz"), served);
        server.put(QStringLiteral("feed.json"),
                   QStringLiteral(R"({"version":"9.9","build":%1,"archive":"%2velm.tar.gz","length":%3,"signature":"%4"})")
                       .arg(newBuild)
                       .arg(server.base())
                       .arg(length)
                       .arg(QString::fromLatin1(signature.toBase64()))
                       .toUtf8());
    }
    // Passes the feed address and the key as launch arguments. Without the key only the feed is
    // configured.
    void makeDriver(bool withKey = true) {
        QStringList arguments{QStringLiteral("-update.feedURL"), server.base() + QStringLiteral("feed.json")};
        if (withKey)
            arguments << QStringLiteral("-update.publicKey")
                      << QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(publicKey), crypto_sign_PUBLICKEYBYTES).toBase64());
        defaults = std::make_unique<platform::UserDefaults>(store.filePath(QStringLiteral("u.ini")), arguments);
        SelfUpdateServices services;
        services.defaults = defaults.get();
        services.prefix = prefix;
        services.build = AppVariant::build();
        services.siteName = QStringLiteral("site.example");
        services.openUrl = [this](const QUrl& url) { opened.push_back(url); };
        // The quit goes through at once and the new program starts.
        services.requestQuit = [](std::function<void()> relaunch) { relaunch(); };
        driver = std::make_unique<SelfUpdate>(services);
        // Added before install(), so the list holds each phase change of the run from its start.
        driver->progress().observers().add([this](int) { phases.push_back(driver->progress().phase()); });
    }
    // install() uses only the two addresses, as its fallback. The version and build come from the
    // feed, so the build of 1 here has no effect on the run.
    static UpdateManifest manifest() {
        UpdateManifest m;
        m.version = "9.9";
        m.build = 1;
        m.download = QUrl(QStringLiteral("https://site.example/velm"));
        m.file = QUrl(QStringLiteral("https://site.example/velm.tar.gz"));
        return m;
    }
};

TEST_F(SelfUpdateRun, DownloadsVerifiesInstallsAndRestartsTheNewProgram) {
    UpdateSetup s;
    ASSERT_GT(s.server.port(), 0);
    const QByteArray archive = s.packNewTree();
    s.publish(archive, s.sign(archive), archive.size());
    s.makeDriver();
    s.driver->install(UpdateSetup::manifest());
    ASSERT_TRUE(s.driver->panel());
    // The panel is there as soon as install() returns, before the event loop has handled any
    // answer.
    EXPECT_EQ(s.driver->view()->statusText()->text(), QStringLiteral("Getting ready…"));
    // The driver's last phase before the quit. The new tree is already in place by then, as the
    // snapshot below shows.
    ASSERT_TRUE(eventually([&] { return s.driver->progress().phase().kind == SelfUpdatePhase::Kind::waitingToQuit; }));

    // Getting ready, then downloading with fractions that only grow up to 1, then installing.
    ASSERT_GE(s.phases.size(), 4u);
    // Starts below 0, so that the first fraction of 0.0 passes the comparison.
    double last = -1;
    bool sawWhole = false;
    bool sawInstalling = false;
    for (const SelfUpdatePhase& phase : s.phases) {
        if (phase.kind == SelfUpdatePhase::Kind::downloading && phase.fraction) {
            EXPECT_FALSE(sawInstalling);
            EXPECT_GE(*phase.fraction, last);
            last = *phase.fraction;
            // An exact comparison works here: equal byte counts divide to exactly 1.0, and larger
            // ones are capped to it.
            sawWhole = sawWhole || *phase.fraction == 1.0;
        }
        sawInstalling = sawInstalling || phase.kind == SelfUpdatePhase::Kind::installing;
    }
    EXPECT_TRUE(sawWhole);
    EXPECT_TRUE(sawInstalling);
    // These two phases may pass too quickly to be read in the panel, so their texts are checked
    // through the static method.
    EXPECT_EQ(SelfUpdateView::status(SelfUpdatePhase::downloading(0.5)), QStringLiteral("Downloading…"));
    EXPECT_EQ(SelfUpdateView::status({SelfUpdatePhase::Kind::installing, std::nullopt}),
              QStringLiteral("Installing. Orvane Velm opens again in a moment."));

    SelfUpdateView& view = *s.driver->view();
    EXPECT_EQ(view.statusText()->text(), QStringLiteral("Orvane Velm needs to quit to finish. Then click Restart Velm."));
    EXPECT_FALSE(view.bar()->isVisible());
    EXPECT_FALSE(view.cancelButton()->isVisible());
    ASSERT_TRUE(view.restartButton()->isVisible());
    EXPECT_EQ(view.restartButton()->text(), QStringLiteral("Restart Velm"));
    // Equal snapshots mean that the new files arrived and that no old file remained.
    EXPECT_EQ(snapshot(s.prefix), snapshot(s.newTree));
    EXPECT_EQ(fs::read_symlink(s.prefix / "bin/readme"), "../share/readme");
    // Nothing is left beside the install.
    EXPECT_EQ(std::distance(fs::directory_iterator(s.prefix.parent_path()), fs::directory_iterator()), 3);

    // Return clicks the restart button, which calls the updater's retry callback. The quit set in
    // makeDriver() then relaunches at once, and the new script writes its file.
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_TRUE(eventually([&] { return fs::exists(s.started); }));
}

// Whatever is wrong with the download, the install stays as it was and the manual download is
// offered in the panel's place.
TEST_F(SelfUpdateRun, AnythingUncheckedLeavesTheInstallUntouched) {
    enum class Fault { flippedByte, moreThanAnnounced, otherKey, buildDiffers, notNewer };
    const Fault faults[] = {Fault::flippedByte, Fault::moreThanAnnounced, Fault::otherKey, Fault::buildDiffers,
                            Fault::notNewer};
    for (const Fault fault : faults) {
        SCOPED_TRACE(int(fault));
        UpdateSetup s;
        // Both build faults are made before packing, so the signature and the length are right and
        // only the archive's content is wrong. Here the feed says newBuild while the tree says
        // newBuild + 5; in the next case the tree holds the build that is already running.
        if (fault == Fault::buildDiffers) writeFile(s.newTree / platform::Updater::buildFile, std::to_string(s.newBuild + 5));
        if (fault == Fault::notNewer)
            writeFile(s.newTree / platform::Updater::buildFile, std::to_string(AppVariant::build()));
        QByteArray archive = s.packNewTree();
        QByteArray signature = s.sign(archive);
        qsizetype length = archive.size();
        // One bit in the middle changes after the signing. The size stays the same, so the
        // announced length still fits.
        if (fault == Fault::flippedByte) archive[archive.size() / 2] = char(archive[archive.size() / 2] ^ 0x01);
        // The signature covers all the served bytes, but the feed announces one byte fewer.
        if (fault == Fault::moreThanAnnounced) length -= 1;
        // The new pair overwrites only the secret key. makeDriver() still passes the first public
        // key, which does not match this signature.
        if (fault == Fault::otherKey) {
            unsigned char otherPublic[crypto_sign_PUBLICKEYBYTES];
            crypto_sign_keypair(otherPublic, s.secretKey);
            signature = s.sign(archive);
        }
        s.publish(archive, signature, length);
        // Taken before the driver runs and compared after the alert, so a change made at any point
        // of the failed run would show.
        const auto before = snapshot(s.prefix);
        s.makeDriver();
        s.driver->install(UpdateSetup::manifest());
        ASSERT_TRUE(eventually([&] { return s.driver->failureAlert() != nullptr; }));
        EXPECT_FALSE(s.driver->panel());
        QMessageBox& alert = *s.driver->failureAlert();
        EXPECT_EQ(alert.text(), QStringLiteral("Velm could not install the update"));
        EXPECT_TRUE(alert.informativeText().startsWith(QStringLiteral("Download it from site.example instead, then unpack")));
        EXPECT_EQ(alert.defaultButton()->text(), QStringLiteral("Download"));
        alert.defaultButton()->click();
        ASSERT_TRUE(eventually([&] { return !s.driver->failureAlert(); }));
        // One click opens one address. It is the manifest's file and not its download page, since
        // install() prefers the file.
        ASSERT_EQ(s.opened.size(), 1u);
        EXPECT_EQ(s.opened[0], QUrl(QStringLiteral("https://site.example/velm.tar.gz")));
        EXPECT_EQ(snapshot(s.prefix), before);
        // The staging folder goes once the failed run has wound down.
        EXPECT_TRUE(eventually([&] {
            return std::distance(fs::directory_iterator(s.prefix.parent_path()), fs::directory_iterator()) == 3;
        }));
        // The refused program must not have been started either.
        EXPECT_FALSE(fs::exists(s.started));
    }
}

TEST_F(SelfUpdateRun, WithoutAKeyNothingIsRequested) {
    UpdateSetup s;
    const QByteArray archive = s.packNewTree();
    s.publish(archive, s.sign(archive), archive.size());
    // The server is shared by the suite and its log may hold requests from earlier tests, so the
    // comparison is with this state and not with an empty log.
    const QString before = s.server.requests();
    s.makeDriver(false);
    s.driver->install(UpdateSetup::manifest());
    // No waiting is needed: a run without a key fails inside install() itself.
    ASSERT_TRUE(s.driver->failureAlert());
    s.driver->failureAlert()->escapeButton()->click();
    ASSERT_TRUE(eventually([&] { return !s.driver->failureAlert(); }));
    EXPECT_TRUE(s.opened.empty());
    // Python writes a line per request to its standard error; a request to it shows there.
    EXPECT_EQ(s.server.requests(), before);
}

TEST(SelfUpdate, CancelDuringTheDownloadClosesThePanelAndCancelsOnce) {
    // No updater is involved: the test calls the driver's callbacks in the updater's place, so the
    // prefix is never read. The empty defaults make resolved() take the standard store.
    SelfUpdate driver(SelfUpdateServices{.defaults = nullptr, .prefix = "/nonexistent", .build = 1, .requestQuit = {},
                                         .openUrl = [](const QUrl&) {}, .siteName = QStringLiteral("site.example")});
    int cancelled = 0;
    driver.downloadStarted([&cancelled] { ++cancelled; });
    driver.expectedContentLength(1000);
    EXPECT_EQ(driver.progress().phase(), SelfUpdatePhase::downloading(0.0));
    driver.dataReceived(250);
    EXPECT_EQ(driver.progress().phase(), SelfUpdatePhase::downloading(0.25));
    EXPECT_EQ(driver.view()->bar()->value(), 250);
    // 250 + 2000 = 2250 received bytes of 1000 expected would be 2.25, and the fraction stops at
    // 1.0.
    driver.dataReceived(2000);
    EXPECT_EQ(driver.progress().phase(), SelfUpdatePhase::downloading(1.0));
    ASSERT_TRUE(driver.view()->cancelButton()->isVisible());
    // Escape clicks the visible Cancel button, which closes the panel and then runs the callback
    // once.
    QTest::keyClick(driver.view(), Qt::Key_Escape);
    EXPECT_EQ(cancelled, 1);
    EXPECT_FALSE(driver.panel());

    // Once unpacking started there is nothing to cancel.
    driver.downloadStarted([&cancelled] { ++cancelled; });
    // An announced length of 0 counts as unknown: the 10 bytes that follow give no fraction.
    driver.expectedContentLength(0);
    driver.dataReceived(10);
    EXPECT_EQ(driver.progress().phase(), SelfUpdatePhase::downloading(std::nullopt));
    driver.extractionStarted();
    EXPECT_FALSE(driver.view()->cancelButton()->isVisible());
    // The button is hidden and the callback dropped, so Escape changes nothing and the count stays
    // at 1.
    QTest::keyClick(driver.view(), Qt::Key_Escape);
    EXPECT_TRUE(driver.panel());
    EXPECT_EQ(cancelled, 1);
}

// Each case builds one archive, a.tar.gz, in its own work folder, with a single member that
// unpack() must refuse.
TEST(Updater, UnpackingRefusesMembersThatLeaveTheTree) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& work)> make;
    };
    const Case cases[] = {
        {"dot-dot member",
         [](const fs::path& work) {
             writeFile(work / "x", "escape\n");
             fs::create_directories(work / "inner");
             // Packing from the inner folder gives a member named ../x. The P option makes tar
             // keep such a name, which it would otherwise strip.
             ASSERT_EQ(QProcess::execute(QStringLiteral("sh"),
                                         {QStringLiteral("-c"), QStringLiteral("cd '%1/inner' && tar -czPf ../a.tar.gz ../x")
                                                                    .arg(QString::fromStdString(work.string()))}),
                       0);
         }},
        {"absolute member",
         [](const fs::path& work) {
             writeFile(work / "abs", "escape\n");
             // The P option is needed here as well, or tar would remove the leading slash and the
             // member would be an ordinary relative one.
             ASSERT_EQ(tar({QStringLiteral("-czPf"), QString::fromStdString((work / "a.tar.gz").string()),
                            QString::fromStdString((work / "abs").string())}),
                       0);
         }},
        {"link out of the tree",
         [](const fs::path& work) {
             fs::create_directories(work / "tree/bin");
             // Seen from tree/bin, the first step up reaches the tree itself, and the other two
             // lead out of it.
             fs::create_symlink("../../..", work / "tree/bin/out");
             ASSERT_EQ(tar({QStringLiteral("-czf"), QString::fromStdString((work / "a.tar.gz").string()),
                            QStringLiteral("-C"), QString::fromStdString((work / "tree").string()), QStringLiteral(".")}),
                       0);
         }},
        {"absolute link",
         [](const fs::path& work) {
             fs::create_directories(work / "tree");
             fs::create_symlink("/etc", work / "tree/etc");
             ASSERT_EQ(tar({QStringLiteral("-czf"), QString::fromStdString((work / "a.tar.gz").string()),
                            QStringLiteral("-C"), QString::fromStdString((work / "tree").string()), QStringLiteral(".")}),
                       0);
         }},
        {"set-id bit",
         [](const fs::path& work) {
             // The file is harmless apart from its set-id bit, so the refusal can only come from
             // the mode.
             writeFile(work / "tree/bin/tool", "x", fs::perms::owner_all | fs::perms::set_uid);
             ASSERT_EQ(tar({QStringLiteral("-czf"), QString::fromStdString((work / "a.tar.gz").string()),
                            QStringLiteral("-C"), QString::fromStdString((work / "tree").string()), QStringLiteral(".")}),
                       0);
         }},
        {"fifo",
         [](const fs::path& work) {
             fs::create_directories(work / "tree");
             // A fifo is neither a file, a folder nor a link, the kinds that the update's own tree
             // is made of.
             ASSERT_EQ(QProcess::execute(QStringLiteral("mkfifo"), {QString::fromStdString((work / "tree/pipe").string())}), 0);
             ASSERT_EQ(tar({QStringLiteral("-czf"), QString::fromStdString((work / "a.tar.gz").string()),
                            QStringLiteral("-C"), QString::fromStdString((work / "tree").string()), QStringLiteral(".")}),
                       0);
         }},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const fs::path work = dir.path().toStdString();
        c.make(work);
        QString reason;
        // The target lies one level below out, so an unpacked ../x would land at out/x, where the
        // check below looks for it.
        const fs::path target = work / "out/tree";
        EXPECT_FALSE(platform::Updater::unpack(work / "a.tar.gz", target, &reason)) << c.name;
        // A refusal has to come with a reason, not just with false.
        EXPECT_FALSE(reason.isEmpty()) << c.name;
        EXPECT_FALSE(fs::exists(work / "out/x")) << c.name;
        EXPECT_FALSE(fs::exists(work / "out/tree/pipe")) << c.name;
    }
    // A link that stays inside is kept.
    QTemporaryDir dir;
    const fs::path work = dir.path().toStdString();
    // The counterpart to the refusals: it shows that links as such are accepted as long as their
    // target stays in the tree.
    writeFile(work / "tree/share/a", "a");
    fs::create_directories(work / "tree/bin");
    fs::create_symlink("../share/a", work / "tree/bin/a");
    ASSERT_EQ(tar({QStringLiteral("-czf"), QString::fromStdString((work / "a.tar.gz").string()), QStringLiteral("-C"),
                   QString::fromStdString((work / "tree").string()), QStringLiteral(".")}),
              0);
    QString reason;
    ASSERT_TRUE(platform::Updater::unpack(work / "a.tar.gz", work / "out", &reason)) << reason.toStdString();
    // From bin, ../share/a leads to share/a inside the tree. The link is kept with its text
    // unchanged, not replaced by a copy of the file.
    EXPECT_EQ(fs::read_symlink(work / "out/bin/a"), "../share/a");
}

} // namespace
} // namespace velm
