// UTF-8 repair for text that crosses the native module's C boundary in either direction.
// Pure; any thread; never fails.
#pragma once

#include <string>
#include <string_view>

namespace kelu::native {

// The bytes with every invalid UTF-8 sequence (each maximal ill-formed subpart) replaced by U+FFFD.
std::string valid_utf8(std::string_view bytes);

} // namespace kelu::native
