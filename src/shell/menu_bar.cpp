/*
 * Turns the menu model from app_menu and tray_menu into registered application actions and a menu
 * bar. Separators become empty entries, custom items call the on_menu hook with their id, and
 * predefined items get their behaviour from predefined_action, which acts on the focused window
 * or, failing that, the main window. The tray's remaining custom items, the zoom keys and the page
 * keys (find and print) then get actions, the find bar gets its texts, and only then is the bar
 * set. The hooks live in one shared copy that every action's closure holds, so they outlast
 * install_menu_bar itself.
 */
#include <memory>
#include <vector>

#include <gtk/gtk.h>

#include "platform/find_bar.h"
#include "shell/shell.h"

namespace kelu::shell {

namespace {

// The window the person is using, or the main window when none of the application's has the
// focus (a menu click on a window being closed, say).
platform::web_window* target_window(const shell_hooks& hooks) {
    // Only a focused window of the application counts here; the main_window hook is asked only
    // when there is none.
    if (platform::web_window* focused = platform::focused_window()) {
        return focused;
    }
    // An unset main_window hook gives nullptr, so every action built on target_window then does
    // nothing.
    return hooks.main_window ? hooks.main_window() : nullptr;
}

void show_about(const shell_hooks& hooks) {
    GtkWidget* dialog = gtk_about_dialog_new();
    // The name and nothing else of the application's.
    gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(dialog), "KELU");
    gtk_about_dialog_set_logo_icon_name(GTK_ABOUT_DIALOG(dialog), "");
    if (platform::web_window* parent = target_window(hooks)) {
        gtk_window_set_transient_for(GTK_WINDOW(dialog), parent->gtk_window());
    }
    platform::connect<void(GtkDialog*, gint)>(dialog, "response", [](GtkDialog* shown, gint) {
        gtk_widget_destroy(GTK_WIDGET(shown));
    }).release();
    gtk_window_present(GTK_WINDOW(dialog));
}

// What Hide hid, for Show All.
std::vector<std::string>& hidden_windows() {
    // Hide appends each window it hides to this list, and Show All empties it, so a label stays
    // here only between the two.
    static std::vector<std::string> labels;
    return labels;
}

void hide_windows() {
    for (platform::web_window* window : platform::all_windows()) {
        if (window->visible()) {
            // The label is kept rather than the pointer, so a window destroyed before Show All is
            // simply not found again.
            hidden_windows().push_back(window->label());
            window->hide();
        }
    }
}

void show_hidden_windows() {
    // The list is emptied before any window is shown, so each Hide is undone at most once; labels
    // whose window no longer exists are skipped by the check below.
    for (const std::string& label : std::exchange(hidden_windows(), {})) {
        if (platform::web_window* window = platform::find_window(label)) {
            window->show();
        }
    }
}

// The behaviour of each predefined item.
std::function<void()> predefined_action(std::string_view id, platform::application& app,
                                        const shell_hooks& hooks) {
    // Wraps a window action so that the target is looked up on each activation rather than once at
    // install time; when there is no window, the activation does nothing.
    auto on_target = [hooks](std::function<void(platform::web_window&)> act) {
        return [hooks, act = std::move(act)] {
            if (platform::web_window* window = target_window(hooks)) {
                act(*window);
            }
        };
    };
    // Builds an action that passes one editing command to whichever window is the target when it
    // runs.
    auto editing = [on_target](const char* command) {
        return on_target(
            [command](platform::web_window& window) { window.execute_editing_command(command); });
    };
    if (id == predefined::about) {
        return [hooks] { show_about(hooks); };
    }
    if (id == predefined::hide) {
        return &hide_windows;
    }
    if (id == predefined::show_all) {
        return &show_hidden_windows;
    }
    if (id == predefined::quit) {
        return [&app] { app.quit(); };
    }
    if (id == predefined::undo) {
        return editing(WEBKIT_EDITING_COMMAND_UNDO);
    }
    if (id == predefined::redo) {
        return editing(WEBKIT_EDITING_COMMAND_REDO);
    }
    if (id == predefined::cut) {
        return editing(WEBKIT_EDITING_COMMAND_CUT);
    }
    if (id == predefined::copy) {
        return editing(WEBKIT_EDITING_COMMAND_COPY);
    }
    if (id == predefined::paste) {
        return editing(WEBKIT_EDITING_COMMAND_PASTE);
    }
    if (id == predefined::select_all) {
        return editing(WEBKIT_EDITING_COMMAND_SELECT_ALL);
    }
    if (id == predefined::full_screen) {
        return on_target([](platform::web_window& window) { window.toggle_fullscreen(); });
    }
    if (id == predefined::minimize) {
        return on_target([](platform::web_window& window) { window.iconify(); });
    }
    if (id == predefined::zoom) {
        return on_target([](platform::web_window& window) { window.toggle_maximized(); });
    }
    if (id == predefined::close_window) {
        return on_target([](platform::web_window& window) { window.request_close(); });
    }
    // Any id not matched above gets an empty std::function.
    return {};
}

} // namespace

