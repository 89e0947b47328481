#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/agents/CodexCloud.h"
#include "app/model/CodexThreads.h"
#include "app/model/ModelClock.h"
#include "app/model/ObserverList.h"
#include "app/model/SessionChoice.h"
#include "app/model/ShellEnvironment.h"

namespace velm {

class Pane;
class VelmModel;

// Where the resume picker's lists come from. Each call hands its result to `completion` on the main
// thread, later; the picker decides whether the result still counts.
class ResumeSources {
public:
    virtual ~ResumeSources() = default;
    // The folder's Claude conversations, newest first, read off the main thread.
    virtual void claude(const std::string& directory, const std::string& config,
                        std::function<void(std::vector<SessionChoice>)> completion) = 0;
    // The folder's Codex threads in the server's order.
    virtual void codex(const std::string& directory,
                       std::function<void(CodexThreads::Result)> completion) = 0;
    // One page of Codex Cloud tasks: the first without a cursor.
    virtual void cloud(const std::optional<std::string>& cursor, const ShellEnvironment& environment,
                       std::function<void(CodexCloud::Result)> completion) = 0;
};

// The real sources: Claude's store, the model's Codex thread lister and the Codex Cloud list.
std::shared_ptr<ResumeSources> standardResumeSources(std::shared_ptr<VelmModel> model);

enum class ResumePickerField {
    source,
    folder,
    sessions,
    loading,
    message,
    selection,
    typedID,
    cloud,
    cloudCursor,
    cloudLoading,
    cloudMessage
};

// The state and work of the sheet in which a resume pane's user picks the conversation it continues:
// the folder's conversations (Claude's store or Codex threads), a typed id, or, for ChatGPT panes,
// Codex Cloud tasks. Each listing is tagged with its folder and its request: a result that is not
// the latest request's, or whose folder is no longer the one shown, is dropped, and the loading
// flags follow only the latest request. Rows are keyed by id, so only the first row of an id is
// kept. Main thread only; own it with std::shared_ptr (the loads hold it weakly).
class ResumePickerModel : public std::enable_shared_from_this<ResumePickerModel> {
public:
    using Date = ModelClock::Date;
    enum class Source { local, cloud };

    ResumePickerModel(std::shared_ptr<Pane> pane, std::shared_ptr<VelmModel> model,
                      std::shared_ptr<ResumeSources> sources, std::shared_ptr<ModelClock> clock);

    ObserverList<ResumePickerField>& observers() { return observers_; }

    const std::shared_ptr<Pane>& pane() const { return pane_; }
    bool isClaude() const;
    // "Resume Claude Conversation" or "Resume ChatGPT Conversation".
    std::string title() const;

    Source source() const { return source_; }
    // A switch to the cloud list loads its first page when nothing is loaded and no error stored.
    void setSource(Source source);
    const std::string& folder() const { return folder_; }
    const std::vector<SessionChoice>& sessions() const { return sessions_; }
    bool loading() const { return loading_; }
    const std::optional<std::string>& message() const { return message_; }
    const std::optional<std::string>& selection() const { return selection_; }
    void setSelection(std::optional<std::string> id) {
        observers_.assign(selection_, std::move(id), ResumePickerField::selection);
    }
    const std::string& typedID() const { return typedID_; }
    void setTypedID(std::string text) {
        observers_.assign(typedID_, std::move(text), ResumePickerField::typedID);
    }
    const std::vector<CloudTask>& cloud() const { return cloud_; }
    const std::optional<std::string>& cloudCursor() const { return cloudCursor_; }
    bool cloudLoading() const { return cloudLoading_; }
    const std::optional<std::string>& cloudMessage() const { return cloudMessage_; }

    // The sheet is shown: the folder becomes the pane's launch folder and its list is read.
    void show();
    // A folder the user chose: its list is read.
    void chooseFolder(const std::string& path);
    // The conversation Resume would use: a typed UUID (trimmed of spaces and tabs) in lower case,
    // else the selection.
    std::optional<std::string> chosenID() const;
    void load();
    // The first page of Codex Cloud tasks (Refresh), or the next one (Load More).
    void loadCloud(bool more);
    // Writes the chosen conversation into the pane and restarts it; false when nothing is chosen.
    bool resume();
    // Restarts a Claude pane into Claude's own picker of its cloud sessions.
    void browseClaudeCloud();

    // "yesterday", "3 hours ago": the time since `date` as a phrase of the current locale.
    std::string relativePhrase(Date date) const;

private:
    void restart(bool cloudPicker);
    std::weak_ptr<ResumePickerModel> weak() { return weak_from_this(); }
    void listed(std::vector<SessionChoice> sessions);

    const std::shared_ptr<Pane> pane_;
    const std::shared_ptr<VelmModel> model_;
    const std::shared_ptr<ResumeSources> sources_;
    const std::shared_ptr<ModelClock> clock_;
    ObserverList<ResumePickerField> observers_;

    Source source_ = Source::local;
    std::string folder_;
    std::vector<SessionChoice> sessions_;
    bool loading_ = false;
    std::optional<std::string> message_;
    std::optional<std::string> selection_;
    std::string typedID_;
    std::vector<CloudTask> cloud_;
    std::optional<std::string> cloudCursor_;
    bool cloudLoading_ = false;
    std::optional<std::string> cloudMessage_;

    // The latest folder listing and cloud page asked for; older results are dropped.
    uint64_t loadRequest_ = 0;
    uint64_t cloudRequest_ = 0;
};

// The time from `date` to `now` as a relative phrase of `locale` (an ICU locale name; empty for the
// default): named where the language has a word ("yesterday", "last week"), else in full units
// ("3 hours ago").
std::string relativeDatePhrase(ModelClock::Date date, ModelClock::Date now, const std::string& locale = {});

// The rows with only the first of each id.
std::vector<SessionChoice> firstOfEachID(std::vector<SessionChoice> rows);

} // namespace velm
