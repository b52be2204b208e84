/*
 * Turns POSIX locale names into BCP 47 tags and picks the one that names the message language from
 * the locale variables. Also copies text into C buffers with NUL termination. preferred_language
 * asks the C interface for the tag through a 64-byte buffer and returns it through valid_utf8.
 */
#include "native/language.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "native/kelu_native.h"
#include "native/native.h"
#include "native/text.h"

namespace kelu::native {
namespace {

bool is_alpha(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
}

char to_lower(char ch) {
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

char to_upper(char ch) {
    return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
}

// BCP 47's conventional case: language lower case, a two-letter region upper case, a four-letter
// script title case; other subtags are left as they are.
void normalize_subtag(std::string& tag, std::size_t begin, std::size_t end, bool first) {
    // Example: "sr-latn-rs" gives "sr" (first), "Latn" (four letters, first upper and rest lower)
    // and "RS". A subtag containing a digit, such as "419", or of another length is left as it is.
    const std::size_t length = end - begin;
    const bool alphabetic = std::all_of(tag.begin() + static_cast<std::ptrdiff_t>(begin),
                                        tag.begin() + static_cast<std::ptrdiff_t>(end), is_alpha);
    for (std::size_t i = begin; i < end; ++i) {
        if (first || (alphabetic && length == 4 && i > begin)) {
            tag[i] = to_lower(tag[i]);
        } else if (alphabetic && (length == 2 || length == 4)) {
            tag[i] = to_upper(tag[i]);
        }
    }
}

} // namespace

std::string language_tag(std::string_view locale_name) {
    // The codeset (".UTF-8") and the modifier ("@euro") are not part of the language.
    locale_name = locale_name.substr(0, locale_name.find_first_of(".@"));
    // Checked after the cut, so "C.UTF-8" also gives "en".
    if (locale_name.empty() || locale_name == "C" || locale_name == "POSIX") {
        return "en";
    }
    std::string tag(locale_name);
    std::replace(tag.begin(), tag.end(), '_', '-');
    std::size_t begin = 0;
    bool first = true;
    // The comparison uses <= so that the last subtag, which has no dash after it, is also
    // normalized. A trailing dash yields an empty subtag, which changes nothing, and begin then
    // passes size to end the loop.
    while (begin <= tag.size()) {
        const std::size_t end = std::min(tag.find('-', begin), tag.size());
        normalize_subtag(tag, begin, end, first);
        first = false;
        begin = end + 1;
    }
    return tag;
}

std::string preferred_language_tag(const locale_environment& environment) {
    std::string_view languages = environment.language;
    while (!languages.empty()) {
        const std::size_t colon = languages.find(':');
        const std::string_view entry = languages.substr(0, colon);
        // Empty entries are skipped, so "::fr_FR" gives "fr-FR". A LANGUAGE of only colons falls
        // through to the other variables.
        if (!entry.empty()) {
            return language_tag(entry);
        }
        if (colon == std::string_view::npos) {
            break;
        }
        languages.remove_prefix(colon + 1);
    }
    for (const std::string_view value :
         {environment.lc_all, environment.lc_messages, environment.lang}) {
        if (!value.empty()) {
            return language_tag(value);
        }
    }
    return "en";
}

void copy_terminated(std::string_view text, char* buffer, std::int64_t capacity) {
    if (buffer == nullptr || capacity < 1) {
        return;
    }
    // Example: capacity 3 and "en-US" copy "en" and a NUL; capacity 1 writes only the NUL.
    const std::size_t length = std::min(text.size(), static_cast<std::size_t>(capacity - 1));
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

} // namespace kelu::native

namespace kelu::native {

std::string preferred_language() {
    std::array<char, 64> buffer{};
    // The fixed 64-byte buffer caps the tag at 63 bytes.
    kelu_preferred_language(buffer.data(), static_cast<int64_t>(buffer.size()));
    return valid_utf8(buffer.data());
}

} // namespace kelu::native
