/*
 * Writes JSON string literals and fills script templates with them. The json_string constructor
 * walks the text once. It copies well-formed UTF-8 sequences as they are, writes U+FFFD for
 * malformed ones and escapes the ASCII characters that JSON forbids raw. detail::substitute then
 * puts the finished literals into a script format in order. build_script has already checked the
 * format's placeholder count at compile time.
 */
#include "url/json_string.h"

#include "url/utf8.h"

namespace kelu::url {

json_string::json_string(std::string_view text) {
    // Two bytes are added for the quotation marks; escapes can grow the literal beyond this, and
    // the string then reallocates.
    literal_.reserve(text.size() + 2);
    literal_ += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c >= 0x80) {
            const std::size_t start = pos;
            // next_code_point advances pos past the whole sequence, so pos - start is the length
            // of the bytes just read.
            const char32_t cp = next_code_point(text, pos);
            // When the decoder reports U+FFFD, a fresh encoding of it is written instead of the
            // raw bytes, which may be malformed; a U+FFFD that was in the input comes out the
            // same.
            if (cp == replacement_character) {
                append_utf8(literal_, cp);
            } else {
                literal_.append(text, start, pos - start);
            }
            continue;
        }
        ++pos;
        switch (c) {
        case '"':
            literal_ += "\\\"";
            break;
        case '\\':
            literal_ += "\\\\";
            break;
        case '\b':
            literal_ += "\\b";
            break;
        case '\f':
            literal_ += "\\f";
            break;
        case '\n':
            literal_ += "\\n";
            break;
        case '\r':
            literal_ += "\\r";
            break;
        case '\t':
            literal_ += "\\t";
            break;
        default:
            if (c < 0x20) {
                static constexpr char hex[] = "0123456789abcdef";
                literal_ += "\\u00";
                literal_ += hex[c >> 4];
                literal_ += hex[c & 0xF];
            } else {
                literal_ += static_cast<char>(c);
            }
        }
    }
    literal_ += '"';
}

namespace detail {

// Fills placeholders left to right, e.g. "f({},{})" with "\"a\"" and "\"b\"" gives f("a","b"). The
// reserve overestimates by two bytes per placeholder. A "{}" left after the literals run out stays
// as text.
std::string substitute(std::string_view format, std::initializer_list<std::string_view> literals) {
    std::string out;
    std::size_t size = format.size();
    for (const std::string_view literal : literals) {
        size += literal.size();
    }
    out.reserve(size);
    const std::string_view* next = literals.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '{' && i + 1 < format.size() && format[i + 1] == '}' &&
            next != literals.end()) {
            out += *next++;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

} // namespace detail

} // namespace kelu::url
