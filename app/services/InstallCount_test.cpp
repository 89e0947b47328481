/*
 * Checks the pure functions of InstallPing first (request body, id, id check, UTC day), then how
 * InstallCount sends, repeats and picks its id. Counter holds the settings, a temporary defaults
 * file and a hand-moved clock, and make() builds an InstallCount from them. Requests go to a local
 * fake server, so answers arrive asynchronously and are awaited with `eventually`. The date given
 * to sendIfDue is separate from the manual clock, which drives the loop's waits.
 */
#include "app/services/InstallCount.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include "app/model/ModelTestSupport.h"
#include "app/services/ServicesTestSupport.h"
#include "platform/defaults/UserDefaults.h"

namespace velm {
namespace {

using test_support::eventually;
using Date = std::chrono::system_clock::time_point;

// Goes through milliseconds since the epoch, so the time zone of `moment` is already resolved and
// the result is a plain instant.
Date at(const QDateTime& moment) {
    return Date(std::chrono::milliseconds(moment.toMSecsSinceEpoch()));
}

// The body is compared byte for byte, so key order and spacing count. A patch number of 0 is left
// out (14.5.0 gives "14.5"), any other is kept (14.5.1).
TEST(InstallPing, BodyIsSortedCompactJson) {
    EXPECT_EQ(InstallPing::body("x", "1.2", SystemVersion{14, 5, 0}),
              QByteArray(R"({"install":"x","os":"14.5","platform":"linux","product":"velm","version":"1.2"})"));
    EXPECT_EQ(InstallPing::systemVersion({14, 5, 1}), "14.5.1");
}

// Recomputes the id with the sha256sum tool, so the expected value does not come from the code
// under test. The hashed text is the namespace, "velm", a newline and the machine id, with no
// newline at the end; one more byte would change the whole id.
TEST(InstallPing, InstallationIdIsTheHashWithTheUuidBitsSet) {
    const std::string machine = "0123456789abcdef0123456789abcdef";
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("text")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(std::string(InstallPing::idNamespace) + "velm\n" + machine));
    // Closing flushes the text to disk before the other process reads it.
    file.close();
    QProcess sha;
    sha.start(QStringLiteral("sha256sum"), {file.fileName()});
    ASSERT_TRUE(sha.waitForFinished(5000));
    // The tool prints 64 hex digits and then the file name; the first 32 digits are the 16 bytes
    // an id needs.
    std::string hex = sha.readAllStandardOutput().left(32).toStdString();
    // Version 4 in the thirteenth digit, the variant in the top bits of the seventeenth.
    hex[12] = '4';
    const int variant = std::stoi(hex.substr(16, 1), nullptr, 16);
    // Keeps the digit's low two bits and sets the top two to binary 10, so the result is 8, 9, a
    // or b: f (15) becomes 3 | 8 = 11, b, and 5 becomes 1 | 8 = 9.
    hex[16] = "0123456789abcdef"[(variant & 0x3) | 0x8];
    const std::string expected = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
                                 hex.substr(16, 4) + "-" + hex.substr(20, 12);
    const std::string id = InstallPing::installationID("velm", machine);
    EXPECT_EQ(id, expected);
    // The dashes shift the positions: digit 12 has two before it and lands at 14, digit 16 has
    // three and lands at 19.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    EXPECT_TRUE(InstallPing::isValid(id));
    EXPECT_EQ(InstallPing::idNamespace.size(), 24u);
}

TEST(InstallPing, ValidIdsAreLowercaseUuids) {
    struct Case {
        const char* text;
        bool valid;
    };
    // The refused ids each break one rule: upper case, no dashes, a digit outside hex, an
    // underscore in place of the last dash, and no text at all.
    const Case cases[] = {
        {"0f8e4c2a-1b3d-4e5f-9a7b-112233445566", true},
        {"0F8E4C2A-1B3D-4E5F-9A7B-112233445566", false},
        {"0f8e4c2a1b3d4e5f9a7b112233445566", false},
        {"0f8e4c2a-1b3d-4e5f-9a7b-11223344556g", false},
        {"0f8e4c2a-1b3d-4e5f-9a7b_112233445566", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InstallPing::isValid(c.text), c.valid) << c.text;
}

// Half past midnight on 3 May at UTC+2 is 22:30 on 2 May in UTC, and 23:30 at UTC-2 is 01:30 on 4
// May. Both cross midnight, one in each direction, so a local day would fail.
TEST(InstallPing, DayIsTheUtcDay) {
    EXPECT_EQ(InstallPing::day(at(QDateTime(QDate(2026, 5, 3), QTime(0, 30), QTimeZone(2 * 3600)))), "2026-05-02");
    EXPECT_EQ(InstallPing::day(at(QDateTime(QDate(2026, 5, 3), QTime(23, 30), QTimeZone(-2 * 3600)))), "2026-05-04");
    EXPECT_EQ(InstallPing::day(at(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59), QTimeZone::utc()))), "2026-12-31");
}

