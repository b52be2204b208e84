#include "web/site.h"

#include <atomic>

#include "url/json_string.h"
#include "url/utf8.h"

namespace kelu::web {

std::expected<site, std::string> site::from_origin(std::string_view origin) {
    auto parsed = url::parse(origin);
    if (!parsed) {
        return std::unexpected("the service origin " + std::string(origin) +
                               " is not a URL: " + std::string(url::describe(parsed.error())));
    }
    if (parsed->scheme() != "https" || parsed->host().empty()) {
        return std::unexpected("the service origin " + std::string(origin) +
                               " must be an https URL with a host");
    }
    site kelu{*parsed, parsed->origin().serialize(), parsed->host(), "www." + parsed->host()};
    return kelu;
}

bool is_site(const url::url& target, const site& kelu) {
    auto origin = target.origin(); // a blob: URL has the origin of the URL it wraps
    if (!origin.opaque && origin == kelu.service.origin()) {
        return true;
    }
    return target.kind_of_host() != url::url::host_kind::none && target.host() == kelu.www_host;
}

bool is_trusted_site_page(const url::url& page, const site& kelu) {
    if (page.scheme() != "https") {
        return false;
    }
    // The www host counts on the default port only, like the service origin itself.
    return page.origin() == kelu.service.origin() ||
           (page.host() == kelu.www_host && !page.port().has_value());
}

navigation decide_navigation(const url::url& target, std::string_view asset_scheme,
                             std::string_view deep_link_scheme, initiator by) {
    std::string_view scheme = target.scheme();
    if (scheme == "http" || scheme == "https" || scheme == "about" || scheme == "data" ||
        scheme == "blob") {
        return navigation::load;
    }
    if (scheme == asset_scheme) {
        return by == initiator::application ? navigation::load : navigation::refuse;
    }
    if (scheme == deep_link_scheme) {
        return navigation::deep_link;
    }
    // "resource:" is the engine's own: it would load the engine's built-in pages, not hand
    // anything to the desktop.
    if (scheme == "file" || scheme == "resource") {
        return navigation::refuse;
    }
    return navigation::hand_to_system;
}

new_window decide_new_window(const url::url& target, const site& kelu) {
    if (target.scheme() == "about" || is_site(target, kelu)) {
        return new_window::popup;
    }
    if (target.scheme() == "file") {
        return new_window::deny;
    }
    return new_window::hand_to_system;
}

std::expected<std::string, std::string> decide_open_external(std::string_view text) {
    auto parsed = url::parse(text);
    if (!parsed) {
        return std::unexpected(std::string(url::describe(parsed.error())));
    }
    std::string_view scheme = parsed->scheme();
    if (scheme == "http" || scheme == "https" || scheme == "mailto") {
        return std::string(parsed->href());
    }
    return std::unexpected(std::string("unsupported scheme"));
}

namespace {

// A path that stays on the origin it follows, however it is resolved: one "/" first and no second
// one, not even one the URL parser would make (it drops tabs and line breaks, and reads a
// backslash as "/" in web URLs), so that a site handing the path to its router stays on the site.
bool is_single_slash_path(std::string_view path) {
    if (path.empty() || path.front() != '/') {
        return false;
    }
    std::size_t next = path.find_first_not_of("\t\n\r", 1);
    return next == std::string_view::npos || (path[next] != '/' && path[next] != '\\');
}

} // namespace

std::optional<std::string> open_path_script(std::string_view path, const site& kelu) {
    if (!is_single_slash_path(path)) {
        return std::nullopt;
    }
    return url::build_script(
        "(function(p,o){if(location.origin===o&&typeof window.__keluDesktopOpen==='function')"
        "window.__keluDesktopOpen(p);else location.assign(o+p);})({},{})",
        url::json_string(path), url::json_string(kelu.origin_text));
}

namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

} // namespace

std::string window_title_for(std::string_view page_title) {
    for (std::size_t i = 0; i < page_title.size();) {
        if (!is_white_space(url::next_code_point(page_title, i))) {
            return std::string(page_title);
        }
    }
    return "KELU";
}

std::string next_popup_label() {
    static std::atomic<std::uint32_t> popup_seq{0}; // POPUP_SEQ
    return "popup-" + std::to_string(popup_seq.fetch_add(1, std::memory_order_relaxed));
}

std::string user_agent_for(std::string_view version) {
#if defined(__x86_64__)
    constexpr std::string_view machine = "x86_64";
#elif defined(__aarch64__)
    constexpr std::string_view machine = "aarch64";
#elif defined(__i386__)
    constexpr std::string_view machine = "i686";
#else
    constexpr std::string_view machine = "unknown";
#endif
    return "Mozilla/5.0 (X11; Linux " + std::string(machine) +
           ") AppleWebKit/605.1.15 (KHTML, like Gecko) Version/" + std::string(version) +
           " Safari/605.1.15";
}

const std::string& user_agent() {
    // There is no installed Safari on Linux whose version could be read, so the version is fixed.
    static const std::string agent = user_agent_for("18.0"); // USER_AGENT
    return agent;
}

} // namespace kelu::web
