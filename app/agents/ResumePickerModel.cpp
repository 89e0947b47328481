/*
 * Keeps the state behind the resume sheet and turns the user's choice into a restarted pane. show
 * and chooseFolder set the folder and call load, which asks a ResumeSources for rows and passes
 * them to listed; loadCloud does the same for pages of cloud tasks. Each load takes the next
 * number of its counter and its callback compares that number before writing, so answers may
 * arrive in any order. resume and browseClaudeCloud fill in the pane first and then share restart,
 * because the new process is started from what the pane holds.
 */
#include "app/agents/ResumePickerModel.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <thread>

#include <QCoreApplication>
#include <QString>

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include "app/agents/ClaudeStore.h"
#include "app/model/Pane.h"
#include "app/model/ProfileID.h"
#include "app/model/TextScalars.h"
#include "app/model/UUIDText.h"
#include "app/model/VelmModel.h"
#include "platform/dispatch/DispatchQueue.h"

namespace velm {

namespace {

// Qt returns the source text itself when no translation is installed, so the caller gets usable
// English either way.
QString translated(const char* text, const char* comment) {
    return QCoreApplication::translate("ResumePicker", text, comment);
}

// A folder as the picker compares it: normalized, then exactly (case counts on Linux).
std::string folderKey(const std::string& folder) {
    // An empty folder skips normalize and stays its own key.
    return folder.empty() ? folder : ClaudeSessions::normalize(folder);
}

class StandardSources final : public ResumeSources {
public:
    // Held weakly, so sources that outlive the model do not keep it alive.
    explicit StandardSources(std::weak_ptr<VelmModel> model) : model_(std::move(model)) {}

    void claude(const std::string& directory, const std::string& config,
                std::function<void(std::vector<SessionChoice>)> completion) override {
        // The strings are captured by copy because the caller's references may be gone before the
        // detached thread reads them. The lambda is mutable so that completion can be moved on.
        std::thread([directory, config, completion = std::move(completion)]() mutable {
            auto sessions = ClaudeSessions::list(directory, config);
            // The rows go back through the main queue because the picker's state may only be
            // touched on the main thread.
            platform::DispatchQueue::main().async(
                [sessions = std::move(sessions), completion = std::move(completion)]() mutable {
                    completion(std::move(sessions));
                });
        }).detach();
    }

    void codex(const std::string& directory, std::function<void(CodexThreads::Result)> completion) override {
        // With the model gone the call ends without running completion. A picker holds its own
        // model by shared_ptr, so a picker over the same model does not meet this case.
        const auto model = model_.lock();
        if (!model) return;
        model->listCodexThreads(directory, std::move(completion));
    }

