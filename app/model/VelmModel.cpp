// The model's state, its setters, and launching and placing panes.

#include "app/model/VelmModel.h"

#include <QCoreApplication>

#include <stdexcept>

#include "app/model/TextScalars.h"
#include "app/model/UUIDText.h"
#include "platform/unicode/Graphemes.h"

namespace velm {

namespace {

// The member defaults of the struct cover only what a caller leaves out, so this also replaces
// members explicitly set to null. processFolder has no default there and gets its own here. A
// missing terminal factory is left for the constructor to reject.
VelmModelServices completed(VelmModelServices services) {
    if (!services.defaults) services.defaults = &platform::UserDefaults::standard();
    if (!services.clock) services.clock = ModelClock::standard();
    if (!services.captureEnvironment) services.captureEnvironment = [](double timeout, std::function<void(ShellEnvironment)> completion) {
            ShellEnvironment::resolve(timeout, std::move(completion));
        };
    if (!services.processFolder) services.processFolder = &VelmModel::workingFolder;
    return services;
}

} // namespace

VelmModel::VelmModel(LayoutStore store, VelmModelServices services)
    : environment_(ShellEnvironment::fallback()), store_(std::move(store)),
      services_(completed(std::move(services))) {
    // This is the one service without a fallback. Checking it here makes the error appear at
    // construction and not at the first pane.
    if (!services_.terminals) throw std::invalid_argument("VelmModel needs a factory of pane terminals");
    // Read in the body because settings_ is declared before services_ and is therefore initialized
    // first, when the defaults pointer is not yet available.
    settings_ = VelmSettings::read(*services_.defaults);
}

VelmModel::~VelmModel() {
    // The model holds the defaults by plain pointer and does not own them, so they can outlive it
    // and must not keep its observer.
    if (defaultsObserver_) services_.defaults->removeObserver(*defaultsObserver_);
}

void VelmModel::setVerticalTabs(bool v) {
    if (observers_.assign(verticalTabs_, v, VelmModelField::verticalTabs)) scheduleSave();
}

void VelmModel::setDark(bool v) {
    if (!observers_.assign(dark_, v, VelmModelField::dark)) return;
    for (const auto& pane : allPanes())
        stylePane(*pane);
}

// Null when there is no current workspace or it has no selected tab, so callers must check.
std::shared_ptr<Pane> VelmModel::activePane() const {
    if (!current_ || !current_->selected()) return nullptr;
    return current_->selected()->active();
}

// Panes come in workspace order, then tab order, then tree order. The result is a separate list of
// shared pointers, so a caller may change tabs or trees while looping over it.
std::vector<std::shared_ptr<Pane>> VelmModel::allPanes() const {
    std::vector<std::shared_ptr<Pane>> panes;
    for (const auto& workspace : workspaces_)
        for (const auto& tab : workspace->tabs()) {
            const auto leaves = tab->root().panes();
            panes.insert(panes.end(), leaves.begin(), leaves.end());
        }
    return panes;
}

int64_t VelmModel::livePaneCount() const {
    int64_t count = 0;
    for (const auto& pane : allPanes())
        if (pane->state().isLive()) ++count;
    return count;
}

// Counts grapheme clusters, not bytes, so an accented letter or joined emoji is never cut in half.
// A name of 101 clusters has 102 boundaries, more than 101, and is cut at boundaries[100], the end
// of the hundredth cluster. Shorter names come back untouched.
std::string VelmModel::cutName(const std::string& name) {
    constexpr size_t kNameLimit = 100;
    const std::u32string scalars = TextScalars::scalars(name);
    const auto boundaries = platform::Graphemes::clusterBoundaries(scalars);
    // Boundaries include 0 and the end, so there are size() - 1 clusters.
    if (boundaries.size() <= kNameLimit + 1) return name;
    return TextScalars::utf8(scalars.substr(0, boundaries[kNameLimit]));
}

std::shared_ptr<Pane> VelmModel::makePane(ProfileID profile, std::map<std::string, std::string> args,
                                          const std::optional<PaneSnapshot>& saved) {
    auto pane = std::make_shared<Pane>(profile, std::move(args), settings_.folder(profile), saved,
                                       services_.terminals);
    // shared_from_this throws unless a std::shared_ptr already owns the model, so panes cannot be
    // made from the constructor.
    pane->setOwner(shared_from_this());
    return pane;
}

void VelmModel::stylePane(Pane& pane) {
    pane.style(settings_.theme, dark_, settings_.fontSize);
}

// Builds and styles the pane, puts it in a tree, then makes it active, installs it and asks for a
// save. The pane must have its tab before setActive is called.
std::shared_ptr<Pane> VelmModel::launch(ProfileID profile, const std::map<std::string, std::string>& args,
                                        Placement placement, std::shared_ptr<Pane> anchor) {
    // Settled before anything is placed, because the steps below change which pane is active.
    const std::shared_ptr<Pane> target = anchor ? std::move(anchor) : activePane();
    auto pane = makePane(profile, args, std::nullopt);
    stylePane(*pane);

    const auto targetTab = target ? target->tab() : nullptr;
    // Splitting needs a target that sits in a tab. Without one, a right or down placement opens a
    // new tab instead.
    if (placement != Placement::tab && targetTab) {
        const SplitDirection direction =
            placement == Placement::right ? SplitDirection::right : SplitDirection::down;
        // The anchor may be in a background tab, so its workspace and tab are brought forward to
        // show the new pane.
        if (const auto workspace = targetTab->workspace()) {
            setCurrent(workspace);
            workspace->setSelected(targetTab);
        }
        pane->setTab(targetTab);
        targetTab->setRoot(targetTab->root().inserting(pane, *target, direction));
    } else {
        // False matters here: with true, addWorkspace would launch a default shell of its own
        // beside the requested pane.
        auto workspace = current_ ? current_ : addWorkspace(false);
        auto tab = std::make_shared<SessionTab>(UUIDText::random(),
                                                ProfileIDs::name(profile, ShellEnvironment::loginShell()),
                                                false, profile, PaneNode(pane));
        tab->setWorkspace(workspace);
        pane->setTab(tab);
        auto tabs = workspace->tabs();
        tabs.push_back(tab);
        workspace->setTabs(std::move(tabs));
        workspace->setSelected(tab);
        setCurrent(workspace);
    }
    setActive(pane);
    install(pane);
    if (pane->state().kind == PaneState::Kind::paused && ProfileIDs::isResume(profile))
        setPrompt(Prompt{Prompt::Resume{pane}});
    scheduleSave();
    return pane;
}

void VelmModel::choose(ProfileID profile, Placement placement, std::shared_ptr<Pane> anchor) {
    if (ProfileIDs::fields(profile).empty()) {
        launch(profile, {}, placement, std::move(anchor));
        return;
    }
    // The active pane is captured now, so moving to another pane while the prompt is open does not
    // change where the result goes.
    setPrompt(Prompt{Prompt::Fields{profile, placement, anchor ? std::move(anchor) : activePane()}});
}

// The serial also advances past taken names: at 2, with "Workspace 3" in use, it returns
// "Workspace 4" and stays at 4. Names are compared in their translated form.
std::string VelmModel::nextWorkspaceName() {
    for (;;) {
        ++workspaceSerial_;
        const std::string candidate =
            QCoreApplication::translate("VelmModel", "Workspace %1",
                                        "The name of a new workspace; the placeholder is a number")
                .arg(workspaceSerial_)
                .toStdString();
        bool taken = false;
        for (const auto& workspace : workspaces_)
            taken = taken || workspace->name() == candidate;
        if (!taken) return candidate;
    }
}

std::shared_ptr<Workspace> VelmModel::addWorkspace(bool withShell) {
    auto workspace = std::make_shared<Workspace>(UUIDText::random(), nextWorkspaceName());
    auto list = workspaces_;
    list.push_back(workspace);
    // The list is replaced as a whole, since observers are told through the setter and not by a
    // change made in place.
    setWorkspaces(std::move(list));
    // Must come before the launch, which adds its tab to the current workspace.
    setCurrent(workspace);
    if (withShell) launch(settings_.defaultProfile, {}, Placement::tab, nullptr);
    scheduleSave();
    return workspace;
}

} // namespace velm
