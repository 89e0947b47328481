// Starting, restarting and listing the threads of pane processes.

#include <QCoreApplication>

#include "app/model/Profiles.h"
#include "app/model/VelmModel.h"
#include "platform/dispatch/DispatchQueue.h"

namespace velm {

namespace {

constexpr double kCodexListTimeout = 25;

} // namespace

// A restoring pane goes back to its own folder as long as that still exists; otherwise the folder
// set for its profile is used. startProcess marks a pane as restoring after its first start, so
// restarts keep their folder too.
std::string VelmModel::launchFolder(const Pane& pane) const {
    if (pane.restoring())
        if (auto folder = VelmSettings::existingFolder(pane.directory())) return *folder;
    return settings_.folder(pane.profile());
}

bool VelmModel::skipsPermissions(ProfileID profile) const {
    // The bypass lets an agent act without asking; a profile the settings say nothing about keeps it off.
    const auto entry = settings_.skipPermissions.find(profile);
    return entry != settings_.skipPermissions.end() && entry->second;
}

// The completion receives either threads or an error text. Without a listing service it is called
// before this method returns, so callers must be ready for an immediate answer.
void VelmModel::listCodexThreads(const std::string& directory,
                                 std::function<void(CodexThreads::Result)> completion) {
    if (!services_.codexThreads) {
        completion(CodexThreads::Result{
            {},
            QCoreApplication::translate("VelmModel", "The Codex threads cannot be listed.", "Pane error")
                .toStdString()});
        return;
    }
    services_.codexThreads->list(directory, environment_, kCodexListTimeout, std::move(completion));
}

// Confirms the saved thread of a restored Codex pane before its process starts; other panes go
// straight to startProcess. The callback holds the model itself, not a weak pointer, so the model
// lives until the listing is answered.
void VelmModel::prepareStart(const std::shared_ptr<Pane>& pane, bool cloudPicker) {
    const bool check =
        ProfileIDs::isChatGPT(pane->profile()) && pane->restoring() &&
        (!pane->sessionPrefix().empty() || (pane->untouchedChat() && !pane->sessionID().empty()));
    if (!check) return startProcess(pane, cloudPicker);
    listCodexThreads(launchFolder(*pane), [model = shared_from_this(), pane,
                                           cloudPicker](CodexThreads::Result result) {
        if (result.error) return pane->fail(*result.error);
        // Only part of the id is known, so exactly one thread must begin with it:
        // 019a2b3c-4d5e-7f60-81 fits 019a2b3c-4d5e-7f60-8123-456789abcdef. None or several fail
        // the pane, since picking one could open the wrong conversation.
        if (!pane->sessionPrefix().empty()) {
            std::vector<const SessionChoice*> matches;
            for (const auto& thread : result.threads)
                if (thread.id.starts_with(pane->sessionPrefix())) matches.push_back(&thread);
            if (matches.size() != 1)
                return pane->fail(
                    QCoreApplication::translate("VelmModel",
                                                "The saved Codex thread could not be found in this folder.",
                                                "Pane error")
                        .toStdString());
            pane->setSessionID(matches.front()->id);
            pane->setSessionPrefix("");
            return model->startProcess(pane, cloudPicker);
        }
        bool listed = false;
        for (const auto& thread : result.threads)
            listed = listed || thread.id == pane->sessionID();
        // An id missing from the list is dropped together with its name, so startProcess passes no
        // session id on.
        if (!listed) {
            pane->setSessionID("");
            pane->setSessionName("");
        }
        model->startProcess(pane, cloudPicker);
    });
}

// Resolves the profile to a command and starts it in the pane's terminal. An exception from any
// step puts its text on the pane, and the tab name and the save follow in both cases.
void VelmModel::startProcess(const std::shared_ptr<Pane>& pane, bool cloudPicker) {
    const std::string folder = launchFolder(*pane);
    LaunchRequest request{pane->profile(), pane->args(), folder,
                          pane->sessionID().empty() ? std::nullopt : std::optional(pane->sessionID()),
                          cloudPicker};
    try {
        const LaunchCommand command = Profiles::resolve(request, skipsPermissions(pane->profile()),
                                                        ShellLaunchEnvironment(environment_));
        // The command may bring a session id of its own; keeping it on the pane puts it in reach
        // of a later start.
        if (command.sessionID) pane->setSessionID(*command.sessionID);
        if (command.sessionName) pane->setSessionName(*command.sessionName);
        pane->setDirectory(folder);
        const auto environment = environment_.forPane(command.environment);
        // Running is set before the terminal starts the child; if that throws, the handler below
        // replaces it with the failure.
        pane->setState(PaneState::running());
        pane->setStarted(services_.clock->now());
        pane->terminal().startProcess(command.executable, command.arguments, environment, command.execName,
                                      folder);
        // Reached only when the start did not throw; from now on launchFolder prefers the folder
        // stored just above.
        pane->setRestoring(true);
    } catch (const std::exception& error) {
        pane->fail(error.what());
    }
    if (const auto tab = pane->tab()) tab->updateName();
    scheduleSave();
}

void VelmModel::startSoon(const std::shared_ptr<Pane>& pane) {
    // Work of its own on the main queue, after the caller's change is complete. A pane closed
    // meanwhile stays without a process.
    platform::DispatchQueue::main().async([model = weak(), pane] {
        const auto m = model.lock();
        if (!m) return;
        const auto panes = m->allPanes();
        if (std::find(panes.begin(), panes.end(), pane) == panes.end()) return;
        m->prepareStart(pane, false);
    });
}

void VelmModel::restart(const std::shared_ptr<Pane>& pane) {
    // Without an id or a prefix there is nothing to resume, so the user is asked to choose. The
    // pane's process and state are left as they are.
    if (ProfileIDs::isResume(pane->profile()) && pane->sessionID().empty() && pane->sessionPrefix().empty()) {
        setPrompt(Prompt{Prompt::Resume{pane}});
        return;
    }
    PaneTerminal& terminal = pane->terminal();
    // The process host takes a new child only once the old one's end has been reported, so the new
    // start waits for that report, and the pane stays starting meanwhile.
    if (terminal.processRunning()) terminal.terminate();
    if (terminal.processPending()) {
        pane->startAfterEnd([model = weak(), pane] {
            if (const auto m = model.lock()) m->startSoon(pane);
        });
    } else {
        // This only queues the start, so the reset and the starting state below are applied before
        // the new child runs.
        startSoon(pane);
    }
    // ESC c resets the terminal and clears what the old child left. The literal is split because c
    // is a hex digit and would otherwise be read as part of the \x escape.
    terminal.feed("\x1b"
                  "c");
    pane->setState(PaneState::starting());
    setActive(pane);
    if (services_.focusTerminal) services_.focusTerminal(*pane);
}

} // namespace velm
