/*
 * Tests the fields and rename sheets first on their own, with callbacks that collect what they
 * deliver, and then through PromptSheets on a window with a fixture's model. The second group sets
 * a prompt, fetches the sheet it opened, types and presses keys or buttons, and checks panes,
 * names and the prompt afterwards. All of it runs without an event loop, so the checks can follow
 * the input directly.
 */
#include "app/shell/PromptSheets.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>

#include "app/model/ModelTestSupport.h"
#include "app/shell/FieldsSheet.h"
#include "app/shell/RenameSheet.h"

namespace velm {
namespace {

using test_support::fake;
using test_support::ModelFixture;

// Delivers the key straight to the widget, whatever has the focus. sendEvent() returns after the
// event is handled, so its effects can be checked on the next line. The event carries no text,
// which is enough for Return and Escape but would type nothing.
void press(QWidget& widget, int key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&widget, &down);
}

// Finds the label through the form layout's pairing of label and field, so a label beside the
// wrong field fails the test. A field without a label gives an empty string.
QString labelOf(QLineEdit& field) {
    auto* form = field.parentWidget()->findChild<QFormLayout*>();
    auto* label = qobject_cast<QLabel*>(form->labelForField(&field));
    return label ? label->text() : QString();
}

// Compares the whole text of a label, at any depth below the widget; a part of a longer text does
// not count.
bool hasText(QWidget& widget, const QString& text) {
    for (auto* label : widget.findChildren<QLabel*>())
        if (label->text() == text) return true;
    return false;
}

// Builds names of a known number of grapheme clusters, where one cluster may be several code
// points.
std::string repeated(const std::string& cluster, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += cluster;
    return s;
}

TEST(FieldsSheet, TrimsSpacesAndTabsOnly) {
    struct Case {
        QString text;
        std::string trimmed;
    };
    // The third case has a no-break space in front and an em space behind: both go, while the
    // plain space between the letters stays.
    const Case cases[] = {
        {"  host \t", "host"},
        {"user@host", "user@host"},
        {QString::fromUtf8("\u00a0a b\u2003"), "a b"},
        {" \t ", ""},
        // Line breaks are no spaces: the launch refuses them.
        {"host\n", "host\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FieldsSheet::trimmed(c.text), c.trimmed) << c.text.toStdString();
}

TEST(FieldsSheet, FieldsTextsAndTheRunButton) {
    std::vector<FieldsSheet::Values> runs;
    FieldsSheet scp(
        ProfileID::scp, [&](FieldsSheet::Values v) { runs.push_back(std::move(v)); }, nullptr);
    scp.show();
    EXPECT_EQ(scp.width(), 420);
    EXPECT_EQ(scp.windowModality(), Qt::WindowModal);
    EXPECT_TRUE(hasText(scp, "Open SCP"));
    EXPECT_TRUE(hasText(scp,
                        "Write the remote side as user@host:/path. Sign in and host key questions stay in "
                        "the terminal."));
    // Asserted, not merely expected, because the next lines index into the list.
    ASSERT_EQ(scp.fields().size(), 2u);
    QLineEdit& source = *scp.fields()[0];
    QLineEdit& destination = *scp.fields()[1];
    EXPECT_EQ(labelOf(source), "Source");
    EXPECT_EQ(source.placeholderText(), "~/report.csv");
    EXPECT_EQ(labelOf(destination), "Destination");
    EXPECT_EQ(destination.placeholderText(), "user@host:/path/");
    EXPECT_EQ(scp.runButton().text(), "Transfer");
    EXPECT_EQ(scp.cancelButton().text(), "Cancel");

    // The button needs text in both fields after trimming: it stays off with both empty, with only
    // the source, and with a destination of blanks.
    EXPECT_FALSE(scp.runButton().isEnabled());
    source.setText("~/a.csv");
    EXPECT_FALSE(scp.runButton().isEnabled());
    destination.setText(" \t ");
    EXPECT_FALSE(scp.runButton().isEnabled());
    // Return does nothing while the button is off.
    press(destination, Qt::Key_Return);
    EXPECT_TRUE(runs.empty());
    destination.setText("  me@box:/tmp/\t");
    EXPECT_TRUE(scp.runButton().isEnabled());
    press(destination, Qt::Key_Return);
    ASSERT_EQ(runs.size(), 1u);
    // The values arrive trimmed and keyed by field: "  me@box:/tmp/\t" becomes "me@box:/tmp/".
    EXPECT_EQ(runs[0], (FieldsSheet::Values{{"source", "~/a.csv"}, {"destination", "me@box:/tmp/"}}));
    EXPECT_EQ(scp.result(), QDialog::Accepted);

    for (ProfileID profile : {ProfileID::ssh, ProfileID::sftp}) {
        FieldsSheet sheet(
            profile, [&](FieldsSheet::Values v) { runs.push_back(std::move(v)); }, nullptr);
        EXPECT_EQ(sheet.runButton().text(), "Connect");
        ASSERT_EQ(sheet.fields().size(), 1u);
        EXPECT_EQ(labelOf(*sheet.fields()[0]), "Destination");
        EXPECT_EQ(sheet.fields()[0]->placeholderText(), "user@hostname");
        EXPECT_TRUE(hasText(sheet,
                            "A user@host or a host name from your SSH configuration. Sign in and host key "
                            "questions stay in the terminal."));
        // Escape closes it without a launch.
        sheet.fields()[0]->setText("host");
        press(*sheet.fields()[0], Qt::Key_Escape);
        EXPECT_EQ(sheet.result(), QDialog::Rejected);
    }
    // The title needs neither a callback nor a shown sheet. The temporary lives until the end of
    // the whole expression, so the search runs on a live widget.
    EXPECT_TRUE(hasText(*std::make_unique<FieldsSheet>(ProfileID::ssh, nullptr, nullptr), "Open SSH"));
    // Still the single SCP run: closing the two other sheets with Escape added none.
    EXPECT_EQ(runs.size(), 1u);
}

TEST(RenameSheet, CutsTheNameAndRenamesOnReturn) {
    std::vector<std::string> names;
    RenameSheet sheet(
        "Rename Tab", "old", [&](std::string name) { names.push_back(std::move(name)); }, nullptr);
    sheet.show();
    EXPECT_EQ(sheet.width(), 360);
    EXPECT_TRUE(hasText(sheet, "Rename Tab"));
    EXPECT_EQ(labelOf(sheet.nameField()), "Name");
    EXPECT_EQ(sheet.nameField().text(), "old");
    EXPECT_EQ(sheet.renameButton().text(), "Rename");
    // A combining accent makes each "é" one cluster of two scalars.
    sheet.nameField().setText(QString::fromStdString(repeated("e\u0301", 150)));
    press(sheet.nameField(), Qt::Key_Return);
    ASSERT_EQ(names.size(), 1u);
    // The input is 150 clusters, 300 code points and 450 bytes of UTF-8. Keeping 100 clusters
    // leaves 200 code points, so a limit counted in code points or bytes would give a shorter name
    // and fail here.
    EXPECT_EQ(names[0], repeated("e\u0301", 100));
    // Neither trimmed nor refused here.
    RenameSheet blank(
        "Rename Tab", "", [&](std::string name) { names.push_back(std::move(name)); }, nullptr);
    EXPECT_TRUE(blank.renameButton().isEnabled());
    blank.nameField().setText("   ");
    blank.renameButton().click();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1], "   ");
}

// The sheets of the model's prompts on a window.
struct SheetWindow {
    // Members are destroyed in reverse order: the window goes first and takes its PromptSheets
    // child along, while the fixture is still there.
    ModelFixture f;
    VelmModel& m = *f.model;
    QWidget window;
    PromptSheets* sheets = installPromptSheets(&window, f.model);

