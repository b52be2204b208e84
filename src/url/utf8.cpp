#include "url/utf8.h"

namespace kelu::url {

namespace {

// Length of a well-formed sequence led by this byte and the allowed range of its second byte
// (Unicode Table 3-7); length 0 marks a byte that can never start a sequence.
struct lead_info {
    unsigned length;
    unsigned char second_low;
    unsigned char second_high;
};

constexpr lead_info lead_of(unsigned char b) noexcept {
    if (b < 0x80) {
        return {1, 0, 0};
    }
    if (b < 0xC2) {
        return {0, 0, 0};
    }
    if (b < 0xE0) {
        return {2, 0x80, 0xBF};
    }
    if (b == 0xE0) {
        return {3, 0xA0, 0xBF};
    }
    if (b == 0xED) {
        return {3, 0x80, 0x9F}; // excludes the surrogates D800..DFFF
    }
    if (b < 0xF0) {
        return {3, 0x80, 0xBF};
    }
    if (b == 0xF0) {
        return {4, 0x90, 0xBF};
    }
    if (b < 0xF4) {
        return {4, 0x80, 0xBF};
    }
    if (b == 0xF4) {
        return {4, 0x80, 0x8F}; // nothing above U+10FFFF
    }
    return {0, 0, 0};
}

// One decoding step: the code point at a position and the bytes it occupies. An ill-formed
// subsequence is reported as invalid with the length of its maximal subpart.
struct step {
    char32_t value;
    std::size_t length;
    bool valid;
};

step decode_at(std::string_view text, std::size_t pos) noexcept {
    const auto lead = static_cast<unsigned char>(text[pos]);
    const lead_info info = lead_of(lead);
    if (info.length == 1) {
        return {lead, 1, true};
    }
    if (info.length == 0) {
        return {replacement_character, 1, false};
    }
    char32_t value = lead & (0xFF >> (info.length + 1));
    for (std::size_t i = 1; i < info.length; ++i) {
        if (pos + i >= text.size()) {
            return {replacement_character, i, false};
        }
        const auto b = static_cast<unsigned char>(text[pos + i]);
        const unsigned char low = i == 1 ? info.second_low : 0x80;
        const unsigned char high = i == 1 ? info.second_high : 0xBF;
        if (b < low || b > high) {
            // The byte that broke the sequence is not consumed: it may start the next one.
            return {replacement_character, i, false};
        }
        value = (value << 6) | (b & 0x3F);
    }
    return {value, info.length, true};
}

} // namespace

char32_t next_code_point(std::string_view text, std::size_t& pos) noexcept {
    const step s = decode_at(text, pos);
    pos += s.length;
    return s.value;
}

bool is_valid_utf8(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const step s = decode_at(text, pos);
        if (!s.valid) {
            return false;
        }
        pos += s.length;
    }
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    if (is_valid_utf8(text)) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const step s = decode_at(text, pos);
        if (s.valid) {
            out.append(text, pos, s.length);
        } else {
            append_utf8(out, replacement_character);
        }
        pos += s.length;
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace kelu::url
