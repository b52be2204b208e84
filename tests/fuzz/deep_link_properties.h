// The properties of the deep-link mapping that its fuzzer checks on every input and the unit tests
// check on the stored seeds and regressions. An input is tried twice: as a link handed to the
// application (the text of a kelu: URL, whose site path the mapping takes) and as a site path
// itself. Whenever open_path makes a script for a path:
// - the path starts with a single "/", not followed by another "/" or "\" even after the tabs
//   and line breaks the URL parser drops;
// - the script is exactly the call of the fixed function with two JSON string literals, the path
//   (invalid UTF-8 as U+FFFD) and the service origin;
// - the service origin followed by the path, as the page resolves it, stays on the service origin.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/json_string.h"
#include "url/url.h"
#include "url/utf8.h"
#include "url_properties.h"
#include "web/deep_link.h"
#include "web/site.h"

namespace kelu::web::testing {

inline constexpr std::string_view open_path_call =
    "(function(p,o){if(location.origin===o&&typeof window.__keluDesktopOpen==='function')"
    "window.__keluDesktopOpen(p);else location.assign(o+p);})(";

// The length of the JSON string literal at the start of `text`, if one is there.
inline std::optional<std::size_t> literal_length(std::string_view text) {
    if (text.empty() || text.front() != '"') {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return std::nullopt;
}

inline std::optional<std::string> broken_path_property(std::string_view path, const site& kelu) {
    auto script = open_path_script(path, kelu);
    if (!script) {
        return std::nullopt;
    }
    const std::size_t next = path.find_first_not_of("\t\n\r", 1);
    if (!path.starts_with('/') ||
        (next != std::string_view::npos && (path[next] == '/' || path[next] == '\\'))) {
        return "a path that gets a script starts with a single \"/\"";
    }
    std::string_view call = *script;
    if (!call.starts_with(open_path_call) || !call.ends_with(')')) {
        return "the script is a call of the fixed function";
    }
    call.remove_prefix(open_path_call.size());
    call.remove_suffix(1);
    const auto first = literal_length(call);
    if (!first || call.substr(*first, 1) != ",") {
        return "the script's first argument is one string literal";
    }
    const auto decoded = url::testing::read_json_literal(call.substr(0, *first));
    if (!decoded || *decoded != url::to_valid_utf8(path)) {
        return "the script's first argument is the path";
    }
    const url::json_string origin(kelu.origin_text);
    if (call.substr(*first + 1) != origin.literal()) {
        return "the script's second argument is the service origin";
    }
    auto resolved = url::parse(kelu.origin_text + url::to_valid_utf8(path));
    if (!resolved || resolved->origin() != kelu.service.origin()) {
        return "the service origin followed by the path stays on the service origin";
    }
    return std::nullopt;
}

inline std::optional<std::string> broken_deep_link_property(std::string_view input) {
    static const site kelu = *site::from_origin("https://kelu.example");
    if (auto broken = broken_path_property(input, kelu)) {
        return broken;
    }
    const std::vector<std::string> uris = {std::string(input)};
    for (const url::url& link : deep_links_among(uris, "kelu")) {
        if (link.scheme() != "kelu") {
            return "only links of the deep-link scheme are taken";
        }
        const std::string path = deep_link_path(link);
        if (only_shows_main_window(path)) {
            continue;
        }
        if (auto broken = broken_path_property(path, kelu)) {
            return broken;
        }
    }
    return std::nullopt;
}

} // namespace kelu::web::testing
