// Where the desktop keeps the person's notification settings: the program that opens its settings
// panel, and the GNOME settings path that says whether KELU may show notifications.
// Pure (the caller looks programs up and reads settings); any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelu::native {

// Full path of a program found in PATH, or nullopt.
using program_finder = std::function<std::optional<std::string>(std::string_view name)>;

// The argv that opens the desktop's notification settings: GNOME's control center panel or KDE's
// notifications module, KDE's first when current_desktop (XDG_CURRENT_DESKTOP, a colon-separated
// list) names KDE. nullopt when none of the programs is installed.
std::optional<std::vector<std::string>>
notification_settings_command(std::string_view current_desktop, const program_finder& find);

// GNOME keeps one relocatable settings object per application at
// /org/gnome/desktop/notifications/application/<id with dots as dashes, lower case>/.
std::string gnome_notification_settings_path(std::string_view identifier);

} // namespace kelu::native
