#include "support/RestartedKeyring.hpp"

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <string>

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "support/ChildProcess.hpp"
#include "support/HeldSecretService.hpp"
#include "support/SecretServiceCalls.hpp"

namespace zorvimate::test {

namespace {

// Bounds a hang only: a daemon on a busy machine can take seconds.
constexpr int boundSeconds = 60;

constexpr const char* serviceName = "org.freedesktop.secrets";

}  // namespace

bool waitForEnd(pid_t pid) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return errno == ESRCH;
    pollfd entry{pidfd, POLLIN, 0};
    const bool done = ::poll(&entry, 1, boundSeconds * 1000) == 1;
    ::close(pidfd);
    return done;
}

bool waitForSecretService(bool owned) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    struct Wait {
        bool wanted;
        bool seen = false;
        bool late = false;
    } wait{owned};
    const guint watch = g_bus_watch_name(
        G_BUS_TYPE_SESSION, serviceName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
            auto* w = static_cast<Wait*>(data);
            if (w->wanted) w->seen = true;
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
            auto* w = static_cast<Wait*>(data);
            if (!w->wanted) w->seen = true;
        },
        &wait, nullptr);
    GSource* bound = g_timeout_source_new_seconds(boundSeconds);
    g_source_set_callback(
        bound,
        [](gpointer data) -> gboolean {
            static_cast<Wait*>(data)->late = true;
            return G_SOURCE_REMOVE;
        },
        &wait, nullptr);
    g_source_attach(bound, context);
    while (!wait.seen && !wait.late) g_main_context_iteration(context, TRUE);
    g_source_destroy(bound);
    g_source_unref(bound);
    g_bus_unwatch_name(watch);
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return wait.seen;
}

RestartedKeyring::RestartedKeyring(Ending ending) {
    const HeldSecretService running(true);
    if (running.pid() <= 0) throw std::runtime_error(running.why());
    if (::kill(running.pid(), ending == Ending::killed ? SIGKILL : SIGTERM) != 0) {
        throw std::runtime_error("The keyring daemon could not be ended.");
    }
    // Gone from the bus and ended: the new daemon must neither meet the old
    // one's name nor its files half written.
    if (!waitForSecretService(false) || !waitForEnd(running.pid())) {
        throw std::runtime_error("The keyring daemon did not end.");
    }
    // No password on its input: the login keyring stays as it is on disk.
    daemon_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "bash", "-c", "exec gnome-keyring-daemon --foreground --components=secrets >/dev/null 2>&1"});
    if (!waitForSecretService(true)) throw std::runtime_error("The restarted keyring daemon does not serve.");
    // This process's libsecret connection still names the daemon that went;
    // dropped, the process meets the new one as a program started after the
    // restart does.
    secret_service_disconnect();
}

RestartedKeyring::~RestartedKeyring() = default;

pid_t RestartedKeyring::pid() const { return daemon_->pid(); }

void giveKeyringEmptyPassword(std::string_view current) {
    GDBusConnection* bus = sessionBus();
    try {
        masterPasswordCall(bus, defaultCollectionPath(bus), "ChangeWithMasterPassword", {current, ""});
    } catch (...) {
        g_object_unref(bus);
        throw;
    }
    g_object_unref(bus);
}

bool defaultCollectionLocked() {
    GDBusConnection* bus = sessionBus();
    try {
        const bool locked = collectionLocked(bus, defaultCollectionPath(bus));
        g_object_unref(bus);
        return locked;
    } catch (...) {
        g_object_unref(bus);
        throw;
    }
}

}  // namespace zorvimate::test
