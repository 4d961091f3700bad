#include <cstdio>
#include <fstream>
#include <regex>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QProcess>
#include <QWindow>

#include <gtest/gtest.h>

#include "SettingsWindowFixture.hpp"
#include "ShellFakes.hpp"
#include "app/Terms.hpp"
#include "support/TempDir.hpp"
#include "support/VirtualTime.hpp"
#include "ui/DesktopIntegration.hpp"
#include "ui/QuestionDialog.hpp"
#include "ui/SignInWaitDialog.hpp"
#include "ui/settings/SettingsWindow.hpp"
#include "ui/windows/HelpWindow.hpp"
#include "ui/windows/LogWindow.hpp"

namespace zorvimate {
namespace {

// desktop-file-validate's verdict on a file: its output, empty when it passes.
std::string validate(const std::filesystem::path& file) {
    const std::string command = "desktop-file-validate '" + file.string() + "' 2>&1";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        const int status = ::pclose(pipe);
        if (status != 0 && output.empty()) output = "exit status " + std::to_string(status);
    }
    return output;
}

TEST(DesktopIntegrationTest, TheEntryPassesTheValidatorForAwkwardPaths) {
    test::TempDir dir;
    for (const std::string program : {"/usr/bin/zorvimate", "/home/a b/build $x/zor\"vi`mate\\100%"}) {
        SCOPED_TRACE(program);
        const auto file = dir / "com.lumbrix.zorvimate.desktop";
        test::writeFile(file, desktopEntryText(Product::general(), program));
        EXPECT_EQ(validate(file), "");
    }
}

TEST(DesktopIntegrationTest, TheEntryHandlesTheSignInSchemesOfTheConfiguredProviders) {
    // The build's own client ids may be empty: each case brings its own.
    struct Case {
        const char* name;
        const char* microsoftId;
        const char* googleId;
        std::vector<std::string> schemes;
    };
    const Case cases[] = {
        {"both", "00000000-1111-2222-3333-444444444444", "123-abc.apps.googleusercontent.com",
         {"msauth.com.lumbrix.zorvimate", "com.googleusercontent.apps.123-abc"}},
        {"Microsoft only", "00000000-1111-2222-3333-444444444444", "", {"msauth.com.lumbrix.zorvimate"}},
        {"Google only", "", "123-abc.apps.googleusercontent.com", {"com.googleusercontent.apps.123-abc"}},
        // No sign-in at all, so nothing for the desktop to hand back, and no
        // empty scheme made from an empty Google id.
        {"neither", "", "", {}},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Product product = Product::general();
        product.entraClientId = c.microsoftId;
        product.googleClientId = c.googleId;
        EXPECT_EQ(signInSchemes(product), c.schemes);
        const auto text = desktopEntryText(product, "/usr/bin/zorvimate");
        std::string mimeTypes;
        for (const auto& scheme : c.schemes) mimeTypes += "x-scheme-handler/" + scheme + ";";
        EXPECT_EQ(text.find("MimeType=") != std::string::npos, !c.schemes.empty()) << text;
        if (!c.schemes.empty()) {
            EXPECT_NE(text.find("\nMimeType=" + mimeTypes + "\n"), std::string::npos) << text;
        }
        EXPECT_NE(text.find("Exec=\"/usr/bin/zorvimate\" %u\n"), std::string::npos);
        EXPECT_NE(text.find("Icon=" + product.bundleId + "\n"), std::string::npos);
        const auto file = dir / "com.lumbrix.zorvimate.desktop";
        test::writeFile(file, text);
        EXPECT_EQ(validate(file), "");
    }
}

TEST(DesktopIntegrationTest, TheEntrysCommentSaysWhatTheProgramDoes) {
    EXPECT_NE(desktopEntryText(Product::general(), "/usr/bin/zorvimate")
                  .find("Comment=Copies a calendar feed link into your Outlook or Google calendar and keeps it up to "
                        "date\n"),
              std::string::npos);
    EXPECT_EQ(desktopComment(Product::crew()),
              "Copies your QVR+ schedule into your Outlook or Google calendar and keeps it up to date");
}

// The value of one key of a desktop entry, or empty.
std::string entryValue(const std::string& entry, const std::string& key) {
    std::smatch found;
    return std::regex_search(entry, found, std::regex("\n" + key + "=([^\n]*)\n")) ? found[1].str() : "";
}

TEST(DesktopIntegrationTest, TheEntryNamesTheWindowClassOfItsWindows) {
    struct Case {
        Product product;
        const char* windowClass;
    };
    for (const auto& c : {Case{Product::general(), "Zorvimate"}, Case{Product::crew(), "Lumbrix"}}) {
        SCOPED_TRACE(c.windowClass);
        EXPECT_EQ(windowClass(c.product), c.windowClass);
        EXPECT_EQ(entryValue(desktopEntryText(c.product, "/usr/bin/zorvimate"), "StartupWMClass"), c.windowClass);
    }
}

// What xprop reads of a window's property, or its complaint; `format` (as
// xprop's -f takes it) shows only part of it.
std::string xprop(const QWidget& window, const QString& property, const QStringList& format = {}) {
    QProcess xprop;
    QStringList arguments{"-id", QString::number(window.winId())};
    if (!format.isEmpty()) arguments << "-f" << property << format;
    xprop.start("xprop", arguments << property);
    if (!xprop.waitForFinished(30'000)) return "xprop did not finish";
    return QString::fromUtf8(xprop.readAllStandardOutput() + xprop.readAllStandardError()).trimmed().toStdString();
}

// Every window of the program carries its icon, and on X11 the class the
// desktop entry names: "WindowIdentity" runs this on a real X server, the
// ordinary run checks what Qt holds.
TEST(WindowIdentityTest, EveryWindowCarriesTheProgramsIconAndTheEntrysClass) {
    const Product product = Product::general();
    const QString name = QApplication::applicationName(), entry = QApplication::desktopFileName();
    identifyToDesktop(product);
    EXPECT_EQ(QApplication::desktopFileName().toStdString(), product.bundleId) << "Wayland's application id";

    test::TempDir dir;
    test::RecordingOpener opener;
    test::VirtualClock clock{Instant{}};
    test::VirtualDispatcher dispatcher{clock};
    test::ModelFixture fx;
    HelpWindow help("<p>Help</p>", opener);
    LogWindow log(dir / "z.log", dispatcher, [](const std::string&) {});
    SettingsWindow settings(*fx.model);
    QuestionDialog terms(Terms::question(product, "TERMS\nLast updated 2026-12-01\n", false));
    const std::string wanted =
        "WM_CLASS(STRING) = \"" + QCoreApplication::applicationFilePath().section('/', -1).toStdString() + "\", \"" +
        entryValue(desktopEntryText(product, "/usr/bin/zorvimate"), "StartupWMClass") + "\"";
    for (QWidget* window : std::initializer_list<QWidget*>{&help, &log, &settings, &terms}) {
        SCOPED_TRACE(window->metaObject()->className());
        window->show();
        EXPECT_FALSE(window->windowIcon().isNull());
        EXPECT_TRUE(window->windowIcon().availableSizes().contains(QSize(32, 32)));
        if (QGuiApplication::platformName() == "xcb") {
            EXPECT_EQ(xprop(*window, "WM_CLASS"), wanted);
            // Its first picture's width and height (the pixels follow).
            EXPECT_EQ(xprop(*window, "_NET_WM_ICON", {"32c", " = $0, $1"}), "_NET_WM_ICON(CARDINAL) = 16, 16");
        }
        window->hide();
    }
    QApplication::setApplicationName(name);
    QApplication::setDesktopFileName(entry);
    QApplication::setWindowIcon(QIcon());
}

// The wait window belongs to the window the sign-in was started from: the
// desktop keeps it above that window, so a click there cannot cover it and
// leave its Cancel reachable only from the taskbar. Without one it would be
// placed with a hidden stand-in of the program's, above nothing.
TEST(WindowIdentityTest, TheSignInWaitBelongsToTheWindowTheSignInWasStartedFrom) {
    QWidget settings;
    settings.setWindowTitle("Zorvimate Settings");
    QWidget help;
    help.setWindowTitle("Zorvimate Help");
    // A question the sign-in follows, gone once answered.
    QWidget question;
    question.setAttribute(Qt::WA_DeleteOnClose);
    question.setWindowTitle("Sign in again?");
    for (QWidget* window : {&settings, &help, &question}) {
        window->resize(400, 300);
        window->show();
    }
    const auto ownerOf = [](const SignInWaitDialog& wait) -> QWindow* {
        QWindow* shown = wait.window() ? wait.window()->windowHandle() : nullptr;
        return shown ? shown->transientParent() : nullptr;
    };
    struct Case {
        const char* name;
        QWidget* active;
        bool fallback;
        QWidget* owner;
    };
    const Case cases[] = {
        {"started from Settings", &settings, false, &settings},
        {"started from another window", &help, true, &help},
        {"no window active: the one it is given", nullptr, true, &settings},
        {"from a question that goes once answered: the one it is given", &question, true, &settings},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignInWaitDialog wait(c.fallback ? std::function<QWidget*()>([&] { return &settings; })
                                         : std::function<QWidget*()>());
        QApplication::setActiveWindow(c.active);
        wait.show([] {});
        ASSERT_NE(wait.window(), nullptr);
        EXPECT_TRUE(wait.window()->isVisible());
        EXPECT_TRUE(wait.window()->isWindow()) << "a window of its own, not a part of its owner";
        EXPECT_EQ(wait.window()->parentWidget(), c.owner);
        EXPECT_EQ(ownerOf(wait), c.owner->windowHandle());
        if (QGuiApplication::platformName() == "xcb") {
            // What the window manager reads.
            EXPECT_EQ(xprop(*wait.window(), "WM_TRANSIENT_FOR"),
                      "WM_TRANSIENT_FOR(WINDOW): window id # 0x" + QString::number(c.owner->winId(), 16).toStdString());
        }
        wait.hide();
    }

    // A later sign-in from another window goes with that one; the window
    // it belonged to going first takes the wait window along, and the next
    // sign-in makes a new one.
    SignInWaitDialog wait;
    QApplication::setActiveWindow(&settings);
    wait.show([] {});
    wait.hide();
    QApplication::setActiveWindow(&help);
    wait.show([] {});
    EXPECT_EQ(wait.window()->parentWidget(), &help);
    EXPECT_EQ(ownerOf(wait), help.windowHandle());
    wait.hide();
    {
        QWidget passing;
        passing.show();
        QApplication::setActiveWindow(&passing);
        wait.show([] {});
        EXPECT_EQ(wait.window()->parentWidget(), &passing);
    }
    EXPECT_EQ(wait.window(), nullptr);
    QApplication::setActiveWindow(&settings);
    int cancelled = 0;
    wait.show([&] { ++cancelled; });
    ASSERT_NE(wait.window(), nullptr);
    EXPECT_EQ(wait.window()->parentWidget(), &settings);
    wait.window()->reject();
    EXPECT_EQ(cancelled, 1);
}

TEST(DesktopIntegrationTest, InstallsOnceAndRepairsWhatChanged) {
    test::TempDir home;
    const auto product = Product::general();
    const auto first = installDesktopIntegration(home.path(), product, "/usr/bin/zorvimate");
    EXPECT_EQ(first.size(), 9u) << "the entry and eight icon sizes";
    const auto icon = home / "icons/hicolor/48x48/apps" / (product.bundleId + ".png");
    EXPECT_EQ(QImage(QString::fromStdString(icon.string())).size(), QSize(48, 48));

    EXPECT_TRUE(installDesktopIntegration(home.path(), product, "/usr/bin/zorvimate").empty());

    const auto moved = installDesktopIntegration(home.path(), product, "/opt/zorvimate/zorvimate");
    EXPECT_EQ(moved, std::vector<std::filesystem::path>{home / "applications" / (product.bundleId + ".desktop")});
    EXPECT_NE(test::readFile(moved[0]).find("/opt/zorvimate/zorvimate"), std::string::npos);
}

}  // namespace
}  // namespace zorvimate
