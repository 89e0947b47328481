/*
 * Drives an update from install() to the restart, acting as the user driver of platform::Updater.
 * The updater reports each step through the overrides, which accept its questions at once and turn
 * its progress into a SelfUpdatePhase. show() stores the phase in progress_, whose observers make
 * SelfUpdateView redraw, and opens the panel if there is none. close() drops the panel together
 * with the stored cancel and retry callbacks. An error, or a check that finds nothing, ends in
 * failed(), which puts an alert with the manual download in the panel's place.
 */
#include "app/services/SelfUpdate.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "app/kit/OVText.h"
#include "app/model/AppVariant.h"
#include "app/services/AppWindows.h"
#include "app/services/ServiceSettings.h"
#include "platform/defaults/UserDefaults.h"

namespace velm {

namespace {

// Looks the text up in the "SelfUpdate" context. Qt uses the comment as a disambiguation in the
// lookup, so the window title and the panel's heading pass the same one to share a translation.
QString selfUpdateText(const char* text, const char* comment = nullptr) {
    return QCoreApplication::translate("SelfUpdate", text, comment);
}

// Holds what configureShared() stored until shared() first reads it. The driver takes its own copy
// then, so a later configureShared() does not reach it.
std::optional<SelfUpdateServices>& sharedServices() {
    static std::optional<SelfUpdateServices> services;
    return services;
}

// A frameless window on top of the others that the user cannot close and moves by dragging it
// anywhere.
class PanelWindow final : public AppWindows::MovableByBackground {
public:
    PanelWindow() : MovableByBackground(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
        // SelfUpdate::close() deletes the window itself through deleteLater(), so closing must not
        // do it as well.
        setAttribute(Qt::WA_DeleteOnClose, false);
        setFixedSize(380, 150);
        setWindowTitle(selfUpdateText("Updating Velm", "Update progress window: title"));
    }
    // Set by SelfUpdate::close() just before it closes the window. While it is false, closeEvent()
    // turns down every close request, such as one from the window manager.
    bool closing = false;

protected:
    void closeEvent(QCloseEvent* event) override {
        if (!closing) event->ignore();
    }
};

} // namespace

// Builds the widgets and ties them to the progress. Both callbacks are called without a check, so
// neither may be empty.
SelfUpdateView::SelfUpdateView(SelfUpdateProgress& progress, std::function<void()> cancel, std::function<void()> quit,
                               QWidget* parent)
    : QWidget(parent), progress_(progress) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    auto* top = new QHBoxLayout;
    top->setSpacing(14);
    auto* icon = new QLabel;
    icon->setPixmap(QApplication::windowIcon().pixmap(52, 52));
    icon->setFixedSize(52, 52);
    top->addWidget(icon, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(new OVText(selfUpdateText("Updating Velm", "Update progress window: title"), 13, QFont::DemiBold,
                                OVColors::text));
    auto* status = new OVText(QString(), 11, QFont::Normal, OVColors::secondaryText);
    status->setWrapping();
    status_ = status;
    texts->addWidget(status_);
    top->addLayout(texts, 1);
    column->addLayout(top);
    bar_ = new QProgressBar;
    bar_->setTextVisible(false);
    bar_->setFixedHeight(6);
    column->addWidget(bar_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(QCoreApplication::translate("SelfUpdate", "Cancel"));
    restart_ = new QPushButton(selfUpdateText(
        "Restart Velm", "Update progress window: quits and opens Velm again to finish the update"));
    restart_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(restart_);
    column->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, [cancel = std::move(cancel)] { cancel(); });
    connect(restart_, &QPushButton::clicked, this, [quit = std::move(quit)] { quit(); });
    // The observer covers later changes only. The direct call draws the phase that show() stored
    // before it created this view.
    token_ = progress_.observers().add([this](int) { showPhase(); });
    showPhase();
}

// The observer holds a bare pointer to this view, so it has to go before the view does.
SelfUpdateView::~SelfUpdateView() {
    progress_.observers().remove(token_);
}

QString SelfUpdateView::status(const SelfUpdatePhase& phase) {
    switch (phase.kind) {
    case SelfUpdatePhase::Kind::downloading:
        return selfUpdateText("Downloading…", "Update progress window");
    case SelfUpdatePhase::Kind::preparing:
        return selfUpdateText("Getting ready…", "Update progress window");
    case SelfUpdatePhase::Kind::installing:
        return selfUpdateText("Installing. Orvane Velm opens again in a moment.", "Update progress window");
    case SelfUpdatePhase::Kind::waitingToQuit:
        return selfUpdateText("Orvane Velm needs to quit to finish. Then click Restart Velm.", "Update progress window");
    }
    // Reached only for a value outside the enum. Without a default label the compiler can point
    // out a new kind that has no text.
    return {};
}

void SelfUpdateView::keyPressEvent(QKeyEvent* event) {
    // Escape is the cancel button's key and Return the restart button's, whichever is shown.
    if (event->key() == Qt::Key_Escape && cancel_->isVisible()) return cancel_->click();
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && restart_->isVisible())
        return restart_->click();
    // Other keys end up here, and so do Escape and Return while their button is hidden.
    QWidget::keyPressEvent(event);
}

