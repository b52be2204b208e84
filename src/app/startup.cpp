#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include <gtk/gtk.h>

#include "app/app.h"
#include "app/page_zoom.h"
#include "app/window_state_store.h"
#include "build_settings.h"
#include "native/kelu_native.h"
#include "native/native.h"
#include "notifications/notifications.h"
#include "platform/web_context.h"
#include "runtime/files.h"
#include "runtime/threads.h"
#include "runtime/trace.h"
#include "shell/shell.h"
#include "strings/strings.h"
#include "updates/manager.h"
#include "web/download_glue.h"

extern "C" void kelu_launch_assets_register_resource(void);
extern "C" void kelu_page_scripts_register_resource(void);

namespace kelu::app {

namespace {

constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;
constexpr int fatal_status = 101;
// The tray icon shows a moment after the main window's first page has loaded or failed, and at
// the latest this long after start-up, for a site that is slow to answer.
constexpr std::chrono::milliseconds tray_show_limit{2000};

// Written once on the main thread, by setup (or, when setup never ran, by run as it returns); read
// afterwards.
handle* APP = nullptr;

int fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return fatal_status;
}

// Closing the main window hides it; every other window closes normally.
bool on_window_event(platform::web_window& window) {
    if (window.label() != "main") {
        return false;
    }
    window.hide();
    return true;
}

// The person launched KELU again while it runs: bring the main window back.
void on_reopen(handle& app) {
    if (auto window = main_window(app)) {
        show(**window);
    }
}

// The web-process extension lives beside the program: <prefix>/lib/<name>/web-extensions.
std::optional<std::filesystem::path> web_extensions_dir() {
    auto program = runtime::running_program();
    if (!program) {
        return std::nullopt;
    }
    return program->parent_path().parent_path() / "lib" / std::string(build::libdir_name) /
           "web-extensions";
}

// Every window's icon, from the bundle's own icon files so that a bundle outside the desktop's
// data path shows it too; the icon name, looked up on the data path, when the files are missing.
// The sizes a title bar or a panel draws, up to twice 24 px: the toolkit hands every size to the
// window manager, which reads and scales them all when the window first shows, while the web
// engine's processes start (the 64 to 256 px images alone were 20 times the pixels of these).
// Larger views (task switchers, docks) find the icon through the desktop entry, whose
// StartupWMClass the window's class matches.
void set_window_icon(const std::string& identifier) {
    constexpr std::array sizes{16, 24, 32, 48};
    GList* icons = nullptr;
    for (const std::filesystem::path& file : native::application_icon_files(identifier, sizes)) {
        if (GdkPixbuf* icon = gdk_pixbuf_new_from_file(file.c_str(), nullptr)) {
            icons = g_list_append(icons, icon);
        }
    }
    if (icons == nullptr) {
        gtk_window_set_default_icon_name(identifier.c_str());
        return;
    }
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
}

// The web engine every window shares: the launch assets, the web-process extension, the
// person's languages, the downloads of every window and, in development builds, the test
// certificates, the capture devices and the inspector.
std::expected<void, std::string> start_web_engine(const handle& app) {
    set_window_icon(app.settings.identifier);
    auto engine = platform::create_web_context({
        .identifier = app.settings.identifier,
        .assets = {.scheme = asset_scheme,
                   .resource_prefix = launch_resources,
                   .files = {"/index.html", "/icon.png"}},
        .web_extensions_dir = web_extensions_dir(),
        .trusted_certificates = app.settings.trusted_certificates,
        .mock_capture_devices = app.settings.mock_capture_devices,
        .developer_extras = app.settings.developer_extras,
        .languages = {native::preferred_language()},
    });
    if (engine) {
        web::receive_downloads(&native::show_notification);
    }
    return engine;
}

// The launch screen is the application's own page: there is nothing to find or print on it.
bool shows_site_page(platform::web_window& window) {
    return window.uri() != launch_page_url && !window.covered();
}

// Debian builds its web engine without WebRTC: calls cannot connect there, while the camera and
// the microphone work. The development trace says which kind of engine this is, as the main
// window's first page sees it in a script world of the application's own (a page cannot fake it).
void trace_calls_support(platform::web_window& window) {
    window.evaluate_isolated("typeof RTCPeerConnection", [](std::optional<std::string> type) {
        if (!type) {
            runtime::trace("calls", "cannot tell whether this web engine has WebRTC");
        } else if (*type == "function") {
            runtime::trace("calls", "this web engine has WebRTC: calls can connect");
        } else {
            std::string found = "this web engine was built without WebRTC (RTCPeerConnection is " +
                                *type +
                                "): calls cannot connect; the camera and the microphone work";
            runtime::trace("calls", found);
        }
    });
}

// The menu bar and the tray icon: every custom item reaches on_menu.
std::expected<void, std::string> install_menus(handle& app) {
    const strings::Strings& texts = strings::t();
    auto menus = shell::install_menu_bar(
        app.shell, texts,
        {
            .on_menu = [&app](const std::string& id) { on_menu(app, id); },
            .main_window = [&app]() -> platform::web_window* {
                auto window = main_window(app);
                return window ? *window : nullptr;
            },
            .zoom_changed =
                [&app](double level) { save_page_zoom(app.settings.identifier, level); },
            .shows_site_page = shows_site_page,
        });
    if (!menus) {
        return menus;
    }
    shell::install_tray(
        app.settings.identifier, texts, [&app](const std::string& id) { on_menu(app, id); },
        tray_show_limit);
    return {};
}

// The update manager: a check at once, then every 6 hours; "Restart to Update" becomes available
// once an update is installed.
std::expected<void, std::string> start_update_manager(handle& app) {
    return updates::start({
        .updater = {.endpoints = app.settings.update_endpoints,
                    .pubkey = app.settings.update_pubkey,
                    .current_version = app.settings.version,
                    .extra_ca_file = app.settings.trusted_certificates,
                    .bundle = std::nullopt,
                    .limits = {}},
        .enable_restart_item =
            [&app] { app.shell.set_action_enabled(std::string(shell::restart_update_id), true); },
        .check_interval = app.settings.update_interval.value_or(updates::default_check_interval),
    });
}

// Runs once when the event loop is ready, in a fixed order: the handle before anything can call
// back, the notification module, the menus and the tray before the main window, the main window
// before the notice, the update manager last.
std::expected<void, std::string> setup(handle& app) {
    // 1. The handle, before anything that may call back without one (banner clicks).
    if (!APP) {
        APP = &app;
        notifications::set_click_targets({
            .restart = [&app] { app.shell.restart(); },
            .in_main = [&app](std::string script) { in_main(app, std::move(script)); },
            .site = {app.settings.site.origin_text, "https://" + app.settings.site.www_host},
        });
    }
    // 2. Native notifications; without a notification server the module stays quiet.
    kelu_notifications_setup(&on_notification_click);
    // 3. The menu bar and the tray icon.
    if (auto menus = install_menus(app); !menus) {
        return menus;
    }
    // 4. The main window, starting on the launch screen; spell checking in the texts' language
    // from the person's first click or key in a page (its dictionary is megabytes large); the
    // development trace of what calls can do here.
    auto window = main_window(app);
    if (!window) {
        return std::unexpected(window.error());
    }
    platform::when_pages_first_used(
        [] { platform::enable_spell_checking({strings::spelling_dictionary(strings::t())}); });
    if (runtime::tracing("calls")) {
        trace_calls_support(**window);
    }
    // 5. The notice about blocked notifications, on its own thread.
    auto notice = notifications::notice_blocked_notifications([&app]() -> GtkWindow* {
        auto window = main_window(app);
        if (!window) {
            return nullptr;
        }
        show(**window);
        return (*window)->gtk_window();
    });
    if (!notice) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", notice.error().c_str());
        std::exit(fatal_status);
    }
    // 6. The update manager, on its own thread.
    if (auto updates = start_update_manager(app); !updates) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", updates.error().c_str());
        std::exit(fatal_status);
    }
    return {};
}

