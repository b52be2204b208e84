#include "platform/application.h"

#include <filesystem>
#include <optional>
#include <signal.h>
#include <system_error>
#include <unistd.h>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "platform/gobject.h"

namespace kelu::platform {

application::application(std::string identifier) : identifier_(std::move(identifier)) {
    std::error_code error;
    executable_ = std::filesystem::read_symlink("/proc/self/exe", error).string();
}

std::expected<int, std::string> application::run(int argc, char** argv,
                                                 application_handlers handlers) {
    // The program name is the identifier, so the window class matches the desktop entry.
    g_set_prgname(identifier_.c_str());
    g_set_application_name("KELU");

    auto app = gobject_ptr<GtkApplication>::adopt(
        gtk_application_new(identifier_.c_str(), G_APPLICATION_HANDLES_OPEN));
    std::optional<std::string> setup_error;

    connect<void(GApplication*)>(app.get(), "startup", [&](GApplication* started) {
        // Closing or hiding every window never ends the application; only quit() does.
        g_application_hold(started);
        if (auto ready = handlers.setup(); !ready) {
            setup_error = ready.error();
            g_application_quit(started);
        }
    });
    connect<void(GApplication*)>(app.get(), "activate", [&](GApplication*) {
        if (!setup_error && handlers.reopen) {
            handlers.reopen();
        }
    });
    connect<void(GApplication*, GFile**, gint, gchar*)>(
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

void open_with_default_handler(const std::string& uri) {
    g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, nullptr, nullptr);
}

} // namespace kelu::platform
