/*
 * Builds at compile time a 256-entry table that gives each byte the set of encode sets containing
 * it, one bit per set. in_encode_set and the encoders read that table. percent_decode works apart
 * from it, turning each valid "%XX" triple back into its byte.
 */
#include "url/percent_encoding.h"

#include <array>

namespace kelu::url::detail {

namespace {

// Each of the eight encode_set values owns one bit of a byte, so a byte's membership in all sets
// fits in one std::uint8_t table entry.
constexpr std::uint8_t bit(encode_set set) {
    return std::uint8_t(1u << unsigned(set));
}

// Per byte, the bit set of the encode sets that contain it.
constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> table{};
    const auto add = [&table](std::string_view chars, std::initializer_list<encode_set> sets) {
        for (const char ch : chars) {
            for (const encode_set set : sets) {
                table[static_cast<unsigned char>(ch)] |= bit(set);
            }
        }
    };
    using enum encode_set;
    // C0 controls and bytes 0x7F..0xFF get all bits, so they are in every set, c0_control
    // included; no add call touches c0_control.
    for (unsigned c = 0; c < 256; ++c) {
        if (c < 0x20 || c > 0x7E) {
            table[c] = 0xFF;
        }
    }
    // Each add names every set a character belongs to, which is how the nesting in the header is
    // kept. For example, '?' gets the path, userinfo, component and form bits but not query, so a
    // "?" inside a query is left as it is.
    add(" \"<>`", {fragment});
    add(" \"#<>", {query, special_query, path, userinfo, component, form});
    add("'", {special_query, form});
    add("?^`{}", {path, userinfo, component, form});
    add("/:;=@[\\]|", {userinfo, component, form});
    add("$%&+,", {component, form});
    add("!'()~", {form});
    return table;
}

// Computed once at compile time; every lookup is a single index by the unsigned byte value.
constexpr std::array<std::uint8_t, 256> table = make_table();

// Returns 0..15 for a hex digit of either case and -1 for any other character, which the decoder
// uses to reject "%4g".
int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

bool in_encode_set(unsigned char c, encode_set set) noexcept {
    return (table[c] & bit(set)) != 0;
}

// With space_as_plus, a space becomes '+'. A literal '+' is in the form set, so it is written
// "%2B" and the two stay distinct when decoded.
void append_encoded(std::string& out, std::string_view text, encode_set set, bool space_as_plus) {
    for (const char ch : text) {
        if (space_as_plus && ch == ' ') {
            out += '+';
        } else {
            append_encoded(out, static_cast<unsigned char>(ch), set);
        }
    }
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both following characters must be hex digits. Otherwise, as with "%4g" or a "%" near the
        // end, the "%" is copied and scanning goes on from the next byte.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            // E.g. "%41" yields 4*16+1 = 65, 'A'; i += 2 plus the loop step skips the whole
            // triple.
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace kelu::url::detail
