#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include <gio/gio.h>

namespace zorvimate::test {

// Plain calls to the session bus's Secret Service, for the tests' keyring
// fixtures, which lock, unlock and re-password the keyring as a desktop
// would, behind the store's back. Each throws std::runtime_error naming the
// call that failed.

/// The session bus, a reference the caller drops.
[[nodiscard]] GDBusConnection* sessionBus();
/// One method call to org.freedesktop.secrets; the reply is the caller's.
[[nodiscard]] GVariant* secretServiceCall(GDBusConnection* bus, const char* path, const char* interface,
                                          const char* method, GVariant* arguments, const char* replyType);
/// The object path of the default collection.
[[nodiscard]] std::string defaultCollectionPath(GDBusConnection* bus);
/// Whether the collection is locked now, as the Secret Service says.
[[nodiscard]] bool collectionLocked(GDBusConnection* bus, const std::string& collection);
/// Calls one of gnome-keyring's own master-password methods on the
/// collection, which need no prompt: "UnlockWithMasterPassword" with the
/// password, "ChangeWithMasterPassword" with the current and the new one.
/// The passwords travel as they are, in a "plain" session: fine on a
/// private test bus.
void masterPasswordCall(GDBusConnection* bus, const std::string& collection, const char* method,
                        std::initializer_list<std::string_view> passwords);

}  // namespace zorvimate::test
