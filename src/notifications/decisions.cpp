/*
 * Implements the notification decisions as pure functions of their arguments. route_click and
 * is_reserved_id test the same two conditions, the update-ready id and the download prefix, so any
 * id a page may post routes to the page.
 */
#include "notifications/decisions.h"

#include <algorithm>

#include "url/json_string.h"

namespace kelu::notifications {

click_route route_click(std::string_view id) {
    if (id == update_ready_id) {
        return click_route::restart;
    }
    if (id.starts_with(download_prefix)) {
        return click_route::reveal_file;
    }
    return click_route::page;
}

bool is_reserved_id(std::string_view id) {
    return id == update_ready_id || id.starts_with(download_prefix);
}

std::string page_route_script(std::string_view id, std::string_view link,
                              const site_origins& origins) {
    return url::build_script("if((location.origin==={}||location.origin==={})&&"
                             "window.__keluDesktopClick)window.__keluDesktopClick({},{})",
                             url::json_string(origins.service), url::json_string(origins.www),
                             url::json_string(id), url::json_string(link));
}

// Any code other than 0 and 2, including 1 and unknown values, reads as denied.
std::string_view permission_for_status(std::int32_t status) {
    switch (status) {
    case 0:
        return "default";
    case 2:
        return "granted";
    default:
        return "denied";
    }
}

bool already_noticed(const std::optional<std::string>& marker, std::string_view version) {
    return marker && *marker == version;
}

std::optional<std::int64_t> badge_for_count(std::int64_t count) {
    constexpr std::int64_t largest_badge = 99999;
    // Zero or a negative count clears the badge; a count of 150000 shows as 99999.
    if (count <= 0) {
        return std::nullopt;
    }
    return std::min(count, largest_badge);
}

} // namespace kelu::notifications