// Set the fields before make(), which copies them into the services. `machine` is the exception:
// the lambda reads it through `this`, so a later change is seen, and the Counter must outlive the
// InstallCount it made.
struct Counter {
    QTemporaryDir dir;
    platform::UserDefaults defaults{dir.filePath(QStringLiteral("u.ini")), QStringList()};
    std::shared_ptr<test_support::ManualClock> clock = std::make_shared<test_support::ManualClock>();
    std::optional<std::string> machine = std::string("abc");
    std::optional<QUrl> endpoint;
    bool mayCount = true;

    std::unique_ptr<InstallCount> make() {
        InstallCountServices services;
        services.defaults = &defaults;
        services.clock = clock;
        services.endpoint = endpoint;
        services.endpointGiven = true;
        services.machineID = [this] { return machine; };
        services.mayCount = mayCount;
        services.version = "1.2";
        services.system = SystemVersion{6, 1, 0};
        return std::make_unique<InstallCount>(services);
    }
    // Returns once the callback has run, so the caller can look at the stored day and the server's
    // requests straight away. The callback is expected even when nothing is due.
    void send(InstallCount& count, Date now) {
        bool done = false;
        count.sendIfDue(now, [&done] { done = true; });
        ASSERT_TRUE(eventually([&] { return done; }));
    }
};

// A 5xx or 429 answer asks for another try; any other answer counts as delivered.
TEST(InstallCount, ADayIsStoredOnlyWhenTheCountWasDelivered) {
    struct Case {
        int status;
        bool stored;
    };
    const Case cases[] = {{201, true}, {200, true}, {404, true}, {400, true}, {500, false}, {503, false}, {429, false}};
    const Date now = at(QDateTime(QDate(2026, 5, 3), QTime(12, 0), QTimeZone::utc()));
    for (const Case& c : cases) {
        test_support::FakeHttpServer server;
        server.answer = [&c](const test_support::ReceivedRequest&) { return test_support::FakeHttpServer::Answer{c.status, {}}; };
        Counter counter;
        counter.endpoint = QUrl(server.base() + QStringLiteral("api/v1/installs"));
        auto count = counter.make();
        counter.send(*count, now);
        ASSERT_EQ(server.received.size(), 1u) << c.status;
        EXPECT_EQ(counter.defaults.string("installationCountedDay").has_value(), c.stored) << c.status;
        // Same day again: a stored day holds the second request back and the server stays at 1,
        // otherwise it gets to 2.
        counter.send(*count, now);
        EXPECT_EQ(server.received.size(), c.stored ? 1u : 2u) << c.status;
    }
}

