#include <chrono>

#include "app/app.h"
#include "app/window_state_store.h"
#include "runtime/main_loop.h"
#include "shell/shell.h"
#include "url/json_string.h"

namespace kelu::app {

namespace {

// The launch page's own background colours (#fcfcfc and #111214).
constexpr GdkRGBA launch_background_light{0xfc / 255.0, 0xfc / 255.0, 0xfc / 255.0, 1.0};
constexpr GdkRGBA launch_background_dark{0x11 / 255.0, 0x12 / 255.0, 0x14 / 255.0, 1.0};
// How long the launch screen waits for the site's answer before it says it is offline.
constexpr std::chrono::milliseconds probe_time{8000};
// How long after the main window's first page has loaded or failed the tray icon shows.
constexpr std::chrono::milliseconds tray_settle_time{1000};

} // namespace

// The main window opens on the site's start page, loading from the first moment, under the launch
// screen. The launch screen waits until the site answers its probe (the site's manifest, where
// any answer will do), says so when it is offline and retries: first as the icon breathing on
// the launch colour while the probe is asked, then, if the probe fails, has had no answer in
// 8 s or the page cannot load, as the launch page, which probes and retries by itself and hands
// over when the site answers. The start page commits only once the launch screen has had its
// answer or its probe is on its way (web_window::cover), and the launch screen goes when the page
// commits: the site has answered the page itself. While the page's load fails, the launch page
// goes on with its own work, and its hand-over loads the page again; a load that fails after a
// hand-over starts the launch page over.
std::expected<platform::web_window*, std::string> main_window(handle& app) {
    if (platform::web_window* existing = platform::find_window("main")) {
        return existing;
    }
    // Every page of the main window, the launch page included, learns the start URL.
    const std::string start_url = app.settings.site.start_url();
    std::string start =
        url::build_script("window.__KELU_START__ = {};", url::json_string(start_url));
    auto handed_over = std::make_shared<bool>(false);
    auto built = web::site_window(app.web, "main", start_url)
                     .initialization_script(std::move(start))
                     .title("KELU")
                     .inner_size(1280, 840)
                     .min_inner_size(900, 600)
                     .cover({.page = launch_page_url,
                             .page_offline = std::string(launch_page_url) + "#offline",
                             .probe = app.settings.site.origin_text + "/manifest.webmanifest",
                             .probe_time = probe_time,
                             .icon_resource = std::string(launch_resources) + "icon.png",
                             .icon_size = 72,
                             .light = launch_background_light,
                             .dark = launch_background_dark})
                     .on_page_committed([](platform::web_window& window) {
                         if (window.covered()) {
                             window.uncover();
                         }
                     })
                     .on_page_finished([handed_over](platform::web_window& window, bool loaded) {
                         // The tray icon shows once the page's own start (its load handlers and
                         // the requests they make) has passed.
                         shell::show_tray_after(tray_settle_time);
                         if (window.covered() && *handed_over && !loaded) {
                             *handed_over = false;
                             window.reload_cover();
                         }
                     })
                     .on_cover_done([handed_over, start_url](platform::web_window& window) {
                         *handed_over = true;
                         if (window.page_committed()) {
                             window.uncover();
                         } else if (!window.loading()) {
                             window.load(start_url);
                         }
                     })
                     .with_menu_bar()
                     .hidden()
                     .build();
    if (built) {
        restore_window_state(**built, app.settings.identifier);
    }
    return built;
}

void show(platform::web_window& window) {
    window.show();
}

void in_main(handle& app, std::string script) {
    runtime::post_to_main([&app, script = std::move(script)] {
        auto window = main_window(app);
        if (!window) {
            return;
        }
        show(**window);
        (*window)->evaluate_script(script);
    });
}

} // namespace kelu::app
