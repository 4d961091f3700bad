#pragma once

#include <functional>
#include <string>

#include <QByteArray>

namespace zorvimate {

class AppModel;

/// How the program meets the desktop at start. Before QApplication exists it
/// tells Qt which platforms to try: the session's own (Wayland first on a
/// Wayland session, X11 next) and the offscreen one last, so a display that
/// cannot be opened leaves the program running without windows instead of
/// ending it. A platform the person named in QT_QPA_PLATFORM is left alone.
/// Qt's own complaints while it looks are held back and said only when a
/// display was found after all. Main thread.
class PlatformStart {
public:
    PlatformStart();
    ~PlatformStart();
    PlatformStart(const PlatformStart&) = delete;
    PlatformStart& operator=(const PlatformStart&) = delete;

    /// Call once QApplication is made: puts the environment back as it was,
    /// so programs started from here (the browser) choose for themselves.
    void started();
    /// True when the program runs without windows.
    [[nodiscard]] bool headless() const { return headless_; }
    /// The one line that says so (for stderr and the log); empty with windows.
    [[nodiscard]] const std::string& headlessLine() const { return line_; }

private:
    QByteArray chosen_;
    bool chosenByPerson_ = false;
    bool holding_ = false;
    bool headless_ = false;
    std::string line_;
};

/// The platforms to try for these session variables, in order, offscreen
/// last; just offscreen when neither display variable is set.
[[nodiscard]] QByteArray platformsFor(const QByteArray& display, const QByteArray& waylandDisplay,
                                      const QByteArray& sessionType);

/// Without windows Qt's messages go to the log, not to the terminal, whose
/// one line says what the program does.
void sendQtMessagesToLog();

/// Headless, the terms cannot be shown: the line that says what to do (for
/// stderr and the log), or empty when they are accepted.
[[nodiscard]] std::string headlessTermsLine(const AppModel& model, const std::string& productName);

/// The first showing with windows: the terms come first and alone; once the
/// person agreed (at once when they already had) the status is refreshed and
/// Settings opens at the status's fix, or plainly when there is no panel icon
/// to reach the program by.
void greet(AppModel& model, bool panelIcon);

/// Brings the terms question forward while it waits for an answer, or asks
/// it when it is not open (what a click on the panel icon does until the
/// terms are agreed to).
void showTerms(AppModel& model);

/// Opens Settings with `openSettings` (the menu's "Settings…", a second
/// start), or while the terms wait for an answer brings them forward
/// instead: Settings would open under them and take no input.
void openSettingsUnlessTermsWait(AppModel& model, const std::function<void()>& openSettings);

/// What the menu's fix item does: Settings at the fix, or, while the terms
/// wait, the terms brought forward.
void openFix(AppModel& model);

}  // namespace zorvimate
