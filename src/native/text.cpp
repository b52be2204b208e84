#include "native/text.h"

#include <cstdint>

#include "native/native.h"

namespace kelu::native {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the start of bytes, or 0 when it is ill-formed;
// `consumed` then holds the length of the maximal ill-formed subpart (at least 1), so that each one
// becomes a single U+FFFD as Unicode recommends.
std::size_t sequence_length(std::string_view bytes, std::size_t& consumed) {
    const auto lead = static_cast<std::uint8_t>(bytes[0]);
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead < 0x80) {
        consumed = 1;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0; // overlong
        } else if (lead == 0xED) {
            high = 0x9F; // surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90; // overlong
        } else if (lead == 0xF4) {
            high = 0x8F; // above U+10FFFF
        }
    } else {
        consumed = 1;
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= bytes.size()) {
            consumed = i;
            return 0;
        }
        const auto byte = static_cast<std::uint8_t>(bytes[i]);
        if (byte < low || byte > high) {
            consumed = i;
            return 0;
        }
        low = 0x80;
        high = 0xBF;
    }
    consumed = length;
    return length;
}

// Walks the characters of bytes, calling emit with each one's UTF-8 form (U+FFFD for an
// ill-formed subpart) until emit returns false or the text ends.
template <typename Emit>
void for_each_character(std::string_view bytes, Emit emit) {
    while (!bytes.empty()) {
        std::size_t consumed = 0;
        const std::size_t length = sequence_length(bytes, consumed);
        const std::string_view character =
            length == 0 ? replacement_character : bytes.substr(0, length);
        bytes.remove_prefix(consumed);
        if (!emit(character)) {
            return;
        }
    }
}

} // namespace

std::string valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for_each_character(bytes, [&](std::string_view character) {
        out += character;
        return true;
    });
    return out;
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
    for_each_character(text, [&](std::string_view character) {
        if (kept == max) {
            return false;
        }
        if (character != std::string_view("\0", 1)) {
            out += character;
            ++kept;
        }
        return true;
    });
    return out;
}

} // namespace kelu::native
