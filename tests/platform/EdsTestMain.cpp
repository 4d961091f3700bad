// The tests of the desktop calendar store. They run only inside the private
// session of scripts/with-eds.sh (ctest starts every one of them that way):
// anywhere else they would write into the user's own calendars.

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include "platform/EdsCalendarStore.hpp"

namespace {

// Run in a child process on a bus of the test's choosing: what the store says
// about access, one line each.
int probeRegistry(long limitMs) {
    const zorvimate::EdsCalendarStore store{std::chrono::milliseconds(limitMs)};
    const auto access = store.access();
    std::cout << "access: " << (access == zorvimate::CalendarStoreAccess::denied ? "denied" : "granted") << std::endl;
    zorvimate::EdsCalendarStore asking{std::chrono::milliseconds(limitMs)};
    try {
        const bool granted = asking.requestFullAccess();
        std::cout << "request: " << (granted ? "granted" : "refused") << std::endl;
    } catch (const zorvimate::CalendarStoreError& e) {
        std::cout << "request: " << e.what() << std::endl;
    }
    return 0;
}

// Run in a child process: every component of one calendar as the service
// keeps it, read through a registry and a calendar client of its own, each
// followed by a line "--" and the whole by "END".
int dumpCalendar(const char* uid) {
    GError* error = nullptr;
    ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &error);
    ESource* source = registry ? e_source_registry_ref_source(registry, uid) : nullptr;
    EClient* client = source ? e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS,
                                                         static_cast<guint32>(-1), nullptr, &error)
                             : nullptr;
    GSList* components = nullptr;
    if (!client || !e_cal_client_get_object_list_sync(E_CAL_CLIENT(client), "#t", &components, nullptr, &error)) {
        std::cout << "FAILED " << (error ? error->message : "no such calendar") << "\nEND" << std::endl;
        return 1;
    }
    for (GSList* link = components; link; link = link->next) {
        gchar* text = i_cal_component_as_ical_string(static_cast<ICalComponent*>(link->data));
        std::cout << text << "\n--\n";
        g_free(text);
    }
    std::cout << "END" << std::endl;
    g_slist_free_full(components, g_object_unref);
    g_object_unref(client);
    g_object_unref(source);
    g_object_unref(registry);
    return 0;
}

}  // namespace

// Two set-ups of the calendar library are kept for the life of the process,
// not ours to free: the generated descriptions of its bus interfaces
// (e_dbus_...), and the proxies GLib's object manager makes on the registry's
// own thread (through g_initable_new). The leak checker is told to leave
// exactly those alone. GLib is built without frame pointers: only the slow
// unwinder sees that far up.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
    return "leak:e_dbus_\n"
           "leak:g_initable_new_valist\n";
}
extern "C" __attribute__((used)) const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--probe-registry") return probeRegistry(std::atol(argv[2]));
    if (argc == 3 && std::string_view(argv[1]) == "--dump-calendar") return dumpCalendar(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    const bool listing = ::testing::GTEST_FLAG(list_tests);
    const char* privateSession = std::getenv("ZORVIMATE_PRIVATE_EDS");
    if (!listing && !(privateSession && *privateSession)) {
        std::cerr << "These tests write calendars: run them under scripts/with-eds.sh (ctest does).\n";
        return 1;
    }
    return RUN_ALL_TESTS();
}
