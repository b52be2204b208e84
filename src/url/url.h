// URL parsing and serialization after the WHATWG URL Standard, written for this application: every
// URL the application looks at (the service origin, the start URL, navigations, new-window
// requests, external links, deep links, notification links) goes through parse().
// Pure values and functions without shared mutable state; callable from any thread.
// Failures are values: parse() returns a parse_error, and describe() gives the text that reaches
// pages. Each failure of the standard's basic URL parser maps to one error by its cause:
//
//   cause                                                      parse_error
//   no scheme and no base to resolve against (or the base      relative_url_without_base
//     has an opaque path and the input is not a "#" fragment)
//   special URL with an empty host; "user@" or ":port" with    empty_host
//     nothing between them and the path
//   the domain fails UTS #46 ToASCII, or maps to nothing       invalid_international_domain_name
//   port not all digits, or above 65535                        invalid_port_number
//   a domain ending in a number that is no valid IPv4 address  invalid_ipv4_address
//   "[...]" unclosed or not a valid IPv6 address               invalid_ipv6_address
//   forbidden host/domain code point (space, %, <, ^, ...)     invalid_domain_character
//   input or serialization of 4 GiB or more                    too_long
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "url/expected.h"

namespace kelu::url {

enum class parse_error : std::uint8_t {
    relative_url_without_base,
    empty_host,
    invalid_international_domain_name,
    invalid_port_number,
    invalid_ipv4_address,
    invalid_ipv6_address,
    invalid_domain_character,
    too_long,
};

// The error's text as pages see it, e.g. "invalid port number".
std::string_view describe(parse_error error) noexcept;

// A URL's origin: a (scheme, host, port) tuple, or opaque. Opaque origins equal nothing, not even
// themselves. A port of nullopt stands for the scheme's default port, and comparison fills the
// default in, so (https, h, 443) equals (https, h, nullopt).
struct origin {
    bool opaque = true;
    std::string scheme;
    std::string host; // serialized, IPv6 in brackets
    std::optional<std::uint16_t> port;

    friend bool operator==(const origin& a, const origin& b);
    // "scheme://host[:port]" without the default port, or "null" for an opaque origin.
    std::string serialize() const;
};

// The scheme's default port: 80 for http and ws, 443 for https and wss, 21 for ftp.
std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept;

class url;

// Parses an absolute URL.
expected<url, parse_error> parse(std::string_view input);
// Parses input relative to base (absolute input ignores the base).
expected<url, parse_error> parse(std::string_view input, const url& base);

// An immutable parsed URL. It keeps its serialization (href) and the places of the components in
// it, so component getters return views into href.
class url {
public:
    enum class host_kind : std::uint8_t { none, domain, ipv4, ipv6, opaque, empty };

    std::string_view scheme() const noexcept { return slice(0, scheme_end_); } // lower case
    std::string_view username() const noexcept { return slice(username_start_, username_end_); }
    std::string_view password() const noexcept { return slice(password_start_, password_end_); }
    // True for every host, the empty host included; false for URLs like "mailto:x" or "sc:/p".
    bool has_host() const noexcept { return host_kind_ != host_kind::none; }
    // The serialized host: "" when there is none, IPv6 addresses in brackets.
    std::string host() const { return std::string(slice(host_start_, host_end_)); }
    host_kind kind_of_host() const noexcept { return host_kind_; }
    // nullopt when absent or equal to the scheme's default port.
    std::optional<std::uint16_t> port() const noexcept { return port_; }
    // The serialized path: an opaque path as is, otherwise "/" before each segment.
    std::string path() const { return std::string(slice(path_start_, path_end())); }
    bool has_opaque_path() const noexcept { return opaque_path_; }
    // Without the leading "?" / "#"; nullopt when the URL has none (an empty one is "").
    std::optional<std::string_view> query() const noexcept;
    std::optional<std::string_view> fragment() const noexcept;
    bool is_special() const noexcept;
    std::string_view href() const noexcept { return href_; }
    ::kelu::url::origin origin() const;

    friend bool operator==(const url& a, const url& b) noexcept { return a.href_ == b.href_; }

private:
    friend struct url_builder;

    // Only parsing makes a url, so every url holds a valid serialization.
    url() = default;

    static constexpr std::uint32_t absent = UINT32_MAX;

    std::string_view slice(std::uint32_t begin, std::uint32_t end) const noexcept {
        return std::string_view(href_).substr(begin, end - begin);
    }
    std::uint32_t path_end() const noexcept;

    std::string href_;
    std::uint32_t scheme_end_ = 0;
    std::uint32_t username_start_ = 0;
    std::uint32_t username_end_ = 0;
    std::uint32_t password_start_ = 0;
    std::uint32_t password_end_ = 0;
    std::uint32_t host_start_ = 0;
    std::uint32_t host_end_ = 0;
    std::uint32_t path_start_ = 0;
    std::uint32_t query_start_ = absent;    // index of "?"
    std::uint32_t fragment_start_ = absent; // index of "#"
    std::optional<std::uint16_t> port_;
    host_kind host_kind_ = host_kind::none;
    bool opaque_path_ = false;
};

// application/x-www-form-urlencoded: "&"-separated name=value pairs, "+" as space, percent escapes
// decoded, invalid UTF-8 replaced by U+FFFD. Empty pairs are skipped; a pair without "=" has an
// empty value.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);
// The reverse: names and values percent-encoded with the form set, spaces written as "+".
std::string
serialize_form_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs);

} // namespace kelu::url
