// Deep links: a kelu: URL names a page of the site, and the main window shows it. This is the pure
// part: which of the texts handed to the application are deep links, and which site path a deep
// link names. app::handle_deep_link acts on it, on the main thread: it brings the main window
// forward or hands the path to open_path, which drops every path that does not begin with a
// single "/". Pure functions, any thread; nothing fails.
//
// Anything on the session bus can hand the application URIs, and a page can navigate to one, so
// a deep link is untrusted text. It can never choose the origin the main window goes to: the
// site path is only ever appended to the service origin or given to the site's own page, as a
// JSON string literal.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.h"

namespace kelu::web {

// The texts that parse as absolute URLs of the deep-link scheme, in their order; the others are
// dropped without a word.
std::vector<url::url> deep_links_among(std::span<const std::string> uris,
                                       std::string_view deep_link_scheme);

// The site path a deep link names: the decoded value of the first query pair named "path" (the
// query read as application/x-www-form-urlencoded, "+" as a space), otherwise the link's path as
// the URL parser serializes it, escapes kept. Host, credentials, port and fragment never count.
std::string deep_link_path(const url::url& link);

// A site path that names no page, only the main window: empty, or "/".
bool only_shows_main_window(std::string_view site_path);

} // namespace kelu::web
