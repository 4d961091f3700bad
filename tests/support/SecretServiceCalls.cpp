/*
 * Talks to the keyring service over the session bus with blocking GDBus calls. The other helpers
 * take a connection such as sessionBus returns and go through secretServiceCall, whose reply the
 * caller must unreference. Strings read from a reply with an & format point into it, so they are
 * copied or used before it is released.
 */
#include "support/SecretServiceCalls.hpp"

#include <stdexcept>

namespace zorvimate::test {

namespace {

constexpr const char* servicePath = "/org/freedesktop/secrets";
constexpr const char* serviceInterface = "org.freedesktop.Secret.Service";

// Takes ownership of the error: the text is copied out first because it lives inside the error
// being freed. A null error gives "unknown".
std::string take(GError* error) {
    std::string text = error ? error->message : "unknown";
    if (error) g_error_free(error);
    return text;
}

}  // namespace

GDBusConnection* sessionBus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) throw std::runtime_error(take(error));
    return bus;
}

// A floating arguments variant is consumed by the call, so callers pass g_variant_new results
// without releasing them. A reply of another type than replyType counts as a failure, which lets
// callers unpack theirs without checking it. The wait is limited to 10000 ms.
GVariant* secretServiceCall(GDBusConnection* bus, const char* path, const char* interface, const char* method,
                            GVariant* arguments, const char* replyType) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, interface, method, arguments,
                                                  G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
                                                  &error);
    if (!reply) throw std::runtime_error(std::string(method) + ": " + take(error));
    return reply;
}

std::string defaultCollectionPath(GDBusConnection* bus) {
    GVariant* alias =
        secretServiceCall(bus, servicePath, serviceInterface, "ReadAlias", g_variant_new("(s)", "default"), "(o)");
    const char* path = nullptr;
    g_variant_get(alias, "(&o)", &path);
    // Copied before the unref, since path points into alias.
    std::string result = path;
    g_variant_unref(alias);
    return result;
}

bool collectionLocked(GDBusConnection* bus, const std::string& collection) {
    GVariant* reply = secretServiceCall(bus, collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                        g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)");
    // The v format hands out a new reference to the boxed value, so value and reply are each
    // released.
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool locked = g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return locked;
}

void masterPasswordCall(GDBusConnection* bus, const std::string& collection, const char* method,
                        std::initializer_list<std::string_view> passwords) {
    GVariant* opened = secretServiceCall(bus, servicePath, serviceInterface, "OpenSession",
                                         g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
    GVariant* output = nullptr;
    const char* session = nullptr;
    // output is a reference of its own, but session borrows from opened, which must stay alive
    // while the secrets are built.
    g_variant_get(opened, "(v&o)", &output, &session);
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_TUPLE);
    g_variant_builder_add(&arguments, "o", collection.c_str());
    // Each password becomes one (oayays) secret after the collection path, in the order given: two
    // passwords make a call of type (o(oayays)(oayays)).
    for (const std::string_view password : passwords) {
        g_variant_builder_add_value(
            &arguments, g_variant_new("(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                                      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(),
                                                                password.size(), 1),
                                      "text/plain"));
    }
    GVariant* call = g_variant_builder_end(&arguments);
    // The call consumes its floating arguments, so only the two session variants are released
    // here, on success and on failure alike.
    try {
        g_variant_unref(secretServiceCall(bus, servicePath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                                          method, call, "()"));
    } catch (...) {
        g_variant_unref(output);
        g_variant_unref(opened);
        throw;
    }
    g_variant_unref(output);
    g_variant_unref(opened);
}

}  // namespace zorvimate::test
