#include "support/LockedKeyring.hpp"

#include <stdexcept>

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace zorvimate::test {

namespace {

std::string take(GError* error) {
    std::string text = error ? error->message : "unknown";
    if (error) g_error_free(error);
    return text;
}

GVariant* call(GDBusConnection* bus, const char* path, const char* interface, const char* method,
               GVariant* arguments, const char* replyType) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, interface, method, arguments,
                                                  G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
                                                  &error);
    if (!reply) throw std::runtime_error(std::string(method) + ": " + take(error));
    return reply;
}

}  // namespace

LockedKeyring::LockedKeyring(std::string password) : password_(std::move(password)) {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) throw std::runtime_error(take(error));
    try {
        GVariant* alias = call(bus_, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
                               g_variant_new("(s)", "default"), "(o)");
        const char* path = nullptr;
        g_variant_get(alias, "(&o)", &path);
        collection_ = path;
        g_variant_unref(alias);
        GVariantBuilder paths;
        g_variant_builder_init(&paths, G_VARIANT_TYPE("ao"));
        g_variant_builder_add(&paths, "o", collection_.c_str());
        g_variant_unref(call(bus_, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                             g_variant_new("(ao)", &paths), "(aoo)"));
    } catch (...) {
        g_object_unref(bus_);
        throw;
    }
}

LockedKeyring::~LockedKeyring() {
    try {
        if (locked()) unlock();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "Could not unlock the test keyring again: " << e.what();
    }
    g_object_unref(bus_);
}

bool LockedKeyring::locked() {
    GVariant* reply = call(bus_, collection_.c_str(), "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)");
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool result = g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return result;
}

void LockedKeyring::unlock() {
    // A "plain" session carries the password as is: fine on a private test bus.
    GVariant* opened = call(bus_, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                            g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
    GVariant* output = nullptr;
    const char* session = nullptr;
    g_variant_get(opened, "(v&o)", &output, &session);
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password_.data(), password_.size(), 1), "text/plain");
    try {
        g_variant_unref(call(bus_, "/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                             "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", collection_.c_str(), secret),
                             "()"));
    } catch (...) {
        g_variant_unref(output);
        g_variant_unref(opened);
        throw;
    }
    g_variant_unref(output);
    g_variant_unref(opened);
}

}  // namespace zorvimate::test
