// Percent-encoding and -decoding with the URL Standard's encode sets. Internal to the URL library
// (the parser, the host parser and the form-urlencoded codec); pure, any thread, never fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelu::url::detail {

// Each set contains the C0 controls and every byte above 0x7E, plus the listed characters.
enum class encode_set : std::uint8_t {
    c0_control,    // nothing else
    fragment,      // space " < > `
    query,         // space " # < >
    special_query, // query and '
    path,          // query and ? ^ ` { }
    userinfo,      // path and / : ; = @ [ \ ] |
    component,     // userinfo and $ % & + ,
    form,          // component and ! ' ( ) ~
};

bool in_encode_set(unsigned char c, encode_set set) noexcept;

// Appends c, or "%XX" with upper-case hex digits when c is in the set. The input is UTF-8, so
// encoding byte by byte is the same as UTF-8 percent-encoding each code point.
inline void append_encoded(std::string& out, unsigned char c, encode_set set) {
    if (in_encode_set(c, set)) {
        static constexpr char hex[] = "0123456789ABCDEF";
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 0xF];
    } else {
        out += static_cast<char>(c);
    }
}

void append_encoded(std::string& out, std::string_view text, encode_set set,
                    bool space_as_plus = false);

// "%" and two hex digits become that byte; every other byte, a lone "%" included, is kept.
std::string percent_decode(std::string_view text);

} // namespace kelu::url::detail
