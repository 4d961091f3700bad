/*
 * Turns a snapshot of the app's state into the menu rows, the tooltip and the panel icon, through
 * functions that keep nothing between calls. The status line goes into both the menu and the
 * tooltip, and panelItemStatus is put together from the tooltip and the icon choice, so a change
 * to either rule shows up there too. The quit and background texts at the end do not read the
 * state: they are built from the name they are given and, for quitting, from how the program
 * starts or where it was quit.
 */
#include "ui/presenters/StatusMenu.hpp"

#include "core/edition/PlatformWords.hpp"

namespace zorvimate {

namespace {

// The search resumes where the last match was cut out, so a match formed by joining the two sides
// before that point stays: taking "ab" out of "aabb" leaves "ab". The part must not be empty,
// because an empty one is found everywhere and the loop would never end.
std::string withoutEvery(std::string text, const std::string& part) {
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
    return text;
}

MenuItem line(std::string text) { return {std::move(text), MenuAction::none, false, false}; }
MenuItem button(std::string text, MenuAction action, bool enabled = true) {
    return {std::move(text), action, enabled, false};
}
MenuItem separator() { return {{}, MenuAction::none, false, true}; }

}  // namespace

std::vector<MenuItem> statusMenuItems(const MenuState& state) {
    std::vector<MenuItem> items;
    items.push_back(line("Zorvimate " + state.shortVersion.value_or("")));
    items.push_back(line(state.feedSummary));
    items.push_back(line(statusLine(state)));
    // The fix row is left out during a sync, even when the status still carries a fix.
    if (!state.syncing && state.status.fix) items.push_back(button(state.fixTitle, MenuAction::fix));
    if (!state.updateNote.empty()) {
        // A note "2.1 is ready - see Help, What's new" becomes "What’s new (2.1 is ready)": the
        // pointer to Help is dropped because this row leads there itself. The removed text has to
        // match the note's wording exactly, straight apostrophe included.
        items.push_back(button("What\u2019s new (" + withoutEvery(state.updateNote, " - see Help, What's new") + ")",
                               MenuAction::whatsNew));
    }
    items.push_back(separator());
    // The status line says "Syncing…" already; the button only stops taking clicks.
    items.push_back(button("Sync now", MenuAction::syncNow, !state.syncing));
    items.push_back(button("Settings…", MenuAction::settings));
    items.push_back(button("Open log", MenuAction::openLog));
    items.push_back(button("Help", MenuAction::help));
    items.push_back(button("Check for Updates…", MenuAction::checkForUpdates));
    items.push_back(separator());
    items.push_back(button("Quit Zorvimate…", MenuAction::quit));
    return items;
}

std::string statusLine(const MenuState& state) {
    if (!state.syncing) return state.status.text;
    return state.syncProgress.empty() ? "Syncing…" : "Syncing…  " + state.syncProgress;
}

bool termsWaiting(const MenuState& state) {
    return state.status.fix && state.status.fix->kind == Fix::Kind::terms;
}

std::string trayToolTip(const MenuState& state) {
    // Tested before the status line, so waiting terms win over a running sync as well.
    if (termsWaiting(state)) return "Zorvimate - The Terms of Service are waiting for your answer";
    const std::string line = statusLine(state);
    // An empty status text gives the bare name, without a dangling dash.
    return line.empty() ? "Zorvimate" : "Zorvimate - " + line;
}

TrayIcon trayIconFor(bool syncing, const SyncStatus& status) {
    // Syncing is tested first and hides a problem, so panelItemStatus does not ask for attention
    // until the sync is over.
    if (syncing) return TrayIcon::syncing;
    if (status.problem && !status.settingUp) return TrayIcon::problem;
    return TrayIcon::inStep;
}

PanelItemStatus panelItemStatus(const MenuState& state) {
    return {trayToolTip(state), trayIconFor(state.syncing, state.status) == TrayIcon::problem};
}

Question quitQuestion(const std::string& name, bool startsAtLogin) {
    const std::string ending =
        startsAtLogin ? ", or until you next log in to this " + std::string(PlatformWords::computer) + "." : ".";
    auto question = makeQuestion("Quit " + name + "?",
                                 "Your calendar will stop being updated until you open " + name + " again" + ending,
                                 {"Quit", "Cancel"});
    question.warning = true;
    return question;
}

std::string quitLogLine(const std::string& name, QuitPlace place) {
    return name + " quit by the person from the " + (place == QuitPlace::menu ? "menu." : "Settings window.");
}

BackgroundNotice backgroundNotice(const std::string& name) {
    return {name + " is still running",
            name + " keeps syncing your calendar in the background. Start " + name + " again to open Settings.",
            "Settings was closed and there is no panel icon: " + name +
                " keeps syncing in the background, and starting it again opens Settings."};
}

}  // namespace zorvimate
