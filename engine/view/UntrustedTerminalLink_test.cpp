/*
 * Pins how link text from terminal output is judged: opened, confirmed or refused. The fixture
 * builds a temporary folder of real files, because the verdict on a file URL depends on what is on
 * disk. Two tables run text through decision(), the second also asking isUnsafeFile() directly.
 * The remaining tests cover the displayed text, the host names taken for this machine, and how
 * TerminalView resolves text against a base directory.
 */
#include "engine/view/UntrustedTerminalLink.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/view/TerminalView.h"

namespace pallux {
namespace {

using Link = UntrustedTerminalLink;
using Reason = Link::DenialReason;

// The buffer is zeroed and one byte longer than the length passed, so the name stays terminated
// even when it fills all 256 bytes.
std::string machineName() {
    char name[257] = {};
    gethostname(name, 256);
    return name;
}

// A folder of targets: a text file, an executable, a script without the execute bit, a desktop
// entry, a link to the executable and a plain folder.
class LinkTargets : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        write("notes.txt", "plain text\n");
        // The literal is split because a hex escape swallows every hex digit after it: unsplit,
        // the E of ELF would join \x7f.
        write("tool", "\x7f"
                      "ELF\x02\x01\x01");
        std::filesystem::permissions(path("tool"), std::filesystem::perms::owner_all);
        // No extension and no execute bit, so only the #! line can mark this file as a script.
        write("setup", "#!/bin/sh\necho hi\n");
        write("launcher.desktop", "[Desktop Entry]\nExec=true\n");
        std::filesystem::create_symlink(path("tool"), path("alias"));
        std::filesystem::create_directory(path("folder"));
    }
    std::string path(const std::string& name) const { return folder.path().toStdString() + "/" + name; }
    std::string fileURL(const std::string& name, const std::string& host = "") const {
        return "file://" + host + path(name);
    }
    // The temporary stream closes at the end of the statement, so the content is written out
    // before a caller changes the mode or reads the file.
    void write(const std::string& name, const std::string& content) { std::ofstream(path(name)) << content; }

    QTemporaryDir folder;
};

TEST_F(LinkTargets, DecidesByTheTextAndTheFileSystem) {
    const auto allow = [](const std::string& url) {
        return Link::Decision{Link::Allow{QUrl(QString::fromStdString(url))}};
    };
    const auto confirm = [](const std::string& url) {
        return Link::Decision{Link::Confirm{QUrl(QString::fromStdString(url))}};
    };
    const auto deny = [](Reason reason) { return Link::Decision{Link::Deny{reason}}; };
    // An allowed file comes back under its resolved path, and the temporary folder may itself lie
    // behind a symbolic link, so the expected URL needs the canonical form.
    const std::string resolvedNotes = std::filesystem::canonical(path("notes.txt")).string();
    struct Case {
        std::string link;
        Link::Decision expected;
    };
    // Several rows sit on a boundary. main.c:12:5 and example.com:8080 have a colon where a scheme
    // would end, yet count as malformed, not as schemes to confirm. https:/path/only has one
    // slash, so it names no host. /dev/null exists but is neither a regular file nor a folder, and
    // gets the same reason as a missing file.
    const Case cases[] = {
        {"", deny(Reason::malformedURL)},
        {"https://example.com/\u202Etxt.exe", deny(Reason::unsafeCharacters)},
        {"https://example.com/a\nb", deny(Reason::unsafeCharacters)},
        {"https://exa\u200Bmple.com", deny(Reason::unsafeCharacters)},
        {"main.c:12:5", deny(Reason::malformedURL)},
        {"example.com:8080", deny(Reason::malformedURL)},
        {"just words", deny(Reason::malformedURL)},
        {"https://", deny(Reason::invalidWebURL)},
        {"https:/path/only", deny(Reason::invalidWebURL)},
        {"HTTPS://example.com/x", allow("HTTPS://example.com/x")},
        {"mailto:", deny(Reason::malformedURL)},
        {"mailto:someone@example.com", allow("mailto:someone@example.com")},
        {"tel:5551234", confirm("tel:5551234")},
        {"ssh://host", confirm("ssh://host")},
        {"ftp://host/file", confirm("ftp://host/file")},
        {fileURL("notes.txt") + "?q=1", deny(Reason::malformedURL)},
        {fileURL("notes.txt") + "#top", deny(Reason::malformedURL)},
        {fileURL("notes.txt", "elsewhere.example"), deny(Reason::malformedURL)},
        {fileURL("notes.txt", "LocalHost"), allow("file://" + resolvedNotes)},
        // What ls --hyperlink writes: this machine's name as the host.
        {fileURL("notes.txt", machineName()), allow("file://" + resolvedNotes)},
        {fileURL("missing"), deny(Reason::inaccessibleFile)},
        {"file:///dev/null", deny(Reason::inaccessibleFile)},
        {fileURL("tool"), deny(Reason::unsafeFile)},
        {fileURL("setup"), deny(Reason::unsafeFile)},
        {fileURL("launcher.desktop"), deny(Reason::unsafeFile)},
        {fileURL("alias"), deny(Reason::unsafeFile)},
        {fileURL("folder"), allow("file://" + std::filesystem::canonical(path("folder")).string())},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Link{c.link}.decision(), c.expected) << c.link;
}

