/*
 * Checks the decoding, merging, date and text rules of the settings file on literals held in
 * memory, with no file on disk. Merge tests go through one helper with fixed values, so whatever
 * else appears in a result must come from the root they passed in. Date and refusal rules are
 * tables of inputs with the expected outcome, where none means no date in one and no refusal in
 * the other.
 */
#include "app/settings/SettingsSyncFile.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "app/settings/SettingsTestSupport.h"

namespace velm {
namespace {

using test_support::at;
using namespace std::chrono_literals;

// Malformed text or a top-level array gives an empty object instead of a failure, so a mistyped
// literal acts like a file with no members.
QJsonObject parse(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

// Lays exactly one shared setting, "appearance", and one system setting, "k2", over `root`; the
// expectations below count on these two.
QJsonObject mergeOver(const QJsonObject& root, SettingsSyncFile::Date date = at("2030-06-01T12:00:00Z")) {
    return SettingsSyncFile::merged(root, "velm", QJsonObject{{"appearance", "dark"}}, QJsonObject{{"k2", true}},
                                    date, "1.2.3", "ABC");
}

TEST(SettingsSyncFileTest, MergingKeepsWhatOthersWrote) {
    // One foreign member sits at each of three places: the top level, "writer" and "settings".
    const QJsonObject merged = mergeOver(parse(R"({"x":1,"writer":{"a":1},"settings":{"k":"v"}})"));
    EXPECT_EQ(merged["x"], 1);
    EXPECT_EQ(merged["writer"]["a"], 1);
    EXPECT_EQ(merged["writer"]["system"], "linux");
    EXPECT_EQ(merged["writer"]["version"], "1.2.3");
    EXPECT_EQ(merged["writer"]["sync_id"], "ABC");
    EXPECT_EQ(merged["settings"]["k"], "v");
    EXPECT_EQ(merged["settings"]["appearance"], "dark");
    EXPECT_EQ(merged["format"], 1);
    EXPECT_EQ(merged["app"], "velm");
}

TEST(SettingsSyncFileTest, SystemSectionsAreAddedOnlyWhenMissing) {
    // An empty root stands for the first write, when there is no file yet.
    const QJsonObject fresh = mergeOver({});
    EXPECT_EQ(fresh["system_settings"]["linux"], QJsonObject({{"k2", true}}));
    EXPECT_EQ(fresh["system_settings"]["mac"], QJsonObject());
    EXPECT_EQ(fresh["system_settings"]["windows"], QJsonObject());

    const QJsonObject kept =
        mergeOver(parse(R"({"system_settings":{"windows":null,"mac":{"m":1},"linux":{"old":2}}})"));
    // A null section still counts as present because the merge looks for the key, not for an
    // object, so it must not turn into {}.
    EXPECT_TRUE(kept["system_settings"]["windows"].isNull());
    EXPECT_EQ(kept["system_settings"]["mac"], QJsonObject({{"m", 1}}));
    // This system's own section is merged key by key, so "old" stays beside the new "k2".
    EXPECT_EQ(kept["system_settings"]["linux"], QJsonObject({{"old", 2}, {"k2", true}}));
}

TEST(SettingsSyncFileTest, MembersOfTheWrongTypeBecomeObjects) {
    const QJsonObject merged = mergeOver(parse(R"({"writer":[1],"settings":"x","system_settings":{"linux":3}})"));
    // The array is dropped whole, which leaves just "system", "version" and "sync_id".
    EXPECT_EQ(merged["writer"].toObject().size(), 3);
    EXPECT_EQ(merged["settings"], QJsonObject({{"appearance", "dark"}}));
    EXPECT_EQ(merged["system_settings"]["linux"], QJsonObject({{"k2", true}}));
}

TEST(SettingsSyncFileTest, ModifiedIsWrittenInWholeSeconds) {
    // 750 ms tells cutting from rounding: rounding would give 12:00:01.
    const QJsonObject merged = mergeOver({}, at("2030-06-01T12:00:00Z") + 750ms);
    EXPECT_EQ(merged["modified"], "2030-06-01T12:00:00Z");
}

TEST(SettingsSyncFileTest, InternetDatesParse) {
    const auto noon = at("2030-06-01T12:00:00Z");
    struct Case {
        const char* text;
        std::optional<SettingsSyncFile::Date> date;
    };
    // The offset rows name the same instant in local time: 14:00 at +02:00 is noon, and 11:30:00.5
    // at -00:30 is half a second past noon. In the refused rows a single defect each, such as hour
    // 24 or an offset without its colon, has to be enough.
    const Case cases[] = {
        {"2030-06-01T12:00:00Z", noon},
        {"2030-06-01T12:00:00.750Z", noon + 750ms},
        {"2030-06-01T12:00:00.123456Z", noon + 123456us},
        {"2030-06-01T14:00:00+02:00", noon},
        {"2030-06-01T11:30:00.5-00:30", noon + 500ms},
        {"2030-06-01t12:00:00z", noon},
        // A time without a zone names no instant.
        {"2030-06-01T12:00:00", std::nullopt},
        {"2030-06-01T12:00:00.Z", std::nullopt},
        {"2030-06-01 12:00:00Z", std::nullopt},
        {"2030-02-30T12:00:00Z", std::nullopt},
        {"2030-06-01T24:00:00Z", std::nullopt},
        {"2030-06-01T12:00:00Zx", std::nullopt},
        {"2030-06-01T12:00:00+0200", std::nullopt},
        {"", std::nullopt},
    };
    // The text is printed on failure because the line number is the same for every row.
    for (const Case& c : cases)
        EXPECT_EQ(SettingsSyncFile::parseDate(QString::fromLatin1(c.text)), c.date) << c.text;
}

TEST(SettingsSyncFileTest, DecodingRefusesWhatIsNotThisApplicationsFile) {
    using SettingsSyncFile::ReadError;
    struct Case {
        const char* bytes;
        std::optional<ReadError> error;
    };
    // Rows without an error pin down what is tolerated: a "format" that is a text or a fraction,
    // and an "app" that is not a text.
    const Case cases[] = {
        {R"({"format":2})", ReadError::newerFormat},
        {R"({"format":"2"})", std::nullopt},
        {R"({"format":1})", std::nullopt},
        {R"({"format":0})", std::nullopt},
        {R"({"format":1.5})", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"app":"velm"})", std::nullopt},
        {R"({"app":7})", std::nullopt},
        {R"({"app":"other"})", ReadError::otherApp},
        // The application is checked before the format.
        {R"({"app":"other","format":2})", ReadError::otherApp},
        {R"([])", ReadError::unreadable},
        {R"("text")", ReadError::unreadable},
        {"", ReadError::unreadable},
        {R"({"app":)", ReadError::unreadable},
    };
    for (const Case& c : cases) {
        const auto decoded = SettingsSyncFile::decode(QByteArray(c.bytes), "velm");
        if (c.error) {
            // ASSERT ends the test here, since std::get on the wrong alternative would throw in
            // the next line.
            ASSERT_TRUE(std::holds_alternative<ReadError>(decoded)) << c.bytes;
            EXPECT_EQ(std::get<ReadError>(decoded), *c.error) << c.bytes;
        } else {
            EXPECT_TRUE(std::holds_alternative<SettingsSyncFile::Contents>(decoded)) << c.bytes;
        }
    }
}

TEST(SettingsSyncFileTest, DecodingGivesTheRootAndTheDate) {
    const auto decoded =
        SettingsSyncFile::decode(R"({"modified":"2030-06-01T12:00:00.250Z","settings":{"a":1}})", "velm");
    // If the file were refused, std::get would throw and the test would fail, so no separate check
    // is needed. The reference points into `decoded`.
    const auto& contents = std::get<SettingsSyncFile::Contents>(decoded);
    // Reading keeps the 250 ms; cutting to whole seconds belongs to writing.
    EXPECT_EQ(contents.modified, at("2030-06-01T12:00:00Z") + 250ms);
    EXPECT_EQ(contents.root["settings"]["a"], 1);
    // A text that is no date, a number and a missing member each leave the file accepted, only
    // without a date.
    for (const char* bytes : {R"({"modified":"yesterday"})", R"({"modified":5})", R"({})"}) {
        const auto other = SettingsSyncFile::decode(bytes, "velm");
        EXPECT_EQ(std::get<SettingsSyncFile::Contents>(other).modified, std::nullopt) << bytes;
    }
}

TEST(SettingsSyncFileTest, TheTextIsIndentedSortedAndKeepsSlashes) {
    // "b" sorts between "app" and "format", and "zeta" after "writer", so foreign keys must be
    // sorted in among the known ones, not appended.
    QJsonObject root = mergeOver(parse(R"({"zeta":1,"b":2})"));
    QJsonObject settings = root["settings"].toObject();
    settings["terminal.folder"] = "a/b";
    // `settings` is a copy, so the added path reaches the text only once it is put back.
    root["settings"] = settings;
    const QByteArray text = SettingsSyncFile::serialised(root);
    const QList<QByteArray> order = {"\"app\"", "\"b\"", "\"format\"", "\"modified\"", "\"settings\"",
                                     "\"system_settings\"", "\"writer\"", "\"zeta\""};
    // indexOf gives -1 for a missing key, which is never greater than `previous`, so absence fails
    // as surely as wrong order.
    qsizetype previous = -1;
    for (const QByteArray& key : order) {
        // Top-level keys are indented once.
        const qsizetype found = text.indexOf("\n    " + key);
        // Nested keys have more than four spaces before the quote, so they cannot match in place
        // of a top-level one.
        EXPECT_GT(found, previous) << key.constData();
        previous = found;
    }
    EXPECT_TRUE(text.contains("\"a/b\"")) << text.constData();
    EXPECT_FALSE(text.contains("\\/"));
    // Parsing the text again must give an equal object, so formatting has lost nothing.
    EXPECT_EQ(QJsonDocument::fromJson(text).object(), root);
}

TEST(SettingsSyncFileTest, ThePathIsInTheSharedFolder) {
    // The space in the folder name stays as it is, since this is a plain path and not a URL.
    EXPECT_EQ(SettingsSyncFile::path("/home/u/Sync", "velm"), "/home/u/Sync/Orvane Settings/velm.json");
}

} // namespace
} // namespace velm
