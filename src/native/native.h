// The application's side of the native notification module: texts made safe for its C interface,
// the one posting operation, the person's preferred language, what the notice about blocked
// notifications needs to know about the desktop, and the running bundle's icon files.
//
// Any thread may call these; none of them blocks. c is pure text work and never fails.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelu::native {

// Caps, in Unicode scalar values, applied before a notification's texts reach the module.
inline constexpr std::size_t id_cap = 200;
inline constexpr std::size_t title_cap = 200;
inline constexpr std::size_t body_cap = 1000;
inline constexpr std::size_t url_cap = 2000;

// The text with every U+0000 dropped and cut to its first max characters, never inside one;
// invalid UTF-8 sequences become U+FFFD. c_str() of the result is the NUL-terminated form.
std::string c(std::string_view text, std::size_t max);

// Posts (or replaces) the banner under id; url is "" when the notification has no link.
void show_notification(std::string_view id, std::string_view title, std::string_view body,
                       std::string_view url);

// The first entry of the person's language list as a BCP 47 tag, "en" when the list is empty.
std::string preferred_language();

// True once setup has found a notification server on the session bus (a setup that failed found
// none, or no bus). Without one, no setting of the desktop can bring notifications back.
bool notification_server_found();

// True when kelu_open_notification_settings has a program to run here (the desktop's notification
// settings are installed); looks the programs up without running any.
bool notification_settings_available();

// The icon files of the bundle this program runs from (bundle_icons.h), for those of the sizes that
// it has; empty when the program's own path cannot be read.
std::vector<std::filesystem::path> application_icon_files(std::string_view identifier,
                                                          std::span<const int> sizes);

} // namespace kelu::native
