// The native module where it cannot become ready: a session bus that can start no notification
// server, or no session bus at all. Open settings and the preferred language work regardless.

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include "native/kelu_native.h"
#include "native/native.h"
#include "session_support.h"

namespace kelu::native {
namespace {

using namespace std::chrono_literals;
using testing_support::notification_monitor;
using testing_support::run_for;
using testing_support::run_until;

// Click callback that does nothing, for the setup calls that need one but never see a click.
void ignore_click(const char*, const char*) {}

// Owns the notification server's name on a connection of its own, without serving anything.
GDBusConnection* own_server_name() {
    // Asks for the session bus address and opens a second connection to it, so the name is owned
    // by a connection other than the module's own.
    g_autofree gchar* address =
        g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection == nullptr) {
        return nullptr;
    }
    // Flags 0 ask for the name without queueing or replacing, with a 5000 ms timeout; the reply is
    // freed unread, so the connection is returned whether or not the name was granted, and the
    // caller owns and must unref it.
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 0u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    return connection;
}

// The monitor must be active before setup so that any Notify or CloseNotification call would be
// recorded.
TEST(WithoutServer, SetupFailsAndShowRemoveStatusAndRequestStayInert) {
    notification_monitor monitor;
    ASSERT_TRUE(monitor.active());
    EXPECT_FALSE(kelu_notifications_setup(ignore_click));
    EXPECT_FALSE(notification_server_found());

    // Even once a server appears, a module that is not ready posts nothing.
    g_autoptr(GDBusConnection) server = own_server_name();
    ASSERT_NE(server, nullptr);
    kelu_notifications_show("chat-1", "Title", "Body", "");
    show_notification("chat-2", "Title", "Body", "");
    kelu_notifications_remove("chat-1");
    // Runs the main loop for 300 ms so that any post the calls above queued would reach the
    // monitor before it is checked.
    run_for(300ms);
    EXPECT_TRUE(monitor.calls("Notify").empty());
    EXPECT_TRUE(monitor.calls("CloseNotification").empty());
    // Both stay at 1 while setup has not succeeded, even with a server name now owned.
    EXPECT_EQ(kelu_notifications_status(), 1);
    EXPECT_EQ(kelu_notifications_request(), 1);

    // The same posts go out once a setup succeeds, so the silence above was the module's.
    ASSERT_TRUE(kelu_notifications_setup(ignore_click));
    EXPECT_TRUE(notification_server_found());
    kelu_notifications_show("chat-1", "Title", "Body", "");
    // Waits until the monitor has seen one Notify, the one from this show, not the three earlier
    // calls.
    EXPECT_TRUE(run_until([&] { return monitor.calls("Notify").size() == 1; }));
}

TEST(WithoutSessionBus, SetupFails) {
    g_autofree gchar* empty_runtime = g_dir_make_tmp("kelu-runtime-XXXXXX", nullptr);
    ASSERT_NE(empty_runtime, nullptr);
    // With no address variable, no X display and an empty runtime folder, there is nowhere left to
    // find a session bus. These variables are not restored, so later tests in this process run
    // without a bus.
    g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
    g_unsetenv("DISPLAY");
    g_setenv("XDG_RUNTIME_DIR", empty_runtime, TRUE);

    EXPECT_FALSE(kelu_notifications_setup(ignore_click));
    EXPECT_FALSE(notification_server_found());
    EXPECT_EQ(kelu_notifications_status(), 1);
    EXPECT_EQ(kelu_notifications_request(), 1);
    g_rmdir(empty_runtime);
}

// One desktop row: the XDG_CURRENT_DESKTOP value, the program expected on PATH and the single
// argument it should get.
struct settings_case {
    const char* name;
    const char* current_desktop;
    const char* program;
    const char* argument;
};

// Lets gtest print a row by its name instead of its bytes.
void PrintTo(const settings_case& row, std::ostream* out) {
    *out << row.name;
}

class OpenNotificationSettings : public testing::TestWithParam<settings_case> {};

TEST_P(OpenNotificationSettings, RunsTheDesktopsSettingsProgramLater) {
    g_autofree gchar* folder = g_dir_make_tmp("kelu-settings-XXXXXX", nullptr);
    ASSERT_NE(folder, nullptr);
    const std::string record = std::string(folder) + "/arguments";
    const std::string program = std::string(folder) + "/" + GetParam().program;
    {
        std::ofstream script(program);
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record << ".part'\nmv '" << record
               << ".part' '" << record << "'\n";
    }
    ASSERT_EQ(g_chmod(program.c_str(), 0755), 0);
    const char* path = g_getenv("PATH");
    g_setenv("PATH", (std::string(folder) + ":" + (path != nullptr ? path : "")).c_str(), TRUE);
    g_setenv("XDG_CURRENT_DESKTOP", GetParam().current_desktop, TRUE);

    EXPECT_TRUE(notification_settings_available());
    kelu_open_notification_settings();
    // The record must not exist right after the call, since the program is started later from the
    // main loop.
    EXPECT_FALSE(g_file_test(record.c_str(), G_FILE_TEST_EXISTS)) << "it opens from the main loop";
    ASSERT_TRUE(run_until([&] { return g_file_test(record.c_str(), G_FILE_TEST_EXISTS); }));

    std::ifstream recorded(record);
    std::stringstream arguments;
    arguments << recorded.rdbuf();
    EXPECT_EQ(arguments.str(), std::string(GetParam().argument) + "\n");
    g_remove(record.c_str());
    g_remove(program.c_str());
    g_rmdir(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OpenNotificationSettings,
    testing::Values(settings_case{"gnome", "GNOME", "gnome-control-center", "notifications"},
                    settings_case{"kde", "KDE", "systemsettings", "kcm_notifications"}),
    [](const testing::TestParamInfo<settings_case>& info) { return std::string(info.param.name); });

TEST(NotificationSettingsAvailable, NotWithoutASettingsProgram) {
    g_autofree gchar* folder = g_dir_make_tmp("kelu-path-XXXXXX", nullptr);
    ASSERT_NE(folder, nullptr);
    // A PATH holding only an empty folder leaves no settings program to find.
    g_setenv("PATH", folder, TRUE);
    g_setenv("XDG_CURRENT_DESKTOP", "GNOME", TRUE);
    EXPECT_FALSE(notification_settings_available());
    g_rmdir(folder);
}

TEST(PreferredLanguage, ReadsTheLocaleVariablesWithoutSetup) {
    // Empty variables count as unset, so LANG decides: codeset and modifier are dropped and "_"
    // becomes "-".
    g_setenv("LANGUAGE", "", TRUE);
    g_setenv("LC_ALL", "", TRUE);
    g_setenv("LC_MESSAGES", "", TRUE);
    g_setenv("LANG", "it_IT.UTF-8@euro", TRUE);
    EXPECT_EQ(preferred_language(), "it-IT");

    // Only the first entry of the colon list is used.
    g_setenv("LANGUAGE", "fr_CA:it", TRUE);
    EXPECT_EQ(preferred_language(), "fr-CA");

    g_setenv("LANGUAGE", "", TRUE);
    g_setenv("LANG", "C.UTF-8", TRUE);
    EXPECT_EQ(preferred_language(), "en");

    g_unsetenv("LANG");
    EXPECT_EQ(preferred_language(), "en");

    g_setenv("LANG", std::string(80, 'x').c_str(), TRUE);
    // An 80-character value comes back cut to 63 characters.
    EXPECT_EQ(preferred_language(), std::string(63, 'x'));

    char small[4] = {'#', '#', '#', '#'};
    g_setenv("LANG", "it_IT", TRUE);
    // A 4-byte buffer gets 3 characters and the terminating NUL, so "it-IT" is cut to "it-".
    kelu_preferred_language(small, 4);
    EXPECT_STREQ(small, "it-");
}

} // namespace
} // namespace kelu::native
