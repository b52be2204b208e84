// Text work for the native module: UTF-8 repair for text that crosses its C boundary in either
// direction, and the escaping of a body for servers that read it as markup.
// Pure; any thread; never fails.
#pragma once

#include <string>
#include <string_view>

namespace kelu::native {

// The bytes with every invalid UTF-8 sequence (each maximal ill-formed subpart) replaced by U+FFFD.
std::string valid_utf8(std::string_view bytes);

// The text as notification body markup that shows exactly this text: &, < and > become entities.
// Quotes and apostrophes stay as they are, since some servers accept only those three entities
// (and &quot;, &apos;) and would show a numeric character reference literally.
std::string escape_markup(std::string_view text);

} // namespace kelu::native