void SelfUpdateView::showPhase() {
    const SelfUpdatePhase& phase = progress_.phase();
    status_->setText(status(phase));
    using Kind = SelfUpdatePhase::Kind;
    bar_->setVisible(phase.kind != Kind::waitingToQuit);
    // The bar counts in thousandths, and adding 0.5 before the cut to int rounds to the nearest:
    // 0.25 gives 250, and 0.3337 gives 334. Without a known fraction the range 0 to 0 makes Qt
    // show a busy bar.
    if (phase.kind == Kind::downloading && phase.fraction) {
        bar_->setRange(0, 1000);
        bar_->setValue(int(*phase.fraction * 1000 + 0.5));
    } else {
        bar_->setRange(0, 0);
    }
    // Cancelling is offered only until unpacking starts. After that the button is hidden, which
    // also turns off Escape in keyPressEvent().
    cancel_->setVisible(phase.kind == Kind::downloading || phase.kind == Kind::preparing);
    restart_->setVisible(phase.kind == Kind::waitingToQuit);
    // isVisible() stays false until the window is shown, so the call from the constructor moves no
    // focus.
    if (restart_->isVisible()) restart_->setFocus();
}

// Fills the gaps in a copy and leaves given values alone. requestQuit gets no fallback and stays
// empty if it was not set.
SelfUpdateServices SelfUpdateServices::resolved() const {
    SelfUpdateServices out = *this;
    if (!out.defaults) {
        out.defaults = &platform::UserDefaults::standard();
        ServiceSettings::registerDefaults(*out.defaults);
    }
    // The tree is the parent of the executable's folder: a program in /opt/velm/bin gives
    // /opt/velm.
    if (out.prefix.empty())
        out.prefix = std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()).parent_path();
    if (!out.build) out.build = AppVariant::build();
    if (!out.openUrl) out.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    if (out.siteName.isEmpty()) {
        const auto& site = Site::shared();
        out.siteName = site ? site->name : selfUpdateText("the maker's site", "Update failure alert: no site is configured");
    }
    return out;
}

// Resolving once here lets the other methods use defaults, build and openUrl without checking
// them.
SelfUpdate::SelfUpdate(SelfUpdateServices services) : services_(services.resolved()) {}

SelfUpdate::~SelfUpdate() {
    close();
    delete alert_;
}

// The driver is created on the first call and is never deleted, so its destructor does not run
// among the static objects at exit.
SelfUpdate& SelfUpdate::shared() {
    static SelfUpdate* driver = new SelfUpdate(sharedServices().value_or(SelfUpdateServices{}));
    return *driver;
}

void SelfUpdate::configureShared(SelfUpdateServices services) {
    sharedServices() = std::move(services);
}

// The fallback is stored before anything can fail, and also when a panel is already open, so the
// alert offers the address of the latest manifest. The direct file wins over the download page. An
// open panel means a run is under way, so it is only brought to the front.
void SelfUpdate::install(const UpdateManifest& manifest) {
    fallback_ = manifest.file.value_or(manifest.download);
    if (panel_) {
        panel_->raise();
        panel_->activateWindow();
        return;
    }
    // The updater is kept for later runs, but only once start() succeeded. After a failed start
    // the next install() reads the settings again and builds a new one. A missing feed or key is
    // passed on empty, and start() decides about it.
    if (!updater_) {
        platform::UpdaterConfiguration configuration;
        configuration.feed = ServiceSettings::feedURL(*services_.defaults).value_or(QUrl());
        configuration.publicKey = ServiceSettings::publicKey(*services_.defaults).value_or(QByteArray());
        configuration.prefix = services_.prefix;
        configuration.runningBuild = *services_.build;
        configuration.requestQuit = services_.requestQuit;
        auto updater = std::make_unique<platform::Updater>(configuration, *this);
        QString reason;
        if (!updater->start(&reason)) return failed();
        updater_ = std::move(updater);
    }
    show(SelfUpdatePhase{});
    updater_->checkForUpdates();
}

