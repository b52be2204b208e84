#include <chrono>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "runtime/files.h"
#include "runtime/main_loop.h"
#include "shell/shell.h"

namespace kelu::shell {

namespace {

// What the tray icon is made of, from install_tray until show_timer makes it.
struct tray_description {
    std::string identifier;
    std::vector<menu_item> items;
    std::function<void(const std::string& id)> on_menu;
};
std::optional<tray_description>& pending_tray() {
    static std::optional<tray_description> pending;
    return pending;
}
runtime::timer& show_timer() {
    static runtime::timer timer;
    return timer;
}
// When show_timer fires.
std::optional<std::chrono::steady_clock::time_point>& show_time() {
    static std::optional<std::chrono::steady_clock::time_point> time;
    return time;
}

// The bundle's icon folder, where the tray's symbolic icon lives: hosts look the icon name up
// there first, and recolour a symbolic icon for light and dark panels.
std::optional<std::filesystem::path> bundle_icon_folder() {
    auto program = runtime::running_program();
    if (!program) {
        return std::nullopt;
    }
    return program->parent_path().parent_path() / "share" / "icons";
}

// The indicator lives as long as the application; the process's end takes it down.
void make_tray(tray_description description) {
    const std::string icon = description.identifier + "-symbolic";
    AppIndicator* indicator =
        app_indicator_new("kelu", icon.c_str(), APP_INDICATOR_CATEGORY_COMMUNICATIONS);
    if (auto folder = bundle_icon_folder()) {
        // Without a StatusNotifier host on the desktop, the indicator shows a status icon of this
        // process, looked up in the default icon theme: the folder goes on that theme's search
        // path here. The library would add it there itself, but its search for the folder in the
        // path list reads past the list's end when the folder is not on it yet.
        gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), folder->c_str());
        app_indicator_set_icon_theme_path(indicator, folder->c_str());
    }
    app_indicator_set_icon_full(indicator, icon.c_str(), "KELU");
    app_indicator_set_title(indicator, "KELU");

    GtkWidget* menu = gtk_menu_new();
    auto shared =
        std::make_shared<std::function<void(const std::string&)>>(std::move(description.on_menu));
    for (const menu_item& item : description.items) {
        if (item.kind == item_kind::separator) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
            continue;
        }
        GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
        platform::connect<void(GtkMenuItem*)>(
            entry, "activate", [shared, id = item.id](GtkMenuItem*) { (*shared)(id); })
            .release();
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
    // Hidden items are exported hidden.
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
}

} // namespace

void install_tray(const std::string& identifier, const strings::Strings& texts,
                  std::function<void(const std::string& id)> on_menu,
                  std::chrono::milliseconds show_at_latest) {
    pending_tray() = tray_description{identifier, tray_menu(texts), std::move(on_menu)};
    show_tray_after(show_at_latest);
}

void show_tray_after(std::chrono::milliseconds delay) {
    if (!pending_tray()) {
        return;
    }
    const auto at = std::chrono::steady_clock::now() + delay;
    if (show_time() && *show_time() <= at) {
        return;
    }
    show_time() = at;
    show_timer() = runtime::after(delay, [] {
        show_time().reset();
        if (auto description = std::exchange(pending_tray(), std::nullopt)) {
            make_tray(std::move(*description));
        }
    });
}

} // namespace kelu::shell