std::expected<void, std::string>
install_menu_bar(platform::application& app, const strings::Strings& texts, shell_hooks hooks) {
    // Shared so that every action closure below holds the same hooks, which live as long as the
    // last of those closures.
    auto shared = std::make_shared<shell_hooks>(std::move(hooks));
    std::vector<platform::menu> bar;
    for (const menu& built : app_menu(texts)) {
        platform::menu shown{built.title, {}};
        for (const menu_item& item : built.items) {
            if (item.kind == item_kind::separator) {
                // A default-made entry stands for a separator in the platform menu.
                shown.entries.push_back({});
                continue;
            }
            std::function<void()> activate;
            if (item.kind == item_kind::custom) {
                activate = [shared, id = item.id] { shared->on_menu(id); };
            } else {
                activate = predefined_action(item.id, app, *shared);
            }
            // The first failure is returned as it is: actions added before it stay registered, and
            // the menu bar is never set.
            if (auto added =
                    app.add_action({item.id, std::move(activate), item.accelerators, item.enabled});
                !added) {
                return added;
            }
            shown.entries.push_back({item.label, item.id});
        }
        bar.push_back(std::move(shown));
    }
    // The tray's own items act through on_menu as well.
    for (const menu_item& item : tray_menu(texts)) {
        // A tray id that the menu bar already registered is skipped, looked up in the process's
        // default GApplication, so that no id is added twice; only the tray's other custom items
        // get an action here, with no accelerators.
        if (item.kind == item_kind::custom &&
            !g_action_map_lookup_action(G_ACTION_MAP(g_application_get_default()),
                                        item.id.c_str())) {
            if (auto added =
                    app.add_action({item.id, [shared, id = item.id] { shared->on_menu(id); }, {}});
                !added) {
                return added;
            }
        }
    }
    for (const zoom_action& zoom : zoom_actions()) {
        // Each zoom action keeps its own step count; on every press the new level is worked out
        // from the target window's current zoom.
        auto activate = [shared, steps = zoom.steps] {
            platform::web_window* window = target_window(*shared);
            if (!window) {
                return;
            }
            double level = next_zoom_level(window->zoom(), steps);
            window->set_zoom(level);
            // The zoom_changed hook is optional; the window's zoom changes whether or not it is
            // set.
            if (shared->zoom_changed) {
                shared->zoom_changed(level);
            }
        };
        if (auto added = app.add_action({zoom.id, std::move(activate), zoom.accelerators});
            !added) {
            return added;
        }
    }
    // The position callback holds texts by reference, so the table passed in must outlive every
    // use of the find bar.
    platform::set_find_bar_texts({
        .placeholder = texts.find_in_page,
        .previous = texts.find_previous,
        .next = texts.find_next,
        .no_matches = texts.find_no_matches,
        .position = [&texts](unsigned shown, unsigned total,
                             bool more) { return find_position(texts, shown, total, more); },
    });
    for (const page_action& page : page_actions()) {
        auto activate = [shared, command = page.command] {
            platform::web_window* window = target_window(*shared);
            // Finding and printing need the shows_site_page hook to be set and to say yes;
            // otherwise, on the launch screen for instance, the key does nothing.
            if (!window || !shared->shows_site_page || !shared->shows_site_page(*window)) {
                return;
            }
            switch (command) {
            case page_command::find:
                window->open_find_bar();
                return;
            case page_command::find_next:
                window->find_next();
                return;
            case page_command::find_previous:
                window->find_previous();
                return;
            case page_command::print:
                window->print();
                return;
            }
        };
        if (auto added = app.add_action({page.id, std::move(activate), page.accelerators});
            !added) {
            return added;
        }
    }
    // The bar is set last, once every action its entries name has been registered.
    return app.set_menu_bar(bar);
}

} // namespace kelu::shell