    SheetWindow() { window.show(); }
    // Returns the open sheet when it has the asked type, after checking that it is a visible,
    // window-modal child of the window. Null means an empty slot or a sheet of another type;
    // asking for QDialog tells the two apart.
    template <class Sheet> Sheet* shown() {
        // Closed sheets are deleted by a posted event. With no event loop running, it has to be
        // delivered by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        auto* sheet = dynamic_cast<Sheet*>(sheets->sheet());
        if (!sheet) return nullptr;
        EXPECT_EQ(sheet->parentWidget(), &window);
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        return sheet;
    }
};

TEST(PromptSheets, FieldsLaunchTheProfileWhereThePromptSays) {
    SheetWindow t;
    const auto anchor = t.m.launch(ProfileID::bash, {}, Placement::tab, nullptr);
    t.m.choose(ProfileID::ssh, Placement::right, anchor);
    FieldsSheet* sheet = t.shown<FieldsSheet>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->profile(), ProfileID::ssh);
    sheet->fields()[0]->setText("  me@box ");
    // The click runs the whole chain before it returns: the callback launches the pane, the sheet
    // finishes, and its handler clears the prompt.
    sheet->runButton().click();
    EXPECT_FALSE(t.m.prompt());
    EXPECT_EQ(t.shown<FieldsSheet>(), nullptr);
    const auto panes = anchor->tab()->root().panes();
    // The new pane follows its anchor in the tab's order, and the typed "  me@box " reaches it
    // without the blanks.
    ASSERT_EQ(panes.size(), 2u);
    EXPECT_EQ(panes[1]->profile(), ProfileID::ssh);
    EXPECT_EQ(panes[1]->args(), (std::map<std::string, std::string>{{"host", "me@box"}}));

