/*
 * Keeps the default collection locked for the length of a scope. The constructor takes a bus
 * connection, looks up the collection's path and asks for the lock; the destructor unlocks the
 * collection if it is still locked, then releases the connection.
 */
#include "support/LockedKeyring.hpp"

#include <stdexcept>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "support/SecretServiceCalls.hpp"

namespace zorvimate::test {

LockedKeyring::LockedKeyring(std::string password) : password_(std::move(password)) {
    bus_ = sessionBus();
    try {
        collection_ = defaultCollectionPath(bus_);
        GVariantBuilder paths;
        g_variant_builder_init(&paths, G_VARIANT_TYPE("ao"));
        g_variant_builder_add(&paths, "o", collection_.c_str());
        g_variant_unref(secretServiceCall(bus_, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                                          g_variant_new("(ao)", &paths), "(aoo)"));
    } catch (...) {
        // The destructor does not run when a constructor throws, so the reference is dropped here.
        g_object_unref(bus_);
        throw;
    }
}

LockedKeyring::~LockedKeyring() {
    try {
        if (locked()) unlock();
    } catch (const std::exception& e) {
        // An exception must not leave a destructor, so the failure is reported to the running test
        // instead.
        ADD_FAILURE() << "Could not unlock the test keyring again: " << e.what();
    }
    g_object_unref(bus_);
}

bool LockedKeyring::locked() { return collectionLocked(bus_, collection_); }

void LockedKeyring::unlock() { masterPasswordCall(bus_, collection_, "UnlockWithMasterPassword", {password_}); }

}  // namespace zorvimate::test
