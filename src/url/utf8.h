// Lenient UTF-8 decoding: the one place that decides what counts as valid UTF-8 for the URL parser
// and the JSON string writer, and what replaces the rest.
// Pure functions, callable from any thread. Nothing fails: each maximal ill-formed subsequence
// (a stray byte, a truncated sequence, an overlong form, an encoded surrogate or a value above
// U+10FFFF) becomes one U+FFFD, the practice the Unicode Standard recommends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelu::url {

inline constexpr char32_t replacement_character = U'\uFFFD';

// Decodes the code point that starts at text[pos] and advances pos past it (at least one byte).
// Returns U+FFFD for an ill-formed subsequence.
char32_t next_code_point(std::string_view text, std::size_t& pos) noexcept;

bool is_valid_utf8(std::string_view text) noexcept;

// The text with every ill-formed subsequence replaced by U+FFFD; valid text comes back unchanged.
std::string to_valid_utf8(std::string_view text);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

} // namespace kelu::url
