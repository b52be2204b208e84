// The person's preferred language from the POSIX locale variables, as a BCP 47 tag.
// Pure (the caller reads the environment); any thread; never fails: no usable entry gives "en".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelu::native {

// The locale variables that name the language of messages; an unset variable is "".
struct locale_environment {
    std::string_view language;    // LANGUAGE: colon-separated list, first entry wins
    std::string_view lc_all;      // LC_ALL
    std::string_view lc_messages; // LC_MESSAGES
    std::string_view lang;        // LANG
};

// "it_IT.UTF-8@euro" -> "it-IT"; "C", "POSIX" and "" -> "en".
std::string language_tag(std::string_view locale_name);

// The tag of the first entry of LANGUAGE, else of the first set one of LC_ALL, LC_MESSAGES, LANG.
std::string preferred_language_tag(const locale_environment& environment);

// strlcpy semantics: at most capacity - 1 bytes of text and a NUL; nothing when capacity < 1.
void copy_terminated(std::string_view text, char* buffer, std::int64_t capacity);

} // namespace kelu::native
