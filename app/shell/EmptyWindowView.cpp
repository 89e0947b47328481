/*
 * Fills the content area when no tab is selected, with one button whose label and effect both
 * depend on whether there is a current workspace. The constructor builds the widgets once,
 * subscribes to the model and calls refresh() for the first texts; later changes of the current
 * field call refresh() again. A click goes to act(), which asks the model the same question afresh
 * instead of relying on the label. The subscription captures this, so it has to end with the view.
 */
#include "app/shell/EmptyWindowView.h"

#include <QApplication>
#include <QCoreApplication>
#include <QVBoxLayout>

#include "app/shell/ChromeFont.h"
#include "app/shell/SymbolIcons.h"

namespace velm {

namespace {

QString emptyWindowText(const char* text, const char* comment) {
    return QCoreApplication::translate("EmptyWindow", text, comment);
}

} // namespace

bool EmptyWindowView::wanted(const VelmModel& model) {
    // The second test guards the third: selected() is reached only when there is a current
    // workspace.
    return model.isLoaded() && (!model.current() || !model.current()->selected());
}

EmptyWindowView::EmptyWindowView(std::shared_ptr<VelmModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(16);
    column->addStretch(1);
    auto* icon = new QLabel(this);
    const QIcon appIcon = qApp->windowIcon().isNull() ? symbolIcon("terminal") : qApp->windowIcon();
    icon->setPixmap(appIcon.pixmap(kIconSize, kIconSize));
    icon->setFixedSize(kIconSize, kIconSize);
    icon->setScaledContents(true);
    icon->setAccessibleName(QString());
    column->addWidget(icon, 0, Qt::AlignHCenter);
    title_ = new QLabel(this);
    QFont titleFont = ChromeFont::sized(title_->font(), ChromeFont::title2);
    titleFont.setWeight(QFont::Medium);
    title_->setFont(titleFont);
    title_->setAlignment(Qt::AlignCenter);
    column->addWidget(title_);
    button_ = new QPushButton(this);
    button_->setFont(ChromeFont::sized(button_->font(), ChromeFont::body));
    button_->setMinimumHeight(30);
    button_->setMinimumWidth(120);
    // Prominent: filled with the accent colour.
    QPalette accent = button_->palette();
    accent.setColor(QPalette::Button, accent.color(QPalette::Highlight));
    accent.setColor(QPalette::ButtonText, accent.color(QPalette::HighlightedText));
    button_->setPalette(accent);
    column->addWidget(button_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    QObject::connect(button_, &QPushButton::clicked, this, [this] { act(); });
    token_ = model_->observers().add([this](VelmModelField field) {
        // Only a change of the current field can alter what refresh() reads, so other fields are
        // ignored.
        if (field == VelmModelField::current) refresh();
    });
    refresh();
}

EmptyWindowView::~EmptyWindowView() {
    // The model is shared and may outlive this view; a callback left behind would call refresh()
    // on a destroyed widget.
    model_->observers().remove(token_);
}

void EmptyWindowView::refresh() {
    if (model_->current()) {
        title_->setText(emptyWindowText("No open tabs", "Empty window"));
        button_->setText(emptyWindowText("New Tab", "Button: a new tab with the default console"));
    } else {
        title_->setText(emptyWindowText("No open workspaces", "Empty window"));
        button_->setText(emptyWindowText("New Workspace", "Menu item and button"));
    }
}

void EmptyWindowView::act() {
    // Same condition as in refresh(), so the two branches have to stay paired with the labels
    // there.
    if (model_->current())
        model_->launch(model_->settings().defaultProfile, {}, Placement::tab, nullptr);
    else
        model_->addWorkspace(true);
}

} // namespace velm