// Data formats open; programs, scripts of any kind and anything with an execute bit do not. JSON and
// its *+json formats sit under JavaScript in the MIME tree, JavaScript under the executable type.
TEST_F(LinkTargets, TellsDataFromCodeByTypeAndExecuteBit) {
    using std::filesystem::perms;
    const perms readable = perms::owner_read | perms::owner_write | perms::group_read | perms::others_read;
    const perms executable = readable | perms::owner_exec | perms::group_exec | perms::others_exec;
    // The length 8 is explicit because the literal ends in a zero byte, which a plain C string
    // conversion would drop. With 56 more zeros the file has 64 bytes, the size of a 64-bit ELF
    // header.
    const std::string elf = std::string("\x7f" "ELF\x02\x01\x01\0", 8) + std::string(56, '\0');
    struct Case {
        std::string name;
        std::string content;
        perms mode;
        bool unsafe;
    };
    // The -run rows give harmless types the execute bit, and the code rows leave it off, so each
    // group tests one signal without the other.
    const Case cases[] = {
        {"data.json", "{\"a\": [1, 2]}\n", readable, false},
        {"map.geojson", "{\"type\": \"FeatureCollection\", \"features\": []}\n", readable, false},
        {"book.ipynb", "{\"cells\": [], \"nbformat\": 4}\n", readable, false},
        {"person.jsonld", "{\"@context\": \"https://schema.org\"}\n", readable, false},
        {"table.csv", "a,b\n1,2\n", readable, false},
        {"data-run.json", "{}\n", executable, true},
        {"notes-run.txt", "plain text\n", executable, true},
        {"app.js", "console.log(1)\n", readable, true},
        {"module.mjs", "export default 1\n", readable, true},
        {"build.sh", "echo hi\n", readable, true},
        {"login.csh", "echo hi\n", readable, true},
        {"tool.py", "print(1)\n", readable, true},
        {"report.pl", "print 1;\n", readable, true},
        {"script-without-extension", "#!/bin/sh\necho hi\n", readable, true},
        {"program-without-bit", elf, readable, true},
        {"launcher.desktop", "[Desktop Entry]\nExec=true\n", readable, true},
    };
    for (const Case& c : cases) {
        write(c.name, c.content);
        std::filesystem::permissions(path(c.name), c.mode);
        EXPECT_EQ(Link::isUnsafeFile(std::filesystem::canonical(path(c.name)).string()), c.unsafe) << c.name;
        const auto decision = Link{fileURL(c.name)}.decision();
        EXPECT_EQ(std::holds_alternative<Link::Allow>(decision), !c.unsafe) << c.name;
    }
}

TEST(UntrustedTerminalLink, ShowsHiddenCharactersEscapedAndFileURLsAsPaths) {
    // Code points appear in upper-case hex without padding: the tab becomes 9, not 0009. Only this
    // part is searched for.
    EXPECT_EQ(Link{"https://a.example/\u202Ex\tz"}.displayString().find("\\u{202E}x\\u{9}z") !=
                  std::string::npos,
              true);
    EXPECT_EQ(Link{"https://a.example/\u200B"}.displayString(), "https://a.example/\\u{200B}");
    // weakly_canonical accepts a path whose last part does not exist, where canonical would throw,
    // and it still resolves /tmp where that is a link.
    EXPECT_EQ(Link{"file:///tmp/../tmp/x"}.displayString(),
              std::filesystem::weakly_canonical("/tmp/x").string());
    EXPECT_EQ(Link{"relative/file"}.displayString(),
              (std::filesystem::current_path() / "relative/file").string());
}

TEST(UntrustedTerminalLink, KnowsThisMachineAsALocalHost) {
    EXPECT_TRUE(Link::isLocalHost(""));
    EXPECT_TRUE(Link::isLocalHost("LOCALHOST"));
    EXPECT_TRUE(Link::isLocalHost(machineName()));
    EXPECT_TRUE(Link::isLocalHost(machineName() + ".local"));
    EXPECT_FALSE(Link::isLocalHost("elsewhere.example"));
}

TEST_F(LinkTargets, ResolvesTextWithoutASchemeToLocalFiles) {
    using Base = TerminalView::LinkPathBase;
    const std::string dir = folder.path().toStdString();
    EXPECT_TRUE(TerminalView::hasURLScheme("tel:123"));
    EXPECT_TRUE(TerminalView::hasURLScheme("https://x.example"));
    EXPECT_FALSE(TerminalView::hasURLScheme("main.c:42"));
    EXPECT_FALSE(TerminalView::hasURLScheme("notes.txt"));

    // Two kinds of nothing are kept apart: no reported directory gives no base, while a directory
    // on another host gives a base that holds no local path.
    EXPECT_EQ(TerminalView::linkPathBase(std::nullopt), std::nullopt);
    EXPECT_EQ(TerminalView::linkPathBase(dir), Base{dir});
    EXPECT_EQ(TerminalView::linkPathBase("file://" + machineName() + dir), Base{dir});
    EXPECT_EQ(TerminalView::linkPathBase("file://elsewhere.example" + dir), Base{std::nullopt});

    const QUrl notes = QUrl::fromLocalFile(QString::fromStdString(path("notes.txt")));
    EXPECT_EQ(TerminalView::defaultLinkURL("notes.txt", Base{dir}), notes);
    // A line and column after the name are dropped when only the file exists.
    EXPECT_EQ(TerminalView::defaultLinkURL("notes.txt:42:7", Base{dir}), notes);
    EXPECT_EQ(TerminalView::defaultLinkURL("notes.txt:42", Base{dir}), notes);
    EXPECT_EQ(TerminalView::defaultLinkURL("absent.txt:42", Base{dir}), std::nullopt);
    // notes.txt exists in the folder, but a base without a path leaves a relative name nowhere to
    // be looked up. A tel: URL needs no base.
    EXPECT_EQ(TerminalView::defaultLinkURL("notes.txt", Base{std::nullopt}), std::nullopt);
    EXPECT_EQ(TerminalView::defaultLinkURL("tel:123", Base{std::nullopt}), QUrl("tel:123"));
}

} // namespace
} // namespace pallux
