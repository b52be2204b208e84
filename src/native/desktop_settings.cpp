/*
 * Picks a notification settings command from fixed lists of GNOME and KDE programs. The current
 * desktop's list is tried first and the other list is the fallback. Also builds GNOME's
 * per-application settings path from an identifier.
 */
#include "native/desktop_settings.h"

#include <array>

namespace kelu::native {
namespace {

struct settings_program {
    std::string_view name;
    std::string_view argument;
};

constexpr std::array gnome_programs{
    settings_program{"gnome-control-center", "notifications"},
};
// Tried in this order; the first program that find locates wins.
constexpr std::array kde_programs{
    settings_program{"systemsettings", "kcm_notifications"},
    settings_program{"kcmshell6", "kcm_notifications"},
    settings_program{"kcmshell5", "kcm_notifications"},
};

bool names_kde(std::string_view desktops) {
    while (true) {
        const std::size_t colon = desktops.find(':');
        // Exact, case-sensitive match on each colon-separated entry: "ubuntu:GNOME" gives false,
        // "X:KDE" gives true, and an empty string gives false.
        if (desktops.substr(0, colon) == "KDE") {
            return true;
        }
        if (colon == std::string_view::npos) {
            return false;
        }
        desktops.remove_prefix(colon + 1);
    }
}

template <std::size_t N>
std::optional<std::vector<std::string>> first_installed(const std::array<settings_program, N>& list,
                                                        const program_finder& find) {
    for (const settings_program& program : list) {
        if (auto path = find(program.name)) {
            // The argv is the found full path followed by the program's argument.
            return std::vector<std::string>{std::move(*path), std::string(program.argument)};
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::vector<std::string>>
notification_settings_command(std::string_view current_desktop, const program_finder& find) {
    const bool kde_first = names_kde(current_desktop);
    auto command =
        kde_first ? first_installed(kde_programs, find) : first_installed(gnome_programs, find);
    if (!command) {
        // The other desktop's programs serve as a fallback, so a KDE session with only
        // gnome-control-center installed still gets a command.
        command =
            kde_first ? first_installed(gnome_programs, find) : first_installed(kde_programs, find);
    }
    return command;
}

std::string gnome_notification_settings_path(std::string_view identifier) {
    std::string path = "/org/gnome/desktop/notifications/application/";
    for (const char ch : identifier) {
        if (ch == '.') {
            path += '-';
        } else if (ch >= 'A' && ch <= 'Z') {
            // Only ASCII letters are lowered, and other bytes are copied as they are:
            // "org.Example.App" gives ".../application/org-example-app/".
            path += static_cast<char>(ch - 'A' + 'a');
        } else {
            path += ch;
        }
    }
    path += '/';
    return path;
}

} // namespace kelu::native
