/*
 * Implements the native module's text helpers: UTF-8 repair is handed to the url library, markup
 * escaping rewrites only &, < and >, and c decodes the text one code point at a time, drops NULs
 * and stops once max characters are kept.
 */
#include "native/text.h"

#include "native/native.h"
#include "url/utf8.h"

namespace kelu::native {

std::string valid_utf8(std::string_view bytes) {
    return url::to_valid_utf8(bytes);
}

std::string escape_markup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        switch (ch) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += ch;
        }
    }
    return out;
}

std::string c(std::string_view text, std::size_t max) {
    std::string out;
    std::size_t kept = 0;
    for (std::size_t at = 0; at < text.size() && kept < max;) {
        const char32_t character = url::next_code_point(text, at);
        // Dropped NULs do not count toward max: with max 2, "a\0bc" becomes "ab".
        if (character != U'\0') {
            url::append_utf8(out, character);
            ++kept;
        }
    }
    return out;
}

} // namespace kelu::native
