/*
 * Checks the MIME view of clipboard formats on its own, then drives a TerminalView against the Qt
 * application clipboard. The view works under what its delegate grants, so the second test runs
 * the same kinds of call twice, first with nothing granted and then with standard reads and
 * writes. Accepted calls answer later through a completion, so the test runs the event loop before
 * it looks at a result.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "engine/view/KittyClipboardCatalog.h"
#include "engine/view/TerminalView.h"
#include "engine/view/ViewTestSupport.h"

namespace pallux {
namespace {

TEST(KittyClipboardCatalog, NamesFormatsByTheirMimeTypes) {
    const KittyClipboardCatalog catalog(
        {"TARGETS", "text/plain;charset=utf-8", "TEXT/PLAIN", " image/png ", "TIMESTAMP", "application/x-qt-image"});
    EXPECT_EQ(catalog.mimeTypes(), (std::vector<std::string>{"text/plain", "image/png", "application/x-qt-image"}));
    // Two formats cut down to text/plain. The one with the charset came first, so it wins over
    // TEXT/PLAIN and comes back exactly as the clipboard spelled it.
    EXPECT_EQ(catalog.identifier("Text/Plain"), "text/plain;charset=utf-8");
    // The spaces are trimmed in mimeTypes() but kept here, because the result has to match the
    // clipboard's own name for the format.
    EXPECT_EQ(catalog.identifier("image/png"), " image/png ");
    EXPECT_EQ(catalog.identifier("TARGETS"), std::nullopt);
}

class GrantingDelegate : public test_support::RecordingViewDelegate {
public:
    KittyClipboardCapabilities kittyClipboardCapabilities(TerminalView&) override { return capabilities; }
    KittyClipboardCapabilities capabilities = KittyClipboardCapabilities::none;
};

TEST(TerminalViewKittyClipboard, RefusesWhatTheDelegateDoesNotGrant) {
    GrantingDelegate delegate;
    TerminalView view(nullptr, test_support::testFont());
    view.setTerminalDelegate(&delegate);
    Terminal& terminal = *view.terminal();
    // Shared by the four refused calls. It is checked last, after the event loop has run, so a
    // completion that came late would be noticed too.
    int completions = 0;
    const auto location = KittyClipboardLocation::standard;
    EXPECT_FALSE(view.kittyClipboardAvailableMimeTypes(terminal, location, [&](auto) { ++completions; }));
    EXPECT_FALSE(view.kittyClipboardRead(terminal, location, "text/plain", [&](auto) { ++completions; }));
    EXPECT_FALSE(view.kittyClipboardWrite(terminal, location, {}, [&](auto) { ++completions; }));
    EXPECT_FALSE(view.kittyClipboardRequestPermission(terminal, {}, [&](auto) { ++completions; }));

    // Granted, the clipboard answers on the main thread; a write resolves its aliases.
    delegate.capabilities = KittyClipboardCapabilities::standardRead | KittyClipboardCapabilities::standardWrite;
    view.setTerminalDelegate(&delegate);
    std::optional<KittyClipboardWriteResult> written;
    // One entry of data, "hi" as text/plain, and one alias pair that offers the same bytes as
    // text/x-a.
    const KittyClipboardWriteContent content{{{"text/plain", {'h', 'i'}}}, {{"text/x-a", "text/plain"}}};
    ASSERT_TRUE(view.kittyClipboardWrite(terminal, location, content, [&](auto r) { written = r; }));
    // The completion must not run inside the call, even when the write is accepted.
    EXPECT_FALSE(written);
    ASSERT_TRUE(test_support::runUntil([&] { return written.has_value(); }));
    EXPECT_EQ(*written, KittyClipboardWriteResult::success);
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data("text/x-a"), QByteArray("hi"));

    std::optional<std::vector<std::string>> listed;
    ASSERT_TRUE(view.kittyClipboardAvailableMimeTypes(terminal, location, [&](auto l) { listed = l; }));
    std::optional<KittyClipboardReadResult> read;
    // Upper case on purpose: the read has to find the text/x-a that the write above put there.
    ASSERT_TRUE(view.kittyClipboardRead(terminal, location, "TEXT/X-A", [&](auto r) { read = r; }));
    ASSERT_TRUE(test_support::runUntil([&] { return listed && read; }));
    EXPECT_EQ(*listed, (std::vector<std::string>{"text/plain", "text/x-a"}));
    EXPECT_EQ(*read, KittyClipboardReadResult(KittyClipboardReadResults::Data{{'h', 'i'}}));
    EXPECT_EQ(completions, 0);

    // Names that are no MIME types are refused whole, and the clipboard keeps what it holds.
    EXPECT_EQ(view.kittyPlatformWrite(location, {{{"text/plain", {'x'}}, {"TARGETS", {'y'}}}, {}}),
              KittyClipboardWriteResult::invalidData);
    // The 'x' had a valid name, yet "hi" is still there: one bad name stops the write before the
    // clipboard changes.
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data("text/plain"), QByteArray("hi"));
}

} // namespace
} // namespace pallux
