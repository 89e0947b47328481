#pragma once

#include <QColor>
#include <QObject>

class QPalette;

namespace velm {

// The colours of the window's own chrome (pane headers, sidebar rows, tab-strip tabs, the
// active-pane border, the status line's state dot), each a function of the one dark flag the window
// takes from its palette.
namespace VelmChrome {

// Profile icons in pane headers, sidebar rows and tabs: the secondary label colour.
QColor icon(bool dark);
// The border around the active pane: the secondary label colour.
QColor activePane(bool dark);
// The status line's dot while a pane runs: the label colour.
QColor running(bool dark);
// The dot while a pane starts or waits for the user: the secondary label colour.
QColor waiting(bool dark);
// The dot once a pane has ended or failed: the tertiary label colour.
QColor stopped(bool dark);
// The fill of the selected tab: white at 0.14 on dark, black at 0.09 on light.
QColor selectedTab(bool dark);
// The outline of the selected tab: white at 0.32 on dark, black at 0.24 on light.
QColor selectedTabEdge(bool dark);
// The colour of a label on the window's background, with the label's three emphases.
QColor label(bool dark);
QColor secondaryLabel(bool dark);
QColor tertiaryLabel(bool dark);
QColor quaternaryLabel(bool dark);
// The one-line dividers between the bars and the panes.
QColor separator(bool dark);

// The accent of the main window's content and the background of selected text.
QColor accent(bool dark);
// The foreground of selected text on the accent colour.
QColor onAccent();
// The accent of controls, links and highlighted words.
QColor accentText(bool dark);

// Whether a palette is dark: the lightness of its window colour is below the middle.
bool isDark(const QPalette& palette);

} // namespace VelmChrome

namespace VelmLook {

// Text on the accent colour in the window's own controls: 11, 17, 24 on dark, white on light.
QColor kitOnAccent(bool dark);

// Gives the view kit the application's accent, the text colour on it and the symbol table, in place
// of its own defaults. Called once at start, before any window shows.
void installInKit();

} // namespace VelmLook

// Makes every text field and text view of the application show its selection in the accent
// colours: the application palette's highlight colours follow the appearance.
class AccentSelection final : public QObject {
public:
    static AccentSelection& shared();
    // Installs the palette watch once; later calls do nothing. Needs the application object.
    void start();
    bool started() const { return started_; }
    // Puts the accent colours into a palette's highlight roles; false when they are there already,
    // so a palette change it causes itself is not answered again.
    static bool apply(QPalette& palette);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyToApplication();
    bool started_ = false;
};

} // namespace velm