    void cloud(const std::optional<std::string>& cursor, const ShellEnvironment& environment,
               std::function<void(CodexCloud::Result)> completion) override {
        CodexCloud::list(cursor, environment, std::move(completion));
    }

private:
    std::weak_ptr<VelmModel> model_;
};

} // namespace

std::shared_ptr<ResumeSources> standardResumeSources(std::shared_ptr<VelmModel> model) {
    return std::make_shared<StandardSources>(model);
}

std::vector<SessionChoice> firstOfEachID(std::vector<SessionChoice> rows) {
    std::set<std::string> seen;
    // insert reports false for an id already in the set, and that row is erased: ids A, B, A
    // become A, B. The set is captured by reference, so copies of the predicate share it.
    std::erase_if(rows, [&seen](const SessionChoice& row) { return !seen.insert(row.id).second; });
    return rows;
}

std::string relativeDatePhrase(ModelClock::Date date, ModelClock::Date now, const std::string& locale) {
    using namespace std::chrono;
    // Negative for a date in the past: 3 h 20 min ago gives -12000.
    const double seconds = duration<double>(date - now).count();
    const double magnitude = std::fabs(seconds);
    // The largest unit that the span fills at least once, counted in whole units.
    struct Unit {
        double seconds;
        URelativeDateTimeUnit unit;
    };
    // Must run from the largest unit to the smallest, since the loop stops at the first that fits.
    // Eight days are 691200 s, less than a month's 2592000 but more than a week's 604800, so the
    // week is chosen.
    static constexpr Unit units[] = {{365 * 86400.0, UDAT_REL_UNIT_YEAR}, {30 * 86400.0, UDAT_REL_UNIT_MONTH},
                                     {7 * 86400.0, UDAT_REL_UNIT_WEEK},   {86400.0, UDAT_REL_UNIT_DAY},
                                     {3600.0, UDAT_REL_UNIT_HOUR},        {60.0, UDAT_REL_UNIT_MINUTE},
                                     {1.0, UDAT_REL_UNIT_SECOND}};
    // Stays in use for a span under one second, which fills no unit.
    Unit chosen = {1.0, UDAT_REL_UNIT_SECOND};
    for (const Unit& unit : units)
        if (magnitude >= unit.seconds) {
            chosen = unit;
            break;
        }
    // Truncation drops the unfinished unit, and the sign is put back for ICU: 12000 / 3600 is
    // 3.33, so the count is -3 and the phrase "3 hours ago".
    const double count = std::trunc(magnitude / chosen.seconds) * (seconds < 0 ? -1 : 1);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
    icu::RelativeDateTimeFormatter formatter(where, nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE,
                                             status);
    icu::UnicodeString phrase;
    // A past span under one second yields -0.0, which equals 0 but carries a sign, so plain zero
    // is passed. format prefers a word where the locale has one: -1 day becomes "yesterday" and
    // not "1 day ago".
    formatter.format(count == 0 ? 0.0 : count, chosen.unit, phrase, status);
    // ICU calls do nothing once status holds a failure, so this one check covers both the
    // constructor and format. The caller gets an empty string.
    if (U_FAILURE(status)) return {};
    std::string text;
    phrase.toUTF8String(text);
    return text;
}

ResumePickerModel::ResumePickerModel(std::shared_ptr<Pane> pane, std::shared_ptr<VelmModel> model,
                                     std::shared_ptr<ResumeSources> sources,
                                     std::shared_ptr<ModelClock> clock)
    : pane_(std::move(pane)), model_(std::move(model)), sources_(std::move(sources)),
      clock_(std::move(clock)) {}

bool ResumePickerModel::isClaude() const {
    return ProfileIDs::isClaude(pane_->profile());
}

std::string ResumePickerModel::title() const {
    // The name is filled in after translation, so a translator can move the placeholder but the
    // name itself stays as it is.
    return translated("Resume %1 Conversation", "Resume picker title; the placeholder is Claude or ChatGPT")
        .arg(isClaude() ? QStringLiteral("Claude") : QStringLiteral("ChatGPT"))
        .toStdString();
}

void ResumePickerModel::setSource(Source source) {
    if (!observers_.assign(source_, source, ResumePickerField::source)) return;
    // An empty list with no error counts as not loaded, so a first page without tasks is asked for
    // again on the next switch. A stored error blocks this until loadCloud is called directly.
    if (source == Source::cloud && cloud_.empty() && !cloudMessage_) loadCloud(false);
}

void ResumePickerModel::show() {
    observers_.assign(folder_, model_->launchFolder(*pane_), ResumePickerField::folder);
    load();
}

void ResumePickerModel::chooseFolder(const std::string& path) {
    observers_.assign(folder_, path, ResumePickerField::folder);
    load();
}

std::optional<std::string> ResumePickerModel::chosenID() const {
    // Trimming works on Unicode scalars, not bytes, so a wide space pasted around the id goes too.
    // Text that is not a UUID gives no value here and falls through to the selection, without any
    // error.
    if (auto typed = UUIDText::canonical(
            TextScalars::utf8(TextScalars::trimSpacesAndTabs(TextScalars::scalars(typedID_)))))
        return typed;
    return selection_;
}

void ResumePickerModel::load() {
    // Raising the number first makes the answers of earlier loads stale from this point on.
    const uint64_t request = ++loadRequest_;
    const std::string folder = folder_;
    // These are set before the source is called, so even an immediate answer would have the last
    // word. The old rows and selection stay until the answer comes.
    observers_.assign(loading_, true, ResumePickerField::loading);
    observers_.assign(message_, std::optional<std::string>(), ResumePickerField::message);
    // Only the latest request for the folder still shown may write its result.
    const auto current = [weak = weak(), request,
                          key = folderKey(folder)]() -> std::shared_ptr<ResumePickerModel> {
        // A null result tells the callback to write nothing. The number rejects a load that was
        // replaced; the folder key also rejects an answer when folder_ has changed without a newer
        // load.
        const auto self = weak.lock();
        if (!self || self->loadRequest_ != request || folderKey(self->folder_) != key) return nullptr;
        return self;
    };
    if (isClaude()) {
        // Claude's completion carries rows and no error, so this branch leaves message_ empty.
        sources_->claude(folder, model_->environment().claudeConfigDirectory(),
                         [current](std::vector<SessionChoice> sessions) {
                             if (const auto self = current()) self->listed(std::move(sessions));
                         });
        return;
    }
    sources_->codex(folder, [current](CodexThreads::Result result) {
        const auto self = current();
        if (!self) return;
        if (!result.error) return self->listed(std::move(result.threads));
        // A failure empties the rows but leaves selection_, so chosenID can still return the
        // earlier id.
        self->observers_.assign(self->sessions_, std::vector<SessionChoice>(), ResumePickerField::sessions);
        self->observers_.assign(self->message_, result.error, ResumePickerField::message);
        self->observers_.assign(self->loading_, false, ResumePickerField::loading);
    });
}

void ResumePickerModel::listed(std::vector<SessionChoice> sessions) {
    sessions = firstOfEachID(std::move(sessions));
    // The id is copied out before the rows are moved away on the next line.
    std::optional<std::string> first = sessions.empty() ? std::nullopt : std::optional(sessions.front().id);
    observers_.assign(sessions_, std::move(sessions), ResumePickerField::sessions);
    observers_.assign(selection_, std::move(first), ResumePickerField::selection);
    // Cleared last, so an observer of loading finds the rows and selection already written.
    observers_.assign(loading_, false, ResumePickerField::loading);
}

void ResumePickerModel::loadCloud(bool more) {
    const uint64_t request = ++cloudRequest_;
    observers_.assign(cloudLoading_, true, ResumePickerField::cloudLoading);
    observers_.assign(cloudMessage_, std::optional<std::string>(), ResumePickerField::cloudMessage);
    const std::optional<std::string> cursor = more ? cloudCursor_ : std::nullopt;
    sources_->cloud(
        cursor, model_->environment(), [weak = weak(), request, more, cursor](CodexCloud::Result result) {
            const auto self = weak.lock();
            // A later Refresh or Load More replaces this one.
            if (!self || self->cloudRequest_ != request) return;
            if (result.page) {
                // Load More builds on a copy of the present list and Refresh on an empty one; the
                // shown list is replaced only when the page is in.
                std::vector<CloudTask> tasks = more ? self->cloud_ : std::vector<CloudTask>();
                // Seeded with the ids already listed, so t1, t2 followed by a page of t2, t3 gives
                // t1, t2, t3.
                std::set<std::string> seen;
                for (const CloudTask& task : tasks)
                    seen.insert(task.id);
                for (CloudTask& task : result.page->tasks)
                    if (seen.insert(task.id).second) tasks.push_back(std::move(task));
                auto next = result.page->nextCursor;
                // A page that names the cursor it was asked with ends the paging.
                if (next == cursor) next.reset();
                self->observers_.assign(self->cloud_, std::move(tasks), ResumePickerField::cloud);
                self->observers_.assign(self->cloudCursor_, std::move(next), ResumePickerField::cloudCursor);
            } else {
                // The tasks and the cursor are kept, so Load More can be tried again from the same
                // place.
                self->observers_.assign(self->cloudMessage_, result.error, ResumePickerField::cloudMessage);
            }
            self->observers_.assign(self->cloudLoading_, false, ResumePickerField::cloudLoading);
        });
}

bool ResumePickerModel::resume() {
    const auto id = chosenID();
    // Returns before the pane is touched.
    if (!id) return false;
    // Only a listed row supplies a name; an id typed by hand that is not listed writes an empty
    // name over the old one.
    std::string name;
    for (const SessionChoice& session : sessions_)
        if (session.id == *id) {
            name = session.name.value_or("");
            break;
        }
    // The start takes the pane's own folder while it is restoring.
    pane_->setDirectory(folder_);
    pane_->setRestoring(true);
    pane_->setSessionID(*id);
    pane_->setSessionPrefix("");
    pane_->setSessionName(name);
    restart(false);
    return true;
}

void ResumePickerModel::browseClaudeCloud() {
    if (!folder_.empty()) {
        pane_->setDirectory(folder_);
        pane_->setRestoring(true);
    }
    // Clearing all three keeps the start from continuing the pane's earlier conversation.
    pane_->setSessionID("");
    pane_->setSessionPrefix("");
    pane_->setSessionName("");
    restart(true);
}

void ResumePickerModel::restart(bool cloudPicker) {
    PaneTerminal& terminal = pane_->terminal();
    if (terminal.processRunning()) terminal.terminate();
    // Set ahead of both paths, so the pane also shows as starting while it waits for the old child
    // to end.
    pane_->setState(PaneState::starting());
    // The process host takes a new child only once the old one's end is reported, so a child still
    // ending hands the start on to that report, which starts it on a turn of its own while the pane
    // is still open.
    if (terminal.processPending())
        pane_->startAfterEnd([model = std::weak_ptr<VelmModel>(model_), pane = pane_, cloudPicker] {
            platform::DispatchQueue::main().async([model, pane, cloudPicker] {
                const auto m = model.lock();
                if (!m) return;
                // Checked when the block runs, not when it is queued, since the pane may be closed
                // in between. The captured pointer keeps the pane alive, so being alive does not
                // mean being open.
                const auto panes = m->allPanes();
                if (std::find(panes.begin(), panes.end(), pane) != panes.end())
                    m->startProcess(pane, cloudPicker);
            });
        });
    else
        model_->startProcess(pane_, cloudPicker);
    // Done on both paths, so the pane becomes active even if its start is still waiting.
    model_->setActive(pane_);
}

std::string ResumePickerModel::relativePhrase(Date date) const {
    return relativeDatePhrase(date, clock_->now());
}

} // namespace velm