    // The fields start empty each time; Escape ends the prompt without a launch.
    t.m.choose(ProfileID::ssh, Placement::tab, nullptr);
    sheet = t.shown<FieldsSheet>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->fields()[0]->text(), "");
    press(*sheet->fields()[0], Qt::Key_Escape);
    EXPECT_FALSE(t.m.prompt());
    // The bash pane and the first SSH pane; the cancelled prompt added nothing.
    EXPECT_EQ(t.m.allPanes().size(), 2u);
}

// A destination that begins with a dash would be read by ssh as an option. The sheet lets it
// through, since it only asks for text, and the refusal comes from the launch: the pane appears in
// a failed state with a message.
TEST(PromptSheets, AnOptionAsDestinationIsLaunchedAndRefused) {
    SheetWindow t;
    t.m.choose(ProfileID::ssh, Placement::tab, nullptr);
    FieldsSheet* sheet = t.shown<FieldsSheet>();
    ASSERT_TRUE(sheet);
    sheet->fields()[0]->setText("-oProxyCommand=touch /tmp/pwned");
    ASSERT_TRUE(sheet->runButton().isEnabled());
    sheet->runButton().click();
    t.f.drain();
    const auto pane = t.m.activePane();
    ASSERT_TRUE(pane);
    const std::string message = "Enter a valid Destination. Type options in a shell instead.";
    EXPECT_EQ(pane->state(), PaneState::failed(message));
    // No start was recorded, and the message went to the terminal as well as into the state.
    EXPECT_TRUE(fake(*pane).starts.empty());
    EXPECT_NE(fake(*pane).fed.find(message), std::string::npos);
}

