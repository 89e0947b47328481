/*
 * Runs LayoutStore against real files in a temporary folder and checks both what load returns and
 * what is left on disk. Tests place a file, a folder or a FIFO where layout.json belongs, call
 * load, save or both, and then look for the copies set aside. Most use a fixture that derives the
 * paths from its own scratch folder, so they share no files. Permission cases run on a thread with
 * fewer capabilities, since root would otherwise pass them by.
 */
#include "app/model/LayoutStore.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace velm {
namespace {

namespace fs = std::filesystem;

// Canonical and distinct, so the repair done by load leaves them alone and a saved layout compares
// equal after loading.
const std::string storeA = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
const std::string storeB = "11111111-2222-4333-8444-555555555555";
const std::string storeC = "99999999-8888-4777-a666-555555555555";

void writeFile(const fs::path& path, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the caller goes on.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    // A file that cannot be opened gives an empty text here, not an error.
    text << in.rdbuf();
    return text.str();
}

// The copies set aside in the folder, by the name the store gives them.
std::vector<fs::path> invalidCopies(const fs::path& folder) {
    // UUIDs are expected in lower case, in groups of 8, 4, 4, 4 and 12 digits.
    static const std::regex name(
        R"(layout\.[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\.invalid)");
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string file = entry.path().filename().string();
        if (file.ends_with(".invalid")) {
            // EXPECT rather than ASSERT, so a copy with a wrong name is reported and still
            // counted.
            EXPECT_TRUE(std::regex_match(file, name)) << file;
            found.push_back(entry.path());
        }
    }
    return found;
}

// Runs `body` on a thread of its own without the powers that let root ignore file permissions, so
// the permission cases hold when the tests run as root too. Capabilities belong to the thread.
void withoutFileOverride(const std::function<void()>& body) {
    // The join at the end makes this synchronous, so `body` may capture the caller's locals by
    // reference. A failed ASSERT leaves only this lambda, and `body` is then not run.
    std::thread([&] {
        // Process id 0 stands for the calling thread.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        // Version 3 spreads the capability bits over two 32-bit words, hence two elements.
        __user_cap_data_struct data[2]{};
        ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
        // Dividing by 32 picks the word and the remainder picks the bit: CAP_DAC_READ_SEARCH is 2,
        // so bit 2 of word 0 is cleared. Without root the bits are already clear and nothing
        // changes.
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            data[cap / 32].effective &= ~(1u << (cap % 32));
        ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
        body();
    }).join();
}

// GoogleTest makes a new fixture for each test, so each starts with an empty scratch folder in
// which the store's own folder does not exist yet.
class LayoutStoreTest : public ::testing::Test {
protected:
    fs::path folder() const { return fs::path(scratch.path().toStdString()) / "Orvane Velm" / "Workspaces"; }
    fs::path file() const { return folder() / "layout.json"; }
    // A new store on each call, so whatever load returns can only have come from the disk.
    LayoutStore store() const { return LayoutStore(folder()); }
    void place(const std::string& bytes) const {
        fs::create_directories(folder());
        writeFile(file(), bytes);
    }
    // Survives a save and a load unchanged: version 1, distinct canonical ids, finite numbers and
    // a pane with nothing to clean.
    static VelmLayout oneTab() {
        PaneSnapshot pane;
        pane.paneKey = storeC;
        return {
            1,
            false,
            storeA,
            220,
            36,
            {WorkspaceSnapshot{storeA, "Main", storeB, {TabSnapshot{storeB, "sh", false, ProfileID::shell, storeC, {pane}}}}}};
    }

    // Removes the folder and its contents when the fixture is destroyed.
    QTemporaryDir scratch;
};

TEST_F(LayoutStoreTest, MissingFileLoadsAsNoneAndLeavesNothing) {
    // First without the folder, then with an empty one. Both give ENOENT, which load takes as
    // nothing saved yet, so it sets nothing aside.
    EXPECT_EQ(store().load(), std::nullopt);
    EXPECT_FALSE(fs::exists(folder()));
    fs::create_directories(folder());
    EXPECT_EQ(store().load(), std::nullopt);
    EXPECT_TRUE(fs::is_empty(folder()));
}

TEST_F(LayoutStoreTest, UnusableFileStaysAndOneCopyWithTheSameBytesIsMade) {
    for (const char* bytes :
         {R"({"version":2,"workspaces":[]})", "not JSON at all", R"({"version":1,"workspaces":[null]})",
          "{\"version\":1,\"workspaces\":[{\"name\":\"\xff\"}]}", ""}) {
        // Clears the copy from the round before, so the count below starts from zero.
        fs::remove_all(folder());
        place(bytes);
        // Called just once per round, because each load of such a file writes another copy under a
        // new random name.
        EXPECT_EQ(store().load(), std::nullopt) << bytes;
        // Unlike a file that cannot be read, one that was read but not understood stays in place
        // until a save replaces it.
        EXPECT_EQ(readFile(file()), bytes);
        const auto copies = invalidCopies(folder());
        ASSERT_EQ(copies.size(), 1u) << bytes;
        EXPECT_EQ(readFile(copies[0]), bytes);
    }
}