struct context {
    config settings;
    std::string bridge_script;
};

// The page bridge with the application's version in place of its placeholder.
std::expected<std::string, std::string> load_bridge_script(std::string_view version) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GBytes) bytes =
        g_resources_lookup_data("/kelu/scripts/bridge.js", G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
    if (!bytes) {
        return std::unexpected(std::string(error->message));
    }
    std::string script(static_cast<const char*>(g_bytes_get_data(bytes, nullptr)),
                       g_bytes_get_size(bytes));
    constexpr std::string_view placeholder = "__KELU_VERSION__";
    for (auto at = script.find(placeholder); at != std::string::npos;
         at = script.find(placeholder, at + version.size())) {
        script.replace(at, placeholder.size(), version);
    }
    return script;
}

// The application context: configuration, the permission set's inputs and the embedded assets,
// built on a thread of its own.
std::expected<context, std::string> build_context() {
    kelu_launch_assets_register_resource();
    kelu_page_scripts_register_resource();
    auto settings = read_config(read_development_overrides());
    if (!settings) {
        return std::unexpected(settings.error());
    }
    auto bridge = load_bridge_script(settings->version);
    if (!bridge) {
        return std::unexpected(bridge.error());
    }
    return context{std::move(*settings), std::move(*bridge)};
}

} // namespace