// Called for every step. The phase is stored first, so a newly created view draws the right one.
// With a panel already open the observers do the rest.
void SelfUpdate::show(const SelfUpdatePhase& phase) {
    progress_.setPhase(phase);
    if (panel_) return;
    auto* window = new PanelWindow;
    std::weak_ptr<int> life = life_;
    view_ = new SelfUpdateView(
        progress_,
        [this, life] {
            if (life.expired()) return;
            // close() clears cancellation_, so the callback is moved out first. It runs last, so
            // that anything it calls back finds the panel already gone.
            auto cancel = std::move(cancellation_);
            close();
            if (cancel) cancel();
        },
        [this, life] {
            if (life.expired()) return;
            // The callback is not moved out, so the button works again if the first attempt did
            // not make the application quit.
            if (retryQuitting_) retryQuitting_();
        },
        window);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    panel_ = window;
    // The two centres are subtracted to get the top left corner: with a free area of 1920 by 1080
    // at the origin, (959, 539) minus (189, 74) puts the window at (770, 465).
    if (QScreen* screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    window->show();
    window->raise();
    window->activateWindow();
}

// May be called without a panel and then only clears the callbacks. The window is deleted later,
// not here, because the click on its own Cancel button leads to this method. The pointers are
// cleared at once, so panel() is null while the widget still waits for its deletion.
void SelfUpdate::close() {
    if (panel_) {
        auto* window = static_cast<PanelWindow*>(panel_);
        window->closing = true;
        window->close();
        window->deleteLater();
    }
    panel_ = nullptr;
    view_ = nullptr;
    cancellation_ = nullptr;
    retryQuitting_ = nullptr;
}

// A failure while the alert is open closes the panel but adds no second alert.
void SelfUpdate::failed() {
    close();
    if (alert_) return;
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromStdString(AppVariant::name()),
                                selfUpdateText("Velm could not install the update", "The update framework failed"));
    box->setInformativeText(
        selfUpdateText("Download it from ", "The update framework failed") + services_.siteName +
        selfUpdateText(" instead, then unpack the downloaded archive in place of the installed Orvane Velm. Your "
                   "workspaces and settings stay.",
                   "The update framework failed"));
    QPushButton* download = box->addButton(selfUpdateText("Download", "Update alert: downloads the new version"),
                                           QMessageBox::ActionRole);
    QPushButton* cancel = box->addButton(QCoreApplication::translate("SelfUpdate", "Cancel"), QMessageBox::ActionRole);
    box->setDefaultButton(download);
    // Both buttons have the action role, so Qt would find no escape button by itself, and Escape
    // would not close the alert.
    box->setEscapeButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    alert_ = box;
    std::weak_ptr<int> life = life_;
    // The box deletes itself on closing, so alert_ is cleared before anything else. The address
    // opens only after a click on Download, and only if isWebPage() accepts it.
    QObject::connect(box, &QMessageBox::finished, box, [this, life, box, download] {
        if (life.expired()) return;
        alert_ = nullptr;
        if (box->clickedButton() == download && fallback_ && ServiceSettings::isWebPage(*fallback_))
            services_.openUrl(*fallback_);
    });
    // open() returns at once and does not wait for the answer, so the updater's callback that led
    // here can finish.
    box->open();
    box->raise();
    box->activateWindow();
}

void SelfUpdate::checkStarted(std::function<void()> cancel) {
    cancellation_ = std::move(cancel);
    show(SelfUpdatePhase{});
}

void SelfUpdate::updateFound(const platform::UpdateItem&, std::function<void(bool)> reply) {
    reply(true);
}

// The manifest had already promised a newer version, so finding none counts as a failure. The
// reason is not shown.
void SelfUpdate::noUpdateFound(const QString&, std::function<void()> acknowledge) {
    acknowledge();
    failed();
}

void SelfUpdate::updaterError(const QString&, std::function<void()> acknowledge) {
    acknowledge();
    failed();
}

// The counters start again, so bytes from an earlier download do not count towards this one.
void SelfUpdate::downloadStarted(std::function<void()> cancel) {
    cancellation_ = std::move(cancel);
    expectedLength_ = 0;
    receivedLength_ = 0;
    show(SelfUpdatePhase::downloading(std::nullopt));
}

void SelfUpdate::expectedContentLength(uint64_t bytes) {
    expectedLength_ = bytes;
    show(SelfUpdatePhase::downloading(0.0));
}

// bytes is the size of the new piece, not the total. With 1000 expected, 250 gives 0.25, and
// another 2000 makes 2250, which is capped at 1.0. An expected length of 0 means unknown and gives
// no fraction.
void SelfUpdate::dataReceived(uint64_t bytes) {
    receivedLength_ += bytes;
    if (expectedLength_ > 0)
        show(SelfUpdatePhase::downloading(std::min(double(receivedLength_) / double(expectedLength_), 1.0)));
    else
        show(SelfUpdatePhase::downloading(std::nullopt));
}

// Unpacking cannot be cancelled, so the callback is dropped as the phase hides the button.
void SelfUpdate::extractionStarted() {
    cancellation_ = nullptr;
    show(SelfUpdatePhase{SelfUpdatePhase::Kind::installing, std::nullopt});
}

void SelfUpdate::extractionProgress(double) {
    show(SelfUpdatePhase{SelfUpdatePhase::Kind::installing, std::nullopt});
}

void SelfUpdate::readyToInstall(std::function<void(bool)> reply) {
    reply(true);
}

// While the application still runs, the panel asks for the restart, and its button calls the
// callback stored here.
void SelfUpdate::installing(bool applicationTerminated, std::function<void()> retryTerminate) {
    retryQuitting_ = std::move(retryTerminate);
    show(SelfUpdatePhase{applicationTerminated ? SelfUpdatePhase::Kind::installing : SelfUpdatePhase::Kind::waitingToQuit,
                         std::nullopt});
}

void SelfUpdate::installedAndRelaunched(bool, std::function<void()> acknowledge) {
    acknowledge();
    close();
}

void SelfUpdate::focus() {
    if (!panel_) return;
    panel_->raise();
    panel_->activateWindow();
}

void SelfUpdate::dismiss() {
    close();
}

} // namespace velm
