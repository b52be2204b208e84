// What counts as the KELU site, and the decisions every site window takes about URLs: where a
// navigation goes, what a request for a new window becomes, what the page may open outside, and
// how a site path is opened in the main window. Pure functions of their arguments, callable from
// any thread; the glue in site_window.h turns the decisions into actions.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace kelu::web {

inline constexpr std::string_view start_path = "/workspace";

// The service origin and the names derived from it. Made once from the build's (or, in
// development builds, the environment's) service origin.
struct site {
    url::url service; // the service origin parsed as a URL: lower-case host, default port dropped
    std::string origin_text; // its ASCII serialization, "https://host[:port]", no trailing slash
    std::string host;
    std::string www_host; // "www." followed by the service host

    // Fails with a readable text unless the origin is an absolute https URL with a host.
    static std::expected<site, std::string> from_origin(std::string_view origin);

    std::string start_url() const { return origin_text + std::string(start_path); }
};

// The site test: the service origin (https, its host, port 443 written or not), a blob: URL
// wrapping it, or the www host over any scheme and port.
bool is_site(const url::url& target, const site& kelu);

// An https page of the service origin or of the www host: the pages that may use the page API,
// the camera and the microphone.
bool is_trusted_site_page(const url::url& page, const site& kelu);

enum class navigation { load, deep_link, refuse, hand_to_system };
// Who asked for a navigation: the application itself (the first load of a window, a reload it
// started) or a page (links, scripts, forms, redirects, history).
enum class initiator { application, page };
// asset_scheme: the scheme of the application's own embedded pages, which only the application
// itself may load: a page that could send a window there could make it show what it likes under
// the application's own origin.
navigation decide_navigation(const url::url& target, std::string_view asset_scheme,
                             std::string_view deep_link_scheme, initiator by);

enum class new_window { popup, deny, hand_to_system };
new_window decide_new_window(const url::url& target, const site& kelu);

// The page command that opens a link outside the application: the normalized URL to hand to the
// default handler, or the error text the page receives.
std::expected<std::string, std::string> decide_open_external(std::string_view text);

// The script that opens a site path in the main window's page, or nothing when the path is not a
// single-slash absolute path (a backslash, tab or line break after the first "/" counts as a
// second one, as the URL parser reads them).
std::optional<std::string> open_path_script(std::string_view path, const site& kelu);

// The window title for a page title: "KELU" when it is empty or only Unicode White_Space,
// otherwise the page's title unchanged.
std::string window_title_for(std::string_view page_title);

// "popup-" and the next number of the process-wide popup counter (wraps after 2^32 - 1).
std::string next_popup_label();

// The user agent every site window sends, computed once.
const std::string& user_agent();
std::string user_agent_for(std::string_view version);

} // namespace kelu::web
