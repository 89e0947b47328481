/*
 * Tests the settings store on a real INI file in a temporary folder. Most tests write through one
 * store and read through another on the same path, which shows what reached the file and what
 * lived only in the first store's memory. Launch arguments are passed to the constructor, so the
 * process's own arguments play no part.
 */
#include "platform/defaults/UserDefaults.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace platform {
namespace {

// GoogleTest builds a new fixture for each test, so each starts with an empty folder, which is
// removed along with the fixture.
class UserDefaultsTest : public ::testing::Test {
protected:
    QString path() const { return dir.filePath("settings.ini"); }
    QTemporaryDir dir;
};

TEST_F(UserDefaultsTest, EveryValueKeepsItsTypeThroughTheFile) {
    // Chosen for what could be lost on the way: 13.0 must not turn into a whole number, 0.1 has no
    // exact binary form, and the texts that look like tags must not turn into booleans or dates.
    const std::vector<std::pair<std::string, DefaultsValue>> values = {
        {"yes", true},
        {"no", false},
        {"count", int64_t{-42}},
        {"big", int64_t{INT64_MAX}},
        {"size", 12.5},
        {"tenth", 0.1},
        {"whole", 13.0},
        {"textTrue", std::string("true")},
        {"textDigits", std::string("12")},
        {"textLikeATag", std::string("@bool:true")},
        {"textAt", std::string("@@x")},
        {"empty", std::string()},
        {"lines", std::string("one\ntwo = three; \"four\"")},
        {"unicode", std::string("caf\xc3\xa9 \xe2\x86\x92")},
        {"profile.claude-new.skipPermissions", false},
        {"modified", DefaultsDate(std::chrono::seconds(1797508800) + std::chrono::nanoseconds(750000001))},
        {"epoch", DefaultsDate()},
        {"beforeEpoch", DefaultsDate(std::chrono::milliseconds(-1500))},
        {"textLikeADate", std::string("@date:2026-12-17T12:00:00.000000000Z")},
    };
    {
        // The inner scope destroys the writer before the reader opens the same path.
        UserDefaults writer(path(), {});
        for (const auto& [key, value] : values)
            writer.set(key, value);
    }
    UserDefaults reader(path(), {});
    for (const auto& [key, value] : values) {
        auto read = reader.object(key);
        ASSERT_TRUE(read) << key;
        // A variant's index is its type, so this tells a lost type apart from a changed value.
        EXPECT_EQ(read->index(), value.index()) << key;
        EXPECT_EQ(*read, value) << key;
    }
    EXPECT_EQ(reader.string("textTrue"), "true");
    EXPECT_EQ(reader.string("yes"), std::nullopt);
    // Entry 15 is "modified"; a row added above it moves the index, and std::get throws if the
    // entry there is not a date.
    EXPECT_EQ(reader.date("modified"), std::get<DefaultsDate>(values[15].second));
    EXPECT_EQ(reader.date("textLikeADate"), std::nullopt);
    EXPECT_EQ(reader.object("absent"), std::nullopt);
}

TEST_F(UserDefaultsTest, AValueWrittenByHandIsAText) {
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // QSettings reads keys of the [General] section without a section prefix, so they are looked
    // up by their bare names.
    file.write("[General]\nterminalFontSize=14\nflag=true\n");
    file.close();
    UserDefaults store(path(), {});
    EXPECT_EQ(store.object("terminalFontSize"), DefaultsValue(std::string("14")));
    EXPECT_EQ(store.object("flag"), DefaultsValue(std::string("true")));
}

TEST_F(UserDefaultsTest, RegisteredDefaultsAnswerUntilAValueIsStored) {
    UserDefaults store(path(), {});
    store.registerDefaults({{"size", 13.0}, {"name", std::string("default")}});
    // Replaces "name" alone; "size" keeps its 13.0 from the first registration.
    store.registerDefaults({{"name", std::string("later")}});
    EXPECT_EQ(store.object("size"), DefaultsValue(13.0));
    EXPECT_EQ(store.string("name"), "later");

    store.set("size", 15.0);
    EXPECT_EQ(store.object("size"), DefaultsValue(15.0));
    // A stored value of another type still wins; readers check the type.
    store.set("name", int64_t{3});
    EXPECT_EQ(store.object("name"), DefaultsValue(int64_t{3}));
    EXPECT_EQ(store.string("name"), std::nullopt);

    // Removing takes away only the stored 15.0, so the registered 13.0 answers again.
    store.remove("size");
    EXPECT_EQ(store.object("size"), DefaultsValue(13.0));
    // Registrations live in the process only, never in the file.
    UserDefaults other(path(), {});
    // The second store registered nothing, and "size" is no longer in the file.
    EXPECT_EQ(other.object("size"), std::nullopt);
}

TEST_F(UserDefaultsTest, ObserversHearOncePerChangeAndNotForTheSameValue) {
    UserDefaults store(path(), {});
    store.registerDefaults({{"size", 13.0}});
    int heard = 0;
    const auto token = store.addObserver([&] { ++heard; });

    store.set("size", 14.0);
    EXPECT_EQ(heard, 1);
    store.set("size", 14.0);
    EXPECT_EQ(heard, 1);
    store.set("size", int64_t{14}); // a different type is a different value
    EXPECT_EQ(heard, 2);
    store.set("text", std::string("a"));
    store.set("text", std::string("a"));
    EXPECT_EQ(heard, 3);
    // Only the first of these three calls finds a stored value, so the count goes from 3 to 4.
    store.remove("text");
    store.remove("text");
    store.remove("never");
    EXPECT_EQ(heard, 4);

    store.removeObserver(token);
    // The stored value does change here; the count stays at 4 because nobody is listening.
    store.set("size", 20.0);
    EXPECT_EQ(heard, 4);
}

TEST_F(UserDefaultsTest, LaunchArgumentsOverrideStoredValues) {
    {
        UserDefaults writer(path(), {});
        writer.set("orvaneOffline", false);
        writer.set("theme", std::string("velm"));
    }
    // Gives two pairs: "file.txt" has no dash and is passed over, and "-dangling" comes last with
    // nothing to take as its value.
    UserDefaults store(path(), {"-orvaneOffline", "YES", "file.txt", "-theme", "forest", "-dangling"});
    store.registerDefaults({{"theme", std::string("default")}, {"dangling", true}});

    // The argument stays the text "YES", although the file holds a boolean under this key.
    EXPECT_EQ(store.object("orvaneOffline"), DefaultsValue(std::string("YES")));
    EXPECT_EQ(store.string("theme"), "forest");
    EXPECT_EQ(store.argument("theme"), DefaultsValue(std::string("forest")));
    // A dash argument with no value after it names nothing.
    EXPECT_EQ(store.argument("dangling"), std::nullopt);
    EXPECT_EQ(store.object("dangling"), DefaultsValue(true));
    EXPECT_EQ(store.object("file.txt"), std::nullopt);

    // Writing goes to the file; the argument still answers, and is never written back.
    store.set("theme", std::string("ember"));
    EXPECT_EQ(store.string("theme"), "forest");
    // A store without arguments shows the file itself: the new theme, and the `false` that "YES"
    // only covered.
    UserDefaults after(path(), {});
    EXPECT_EQ(after.string("theme"), "ember");
    EXPECT_EQ(after.object("orvaneOffline"), DefaultsValue(false));
}

} // namespace
} // namespace platform