TEST(InstallCount, TheRequestCarriesTheBodyAndNothingAboutTheUser) {
    // The test must run under a German locale. Qt fills in Accept-Language from the system locale
    // unless told otherwise, and the check for values starting with "de" finds that only here.
    ASSERT_EQ(QLocale::system().name(), QStringLiteral("de_DE"));
    test_support::FakeHttpServer server;
    server.answer = [](const test_support::ReceivedRequest&) { return test_support::FakeHttpServer::Answer{201, {}}; };
    Counter counter;
    counter.endpoint = QUrl(server.base() + QStringLiteral("api/v1/installs"));
    auto count = counter.make();
    counter.send(*count, Date(std::chrono::hours(24 * 365 * 50)));
    ASSERT_EQ(server.received.size(), 1u);
    const auto& request = server.received[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/v1/installs");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.body, InstallPing::body(InstallPing::installationID("velm", "abc"), "1.2", {6, 1, 0}));
    const QByteArray host = QSysInfo::machineHostName().toUtf8();
    const QByteArray user = qgetenv("USER");
    for (const auto& [name, value] : request.headers) {
        EXPECT_FALSE(value.startsWith("de")) << name.toStdString();
        // An empty host name is contained in every value, so it would fail the check without any
        // leak.
        if (!host.isEmpty()) {
            EXPECT_FALSE(value.contains(host)) << name.toStdString();
        }
        // A user name of one or two letters could turn up in a header by chance.
        if (user.size() > 2) {
            EXPECT_FALSE(value.contains(user)) << name.toStdString();
        }
    }
    EXPECT_FALSE(request.body.contains(QSysInfo::machineUniqueId()));
}

// With no HTTP status at all the callback still has to run, and the day stays open for another
// try.
TEST(InstallCount, ARefusedConnectionStoresNothing) {
    Counter counter;
    counter.endpoint = QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1/installs").arg(test_support::closedPort()));
    auto count = counter.make();
    counter.send(*count, Date(std::chrono::hours(24 * 365 * 50)));
    EXPECT_FALSE(counter.defaults.string("installationCountedDay"));
}

TEST(InstallCount, TheLoopTriesAfterAMinuteThenHourlyWhileTheSwitchIsOn) {
    test_support::FakeHttpServer server;
    server.answer = [](const test_support::ReceivedRequest&) { return test_support::FakeHttpServer::Answer{500, {}}; };
    Counter counter;
    counter.endpoint = QUrl(server.base() + QStringLiteral("api/v1/installs"));
    auto count = counter.make();
    count->start();
    counter.clock->advance(std::chrono::seconds(60));
    // Waiting for a pending wake-up as well as the request matters: if the clock moved before the
    // next wait was scheduled, the hour would pass with nothing to fire.
    ASSERT_TRUE(eventually([&] { return server.received.size() == 1 && counter.clock->pending() == 1; }));
    counter.clock->advance(std::chrono::seconds(3600));
    ASSERT_TRUE(eventually([&] { return server.received.size() == 2 && counter.clock->pending() == 1; }));
    // Switched off, the loop goes on but sends nothing; switched on, the next try sends.
    count->setOn(false);
    EXPECT_EQ(counter.defaults.object("countInstallation"), std::optional<platform::DefaultsValue>(false));
    counter.clock->advance(std::chrono::seconds(3600));
    // Nothing is sent while the switch is off, so no answer has to be awaited and the next wait is
    // already scheduled when advance returns.
    EXPECT_EQ(counter.clock->pending(), 1u);
    EXPECT_EQ(server.received.size(), 2u);
    count->setOn(true);
    EXPECT_EQ(server.received.size(), 2u);
    counter.clock->advance(std::chrono::seconds(3600));
    ASSERT_TRUE(eventually([&] { return server.received.size() == 3; }));
}

TEST(InstallCount, NeitherOfflineNorWithoutASiteAnythingIsSent) {
    Counter offline;
    offline.mayCount = false;
    offline.endpoint = QUrl(QStringLiteral("http://127.0.0.1:9/api/v1/installs"));
    auto count = offline.make();
    count->start();
    EXPECT_FALSE(count->isLooping());
    bool done = false;
    count->sendIfDue(Date(), [&done] { done = true; });
    // Checked without `eventually`: when there is nothing to send, the callback runs before
    // sendIfDue returns.
    EXPECT_TRUE(done);
    // The switch and the id still work.
    EXPECT_TRUE(count->isOn());
    EXPECT_TRUE(InstallPing::isValid(count->install()));

    // Here counting is allowed but there is no endpoint. That also ends at once and must not mark
    // the day as counted.
    Counter unconfigured;
    auto silent = unconfigured.make();
    done = false;
    silent->sendIfDue(Date(), [&done] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_FALSE(unconfigured.defaults.string("installationCountedDay"));
}

// Follows one InstallCount through three sources of its id: a made one that is stored and reused,
// a stored one in upper case that fails isValid and is replaced, and a machine id that turns up
// later and wins over the stored one.
TEST(InstallCount, WithoutAMachineIdTheStoredIdIsUsedOrMade) {
    Counter counter;
    counter.machine = std::nullopt;
    auto count = counter.make();
    const std::string made = count->install();
    EXPECT_TRUE(InstallPing::isValid(made));
    EXPECT_EQ(counter.defaults.string("installationNumber"), made);
    EXPECT_EQ(count->install(), made);
    counter.defaults.set("installationNumber", std::string("0F8E4C2A-1B3D-4E5F-9A7B-112233445566"));
    const std::string replaced = count->install();
    EXPECT_NE(replaced, "0F8E4C2A-1B3D-4E5F-9A7B-112233445566");
    EXPECT_TRUE(InstallPing::isValid(replaced));
    counter.machine = "abc";
    EXPECT_EQ(count->install(), InstallPing::installationID("velm", "abc"));
}

} // namespace
} // namespace velm
