// The decisions of the notification service, the permission commands, the blocked-notifications
// notice and the launcher badge, as pure functions of their inputs (unit-tested without a desktop).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelu::notifications {

inline constexpr std::string_view update_ready_id = "kelu-update-ready";
inline constexpr std::string_view update_check_id = "kelu-update-check";
inline constexpr std::string_view download_prefix = "download:";

enum class click_route { restart, reveal_file, page };

// What a click on the banner with this id does: the update-ready banner restarts the application,
// a "download:" banner reveals its file, every other banner goes to the page.
click_route route_click(std::string_view id);

// Ids the application posts itself; pages may not post them, or a page's banner could restart
// the application or reveal any file when clicked.
bool is_reserved_id(std::string_view id);

// The origins whose pages receive banner clicks: the service origin and the www host over https,
// each as "https://host[:port]".
struct site_origins {
    std::string service;
    std::string www;
};

// The script that hands a clicked banner's id and link to the main window's page. It does nothing
// on a page of another origin (the main window may show any page after a navigation) or on a
// page that does not define the click entry point.
std::string page_route_script(std::string_view id, std::string_view link,
                              const site_origins& origins);

// The page's view of the notification permission for a status code of the native module.
std::string_view permission_for_status(std::int32_t status);

// Whether the notice about blocked notifications was already shown for this version, given the
// marker file's content (none when it could not be read).
bool already_noticed(const std::optional<std::string>& marker, std::string_view version);

// The launcher badge for a page's count: none for 0 or less, otherwise at most 99999.
std::optional<std::int64_t> badge_for_count(std::int64_t count);

} // namespace kelu::notifications
