// The application's menus as data: the menu bar (application menu, Edit, View, Window), the tray
// menu, the keys without menu items (zoom, find, print), and what each custom item's id makes
// `on_menu` do. Built once per process from the texts of the language chosen at start-up. Pure;
// any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "strings/strings.h"

namespace kelu::shell {

// An item the application handles through `on_menu` (custom), one the desktop's conventions fix
// (predefined: about, hide and show the windows, quit, editing, full screen, minimize, zoom,
// close), or a separator line.
enum class item_kind { custom, predefined, separator };

struct menu_item {
    item_kind kind;
    std::string id; // custom: the id `on_menu` receives; predefined: the action's name
    std::string label;
    // Keyboard shortcuts in the toolkit's notation ("<Primary>r"); the first is the one shown.
    std::vector<std::string> accelerators;
    bool enabled = true;
};

struct menu {
    std::string title;
    std::vector<menu_item> items;
};

// The predefined items' action names.
namespace predefined {
inline constexpr std::string_view about = "about";
inline constexpr std::string_view hide = "hide";
inline constexpr std::string_view show_all = "show-all";
inline constexpr std::string_view quit = "quit-app";
inline constexpr std::string_view undo = "undo";
inline constexpr std::string_view redo = "redo";
inline constexpr std::string_view cut = "cut";
inline constexpr std::string_view copy = "copy";
inline constexpr std::string_view paste = "paste";
inline constexpr std::string_view select_all = "select-all";
inline constexpr std::string_view full_screen = "full-screen";
inline constexpr std::string_view minimize = "minimize";
inline constexpr std::string_view zoom = "zoom";
inline constexpr std::string_view close_window = "close-window";
} // namespace predefined

// The restart item, disabled until an update has been installed.
inline constexpr std::string_view restart_update_id = "restart-update";

// The menu bar, in the order application menu, Edit, View, Window. Hide Others is left out: an
// application cannot hide other applications' windows here.
std::vector<menu> app_menu(const strings::Strings& texts);

// The tray's menu: open, check for updates, notification settings, quit. No restart item.
std::vector<menu_item> tray_menu(const strings::Strings& texts);

// Page zoom, beyond the menus: keys (and the wheel with Control) only, applied to the focused site
// window and kept between runs.
struct zoom_action {
    std::string id;
    std::vector<std::string> accelerators;
    int steps; // +1 in, -1 out, 0 back to the normal size
};
std::vector<zoom_action> zoom_actions();

// Find in page and print, beyond the menus: keys only, acting on the focused site window's page,
// never on the launch screen.
enum class page_command { find, find_next, find_previous, print };
struct page_action {
    std::string id;
    std::vector<std::string> accelerators;
    page_command command;
};
std::vector<page_action> page_actions();

// What the find bar says of its matches: "3 of 12", or "3 of 1000+" when the engine stopped
// counting at `total` (`more`).
std::string find_position(const strings::Strings& texts, unsigned shown, unsigned total, bool more);

// The zoom level after `steps` steps from `level` (0 steps: the normal size): steps of 0.2,
// between 0.2 and 10. A level that is not a number or out of range counts as the normal size.
double next_zoom_level(double level, int steps);

// A kept level as a usable one: on the steps, within the range; the normal size for one that is
// not a number or out of range.
double usable_zoom_level(double level);

// What `on_menu` does for an id: exact, case-sensitive; anything else (predefined items included)
// does nothing.
enum class menu_command {
    none,
    open,
    home,
    back,
    forward,
    reload,
    settings,
    check_updates,
    notification_settings,
    restart_update,
    quit,
};
menu_command command_for(std::string_view id);

// The site paths and page scripts of the navigation items.
inline constexpr std::string_view home_path = "/workspace";
inline constexpr std::string_view settings_path = "/settings";
inline constexpr std::string_view back_script = "history.back()";
inline constexpr std::string_view forward_script = "history.forward()";
inline constexpr std::string_view reload_script = "location.reload()";

} // namespace kelu::shell
