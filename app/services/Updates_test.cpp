/*
 * Checks manifest decoding, version comparison and the update checker's rules on when to ask and
 * when to tell. Checker builds an Updates over a temporary store, a manual clock and alerts that
 * write down their name and close at once. Time moves only by advancing that clock, while HTTP
 * answers come from loopback servers and are awaited with eventually. Building a second Updates
 * from the same Checker stands for a new launch, because the store stays and the memory starts
 * empty. The certificate test also needs openssl and python3 on the machine.
 */
#include "app/services/Updates.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>

#include "app/model/AppVariant.h"
#include "app/model/ModelTestSupport.h"
#include "app/services/ServicesTestSupport.h"
#include "platform/defaults/UserDefaults.h"

namespace velm {
namespace {

using test_support::eventually;
using namespace std::chrono_literals;

// A fixed system version, so that minimum_os cases give the same result on whatever kernel runs
// the tests.
const SystemVersion kSystem{6, 1, 0};

// extra is pasted straight after the download string, so it has to begin with a comma, as in
// ,"critical":true.
QByteArray manifestJson(int64_t build, const char* extra = "") {
    return QStringLiteral(R"({"version":"9.9","build":%1,"download":"https://site.example/get"%2})")
        .arg(build)
        .arg(QLatin1String(extra))
        .toUtf8();
}

// A checker over a scratch store and a hand-driven clock whose alerts are written down and closed
// at once.
struct Checker {
    // Declared before defaults, whose file lies in it: members are built in this order and
    // destroyed in reverse, so the directory outlives the store.
    QTemporaryDir dir;
    std::unique_ptr<platform::UserDefaults> defaults =
        std::make_unique<platform::UserDefaults>(dir.filePath(QStringLiteral("u.ini")), QStringList());
    std::shared_ptr<test_support::ManualClock> clock = std::make_shared<test_support::ManualClock>();
    // The checker's callbacks write here through a captured this, and it holds a raw pointer to
    // defaults. A Checker therefore has to outlive each Updates it makes, and the tests declare it
    // first.
    std::vector<std::string> alerts;
    std::optional<QUrl> url;
    bool offline = false;

    std::unique_ptr<Updates> make() {
        UpdatesServices services;
        services.defaults = defaults.get();
        services.clock = clock;
        services.manifestURL = url;
        // Marks the address as given even when url is empty, so that resolved does not fill in the
        // application's configured site.
        services.manifestURLGiven = true;
        // The real build number, so manifests in the checker tests use build() + 1 to count as
        // newer.
        services.build = AppVariant::build();
        services.system = kSystem;
        services.offline = offline;
        services.alerts.available = [this](const UpdateManifest& m, std::function<void()> closed) {
            alerts.push_back("available " + m.version);
            // Closing inside the call ends the check at once; a test never has to dismiss an
            // alert.
            closed();
        };
        services.alerts.upToDate = [this](std::function<void()> closed) {
            alerts.push_back("upToDate");
            closed();
        };
        services.alerts.checkFailed = [this](std::function<void()> closed) {
            alerts.push_back("checkFailed");
            closed();
        };
        services.alerts.notConfigured = [this](std::function<void()> closed) {
            alerts.push_back("notConfigured");
            closed();
        };
        return std::make_unique<Updates>(services);
    }
    // Runs a check and waits for its end.
    void check(Updates& updates, bool userInitiated) {
        bool done = false;
        updates.check(userInitiated, [&done] { done = true; });
        // A failed ASSERT leaves only this helper, so the calling test goes on to its own
        // expectations.
        ASSERT_TRUE(eventually([&] { return done; }));
    }
};

TEST(UpdateManifest, DecodesTheMembersAndRefusesWrongTypes) {
    struct Case {
        const char* json;
        bool decodes;
    };
    // version, build and download are required, and build has to be a whole JSON number: "12" and
    // 12.5 are both refused. An optional member of the wrong type spoils the whole manifest, but
    // null counts as absent and unknown members are ignored.
    const Case cases[] = {
        {R"({"version":"1.4","build":12,"download":"https://a.example/d"})", true},
        {R"({"version":"1.4","build":12})", false},
        {R"({"build":12,"download":"https://a.example/d"})", false},
        {R"({"version":"1.4","build":"12","download":"https://a.example/d"})", false},
        {R"({"version":"1.4","build":12.5,"download":"https://a.example/d"})", false},
        {R"({"version":"1.4","build":12,"download":"https://a.example/d","critical":"yes"})", false},
        {R"({"version":"1.4","build":12,"download":"https://a.example/d","notes":7})", false},
        {R"({"version":"1.4","build":12,"download":"https://a.example/d","file":null,"notes":null,)"
         R"("minimum_os":null,"critical":null,"other":[1]})",
         true},
        {R"([1,2])", false},
        {"not json", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpdateManifest::decode(c.json).has_value(), c.decodes) << c.json;

    const auto full = UpdateManifest::decode(
        R"({"version":"2.0","build":40,"download":"https://a.example/d","file":"https://a.example/f.tar.gz",)"
        R"("notes":"https://a.example/n","minimum_os":"5.10","critical":true})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->version, "2.0");
    EXPECT_EQ(full->build, 40);
    EXPECT_EQ(full->file->toString(), QStringLiteral("https://a.example/f.tar.gz"));
    EXPECT_EQ(full->notes->toString(), QStringLiteral("https://a.example/n"));
    EXPECT_EQ(full->minimumOS, "5.10");
    EXPECT_TRUE(full->critical);
    // A manifest without the critical member decodes as not critical.
    EXPECT_FALSE(UpdateManifest::decode(manifestJson(3))->critical);
}

TEST(UpdateManifest, NewerNeedsAGreaterBuildAndASystemAtLeastTheMinimum) {
    struct Case {
        int64_t build;
        std::optional<std::string> minimum;
        SystemVersion system;
        bool newer;
    };
    const Case cases[] = {
        {100, std::nullopt, {6, 1, 0}, false},
        {101, std::nullopt, {6, 1, 0}, true},
        {99, std::nullopt, {6, 1, 0}, false},
        {101, "14", {14, 0, 0}, true},
        {101, "14.0.1", {14, 0, 0}, false},
        {101, "13.6", {14, 0, 0}, true},
        {101, "15", {14, 9, 9}, false},
        {101, "14..2", {14, 2, 0}, true},
        {101, "14..2", {14, 1, 9}, false},
        {101, "13.5.1.9", {13, 5, 1}, true},
        {101, "abc", {0, 0, 0}, true},
        {101, "99", {6, 1, 0}, false},
        {101, "+6.-1", {6, 0, 0}, true},
        {101, "+-6", {0, 0, 0}, true},
    };
    for (const Case& c : cases) {
        // Only the build and the minimum are set, as the comparison has to work from these two
        // alone.
        UpdateManifest manifest;
        manifest.build = c.build;
        manifest.minimumOS = c.minimum;
        EXPECT_EQ(manifest.isNewer(100, c.system), c.newer) << c.build << " " << c.minimum.value_or("none");
    }
}

TEST(SystemVersion, KernelReleaseGivesItsLeadingNumbers) {
    struct Case {
        const char* release;
        SystemVersion version;
        const char* text;
    };
    // Reading stops at the first text that is not part of a dotted number, and after three
    // numbers: "4.19.0.1.2" gives 4.19.0. Missing numbers become 0, and text leaves out a third
    // number of 0, so 6.1.0 prints as "6.1" but 6.6.13 in full.
    const Case cases[] = {
        {"6.1.0-18-amd64", {6, 1, 0}, "6.1"},
        {"5.15", {5, 15, 0}, "5.15"},
        {"6.8.0-rc3", {6, 8, 0}, "6.8"},
        {"6.6.13+bpo-amd64", {6, 6, 13}, "6.6.13"},
        {"4.19.0.1.2", {4, 19, 0}, "4.19"},
        {"", {0, 0, 0}, "0.0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SystemVersion::fromRelease(c.release), c.version) << c.release;
        EXPECT_EQ(SystemVersion::fromRelease(c.release).text(), c.text) << c.release;
    }
    // Reads the real kernel, so only a major version above zero can be expected.
    EXPECT_GT(SystemVersion::running().major, 0);
}

TEST(Updates, ManualCheckAnswered404IsUpToDateAndCounts) {
    test_support::PythonHttpServer server;
    ASSERT_GT(server.port(), 0);
    // Nothing is put on the server, so the manifest's path answers 404.
    Checker checker;
    checker.url = QUrl(server.base() + QStringLiteral("updates/velm-linux.json"));
    auto updates = checker.make();
    checker.check(*updates, true);
    EXPECT_EQ(checker.alerts, std::vector<std::string>{"upToDate"});
    // A 404 counts as a successful check, so the time is recorded although no manifest came.
    EXPECT_TRUE(updates->lastChecked());
    EXPECT_FALSE(updates->available());
    EXPECT_FALSE(updates->isChecking());
}

TEST(Updates, AutomaticCheckAnswered500IsSilentAndTriesAgainAnHourLater) {
    test_support::FakeHttpServer server;
    server.answer = [](const test_support::ReceivedRequest&) { return test_support::FakeHttpServer::Answer{500, "{}"}; };
    Checker checker;
    checker.url = QUrl(server.base() + QStringLiteral("updates/velm-linux.json"));
    auto updates = checker.make();
    updates->start();
    // One second short of firstStep, so no request may have gone out; the next second completes
    // the 60.
    checker.clock->advance(59s);
    EXPECT_TRUE(server.received.empty());
    checker.clock->advance(1s);
    // The step sets isChecking within advance, so this waits for the answer and not for the step
    // to begin.
    ASSERT_TRUE(eventually([&] { return !updates->isChecking(); }));
    ASSERT_EQ(server.received.size(), 1u);
    EXPECT_TRUE(checker.alerts.empty());
    // The empty time is what makes the retry work: the next hourly step finds a check due without
    // waiting for the daily interval.
    EXPECT_FALSE(updates->lastChecked());
    // The next step was scheduled when the first one ended, and the clock has not moved since, so
    // exactly 3600 s reach it.
    checker.clock->advance(3600s);
    ASSERT_TRUE(eventually([&] { return server.received.size() == 2 && !updates->isChecking(); }));
    EXPECT_TRUE(checker.alerts.empty());
}

TEST(Updates, TheRequestNamesTheApplicationAndNotTheLocale) {
    // The test binary runs in a German locale; Qt would send it as Accept-Language.
    ASSERT_EQ(QLocale::system().name(), QStringLiteral("de_DE"));
    test_support::FakeHttpServer server;
    server.answer = [](const test_support::ReceivedRequest&) { return test_support::FakeHttpServer::Answer{404, {}}; };
    Checker checker;
    checker.url = QUrl(server.base() + QStringLiteral("updates/velm-linux.json"));
    auto updates = checker.make();
    checker.check(*updates, false);
    ASSERT_EQ(server.received.size(), 1u);
    const auto& request = server.received[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/updates/velm-linux.json");
    EXPECT_EQ(request.header("user-agent"), "Orvane Velm");
    // Looks through all header values and not just Accept-Language, so the locale cannot slip out
    // under another name.
    for (const auto& [name, value] : request.headers) {
        EXPECT_FALSE(value.contains("de-DE") || value.contains("de_DE") || value.startsWith("de"))
            << name.toStdString() << ": " << value.toStdString();
    }
}

TEST(Updates, MinimumSystemAboveTheRunningOneIsNoUpdate) {
    test_support::PythonHttpServer server;
    Checker checker;
    checker.url = QUrl(server.base() + QStringLiteral("updates/velm-linux.json"));
    auto updates = checker.make();
    // The build is newer, but minimum 99 lies above kSystem's 6.1.0, so the manifest counts as no
    // update and the user hears "upToDate".
    server.put(QStringLiteral("updates/velm-linux.json"), manifestJson(AppVariant::build() + 1, R"(,"minimum_os":"99")"));
    checker.check(*updates, true);
    EXPECT_EQ(checker.alerts, std::vector<std::string>{"upToDate"});
    EXPECT_FALSE(updates->available());
    // Same build, but "abc" sets no limit, so the second check finds the update. This shows that
    // the minimum alone held it back before.
    server.put(QStringLiteral("updates/velm-linux.json"), manifestJson(AppVariant::build() + 1, R"(,"minimum_os":"abc")"));
    checker.check(*updates, true);
    EXPECT_EQ(checker.alerts.back(), "available 9.9");
    EXPECT_TRUE(updates->available());
}

TEST(Updates, AnOrdinaryUpdateIsAnnouncedOnceForGoodExceptOnRequest) {
    test_support::PythonHttpServer server;
    server.put(QStringLiteral("updates/velm-linux.json"), manifestJson(AppVariant::build() + 1));
    Checker checker;
    checker.url = QUrl(server.base() + QStringLiteral("updates/velm-linux.json"));
    {
        // The inner scope destroys the first checker before the second is made, so only the store
        // carries over.
        auto first = checker.make();
        checker.check(*first, false);
        EXPECT_EQ(checker.alerts, std::vector<std::string>{"available 9.9"});
        ASSERT_TRUE(first->available());
        EXPECT_EQ(first->available()->build, AppVariant::build() + 1);
    }
    // A second launch over the same store.
    auto second = checker.make();
    checker.check(*second, false);
    // The stored build equals the manifest's, so there is no second alert, yet available is still
    // set for views to show.
    EXPECT_EQ(checker.alerts.size(), 1u);
    EXPECT_TRUE(second->available());
    // A check by the user announces whatever the store says.
    checker.check(*second, true);
    EXPECT_EQ(checker.alerts.size(), 2u);
    // Once nothing newer is published the update is forgotten.
    server.remove(QStringLiteral("updates/velm-linux.json"));
    checker.check(*second, false);
    // The 404 clears available, and as the check was automatic no "upToDate" alert joins the list.
    EXPECT_FALSE(second->available());
    EXPECT_EQ(checker.alerts.size(), 2u);
}

TEST(Updates, ACriticalUpdateIsToldAgainEveryFourHoursWhileTheSwitchIsOn) {
    test_support::PythonHttpServer server;
    server.put(QStringLiteral("updates/velm-linux.json"), manifestJson(AppVariant::build() + 1, R"(,"critical":true)"));
    Checker checker;
    checker.url = QUrl(server.base() + QStringLiteral("updates/velm-linux.json"));
    auto updates = checker.make();
    updates->start();
    // Runs the first step, which fetches the manifest, tells the update and stores the time of the
    // alert.
    checker.clock->advance(60s);
    ASSERT_TRUE(eventually([&] { return checker.alerts.size() == 1 && !updates->isChecking(); }));
    // Three hourly steps pass, the last 10800 s after the alert and so below the 14400 s limit.
    checker.clock->advance(3h);
    EXPECT_EQ(checker.alerts.size(), 1u);
    // The fourth step lands on exactly 14400 s and repeats the alert. It comes from the update in
    // memory, without a fetch, so no waiting is needed.
    checker.clock->advance(1h);
    EXPECT_EQ(checker.alerts.size(), 2u);
    const auto told = UpdateAnnouncement::read(*checker.defaults);
    ASSERT_TRUE(told.criticalAlert);
    EXPECT_EQ(told.criticalAlert->build, AppVariant::build() + 1);
    // The repeat stores its own time, so the next four hours count from here and not from the
    // first alert.
    EXPECT_EQ(told.criticalAlert->date, checker.clock->now());

    updates->setChecksAutomatically(false);
    EXPECT_EQ(checker.defaults->object("checkForUpdates"), std::optional<platform::DefaultsValue>(false));
    // Twelve more steps run while the switch is off; each ends before it looks at the known
    // critical update.
    checker.clock->advance(12h);
    EXPECT_EQ(checker.alerts.size(), 2u);

    // A new launch tells a critical update at its first check, even within the four hours.
    updates->setChecksAutomatically(true);
    // The new checker has made no check yet, so finish announces without comparing the stored
    // alert's time.
    auto relaunched = checker.make();
    checker.check(*relaunched, false);
    EXPECT_EQ(checker.alerts.size(), 3u);
}

TEST(Updates, SwitchReadsTrueUnlessItHoldsFalse) {
    Checker checker;
    auto updates = checker.make();
    EXPECT_TRUE(updates->checksAutomatically());
    // A string is not a bool, so even "no" leaves the switch reading as on.
    checker.defaults->set("checkForUpdates", std::string("no"));
    EXPECT_TRUE(updates->checksAutomatically());
    int told = 0;
    // Adds 1 for the switch's field and 0 for others, so unrelated notifications do not disturb
    // the count.
    updates->observers().add([&told](Updates::Field field) { told += field == Updates::Field::checksAutomatically; });
    updates->setChecksAutomatically(false);
    EXPECT_FALSE(updates->checksAutomatically());
    updates->reloadSettings();
    // One notification comes from setting the switch and one from reloadSettings, which notifies
    // without writing anything.
    EXPECT_EQ(told, 2);
}

TEST(Updates, OfflineStartsNoLoopAndAManualCheckStillRuns) {
    test_support::FakeHttpServer server;
    server.answer = [](const test_support::ReceivedRequest&) { return test_support::FakeHttpServer::Answer{404, {}}; };
    Checker checker;
    checker.offline = true;
    checker.url = QUrl(server.base() + QStringLiteral("updates/velm-linux.json"));
    auto updates = checker.make();
    updates->start();
    // start returns before it schedules work, so the clock has nothing pending either.
    EXPECT_FALSE(updates->isLooping());
    EXPECT_EQ(checker.clock->pending(), 0u);
    // Only start looks at the offline flag; a check called directly still sends its request.
    checker.check(*updates, true);
    EXPECT_EQ(server.received.size(), 1u);
}

TEST(Updates, ASecondCheckWhileOneRunsDoesNothing) {
    test_support::FakeHttpServer server;
    server.answer = [](const test_support::ReceivedRequest&) { return test_support::FakeHttpServer::Answer{404, {}}; };
    Checker checker;
    checker.url = QUrl(server.base() + QStringLiteral("updates/velm-linux.json"));
    auto updates = checker.make();
    bool first = false;
    bool second = false;
    updates->check(true, [&first] { first = true; });
    updates->check(true, [&second] { second = true; });
    // The second callback has already run inside its own call, because the first call set
    // isChecking before it returned.
    EXPECT_TRUE(second);
    EXPECT_TRUE(updates->isChecking());
    ASSERT_TRUE(eventually([&] { return first; }));
    // One request and one alert for two calls: the second neither fetches nor queues another
    // check.
    EXPECT_EQ(server.received.size(), 1u);
    EXPECT_EQ(checker.alerts, std::vector<std::string>{"upToDate"});
}

TEST(Updates, WithoutASiteNothingIsAskedAndOnlyTheUserHearsOfIt) {
    Checker checker;
    // url stays empty, which the checker takes as a build that names no site.
    auto updates = checker.make();
    checker.check(*updates, false);
    EXPECT_TRUE(checker.alerts.empty());
    checker.check(*updates, true);
    EXPECT_EQ(checker.alerts, std::vector<std::string>{"notConfigured"});
    // Neither check counts as done, since nothing was asked.
    EXPECT_FALSE(updates->lastChecked());
}

TEST(Updates, FailedConnectionsFailTheCheck) {
    Checker checker;
    // Nobody listens on this port, so the connection fails before there is any HTTP status to
    // judge.
    checker.url = QUrl(QStringLiteral("http://127.0.0.1:%1/updates/velm-linux.json").arg(test_support::closedPort()));
    auto updates = checker.make();
    checker.check(*updates, true);
    EXPECT_EQ(checker.alerts, std::vector<std::string>{"checkFailed"});
    EXPECT_FALSE(updates->lastChecked());
}

// A loopback https server whose certificate nobody signed: the check fails, and the answer (a newer
// build) is never read.
TEST(Updates, ASelfSignedCertificateIsRefused) {
    // Holds the certificate, the key and the manifest, and is also the directory the server
    // serves.
    QTemporaryDir dir;
    const QString cert = dir.filePath(QStringLiteral("cert.pem"));
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("openssl"),
                                {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                                 QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), key,
                                 QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("1"),
                                 QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                                 QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")}),
              0);
    QDir(dir.path()).mkpath(QStringLiteral("updates"));
    QFile manifest(dir.filePath(QStringLiteral("updates/velm-linux.json")));
    ASSERT_TRUE(manifest.open(QIODevice::WriteOnly));
    // A newer build, so a checker that accepted the certificate would say "available 9.9" and the
    // test would fail.
    manifest.write(manifestJson(AppVariant::build() + 1));
    manifest.close();
    // Port 0 lets the system pick a free port, which the script prints and flushes at once so the
    // test can read it. With -c, sys.argv[1] to sys.argv[3] are the certificate, the key and the
    // served directory.
    const QString script = QStringLiteral(
        "import http.server, ssl, functools, sys\n"
        "handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[3])\n"
        "server = http.server.HTTPServer(('127.0.0.1', 0), handler)\n"
        "context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
        "context.load_cert_chain(sys.argv[1], sys.argv[2])\n"
        "server.socket = context.wrap_socket(server.socket, server_side=True)\n"
        "print('port', server.server_address[1], flush=True)\n"
        "server.serve_forever()\n");
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-u"), QStringLiteral("-c"), script, cert, key, dir.path()});
    const int port = test_support::PythonHttpServer::readPort(python);
    ASSERT_GT(port, 0) << python.readAllStandardError().toStdString();

    // The server does answer over TLS to a client that does not check the certificate.
    QProcess probe;
    // Without this probe a server that never came up would also end in "checkFailed", and the test
    // would pass for the wrong reason.
    probe.start(QStringLiteral("python3"),
                {QStringLiteral("-c"),
                 QStringLiteral("import ssl, sys, urllib.request\n"
                                "print(urllib.request.urlopen(sys.argv[1], "
                                "context=ssl._create_unverified_context()).read().decode())"),
                 QStringLiteral("https://127.0.0.1:%1/updates/velm-linux.json").arg(port)});
    ASSERT_TRUE(probe.waitForFinished(10000));
    EXPECT_TRUE(probe.readAllStandardOutput().contains("\"version\":\"9.9\""));

    Checker checker;
    checker.url = QUrl(QStringLiteral("https://127.0.0.1:%1/updates/velm-linux.json").arg(port));
    auto updates = checker.make();
    checker.check(*updates, true);
    EXPECT_EQ(checker.alerts, std::vector<std::string>{"checkFailed"});
    EXPECT_FALSE(updates->available());
    // serve_forever does not return by itself, so the process has to be killed before its QProcess
    // goes out of scope.
    python.kill();
    python.waitForFinished(2000);
}

} // namespace
} // namespace velm
