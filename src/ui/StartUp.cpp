#include "ui/StartUp.hpp"

#include <cstdio>
#include <vector>

#include <QGuiApplication>
#include <QString>

#include "app/AppModel.hpp"
#include "core/base/CoreLog.hpp"
#include "ui/WindowRaise.hpp"

namespace zorvimate {

namespace {

// What Qt says while it looks for a platform; kept until it is known
// whether a display was found. Only the main thread writes it, before any
// other thread exists.
std::vector<QString>& heldMessages() {
    static std::vector<QString> messages;
    return messages;
}

QtMessageHandler previousHandler = nullptr;

void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) return heldMessages().push_back(text);
    // Qt gives up and ends the program (a platform the person named that
    // cannot start): what it said on the way is the reason, so all of it is
    // said before the end.
    const auto say = [](QtMsgType kind, const QMessageLogContext& where, const QString& line) {
        if (previousHandler) return previousHandler(kind, where, line);
        std::fprintf(stderr, "%s\n", qUtf8Printable(line));
    };
    for (const auto& held : heldMessages()) say(QtWarningMsg, QMessageLogContext(), held);
    heldMessages().clear();
    say(type, context, text);
}

void logMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtDebugMsg || type == QtInfoMsg) return;
    const QString from = context.category && QString(context.category) != "default" ? QString(context.category) : "Qt";
    CoreLog::log("Qt (" + from.toStdString() + ") reported: " + text.toStdString());
}

bool isSet(const QByteArray& value) { return !value.isEmpty(); }

const char* const runsOn = "running without windows, syncing on the timer until stopped with Ctrl-C.";

}  // namespace

QByteArray platformsFor(const QByteArray& display, const QByteArray& waylandDisplay, const QByteArray& sessionType) {
    QByteArray list;
    const bool waylandFirst = isSet(waylandDisplay) && sessionType != "x11";
    if (waylandFirst) list += "wayland;";
    if (isSet(display)) list += "xcb;";
    if (isSet(waylandDisplay) && !waylandFirst) list += "wayland;";
    return list + "offscreen";
}

PlatformStart::PlatformStart() {
    chosen_ = qgetenv("QT_QPA_PLATFORM");
    chosenByPerson_ = !chosen_.isEmpty();
    if (!chosenByPerson_) {
        qputenv("QT_QPA_PLATFORM",
                platformsFor(qgetenv("DISPLAY"), qgetenv("WAYLAND_DISPLAY"), qgetenv("XDG_SESSION_TYPE")));
    }
    heldMessages().clear();
    previousHandler = qInstallMessageHandler(holdMessage);
    holding_ = true;
}

PlatformStart::~PlatformStart() {
    // Never started: nothing more is held back.
    if (holding_) qInstallMessageHandler(previousHandler);
}

void PlatformStart::started() {
    holding_ = false;
    qInstallMessageHandler(previousHandler);
    previousHandler = nullptr;
    if (chosenByPerson_) {
        qputenv("QT_QPA_PLATFORM", chosen_);
    } else {
        qunsetenv("QT_QPA_PLATFORM");
    }
    const QString platform = QGuiApplication::platformName();
    headless_ = platform == "offscreen" || platform == "minimal";
    const bool displaySet = isSet(qgetenv("DISPLAY")) || isSet(qgetenv("WAYLAND_DISPLAY"));
    if (!headless_) {
        // A display was found: what Qt said on the way is said as usual.
        for (const auto& text : heldMessages()) qWarning().noquote() << text;
    } else if (!displaySet) {
        line_ = std::string("No graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set): ") + runsOn;
    } else if (chosenByPerson_) {
        line_ = "No windows on the platform chosen in QT_QPA_PLATFORM (" + platform.toStdString() + "): " + runsOn;
    } else {
        const QString reason = heldMessages().empty() ? QString("no platform could open it") : heldMessages().front();
        line_ = "The desktop's display could not be opened (" + reason.toStdString() + "): " + runsOn;
    }
    heldMessages().clear();
}

void sendQtMessagesToLog() { qInstallMessageHandler(logMessage); }

std::string headlessTermsLine(const AppModel& model, const std::string& productName) {
    if (model.termsAccepted()) return {};
    return "The Terms of Service are not agreed to yet and cannot be shown without windows: agree to the Terms of "
           "Service once in a desktop session. Until then " +
           productName + " keeps running but does not sync.";
}

void greet(AppModel& model, bool panelIcon) {
    // Agreeing refreshes the status first, so the fix is known either way.
    auto next = [&model, panelIcon] {
        if (const auto fix = model.status.get().fix) return model.openSettings(*fix, false);
        if (!panelIcon && model.openSettingsAction) model.openSettingsAction();
    };
    if (!model.termsAccepted()) return model.checkTerms(std::move(next));
    // The fix is known once the keyring has been read, on the worker.
    model.refresh(std::move(next));
}

void showTerms(AppModel& model) {
    // The terms are asked application-modal: while they are open they are the
    // question that waits, and asking again would open a second copy.
    if (!raiseWaitingQuestion()) model.checkTerms();
}

void openSettingsUnlessTermsWait(AppModel& model, const std::function<void()>& openSettings) {
    if (!model.termsAccepted()) return showTerms(model);
    if (openSettings) openSettings();
}

void openFix(AppModel& model) {
    const auto fix = model.status.get().fix;
    if (!fix) return;
    // The terms' fix is the terms question itself: Settings opened under it
    // could not be used, and asking again would open a second copy.
    if (fix->kind == Fix::Kind::terms) return showTerms(model);
    model.openSettings(*fix, true);
}

}  // namespace zorvimate
