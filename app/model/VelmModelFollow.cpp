// Following panes: the shells' folders and the agents' conversation identities.

#include <unistd.h>

#include <thread>

#include "app/model/ClaudeSessions.h"
#include "app/model/CodexTitle.h"
#include "app/model/LayoutReader.h"
#include "app/model/VelmModel.h"
#include "platform/dispatch/DispatchQueue.h"

namespace velm {

namespace {

// Counted from the end of a lookup, so a slow listing does not shorten the pause before the next.
constexpr auto kCodexRetry = std::chrono::seconds(10);

// The child a probe looked at: its result belongs to that child only, not to one a restart put in
// its place meanwhile.
struct ProbedProcess {
    pid_t pid = 0;
    Pane::Date started;

    // Uses terminalIfMade so that looking at a pane does not create its terminal; without one the
    // pid is 0.
    static ProbedProcess of(Pane& pane) {
        PaneTerminal* terminal = pane.terminalIfMade();
        return {terminal ? terminal->shellPid() : 0, pane.started()};
    }
    // The system can give an old pid to a new process, so the start time must agree as well.
    bool matches(Pane& pane) const {
        PaneTerminal* terminal = pane.terminalIfMade();
        return terminal && terminal->processRunning() && terminal->shellPid() == pid &&
               pane.started() == started;
    }
};

// Values copied on the main thread, so the worker thread reads these and not the live pane. The
// pointer keeps the pane alive until the result is applied on the main thread.
struct ClaudeProbe {
    std::shared_ptr<Pane> pane;
    ProbedProcess process;
    ProfileID profile;
    std::string sessionID;
    std::string directory;
};

// A result without a name leaves the pane's present name alone.
struct ClaudeResult {
    std::string id;
    std::string directory;
    std::optional<std::string> name;
};

// Runs off the main thread and touches only its arguments. The id of the active record wins over
// the one the pane already had; with neither there is no result. With no record and a pane id of
// "s1", the result is "s1" in the probe's own directory.
std::optional<ClaudeResult> runProbe(const ClaudeProbe& probe, const std::string& config,
                                     const ClaudeTranscripts& transcripts) {
    const auto record = ClaudeSessions::active(probe.process.pid, probe.process.started, config);
    std::string id;
    if (record)
        id = record->id;
    else if (!probe.sessionID.empty())
        id = probe.sessionID;
    else
        return std::nullopt;
    const std::string directory = record && record->directory ? *record->directory : probe.directory;
    // With no id in the pane, the id here came from the active record. It is accepted for a resume
    // pane only once a conversation exists under it, so the pane does not store an id that has
    // none.
    if (probe.profile == ProfileID::claudeResume && probe.sessionID.empty() &&
        !transcripts.hasConversation(directory, id, config))
        return std::nullopt;
    std::optional<std::string> name = record ? record->name : std::nullopt;
    if (!name) name = transcripts.name(directory, id, config);
    return ClaudeResult{id, directory, name};
}

} // namespace

namespace {

std::optional<std::string> linkTarget(const std::string& link) {
    char buffer[4096];
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    // readlink cuts long targets silently and adds no terminator. A length of 4096 fills the
    // buffer and may be a cut path, so it is refused; 4095 is the longest accepted.
    if (length <= 0 || size_t(length) >= sizeof buffer) return std::nullopt;
    return std::string(buffer, size_t(length));
}

} // namespace

std::optional<std::string> VelmModel::workingFolder(pid_t pid) {
    const std::string process = "/proc/" + std::to_string(pid);
    // A child that has not yet run its program is still a copy of this process, in this process's
    // folder: it changes to the pane's folder just before the exec.
    const auto program = linkTarget(process + "/exe");
    // If the child's program cannot be read, the two situations cannot be told apart, so no folder
    // is given. A child running this same program also gets none.
    if (!program || program == linkTarget("/proc/self/exe")) return std::nullopt;
    return linkTarget(process + "/cwd");
}

// Shell folders are followed on each tick and Claude sessions on every second one. A pending Codex
// identity is looked up when it has no waiting time or that time has passed.
void VelmModel::onTick() {
    ++tick_;
    followLocalFolders();
    if (tick_ % 2 == 0) refreshClaude();
    const Date now = services_.clock->now();
    for (const auto& pane : allPanes()) {
        // Looping over the panes and not over the map lets a lookup erase its entry without
        // upsetting the loop, and skips entries whose pane is gone.
        if (!codexPending_.contains(pane->paneKey())) continue;
        const auto next = codexNextLookup_.find(pane->paneKey());
        if (next == codexNextLookup_.end() || now >= next->second) resolveCodexIdentity(pane);
    }
}

void VelmModel::followLocalFolders() {
    for (const auto& pane : allPanes()) {
        if (pane->profile() != ProfileID::shell && pane->profile() != ProfileID::bash) continue;
        if (!pane->state().isLive()) continue;
        PaneTerminal* terminal = pane->terminalIfMade();
        if (!terminal || !terminal->processRunning() || terminal->shellPid() <= 0) continue;
        const auto folder = services_.processFolder(terminal->shellPid());
        // Only an absolute path that differs from the known one goes on; otherwise an idle shell
        // would ask for a save on every tick.
        if (!folder || folder->empty() || folder->front() != '/' || *folder == pane->directory()) continue;
        pane->setDirectory(*folder);
        if (const auto tab = pane->tab()) tab->updateName();
        scheduleSave();
    }
}

// Collects the live Claude panes, then works through them one after another. The flag stays set
// for the whole pass, so a tick that comes during a slow one starts no second pass.
void VelmModel::refreshClaude() {
    if (claudeRefreshing_) return;
    auto probes = std::make_shared<std::vector<ClaudeProbe>>();
    for (const auto& pane : allPanes()) {
        if (!ProfileIDs::isClaude(pane->profile()) || !pane->state().isLive()) continue;
        PaneTerminal* terminal = pane->terminalIfMade();
        if (!terminal || !terminal->processRunning() || terminal->shellPid() <= 0) continue;
        probes->push_back(
            {pane, ProbedProcess::of(*pane), pane->profile(), pane->sessionID(), pane->directory()});
    }
    // Leaves before the flag is set, since with no probes there would be nothing to do.
    if (probes->empty()) return;
    claudeRefreshing_ = true;
    const std::string config = environment_.claudeConfigDirectory();
    const auto transcripts = ClaudeSessions::sharedTranscripts();

    // One probe at a time, each read off the main thread and applied back on it.
    auto next = std::make_shared<std::function<void(size_t)>>();
    *next = [model = weak(), probes, config, transcripts, next](size_t index) {
        const auto m = model.lock();
        if (!m) return;
        // The pass is over: the flag opens the way for the next one, and clearing the function
        // breaks its reference to itself. That destroys the running closure, so nothing it
        // captured may be used afterwards.
        if (index == probes->size()) {
            m->claudeRefreshing_ = false;
            *next = nullptr;
            return;
        }
        const ClaudeProbe probe = (*probes)[index];
        // The thread holds the model weakly, so slow file reads do not prolong its life. That is
        // why the model is locked again once back on the main queue.
        std::thread([model, probe, config, transcripts, next, index] {
            auto result = runProbe(probe, config, *transcripts);
            platform::DispatchQueue::main().async([model, probe, result = std::move(result), next, index] {
                const auto m = model.lock();
                if (!m) return;
                Pane& pane = *probe.pane;
                // The result counts only if the same child still runs and a value really differs;
                // without the comparison each pass would cause a save.
                if (result && probe.process.matches(pane) &&
                    (pane.sessionID() != result->id || pane.directory() != result->directory ||
                     (result->name && *result->name != pane.sessionName()))) {
                    pane.setSessionID(result->id);
                    pane.setDirectory(result->directory);
                    if (result->name) pane.setSessionName(*result->name);
                    if (const auto tab = pane.tab()) tab->updateName();
                    m->scheduleSave();
                }
                // Goes on even when this probe gave nothing or its child was replaced. Stopping
                // here would leave claudeRefreshing_ set and block later passes.
                if (*next) (*next)(index + 1);
            });
        }).detach();
    };
    (*next)(0);
}

// Turns the beginning of a thread id into the full id by listing the threads of the pane's folder.
// The lookup set admits one listing per pane key at a time.
void VelmModel::resolveCodexIdentity(const std::shared_ptr<Pane>& pane) {
    const std::string key = pane->paneKey();
    const auto pending = codexPending_.find(key);
    if (pending == codexPending_.end()) return;
    if (!codexLookingUp_.insert(key).second) return;
    // Copied because a new title can replace the pending entry while the listing runs. The
    // callback compares the two and ignores the answer if the prefix has changed.
    const CodexIdentity identity = pending->second;
    const ProbedProcess process = ProbedProcess::of(*pane);
    listCodexThreads(
        pane->directory(), [model = weak(), pane, key, identity, process](CodexThreads::Result result) {
            const auto m = model.lock();
            if (!m) return;
            const auto entry = m->codexPending_.find(key);
            if (!result.error && entry != m->codexPending_.end() && entry->second.prefix == identity.prefix &&
                process.matches(*pane)) {
                std::vector<const SessionChoice*> matches;
                for (const auto& thread : result.threads)
                    if (thread.id.starts_with(identity.prefix)) matches.push_back(&thread);
                // The prefix must fit exactly one thread. With "0123" pending and threads "0123a"
                // and "0123b", the choice is open and the entry stays pending.
                if (matches.size() == 1) {
                    pane->setSessionID(matches.front()->id);
                    pane->setSessionPrefix("");
                    // The name is taken from the current entry, not the copy, as a later title may
                    // have changed it under the same prefix.
                    pane->setSessionName(!entry->second.name.empty() ? entry->second.name
                                                                     : matches.front()->name.value_or(""));
                    m->codexPending_.erase(entry);
                    if (const auto tab = pane->tab()) tab->updateName();
                    m->scheduleSave();
                }
            }
            // Reached after failures and mismatches too; otherwise the key would count as being
            // looked up and get no further attempt.
            m->codexLookingUp_.erase(key);
            if (m->codexPending_.contains(key))
                m->codexNextLookup_[key] = m->services_.clock->now() + kCodexRetry;
            else
                m->codexNextLookup_.erase(key);
        });
}

// A title with a prefix starts or updates a pending identity, while one without a prefix ends it
// and may supply the full id directly.
void VelmModel::codexTitle(Pane& pane, const std::string& title) {
    const auto parsed = CodexTitle::parse(title, pane.sessionID());
    if (!parsed) return;
    const std::string key = pane.paneKey();
    if (parsed->prefix) {
        const std::string& prefix = *parsed->prefix;
        // Without a title the known name survives only if the prefix is unchanged, since another
        // prefix means another conversation.
        const std::string name =
            parsed->title ? *parsed->title : (pane.sessionPrefix() == prefix ? pane.sessionName() : "");
        const std::string identity = prefix + "\n" + name;
        // The same title can arrive repeatedly; stopping here keeps repeats from clearing the id
        // that a lookup has since found.
        if (identity == pane.pendingIdentity()) return;
        pane.setPendingIdentity(identity);
        pane.setSessionID("");
        pane.setSessionPrefix(prefix);
        pane.setSessionName(name);
        codexPending_[key] = CodexIdentity{prefix, name};
        if (const auto tab = pane.tab()) tab->updateName();
        scheduleSave();
        // Within the waiting time the entry is only recorded, and onTick looks it up later.
        const auto next = codexNextLookup_.find(key);
        if (next == codexNextLookup_.end() || services_.clock->now() >= next->second)
            resolveCodexIdentity(pane.shared_from_this());
        return;
    }
    pane.setPendingIdentity("");
    // A listing still under way then finds no entry and leaves the pane as it is.
    codexPending_.erase(key);
    bool changed = false;
    const std::string& id = parsed->threadID;
    if (!id.empty() && id != pane.sessionID()) {
        // The name is kept when the full id continues the known prefix, as "0123abcd-9" continues
        // "0123abcd". The empty prefix needs its own test because every string starts with it.
        if (pane.sessionPrefix().empty() || !id.starts_with(pane.sessionPrefix())) pane.setSessionName("");
        pane.setSessionID(id);
        pane.setSessionPrefix("");
        changed = true;
    }
    if (parsed->title && *parsed->title != pane.sessionName()) {
        pane.setSessionName(LayoutReader::clean(*parsed->title));
        changed = true;
    }
    if (!changed) return;
    if (const auto tab = pane.tab()) tab->updateName();
    scheduleSave();
}

} // namespace velm
