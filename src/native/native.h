// The application's side of the native notification module: texts made safe for its C interface,
// the one posting operation, and the person's preferred language.
//
// Any thread may call these; none of them blocks. c is pure text work and never fails.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

} // namespace kelu::native
