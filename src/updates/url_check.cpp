/*
 * Both checks rest on kelu::url::parse: a text counts when it parses, and is https when the parsed
 * scheme is exactly "https".
 */
#include "updates/url_check.h"

#include "url/url.h"

namespace kelu::updates {

bool is_url(std::string_view text) {
    return kelu::url::parse(text).has_value();
}

bool is_https_url(std::string_view text) {
    auto parsed = kelu::url::parse(text);
    return parsed && parsed->scheme() == "https";
}

} // namespace kelu::updates
