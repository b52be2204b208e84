#include "app/app.h"
#include "app/window_state_store.h"
#include "runtime/main_loop.h"
#include "url/json_string.h"

namespace kelu::app {

namespace {

// The launch page's own background colours (#fcfcfc and #111214).
constexpr GdkRGBA launch_background_light{0xfc / 255.0, 0xfc / 255.0, 0xfc / 255.0, 1.0};
constexpr GdkRGBA launch_background_dark{0x11 / 255.0, 0x12 / 255.0, 0x14 / 255.0, 1.0};

} // namespace

std::expected<platform::web_window*, std::string> main_window(handle& app) {
    if (platform::web_window* existing = platform::find_window("main")) {
        return existing;
    }
    // Every page of the main window, the launch page included, learns the start URL.
    std::string start = url::build_script("window.__KELU_START__ = {};",
                                          url::json_string(app.settings.site.start_url()));
    auto built = web::site_window(app.web, "main", launch_page_url)
                     .initialization_script(std::move(start))
                     .title("KELU")
                     .inner_size(1280, 840)
                     .min_inner_size(900, 600)
                     .first_page_background(launch_background_light, launch_background_dark)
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
