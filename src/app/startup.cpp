#include <cstdio>
#include <memory>
#include <optional>

#include <gio/gio.h>

#include "app/app.h"
#include "platform/threads.h"
#include "platform/web_context.h"

extern "C" void kelu_launch_assets_register_resource(void);

namespace kelu::app {

namespace {

constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;
constexpr int fatal_status = 101;

handle* APP = nullptr; // written once on the main thread by setup, read afterwards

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

std::expected<void, std::string> setup(handle& app) {
    // 1. The handle, before anything that may call back without one.
    if (!APP) {
        APP = &app;
    }
    // 2. The main window, starting on the launch screen.
    if (auto window = main_window(app); !window) {
        return std::unexpected(window.error());
    }
    return {};
}

// The application context: configuration and launch assets, built on a thread of its own.
std::expected<config, std::string> build_context() {
    kelu_launch_assets_register_resource();
    return read_config(read_development_overrides());
}

} // namespace

handle* app_handle() {
    return APP;
}

int run(int argc, char** argv) {
    std::optional<std::expected<config, std::string>> context;
    auto started = platform::run_on_thread_with_stack(context_stack_bytes, "kelu-context",
                                                      [&context] { context = build_context(); });
    if (!started) {
        return fatal("unable to create thread with 8MiB stack: " + started.error());
    }
    if (!context || !*context) {
        return fatal("the generated application context failed during its creation: " +
                     (context ? context->error() : std::string("no context")));
    }
    config settings = std::move(**context);

    if (!g_application_id_is_valid(settings.identifier.c_str())) {
        return fatal("error while building KELU: invalid application id " + settings.identifier);
    }
    auto app = std::make_unique<handle>(std::move(settings));
    app->web = web::environment{
        .shell = &app->shell,
        .kelu = app->settings.site,
        .asset_scheme = asset_scheme,
        .deep_link_scheme = app->settings.url_scheme,
        .page_scripts = {},
        .close_request = on_window_event,
        .in_main = [raw = app.get()](std::string script) { in_main(*raw, std::move(script)); },
        .deep_link = {},
        .invoke = {},
    };

    handle& running = *app;
    auto status = running.shell.run(
        argc, argv,
        {
            .setup = [&running]() -> std::expected<void, std::string> {
                platform::web_context_options options{
                    .identifier = running.settings.identifier,
                    .assets = {.scheme = asset_scheme,
                               .resource_prefix = "/kelu/launch/",
                               .files = {"/index.html", "/icon.png"}},
                    .web_extensions_dir = std::nullopt,
                    .trusted_certificates = running.settings.trusted_certificates,
                    .mock_capture_devices = running.settings.mock_capture_devices,
                };
                if (auto created = platform::create_web_context(options); !created) {
                    return created;
                }
                return setup(running);
            },
            .reopen = [&running] { on_reopen(running); },
            .open_uris = {},
            .exiting = {},
        });
    if (!status) {
        return fatal("Failed to setup app: " + status.error());
    }
    // The handle stays alive until the process ends: threads may still hold it.
    app.release();
    return *status;
}

} // namespace kelu::app