TEST(PromptSheets, RenameTabsAndWorkspaces) {
    SheetWindow t;
    const auto pane = t.m.launch(ProfileID::bash, {}, Placement::tab, nullptr);
    const auto tab = pane->tab();
    const auto workspace = t.m.current();
    // Kept for two checks: the sheet must open with this name, and clearing the custom name must
    // bring it back.
    const std::string automatic = tab->name();

    t.m.setPrompt(Prompt{Prompt::RenameTab{tab}});
    RenameSheet* sheet = t.shown<RenameSheet>();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(hasText(*sheet, "Rename Tab"));
    EXPECT_EQ(sheet->nameField().text().toStdString(), automatic);
    sheet->nameField().setText(QString::fromStdString(repeated("x", 150)));
    press(sheet->nameField(), Qt::Key_Return);
    EXPECT_FALSE(t.m.prompt());
    EXPECT_EQ(tab->name(), repeated("x", 100));
    EXPECT_TRUE(tab->customName());
    // Only spaces: the automatic name again.
    t.m.setPrompt(Prompt{Prompt::RenameTab{tab}});
    sheet = t.shown<RenameSheet>();
    ASSERT_TRUE(sheet);
    sheet->nameField().setText("   ");
    sheet->renameButton().click();
    EXPECT_FALSE(tab->customName());
    EXPECT_EQ(tab->name(), automatic);

    t.m.setPrompt(Prompt{Prompt::RenameWorkspace{workspace}});
    sheet = t.shown<RenameSheet>();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(hasText(*sheet, "Rename Workspace"));
    EXPECT_EQ(sheet->nameField().text(), "Workspace 1");
    // Only spaces and control characters: the name stays.
    sheet->nameField().setText(" \t\x01 ");
    sheet->renameButton().click();
    // Cleaning leaves an empty string, so renameWorkspace() returns before it sets a name.
    EXPECT_EQ(workspace->name(), "Workspace 1");
    t.m.setPrompt(Prompt{Prompt::RenameWorkspace{workspace}});
    sheet = t.shown<RenameSheet>();
    ASSERT_TRUE(sheet);
    sheet->nameField().setText(QString::fromStdString("  Re\x01"
                                                      "search\t"));
    sheet->renameButton().click();
    // Cleaning drops the control character inside the word and the blanks around it, which joins
    // "Re" and "search".
    EXPECT_EQ(workspace->name(), "Research");
    // Escape renames nothing and ends the prompt.
    t.m.setPrompt(Prompt{Prompt::RenameWorkspace{workspace}});
    sheet = t.shown<RenameSheet>();
    ASSERT_TRUE(sheet);
    sheet->nameField().setText("Other");
    press(sheet->nameField(), Qt::Key_Escape);
    EXPECT_FALSE(t.m.prompt());
    EXPECT_EQ(workspace->name(), "Research");
}

TEST(PromptSheets, ANewPromptReplacesTheSheet) {
    SheetWindow t;
    const auto pane = t.m.launch(ProfileID::bash, {}, Placement::tab, nullptr);
    t.m.setPrompt(Prompt{Prompt::RenameTab{pane->tab()}});
    // A QPointer, because the replaced sheet may be deleted by the time it is checked; the check
    // below accepts both a deleted and a hidden one.
    QPointer<QDialog> first = t.shown<RenameSheet>();
    ASSERT_TRUE(first);
    t.m.choose(ProfileID::sftp, Placement::tab, nullptr);
    EXPECT_TRUE(!first || !first->isVisible());
    ASSERT_TRUE(t.shown<FieldsSheet>());
    // The replaced sheet's end leaves the new prompt alone.
    ASSERT_TRUE(t.m.prompt());
    // No anchor was passed, yet the identifier carries the key of the active pane.
    EXPECT_EQ(t.m.prompt()->id(), "fields-sftp-tab-" + pane->paneKey());
    // The conversation picker shows resume prompts; the slot here is empty and the prompt stays.
    t.m.setPrompt(Prompt{Prompt::Resume{pane}});
    // Asks for the base class, so that a sheet of whatever type would be found.
    EXPECT_EQ(t.shown<QDialog>(), nullptr);
    EXPECT_TRUE(t.m.prompt());
    // Cleared from elsewhere: the sheet goes.
    t.m.setPrompt(Prompt{Prompt::RenameWorkspace{t.m.current()}});
    ASSERT_TRUE(t.shown<RenameSheet>());
    // An empty prompt gives an empty identifier, which closes the sheet without opening another.
    t.m.setPrompt(std::nullopt);
    EXPECT_EQ(t.shown<QDialog>(), nullptr);
}

} // namespace
} // namespace velm
