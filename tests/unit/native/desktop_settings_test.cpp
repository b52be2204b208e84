/*
 * Tests how `notification_settings_command` picks a settings program from a colon-separated
 * desktop list and a lookup of installed programs. It returns an argument vector or nothing. Per
 * the rows, a KDE entry prefers systemsettings, then kcmshell6, then kcmshell5, then GNOME's tool.
 * Other desktops prefer gnome-control-center and fall back to the KDE tools. Also tests the path
 * built by `gnome_notification_settings_path`.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "native/desktop_settings.h"

namespace kelu::native {
namespace {

// `expected` is the full argument vector, program path first.
struct command_case {
    const char* name;
    const char* current_desktop;
    std::set<std::string> installed;
    std::vector<std::string> expected; // empty: no command
};

void PrintTo(const command_case& row, std::ostream* out) {
    *out << row.name;
}

class NotificationSettingsCommand : public testing::TestWithParam<command_case> {};

TEST_P(NotificationSettingsCommand, PicksTheDesktopsSettingsProgram) {
    const command_case& row = GetParam();
    // Stands in for a program lookup: only names in the row's installed set resolve, to
    // `/usr/bin/<name>`.
    const auto find = [&](std::string_view name) -> std::optional<std::string> {
        if (row.installed.contains(std::string(name))) {
            return "/usr/bin/" + std::string(name);
        }
        return std::nullopt;
    };
    const auto command = notification_settings_command(row.current_desktop, find);
    if (row.expected.empty()) {
        EXPECT_FALSE(command.has_value());
    } else {
        ASSERT_TRUE(command.has_value());
        EXPECT_EQ(*command, row.expected);
    }
}

// The expected argument vectors for the two most common choices.
const std::vector<std::string> gnome{"/usr/bin/gnome-control-center", "notifications"};
const std::vector<std::string> systemsettings{"/usr/bin/systemsettings", "kcm_notifications"};

// "X-Custom:KDE" shows that each colon-separated entry is checked. "KDEX" shows that an entry must
// equal KDE exactly.
INSTANTIATE_TEST_SUITE_P(
    Rows, NotificationSettingsCommand,
    testing::Values(
        command_case{"gnome_desktop", "GNOME", {"gnome-control-center", "systemsettings"}, gnome},
        command_case{
            "unknown_desktop_prefers_gnome", "", {"gnome-control-center", "kcmshell6"}, gnome},
        command_case{"kde_desktop_prefers_kde",
                     "KDE",
                     {"gnome-control-center", "systemsettings"},
                     systemsettings},
        command_case{"kde_anywhere_in_the_list",
                     "X-Custom:KDE",
                     {"gnome-control-center", "systemsettings"},
                     systemsettings},
        command_case{
            "kde_name_must_match_whole", "KDEX", {"gnome-control-center", "systemsettings"}, gnome},
        command_case{"kde_falls_back_to_kcmshell6",
                     "KDE",
                     {"kcmshell6", "kcmshell5"},
                     {"/usr/bin/kcmshell6", "kcm_notifications"}},
        command_case{"kde_falls_back_to_kcmshell5",
                     "KDE",
                     {"kcmshell5"},
                     {"/usr/bin/kcmshell5", "kcm_notifications"}},
        command_case{"gnome_desktop_with_only_kde_tools",
                     "GNOME",
                     {"kcmshell5"},
                     {"/usr/bin/kcmshell5", "kcm_notifications"}},
        command_case{"kde_desktop_with_only_gnome_tools", "KDE", {"gnome-control-center"}, gnome},
        command_case{"nothing_installed", "GNOME", {}, {}}),
    [](const testing::TestParamInfo<command_case>& info) { return std::string(info.param.name); });

// Dots become dashes and letters are lower-cased, while underscores stay. The id goes under a
// fixed prefix ending in a slash.
TEST(GnomeNotificationSettingsPath, DotsBecomeDashesInLowerCase) {
    EXPECT_EQ(gnome_notification_settings_path("example.kelu.desktop"),
              "/org/gnome/desktop/notifications/application/example-kelu-desktop/");
    EXPECT_EQ(gnome_notification_settings_path("Org.Example.Kelu_App"),
              "/org/gnome/desktop/notifications/application/org-example-kelu_app/");
}

} // namespace
} // namespace kelu::native
