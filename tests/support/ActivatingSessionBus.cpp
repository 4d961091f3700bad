#include "support/ActivatingSessionBus.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <gio/gio.h>

#include "support/ChildProcess.hpp"
#include "support/HeldSecretService.hpp"
#include "support/RestartedKeyring.hpp"

namespace zorvimate::test {

namespace {

// The environment every process of this bus runs in: its own home, and no
// control folder of the other keyring (a daemon started with --start would
// hand itself over to that one).
std::vector<std::string> environmentOf(const TempDir& home) {
    return {"env",
            "-u",
            "GNOME_KEYRING_CONTROL",
            "HOME=" + home.path().string(),
            "XDG_DATA_HOME=" + (home / "share").string(),
            "XDG_CONFIG_HOME=" + (home / "config").string(),
            "XDG_CACHE_HOME=" + (home / "cache").string(),
            "XDG_RUNTIME_DIR=" + (home / "run").string()};
}

std::vector<std::string> with(std::vector<std::string> first, const std::vector<std::string>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

}  // namespace

ActivatingSessionBus::ActivatingSessionBus(std::string_view password) {
    namespace fs = std::filesystem;
    for (const char* folder : {"share", "config", "cache", "run", "services"}) fs::create_directories(home_ / folder);
    fs::permissions(home_ / "run", fs::perms::owner_all);
    // The same command line as the desktop's own service file: a daemon in
    // the foreground, so it ends with its bus. Its messages stay out of the
    // test's output.
    writeFile(home_ / "services/org.freedesktop.secrets.service",
              "[D-BUS Service]\n"
              "Name=org.freedesktop.secrets\n"
              "Exec=/bin/sh -c 'exec gnome-keyring-daemon --start --foreground --components=secrets "
              ">/dev/null 2>&1'\n");
    // The tests' bus as it is, listening in this home and starting services
    // from its folder.
    std::string config = readFile(fs::path(ZORVIMATE_TEST_SUPPORT_DIR) / "private-session-bus.conf");
    const std::string listen = "<listen>unix:tmpdir=/tmp</listen>";
    const auto at = config.find(listen);
    if (at == std::string::npos) throw std::runtime_error("The tests' bus configuration has no listen line.");
    config.replace(at, listen.size(),
                   "<listen>unix:dir=" + home_.path().string() + "</listen>\n  <servicedir>" +
                       (home_ / "services").string() + "</servicedir>");
    writeFile(home_ / "bus.conf", config);

    bus_ = std::make_unique<ChildProcess>(with(environmentOf(home_),
                                               {"dbus-daemon", "--config-file=" + (home_ / "bus.conf").string(),
                                                "--nofork", "--print-address=1"}));
    const std::string address = bus_->readLine(std::chrono::seconds(60));
    if (const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS")) previousAddress_ = previous;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    // The process's shared connection must outlive the bus without ending
    // the process, which GDBus does by default when its bus goes.
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!connection) {
        const std::string why = error ? error->message : "unknown";
        if (error) g_error_free(error);
        throw std::runtime_error("The activating bus cannot be reached: " + why);
    }
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    g_object_unref(connection);

    firstKeyring_ = std::make_unique<ChildProcess>(with(
        environmentOf(home_),
        {"bash", "-c",
         "exec gnome-keyring-daemon --foreground --unlock --components=secrets < <(printf %s \"$1\") "
         ">/dev/null 2>&1",
         "keyring", std::string(password)}));
    if (!waitForSecretService(true)) {
        throw std::runtime_error("The first keyring of the activating bus does not serve.");
    }
}

void ActivatingSessionBus::killKeyring() {
    const HeldSecretService serving(true);
    if (serving.pid() <= 0) throw std::runtime_error(serving.why());
    if (::kill(serving.pid(), SIGKILL) != 0) throw std::runtime_error("The keyring could not be killed.");
    if (!waitForSecretService(false) || !waitForEnd(serving.pid())) {
        throw std::runtime_error("The killed keyring did not end.");
    }
}

ActivatingSessionBus::~ActivatingSessionBus() {
    // A daemon the bus started is no child of ours: ended here, and waited
    // for, so that none outlives the test.
    const HeldSecretService serving(true);
    if (serving.pid() > 0 && (!firstKeyring_ || serving.pid() != firstKeyring_->pid())) {
        (void)::kill(serving.pid(), SIGTERM);
        (void)waitForEnd(serving.pid());
    }
    firstKeyring_.reset();
    bus_.reset();
    if (previousAddress_.empty()) {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    } else {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", previousAddress_.c_str(), 1);
    }
}

}  // namespace zorvimate::test
