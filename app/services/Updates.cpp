/*
 * Runs update checks as a chain of callbacks over injected services. A background step goes from
 * loopStep through tick to check, fetch, finish and endCheck, and the next step is scheduled only
 * when that chain reports its end, so an open alert holds the loop back. A check asked for by the
 * user enters at check and takes the same path. What has been announced lives in the defaults
 * store and outlasts a launch, while the last check time and the found update live in memory.
 * Asynchronous callbacks into the checker hold a weak pointer to life_ and test it before they
 * touch members.
 */
#include "app/services/Updates.h"

#include "app/model/AppVariant.h"
#include "app/services/BootClock.h"
#include "app/services/UpdateAlerts.h"
#include "platform/defaults/UserDefaults.h"

namespace velm {

namespace {

constexpr const char* kSwitch = "checkForUpdates";

std::optional<UpdatePresenter>& sharedAlerts() {
    static std::optional<UpdatePresenter> alerts;
    return alerts;
}

} // namespace

UpdatesServices UpdatesServices::resolved() const {
    UpdatesServices out = *this;
    // Default values are registered only on the application's own store; a store passed in by the
    // caller is left as it came.
    if (!out.defaults) {
        out.defaults = &platform::UserDefaults::standard();
        ServiceSettings::registerDefaults(*out.defaults);
    }
    if (!out.clock) out.clock = bootClock();
    // The flag tells "no site" from "not set": a caller that gives an empty address keeps it, and
    // Site::shared is not consulted.
    if (!out.manifestURLGiven) {
        if (const auto& site = Site::shared()) out.manifestURL = Updates::manifestURL(*site);
        out.manifestURLGiven = true;
    }
    if (!out.transport) out.transport = ServiceRequest::shared();
    const UpdatePresenter standard = UpdateAlerts::presenter(UpdateAlerts::Actions{});
    // Alerts are filled one by one, so a caller may replace a single alert and keep the standard
    // rest.
    if (!out.alerts.available) out.alerts.available = standard.available;
    if (!out.alerts.upToDate) out.alerts.upToDate = standard.upToDate;
    if (!out.alerts.checkFailed) out.alerts.checkFailed = standard.checkFailed;
    if (!out.alerts.notConfigured) out.alerts.notConfigured = standard.notConfigured;
    if (!out.build) out.build = AppVariant::build();
    if (!out.system) out.system = SystemVersion::running();
    if (!out.offline) out.offline = AppVariant::isOffline();
    return out;
}

Updates::Updates(UpdatesServices services) : services_(services.resolved()) {}

Updates::~Updates() = default;

Updates& Updates::shared() {
    static Updates* updates = [] {
        UpdatesServices services;
        // The alerts are copied once, when the checker is built, so configureShared has no effect
        // after the first call of shared.
        if (sharedAlerts()) services.alerts = *sharedAlerts();
        return new Updates(services);
    }();
    return *updates;
}

void Updates::configureShared(UpdatePresenter alerts) {
    sharedAlerts() = std::move(alerts);
}

QUrl Updates::manifestURL(const Site& site) {
    return site.join(QStringLiteral("updates/velm-linux.json"));
}

bool Updates::checksAutomatically() const {
    const auto value = services_.defaults->object(kSwitch);
    // Only a stored bool counts. A missing value or one of another type, such as the string "no",
    // reads as on.
    if (value)
        if (const bool* on = std::get_if<bool>(&*value)) return *on;
    return true;
}

void Updates::setChecksAutomatically(bool on) {
    services_.defaults->set(kSwitch, on);
    observers_.notify(Field::checksAutomatically);
}

void Updates::reloadSettings() {
    observers_.notify(Field::checksAutomatically);
}

void Updates::start() {
    // Dropping the old work first keeps a restart from running two loops, and leaves isLooping
    // false when offline returns early.
    task_.reset();
    if (*services_.offline) return;
    std::weak_ptr<int> life = life_;
    task_ = services_.clock->after(firstStep, [this, life] {
        if (!life.expired()) loopStep();
    });
}

void Updates::loopStep() {
    std::weak_ptr<int> life = life_;
    tick([this, life] {
        if (life.expired()) return;
        task_ = services_.clock->after(stepInterval, [this, life] {
            if (!life.expired()) loopStep();
        });
    });
}

void Updates::tick(std::function<void()> done) {
    // Holds done by reference, so it may be used only before tick returns; the alert below takes
    // done with it instead.
    const auto finished = [&done] {
        if (done) done();
    };
    // With the switch off the step still ends normally, so the loop keeps going and sees the
    // switch turned on at its next step.
    if (!checksAutomatically()) return finished();
    const Date now = services_.clock->now();
    // lastChecked_ starts empty, so the first step of a launch checks. After that 23 hourly steps
    // make 82800 s, below the 86340 s limit, and the 24th makes 86400 s and checks.
    if (!lastChecked_ || now - *lastChecked_ >= checkInterval) return check(false, std::move(done));
    if (!available_ || !available_->critical) return finished();
    UpdateAnnouncement announcement = UpdateAnnouncement::read(*services_.defaults);
    const auto& alert = announcement.criticalAlert;
    // At exactly 14400 s the comparison fails and the alert is shown again, so four hourly steps
    // are enough.
    if (alert && alert->build == available_->build && now - alert->date < criticalRepeat) return finished();
    announcement.announcedBuild = available_->build;
    announcement.criticalAlert = UpdateAnnouncement::CriticalAlert{available_->build, now};
    announcement.write(*services_.defaults);
    services_.alerts.available(*available_, [done = std::move(done)] {
        if (done) done();
    });
}

void Updates::check(bool userInitiated, std::function<void()> done) {
    // The caller's done runs at once, while the first check is still going on; it does not mean
    // that a result is there.
    if (isChecking_) {
        if (done) done();
        return;
    }
    observers_.assign(isChecking_, true, Field::isChecking);
    if (!services_.manifestURL) {
        // Nothing to ask: the build names no site. Only the user hears of it.
        if (!userInitiated) return endCheck(std::move(done));
        std::weak_ptr<int> life = life_;
        return services_.alerts.notConfigured([this, life, done = std::move(done)]() mutable {
            if (!life.expired()) endCheck(std::move(done));
        });
    }
    std::weak_ptr<int> life = life_;
    fetch([this, life, userInitiated, done = std::move(done)](FetchResult result) mutable {
        if (life.expired()) return;
        // Read before finish sets the flag, since finish needs to know whether an earlier check of
        // this launch succeeded.
        const bool before = checkedSinceLaunch_;
        finish(userInitiated, before, std::move(result), std::move(done));
    });
}

void Updates::finish(bool userInitiated, bool wasCheckedSinceLaunch, FetchResult result, std::function<void()> done) {
    std::weak_ptr<int> life = life_;
    auto closed = [this, life, done = std::move(done)]() mutable {
        if (!life.expired()) endCheck(std::move(done));
    };
    // A failure leaves lastChecked_ and available_ as they were, so the next hourly step may try
    // again and a known update stays known.
    if (!result.ok) {
        if (userInitiated) return services_.alerts.checkFailed(std::move(closed));
        return closed();
    }
    const Date now = services_.clock->now();
    observers_.assign(lastChecked_, std::optional<Date>(now), Field::lastChecked);
    checkedSinceLaunch_ = true;
    if (result.manifest && result.manifest->isNewer(*services_.build, *services_.system)) {
        const UpdateManifest manifest = *result.manifest;
        observers_.assign(available_, std::optional<UpdateManifest>(manifest), Field::available);
        UpdateAnnouncement announcement = UpdateAnnouncement::read(*services_.defaults);
        bool announce = userInitiated;
        if (!announce && manifest.critical) {
            const auto& alert = announcement.criticalAlert;
            // The first successful check of a launch announces a critical update whatever the
            // store says. Later ones stay silent if the same build was told less than four hours
            // ago.
            announce = !(wasCheckedSinceLaunch && alert && alert->build == manifest.build &&
                         now - alert->date < criticalRepeat);
        } else if (!announce) {
            announce = announcement.announcedBuild != manifest.build;
        }
        if (!announce) return closed();
        announcement.announcedBuild = manifest.build;
        if (manifest.critical) announcement.criticalAlert = UpdateAnnouncement::CriticalAlert{manifest.build, now};
        // Stored before the alert opens, so quitting with the alert still open counts as told. An
        // announcement the user asked for is stored too.
        announcement.write(*services_.defaults);
        return services_.alerts.available(manifest, std::move(closed));
    }
    observers_.assign(available_, std::optional<UpdateManifest>(), Field::available);
    if (userInitiated) return services_.alerts.upToDate(std::move(closed));
    closed();
}

void Updates::endCheck(std::function<void()> done) {
    // Cleared before done runs, so done can start another check.
    observers_.assign(isChecking_, false, Field::isChecking);
    if (done) done();
}

void Updates::fetch(std::function<void(FetchResult)> done) {
    if (!services_.manifestURL) return done(FetchResult{});
    QNetworkRequest request = ServiceRequest::make(*services_.manifestURL, true);
    request.setRawHeader("User-Agent", "Orvane Velm");
    services_.transport(request, "GET", QByteArray(), [done = std::move(done)](std::optional<HttpAnswer> answer) {
        if (!answer) return done(FetchResult{});
        // A missing manifest is a successful answer with nothing in it: finish then forgets any
        // known update and counts the check.
        if (answer->status == 404) return done(FetchResult{true, std::nullopt});
        if (answer->status != 200) return done(FetchResult{});
        auto manifest = UpdateManifest::decode(answer->body);
        if (!manifest) return done(FetchResult{});
        done(FetchResult{true, std::move(manifest)});
    });
}

} // namespace velm
