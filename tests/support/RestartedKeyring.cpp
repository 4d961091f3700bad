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

namespace zorvimate::test {

namespace {

// Bounds a hang only: a daemon on a busy machine can take seconds.
constexpr int boundSeconds = 60;

constexpr const char* serviceName = "org.freedesktop.secrets";
constexpr const char* servicePath = "/org/freedesktop/secrets";
constexpr const char* serviceInterface = "org.freedesktop.Secret.Service";

std::string take(GError* error) {
    std::string text = error ? error->message : "unknown";
    if (error) g_error_free(error);
    return text;
}

GDBusConnection* sessionBus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) throw std::runtime_error(take(error));
    return bus;
}

GVariant* call(GDBusConnection* bus, const char* path, const char* interface, const char* method,
               GVariant* arguments, const char* replyType) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, serviceName, path, interface, method, arguments,
                                                  G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
                                                  &error);
    if (!reply) throw std::runtime_error(std::string(method) + ": " + take(error));
    return reply;
}

std::string defaultCollection(GDBusConnection* bus) {
    GVariant* alias = call(bus, servicePath, serviceInterface, "ReadAlias", g_variant_new("(s)", "default"), "(o)");
    const char* path = nullptr;
    g_variant_get(alias, "(&o)", &path);
    std::string result = path;
    g_variant_unref(alias);
    return result;
}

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
    GVariant* opened = nullptr;
    GVariant* output = nullptr;
    try {
        const std::string collection = defaultCollection(bus);
        // A "plain" session carries the passwords as they are: fine on a
        // private test bus.
        opened = call(bus, servicePath, serviceInterface, "OpenSession",
                      g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
        const char* session = nullptr;
        g_variant_get(opened, "(v&o)", &output, &session);
        const auto secret = [&](std::string_view password) {
            return g_variant_new("(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                                 g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1),
                                 "text/plain");
        };
        g_variant_unref(call(bus, servicePath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                             "ChangeWithMasterPassword",
                             g_variant_new("(o@(oayays)@(oayays))", collection.c_str(), secret(current), secret("")),
                             "()"));
    } catch (...) {
        if (output) g_variant_unref(output);
        if (opened) g_variant_unref(opened);
        g_object_unref(bus);
        throw;
    }
    g_variant_unref(output);
    g_variant_unref(opened);
    g_object_unref(bus);
}

bool defaultCollectionLocked() {
    GDBusConnection* bus = sessionBus();
    try {
        const std::string collection = defaultCollection(bus);
        GVariant* reply = call(bus, collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)");
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        const bool locked = g_variant_get_boolean(value);
        g_variant_unref(value);
        g_variant_unref(reply);
        g_object_unref(bus);
        return locked;
    } catch (...) {
        g_object_unref(bus);
        throw;
    }
}

}  // namespace zorvimate::test
