// URL checks for everything the updater fetches: the endpoints, and the package URL a manifest
// names. Updates are only ever fetched over HTTPS. Pure logic, any thread.
#pragma once

#include <string_view>

namespace kelu::updates {

// Whether the text parses as an absolute URL under the URL Standard.
bool is_url(std::string_view text);

// Whether it parses and its scheme is "https".
bool is_https_url(std::string_view text);

} // namespace kelu::updates
