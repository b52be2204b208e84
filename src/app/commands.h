// The command surface: the seven commands a page may call, the permission set that admits a call,
// and the decoding of each command's arguments. Pure functions, callable from any thread; the
// dispatcher (handle_command in dispatch.cpp) applies them on the main thread.
//
// Trust boundary: a call arrives from a page's web process, which is the less trusted side. It is
// admitted only when the window that received it is the main window or a popup, the page is the
// application's own launch page (that exact URL, not its whole scheme) or an https page of the
// service origin or the www host, the page the window shows is admitted too and has the calling
// page's origin, and the command is one of the seven. Nothing of the application runs for a
// refused call.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "web/site.h"

namespace kelu::app {

enum class command {
    notify,
    set_badge,
    open_external_url,
    remove_notification,
    notification_permission,
    request_notification_permission,
    open_notification_settings,
};

struct command_info {
    command id;
    std::string_view name;
    std::string_view allow; // the permission that allows it
    std::string_view deny;  // the permission that denies it (declared, granted to no page)
    bool blocking;          // runs on a blocking worker and answers when ready
};

inline constexpr std::array<command_info, 7> command_table = {{
    {command::notify, "notify", "allow-notify", "deny-notify", false},
    {command::set_badge, "set_badge", "allow-set-badge", "deny-set-badge", false},
    {command::open_external_url, "open_external_url", "allow-open-external-url",
     "deny-open-external-url", false},
    {command::remove_notification, "remove_notification", "allow-remove-notification",
     "deny-remove-notification", false},
    {command::notification_permission, "notification_permission", "allow-notification-permission",
     "deny-notification-permission", true},
    {command::request_notification_permission, "request_notification_permission",
     "allow-request-notification-permission", "deny-request-notification-permission", true},
    {command::open_notification_settings, "open_notification_settings",
     "allow-open-notification-settings", "deny-open-notification-settings", false},
}};

// Exact, case-sensitive lookup.
std::optional<command_info> find_command(std::string_view name);

// One grant: which windows, which pages and which permissions.
struct permission_set {
    std::vector<std::string> windows;     // labels; a trailing "*" matches any rest
    std::vector<std::string> local_pages; // the application's own pages, as exact URLs
    std::vector<std::string> remote_urls; // "https://host[:port]/*"
    std::vector<std::string> permissions; // allow- and deny- names
};

permission_set make_permission_set(const web::site& kelu, std::string_view launch_page);

bool admits(const permission_set& grant, std::string_view window_label, std::string_view page_url,
            std::string_view command_name);

// The check for one call: the page the call comes from (its URL as the web process reports it)
// and the page its window shows now must both be admitted and have the same origin, so a call
// from a page that is being replaced never acts with the rights of its successor.
bool admits_call(const permission_set& grant, std::string_view window_label,
                 std::string_view calling_page, std::string_view shown_page,
                 std::string_view command_name);

// Refusal and error texts, exactly as pages receive them.
std::string not_allowed_text(std::string_view command_name);
std::string not_found_text(std::string_view command_name);

struct notify_arguments {
    std::string id;
    std::string title;
    std::string body;
    std::optional<std::string> url; // none when missing or null
};
struct set_badge_arguments {
    std::int64_t count;
};
struct open_external_url_arguments {
    std::string url;
};
struct remove_notification_arguments {
    std::string id;
};
struct no_arguments {};

using command_arguments =
    std::variant<notify_arguments, set_badge_arguments, open_external_url_arguments,
                 remove_notification_arguments, no_arguments>;

// Decodes the JSON argument object; the error is the full text the page receives. Keys the
// command does not use are ignored.
std::expected<command_arguments, std::string> decode_arguments(command id, std::string_view json);

} // namespace kelu::app
