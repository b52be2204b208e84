// Installs the menus: the application actions behind every item (custom items call on_menu with
// their id; predefined ones act on the windows themselves), the menu bar, the page-zoom, find and
// print keys, and the tray icon. Main thread, during start-up.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "platform/application.h"
#include "platform/web_window.h"
#include "shell/menu.h"

namespace kelu::shell {

struct shell_hooks {
    // Every activation of a custom item, from the menu bar, a shortcut or the tray.
    std::function<void(const std::string& id)> on_menu;
    // The main window, made again when it no longer exists; nullptr when it cannot be made.
    std::function<platform::web_window*()> main_window;
    // The page zoom changed (to keep it for the next run).
    std::function<void(double level)> zoom_changed;
    // Whether the window shows a page of the site rather than the launch screen: finding and
    // printing act only then.
    std::function<bool(platform::web_window&)> shows_site_page;
};

// The menu bar's actions and menus; a failure stops start-up.
std::expected<void, std::string> install_menu_bar(platform::application& app,
                                                  const strings::Strings& texts, shell_hooks hooks);

// The tray icon with its menu, made and put on the panel once show_at_latest has passed, or
// sooner through show_tray_after. Making it is work for this process (the indicator's bus set-up,
// and without a host the status icon, which looks its image up in the icon theme), which start-up
// keeps out of the moments when the web engine's processes start and the first page loads. A
// desktop without a tray host is no failure: the icon appears when a host starts, and until then
// KELU is reached by launching it again.
void install_tray(const std::string& identifier, const strings::Strings& texts,
                  std::function<void(const std::string& id)> on_menu,
                  std::chrono::milliseconds show_at_latest);

// Makes and shows the tray icon that install_tray described `delay` from now, unless it is due
// sooner; nothing when it is shown already or was never described.
void show_tray_after(std::chrono::milliseconds delay);

} // namespace kelu::shell