TEST_F(LayoutStoreTest, SavesBackARepairedLayoutCompactAndSorted) {
    // The same UUID as storeA in upper case. Both workspaces use it, so the first gets it back in
    // lower case and the second gets a fresh one.
    const std::string upper = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
    const std::string pane = R"({"kind":"pane","paneKey":")" + storeC + R"(","profile":"bash"})";
    const std::string second = R"({"kind":"pane","paneKey":")" + storeB + R"(","profile":"shell"})";
    const std::string tab =
        R"({"id":"t","name":"x","root":{"kind":"split","direction":"down","ratio":0.02,"first":)" + pane +
        R"(,"second":)" + second + "}}";
    // The second workspace has no tabs key and the tab's id is no UUID; load has to accept both.
    place(R"({"workspaces":[{"id":")" + upper + R"(","name":"one","tabs":[)" + tab + R"(]},{"id":")" + upper +
          R"(","name":"two"}],"version":1})");

    const auto loaded = store().load();
    ASSERT_TRUE(loaded);
    store().save(*loaded);

    const QByteArray saved = QByteArray::fromStdString(readFile(file()));
    EXPECT_EQ(saved.count('\n'), 0);
    // Holds only because none of the names in this layout contains a space.
    EXPECT_EQ(saved.count(' '), 0);
    EXPECT_EQ(VelmLayout::fromJson(saved), *loaded);
    const QJsonArray workspaces = QJsonDocument::fromJson(saved)["workspaces"].toArray();
    ASSERT_EQ(workspaces.size(), 2);
    const std::string first = workspaces[0]["id"].toString().toStdString();
    const std::string other = workspaces[1]["id"].toString().toStdString();
    EXPECT_EQ(first, storeA);
    EXPECT_NE(other, first);
    EXPECT_EQ(other, QString::fromStdString(other).toLower().toStdString());
    // The stored 0.02 was raised to the lower bound on load and then written back.
    EXPECT_EQ(workspaces[0]["tabs"][0]["root"]["ratio"].toDouble(), 0.1);
    // The writer's key order, root and nodes.
    const std::string text = saved.toStdString();
    // Keys are sorted by character: "version" comes before "verticalTabs" because s precedes t.
    EXPECT_TRUE(text.starts_with(R"({"version":1,"verticalTabs":false,"workspaces":[{"id":")" + storeA +
                                 R"(","name":"one","tabs":[{"customName":false,"id":")"))
        << text;
    // The pane ends after sessionName, so its empty prefix and its unset untouched flag are not
    // written.
    EXPECT_NE(
        text.find(
            R"("root":{"direction":"down","first":{"args":{},"directory":"","kind":"pane","paneKey":")" + storeC +
            R"(","profile":"bash","remotePath":"","sessionId":"","sessionName":""},"kind":"split",)"
            R"("ratio":0.1,"second":)"),
        std::string::npos)
        << text;
    EXPECT_TRUE(invalidCopies(folder()).empty());
}

TEST_F(LayoutStoreTest, SaveMakesTheFolderAndReplacesTheFileWhole) {
    store().save(oneTab());
    EXPECT_EQ(store().load(), oneTab());
    VelmLayout changed = oneTab();
    changed.verticalTabs = true;
    store().save(changed);
    EXPECT_EQ(readFile(file()), changed.toJson().toStdString());
    // QSaveFile writes to a temporary file and renames it on commit; a single entry shows that
    // none was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

TEST_F(LayoutStoreTest, FailedSaveLeavesThePreviousFileIntact) {
    store().save(oneTab());
    VelmLayout bad = oneTab();
    // JSON has no infinity, so encoding throws before the file is opened for writing.
    bad.tabWidth = std::numeric_limits<double>::infinity();
    EXPECT_THROW(store().save(bad), LayoutSaveError);
    EXPECT_EQ(readFile(file()), oneTab().toJson().toStdString());

    // A folder that cannot be made: a file where it should be.
    writeFile(folder() / "blocked", "");
    EXPECT_THROW(LayoutStore(folder() / "blocked" / "deeper").save(oneTab()), LayoutSaveError);
}

TEST_F(LayoutStoreTest, UnreadableFileIsSetAsideAndNeverOverwritten) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::function<bool(const fs::path&)> isIntact;
    };
    // Both are set aside by a rename, which keeps the folder's contents and the FIFO's type. The
    // FIFO also shows that load does not block waiting for a writer.
    const Case cases[] = {
        {"a folder named layout.json",
         [](const fs::path& at) {
             fs::create_directory(at);
             writeFile(at / "inside", "kept");
         },
         [](const fs::path& at) { return fs::is_directory(at) && readFile(at / "inside") == "kept"; }},
        {"a FIFO", [](const fs::path& at) { mkfifo(at.c_str(), 0644); },
         [](const fs::path& at) { return fs::is_fifo(at); }},
    };
    for (const auto& c : cases) {
        fs::remove_all(folder());
        fs::create_directories(folder());
        c.make(file());

        EXPECT_EQ(store().load(), std::nullopt) << c.what;
        const auto copies = invalidCopies(folder());
        ASSERT_EQ(copies.size(), 1u) << c.what;
        EXPECT_TRUE(c.isIntact(copies[0])) << c.what;

        // The way is free again after load, so this writes a new file and must not touch the copy.
        store().save(oneTab());
        EXPECT_EQ(store().load(), oneTab()) << c.what;
        EXPECT_TRUE(c.isIntact(copies[0])) << c.what;
    }
}

