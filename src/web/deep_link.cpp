/*
 * Picks out parsed URLs of the deep-link scheme and reads a link's site path from its first "path"
 * query pair, else its serialized path.
 */
#include "web/deep_link.h"

namespace kelu::web {

std::vector<url::url> deep_links_among(std::span<const std::string> uris,
                                       std::string_view deep_link_scheme) {
    std::vector<url::url> links;
    for (const std::string& text : uris) {
        // No base is given, so relative texts fail; scheme() is lower case, so a mixed-case
        // deep_link_scheme never matches.
        if (auto parsed = url::parse(text); parsed && parsed->scheme() == deep_link_scheme) {
            links.push_back(std::move(*parsed));
        }
    }
    return links;
}

std::string deep_link_path(const url::url& link) {
    for (auto& [name, value] : url::parse_form_urlencoded(link.query().value_or(""))) {
        if (name == "path") {
            return std::move(value);
        }
    }
    return link.path();
}

bool only_shows_main_window(std::string_view site_path) {
    return site_path.empty() || site_path == "/";
}

} // namespace kelu::web
