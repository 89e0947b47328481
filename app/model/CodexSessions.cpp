#include "app/model/CodexSessions.h"

#include <QCoreApplication>

#include "app/model/UUIDText.h"

namespace velm::CodexSessions {

namespace {

LaunchError paneError(const char* text) {
    return LaunchError(QCoreApplication::translate("CodexSessions", text, "Pane error").toStdString());
}

std::string trimSpacesAndTabs(const std::string& text) {
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return {};
    return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

} // namespace

std::string executable(const LaunchEnvironment& environment) {
    if (auto found = environment.find("codex", {environment.home() + "/.codex/bin/codex"})) return *found;
    throw paneError("Install the OpenAI Codex CLI, or add codex to your PATH, to use the ChatGPT profiles.");
}

LaunchCommand resolve(const LaunchRequest& request, bool bypass, const LaunchEnvironment& environment) {
    // The folder follows "-C" as an argument of its own: only an absolute path can never be read as
    // an option.
    if (!request.directory.starts_with('/'))
        throw paneError("The Codex folder must be an absolute path. Choose another one in Settings.");
    LaunchCommand command;
    command.arguments = {"-C", request.directory, "-c", R"(tui.terminal_title=["thread-id","thread-title"])"};
    if (bypass) command.arguments.push_back("--dangerously-bypass-approvals-and-sandbox");
    // Blank counts as no id, but a given id is taken exactly as written: one with spaces or tabs around
    // it is refused, not quietly trimmed (the picker trims what the user typed before it gets here).
    const bool given = request.sessionID && !trimSpacesAndTabs(*request.sessionID).empty();
    if (given) {
        const auto canonical = UUIDText::canonical(request.sessionID);
        if (!canonical) throw paneError("Enter a valid Codex session UUID.");
        command.arguments.insert(command.arguments.end(), {"resume", *canonical});
        command.sessionID = canonical;
    } else if (request.profile == ProfileID::chatgptResume) {
        throw paneError("Choose the Codex session to resume.");
    }
    command.executable = executable(environment);
    return command;
}

} // namespace velm::CodexSessions
