// JSON string literals (RFC 8259) and the scripts built from them. Every script this application
// builds from outside text (paths, origins, ids, links, the start URL) goes through build_script,
// so that quotation marks, backslashes and line breaks reach the page as data, never as code.
// Pure, any thread, never fails: invalid UTF-8 becomes U+FFFD.
//
// json_string can only be made by writing a text, so it always holds a well-formed literal.
// build_script takes a format known at compile time whose "{}" placeholders must match the
// arguments in number, and accepts nothing but json_string arguments:
//
//   build_script("window.__keluDesktopClick&&window.__keluDesktopClick({},{})",
//                json_string(id), json_string(link));
//
// Other braces in the format are JavaScript and stay as they are; to write an empty block "{}"
// in the script itself, put a space in it.
#pragma once

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace kelu::url {

class json_string {
public:
    // Writes text as a literal: quotation mark, reverse solidus and U+0000..U+001F escaped
    // (\b \f \n \r \t, others as \u00XX), every other character as UTF-8, U+2028/U+2029 and DEL
    // included.
    explicit json_string(std::string_view text);

    // The literal with its quotation marks. Not on a temporary, whose text would be gone.
    std::string_view literal() const& noexcept { return literal_; }
    std::string_view literal() const&& = delete;

private:
    std::string literal_;
};

namespace detail {

constexpr std::size_t count_placeholders(std::string_view format) noexcept {
    std::size_t count = 0;
    for (std::size_t i = 0; i + 1 < format.size(); ++i) {
        if (format[i] == '{' && format[i + 1] == '}') {
            ++count;
            ++i;
        }
    }
    return count;
}

// Not constexpr on purpose: calling it while checking a format at compile time is the
// compile error that reports a mismatch.
inline void script_placeholders_do_not_match_arguments() {}

std::string substitute(std::string_view format, std::initializer_list<std::string_view> literals);

} // namespace detail

// A script format checked at compile time for exactly N "{}" placeholders.
template <std::size_t N>
class script_format {
public:
    consteval script_format(const char* format) : format_(format) {
        if (detail::count_placeholders(format_) != N) {
            detail::script_placeholders_do_not_match_arguments();
        }
    }

    constexpr std::string_view text() const noexcept { return format_; }

private:
    std::string_view format_;
};

template <std::same_as<json_string>... Args>
std::string build_script(std::type_identity_t<script_format<sizeof...(Args)>> format,
                         const Args&... literals) {
    return detail::substitute(format.text(), {literals.literal()...});
}

} // namespace kelu::url
