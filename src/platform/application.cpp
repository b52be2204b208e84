#include "platform/application.h"

#include <filesystem>
#include <optional>
#include <signal.h>
#include <system_error>
#include <unistd.h>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "platform/gobject.h"
#include "runtime/files.h"
#include "runtime/main_loop.h"

namespace kelu::platform {

application::application(std::string identifier) : identifier_(std::move(identifier)) {
    if (auto program = runtime::running_program()) {
        executable_ = program->string();
    }
}

std::expected<int, std::string> application::run(int argc, char** argv,
                                                 application_handlers handlers) {
    // The program name is the identifier, so the window class matches the desktop entry.
    g_set_prgname(identifier_.c_str());
    g_set_application_name("KELU");

    auto app = gobject_ptr<GtkApplication>::adopt(
        gtk_application_new(identifier_.c_str(), G_APPLICATION_HANDLES_OPEN));
    // No menus, help overlay or icons are looked up under the identifier's resource path (the menus
    // are built in code). Without one, the toolkit does not set up its icon theme, and with it
    // its whole theme, while the application starts, before the setup below has started the web
    // engine's processes; the first window does that instead.
    g_application_set_resource_base_path(G_APPLICATION(app.get()), nullptr);
    std::optional<std::string> setup_error;
    running_ = app.get();

    signal_connection startup =
        connect<void(GApplication*)>(app.get(), "startup", [&](GApplication* started) {
            // Closing or hiding every window never ends the application; only quit() does.
            g_application_hold(started);
            // Both halves of WM_CLASS are the identifier, so docks that compare either one with
            // StartupWMClass find the entry. The toolkit has just set the class to the program
            // name with a capital first letter.
            gdk_set_program_class(identifier_.c_str());
            if (auto ready = handlers.setup(); !ready) {
                setup_error = ready.error();
                g_application_quit(started);
            }
        });
    signal_connection activate =
        connect<void(GApplication*)>(app.get(), "activate", [&](GApplication*) {
            if (!setup_error && handlers.reopen) {
                handlers.reopen();
            }
        });
    signal_connection open = connect<void(GApplication*, GFile**, gint, gchar*)>(
        app.get(), "open", [&](GApplication*, GFile** files, gint count, gchar*) {
            if (setup_error || !handlers.open_uris) {
                return;
            }
            std::vector<std::string> uris;
            for (gint i = 0; i < count; ++i) {
                g_autofree char* uri = g_file_get_uri(files[i]);
                uris.emplace_back(uri ? uri : "");
            }
            handlers.open_uris(std::move(uris));
        });

    // A session logout or `kill` ends the application in order, like Quit.
    auto on_terminate = [](gpointer application) -> gboolean {
        g_application_quit(G_APPLICATION(application));
        return G_SOURCE_CONTINUE;
    };
    guint sigterm = g_unix_signal_add(SIGTERM, on_terminate, app.get());
    guint sigint = g_unix_signal_add(SIGINT, on_terminate, app.get());

    int status = g_application_run(G_APPLICATION(app.get()), argc, argv);
    g_source_remove(sigterm);
    g_source_remove(sigint);
    running_ = nullptr;
    if (setup_error) {
        return std::unexpected(*setup_error);
    }
    if (handlers.exiting) {
        handlers.exiting();
    }
    if (restart_requested_ && !executable_.empty()) {
        // Releasing the application releases its single-instance name on the bus, so the new
        // process becomes the primary instance instead of handing itself to this dying one.
        app = {};
        char* const arguments[] = {argv[0], nullptr};
        execv(executable_.c_str(), arguments);
    }
    return status;
}

void application::quit() {
    if (GApplication* app = g_application_get_default()) {
        g_application_quit(app);
    }
}

void application::restart() {
    restart_requested_ = true;
    quit();
}

std::expected<void, std::string> application::add_action(action added) {
    if (!running_) {
        return std::unexpected(std::string("the application is not running"));
    }
    if (!g_action_name_is_valid(added.id.c_str())) {
        return std::unexpected("invalid action name " + added.id);
    }
    auto simple = gobject_ptr<GSimpleAction>::adopt(g_simple_action_new(added.id.c_str(), nullptr));
    g_simple_action_set_enabled(simple.get(), added.enabled);
    // The action owns the callable; its connection lasts as long as the action.
    connect<void(GSimpleAction*, GVariant*)>(
        simple.get(), "activate",
        [activate = std::move(added.activate)](GSimpleAction*, GVariant*) {
            if (activate) {
                activate();
            }
        })
        .release();
    g_action_map_add_action(G_ACTION_MAP(running_), G_ACTION(simple.get()));
    std::vector<const char*> accelerators;
    for (const std::string& accelerator : added.accelerators) {
        accelerators.push_back(accelerator.c_str());
    }
    accelerators.push_back(nullptr);
    std::string detailed = "app." + added.id;
    gtk_application_set_accels_for_action(running_, detailed.c_str(), accelerators.data());
    return {};
}

std::expected<void, std::string> application::set_menu_bar(const std::vector<menu>& menus) {
    if (!running_) {
        return std::unexpected(std::string("the application is not running"));
    }
    auto bar = gobject_ptr<GMenu>::adopt(g_menu_new());
    for (const menu& submenu : menus) {
        // Separators split a menu into sections, which the toolkit draws with lines between.
        auto items = gobject_ptr<GMenu>::adopt(g_menu_new());
        auto section = gobject_ptr<GMenu>::adopt(g_menu_new());
        for (const menu_entry& entry : submenu.entries) {
            if (entry.label.empty() && entry.action.empty()) {
                g_menu_append_section(items.get(), nullptr, G_MENU_MODEL(section.get()));
                section = gobject_ptr<GMenu>::adopt(g_menu_new());
                continue;
            }
            if (!g_action_name_is_valid(entry.action.c_str())) {
                return std::unexpected("menu entry " + entry.label + " names no valid action");
            }
            std::string detailed = "app." + entry.action;
            g_menu_append(section.get(), entry.label.c_str(), detailed.c_str());
        }
        g_menu_append_section(items.get(), nullptr, G_MENU_MODEL(section.get()));
        g_menu_append_submenu(bar.get(), submenu.title.c_str(), G_MENU_MODEL(items.get()));
    }
    gtk_application_set_menubar(running_, G_MENU_MODEL(bar.get()));
    return {};
}

void application::set_action_enabled(std::string id, bool enabled) {
    runtime::post_to_main([id = std::move(id), enabled] {
        GApplication* app = g_application_get_default();
        GAction* found = app ? g_action_map_lookup_action(G_ACTION_MAP(app), id.c_str()) : nullptr;
        if (found && G_IS_SIMPLE_ACTION(found)) {
            g_simple_action_set_enabled(G_SIMPLE_ACTION(found), enabled);
        }
    });
}

void open_with_default_handler(const std::string& uri) {
    g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, nullptr, nullptr);
}

} // namespace kelu::platform