TEST_F(LayoutStoreTest, FileFarTooLargeForALayoutIsSetAsideUnread) {
    // Sparse, so it takes no room on disk; the store must not read 65 MiB into memory or copy it.
    const auto size = std::uintmax_t{65} << 20;
    // Either call has to set the file aside by itself. When load has done it, save finds nothing
    // in the way, so there is one copy in both rounds.
    for (bool loadFirst : {true, false}) {
        fs::remove_all(folder());
        place("{");
        // 65 MiB is 1 MiB over the store's limit of 64 MiB.
        fs::resize_file(file(), size);
        if (loadFirst) {
            EXPECT_EQ(store().load(), std::nullopt);
        }
        store().save(oneTab());
        const auto copies = invalidCopies(folder());
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(fs::file_size(copies[0]), size);
        EXPECT_EQ(store().load(), oneTab());
    }
}

TEST_F(LayoutStoreTest, FileWithoutReadPermissionIsSetAsideByLoadOrSave) {
    for (bool loadFirst : {true, false}) {
        fs::remove_all(folder());
        VelmLayout before = oneTab();
        // Differs from the layout saved later, so the old contents cannot be mistaken for the new.
        before.verticalTabs = true;
        place(before.toJson().toStdString());
        chmod(file().c_str(), 0);
        withoutFileOverride([&] {
            if (loadFirst) {
                EXPECT_EQ(store().load(), std::nullopt);
            }
            store().save(oneTab());
        });
        const auto copies = invalidCopies(folder());
        ASSERT_EQ(copies.size(), 1u);
        // A rename keeps the mode, so the copy still has no permissions.
        EXPECT_EQ((fs::status(copies[0]).permissions() & fs::perms::all), fs::perms::none);
        EXPECT_EQ(readFile(copies[0]), before.toJson().toStdString());
        EXPECT_EQ(store().load(), oneTab());
    }
}

TEST_F(LayoutStoreTest, UnreadableFileThatCannotBeMovedMakesSaveRefuse) {
    // Makes a folder named layout.json, which opens but is not a regular file.
    fs::create_directories(file());
    writeFile(file() / "inside", "kept");
    // Without write permission on the parent folder the rename fails, though the folder can still
    // be listed.
    chmod(folder().c_str(), 0555);
    withoutFileOverride([&] {
        // load ignores the failed rename and returns none; only save reports it.
        EXPECT_EQ(store().load(), std::nullopt);
        try {
            store().save(oneTab());
            ADD_FAILURE() << "saved over an unreadable layout.json";
        } catch (const LayoutSaveError& error) {
            EXPECT_NE(std::string(error.what()).find("/layout.json cannot be read"), std::string::npos)
                << error.what();
        }
    });
    // Write permission has to come back before the scratch folder can be removed.
    chmod(folder().c_str(), 0755);
    EXPECT_TRUE(fs::is_directory(file()));
    EXPECT_EQ(readFile(file() / "inside"), "kept");
    EXPECT_TRUE(invalidCopies(folder()).empty());
}

TEST(LayoutStoreFolder, IsInTheUsersDataFolder) {
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", "/tmp/velm-data-home");
    EXPECT_EQ(LayoutStore::defaultFolder(), fs::path("/tmp/velm-data-home/Orvane Velm/Workspaces"));
    EXPECT_EQ(LayoutStore(LayoutStore::defaultFolder()).file(),
              fs::path("/tmp/velm-data-home/Orvane Velm/Workspaces/layout.json"));
    // A null value means the variable was not set, which differs from set but empty, so it is
    // removed again instead of being set to nothing.
    if (previous.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", previous);
    // Asking for the folder only computes a path.
    EXPECT_FALSE(fs::exists("/tmp/velm-data-home"));
}

} // namespace
} // namespace velm