handle::handle(config configuration, std::string bridge_script)
    : shell(configuration.identifier), settings(std::move(configuration)),
      permissions(make_permission_set(settings.site, launch_page_url)),
      web{
          .shell = &shell,
          .kelu = settings.site,
          .asset_scheme = asset_scheme,
          .deep_link_scheme = settings.url_scheme,
          .page_scripts = {std::move(bridge_script)},
          .page_zoom = [this] { return load_page_zoom(settings.identifier); },
          .close_request = on_window_event,
          .in_main = [this](std::string script) { in_main(*this, std::move(script)); },
          .deep_link = [this](const url::url& link) { handle_deep_link(*this, link); },
          .invoke =
              [this](platform::web_window& window, platform::invoke_call call,
                     std::shared_ptr<platform::invoke_reply> reply) {
                  handle_command(*this, window, std::move(call), std::move(reply));
              },
      } {}

handle* app_handle() {
    return APP;
}

int run(int argc, char** argv) {
    std::optional<std::expected<context, std::string>> built;
    auto started = runtime::run_on_thread_with_stack(context_stack_bytes, "kelu-context",
                                                     [&built] { built = build_context(); });
    if (!started) {
        return fatal("unable to create thread with 8MiB stack: " + started.error());
    }
    if (!built || !*built) {
        return fatal("the generated application context failed during its creation: " +
                     (built ? built->error() : std::string("no context")));
    }
    config settings = std::move((*built)->settings);
    if (settings.trace) {
        runtime::enable_trace(*settings.trace);
    }

    if (!g_application_id_is_valid(settings.identifier.c_str())) {
        return fatal("error while building KELU: invalid application id " + settings.identifier);
    }
    auto app = std::make_unique<handle>(std::move(settings), std::move((*built)->bridge_script));
    handle& running = *app;
    auto status = running.shell.run(
        argc, argv,
        {
            .setup = [&running]() -> std::expected<void, std::string> {
                if (auto engine = start_web_engine(running); !engine) {
                    return engine;
                }
                return setup(running);
            },
            .reopen = [&running] { on_reopen(running); },
            // A launch's URIs arrive after setup, so its links act on the main window setup made;
            // later ones whenever another launch or any program on the bus hands them over.
            .open_uris = [&running](std::vector<std::string> uris) { open_uris(running, uris); },
            .exiting =
                [&running] {
                    if (platform::web_window* main = platform::find_window("main")) {
                        save_window_state(*main, running.settings.identifier);
                    }
                },
        });
    if (!status) {
        return fatal("Failed to setup app: " + status.error());
    }
    // The handle stays alive until the process ends: threads may still hold it. APP keeps it
    // reachable also when setup never ran (this launch only handed its links to the running
    // instance), so that no memory of ours is left unreferenced at exit.
    handle* kept = app.release();
    if (!APP) {
        APP = kept;
    }
    return *status;
}

} // namespace kelu::app
