/*
 * Shows the active pane's state as a coloured dot and a word, followed by the tab and pane counts
 * of the current workspace. A model watch calls refresh, which reads everything afresh from the
 * model, sets the labels and stores the dot's colour in a member that the dot widget reads when it
 * paints.
 */
#include "app/shell/StatusLineView.h"
#include "app/shell/ChromeFont.h"
#include "app/shell/VelmChrome.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>

namespace velm {

namespace {

// The default of -1 is Qt's value for a text without a count; from 0 upwards, n fills in %n and
// selects the plural form.
QString statusLineText(const char* text, const char* comment, int n = -1) {
    return QCoreApplication::translate("StatusLine", text, comment, n);
}

class Dot final : public QWidget {
public:
    Dot(const QColor& color, QWidget* parent) : QWidget(parent), color_(color) { setFixedSize(7, 7); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_);
        painter.drawEllipse(QRectF(rect()));
    }

private:
    // A reference, not a copy: the dot paints whatever colour the owner holds at that moment. The
    // referenced colour must outlive every paint of this widget.
    const QColor& color_;
};

} // namespace

// No state means there is no active pane, which reads "Idle"; a paused pane reads "Ready".
QString StatusLineView::stateText(const std::optional<PaneState>& state) {
    if (!state) return statusLineText("Idle", "Status line");
    switch (state->kind) {
    case PaneState::Kind::starting:
        return statusLineText("Starting", "Pane state");
    case PaneState::Kind::running:
        return statusLineText("Running", "Status line");
    case PaneState::Kind::paused:
        return statusLineText("Ready", "Status line");
    case PaneState::Kind::exited:
        return statusLineText("Exited", "Pane state");
    case PaneState::Kind::failed:
        return statusLineText("Could not start", "Pane state");
    }
    return {};
}

QColor StatusLineView::dotColor(const std::optional<PaneState>& state, bool dark) {
    const QColor running = VelmChrome::running(dark);
    const QColor waiting = VelmChrome::waiting(dark);
    const QColor stopped = VelmChrome::stopped(dark);
    // Having no pane gives the same colour as an exited one.
    if (!state) return stopped;
    switch (state->kind) {
    case PaneState::Kind::starting:
    case PaneState::Kind::paused:
        return waiting;
    case PaneState::Kind::running:
    case PaneState::Kind::failed:
        return running;
    case PaneState::Kind::exited:
        return stopped;
    }
    return stopped;
}

StatusLineView::StatusLineView(std::shared_ptr<VelmModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), watch_(model_, this, [this] { refresh(); }) {
    setFixedHeight(kHeight);
    setFont(ChromeFont::sized(font(), 11));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(8);
    dotView_ = new Dot(dot_, this);
    state_ = new QLabel(this);
    auto* separator = new QLabel(QStringLiteral("\u00B7"), this);
    counts_ = new QLabel(this);
    for (QLabel* label : {state_, separator, counts_})
        label->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(dotView_);
    row->addWidget(state_);
    row->addWidget(separator);
    row->addWidget(counts_);
    row->addStretch(1);
    // Fills the labels before the first model change arrives. It has to come after the labels and
    // the dot are created, because refresh writes through their pointers.
    refresh();
}

void StatusLineView::refresh() {
    const VelmModel& model = *model_;
    const auto pane = model.activePane();
    // The pane, the workspace and its selected tab can each be missing; the state is then empty
    // and the affected counts are 0.
    const std::optional<PaneState> state = pane ? std::optional(pane->state()) : std::nullopt;
    const auto& workspace = model.current();
    const auto tab = workspace ? workspace->selected() : nullptr;
    const int tabs = workspace ? int(workspace->tabs().size()) : 0;
    const int panes = tab ? int(tab->root().panes().size()) : 0;
    state_->setText(stateText(state));
    // With the English texts, two tabs and a single pane in the selected one give "2 tabs, 1
    // pane".
    counts_->setText(statusLineText("%n tabs", "Status line: number of tabs in the workspace", tabs) +
                     QStringLiteral(", ") +
                     statusLineText("%n panes", "Status line: number of panes in the tab", panes));
    dot_ = dotColor(state, model.dark());
    // Changing the colour alone repaints nothing, so the dot has to be asked to draw again.
    dotView_->update();
}

// The background goes first, since it covers the whole widget and would hide the divider if it
// were painted second.
void StatusLineView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    // The divider along the top edge.
    painter.fillRect(QRect(0, 0, width(), 1), palette().color(QPalette::Mid));
}

} // namespace velm
