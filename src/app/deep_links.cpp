/*
 * Routes deep links: open_uris keeps the URIs that deep_links_among accepts for the configured
 * scheme, and each link either only shows the main window or opens its path.
 */
#include "app/app.h"
#include "web/deep_link.h"

namespace kelu::app {

void handle_deep_link(handle& app, const url::url& link) {
    std::string path = web::deep_link_path(link);
    if (web::only_shows_main_window(path)) {
        if (auto window = main_window(app)) {
            show(**window);
        }
        return;
    }
    web::open_path(app.web, path);
}

void open_uris(handle& app, std::span<const std::string> uris) {
    for (const url::url& link : web::deep_links_among(uris, app.settings.url_scheme)) {
        handle_deep_link(app, link);
    }
}

} // namespace kelu::app
