// The properties of the URL library that the fuzzer checks on every input and the unit tests check
// on stored regressions and the WPT inputs:
// - a URL that parses serializes to printable ASCII that parses again to the same text and the
//   same components, with or without a base;
// - resolving "" against a URL with a list path gives the URL without its fragment (so the base
//   the parser rebuilds from a url value is complete);
// - a JSON string literal reads back as the text (invalid UTF-8 as U+FFFD) and holds no raw
//   control character;
// - form-urlencoded pairs survive serializing and parsing.
// An input's first byte chooses the base URL; the rest is the text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/json_string.h"
#include "url/url.h"
#include "url/utf8.h"

namespace kelu::url::testing {

inline constexpr std::array<const char*, 8> property_bases = {
    nullptr,
    "https://user:pw@kelu.example:8443/a/b/c?q=1#f",
    "file:///C:/dir/file.txt",
    "file://host/share/x",
    "sc://h/p/q?x",
    "sc:/p/q",
    "mailto:someone@kelu.example",
    "http://[::1]/",
};

// Returns the first broken property, or nullopt.
inline std::optional<std::string_view> broken_url_property(std::string_view input,
                                                           const url* base) {
    const auto result = base ? parse(input, *base) : parse(input);
    if (!result) {
        if (describe(result.error()).empty()) {
            return "every error has a text";
        }
        return std::nullopt;
    }
    const std::string_view href = result->href();
    for (const char c : href) {
        if (c < 0x20 || c > 0x7E) {
            return "serialization is printable ASCII";
        }
    }
    if (href.substr(0, result->scheme().size() + 1) != std::string(result->scheme()) + ":") {
        return "serialization starts with the scheme";
    }
    const auto again = parse(href);
    if (!again || again->href() != href) {
        return "serialization parses to itself";
    }
    if (again->kind_of_host() != result->kind_of_host() || again->host() != result->host() ||
        again->username() != result->username() || again->password() != result->password() ||
        again->port() != result->port() || again->path() != result->path() ||
        again->has_opaque_path() != result->has_opaque_path() ||
        again->query() != result->query() || again->fragment() != result->fragment()) {
        return "serialization parses to the same components";
    }
    if (base) {
        const auto with_base = parse(href, *base);
        if (!with_base || with_base->href() != href) {
            return "absolute serialization ignores the base";
        }
    }
    if (!result->has_opaque_path()) {
        const auto same = parse("", *result);
        if (!same || same->href() != href.substr(0, href.find('#'))) {
            return "empty reference keeps the URL";
        }
    }
    (void)result->origin().serialize();
    return std::nullopt;
}

// Decodes a JSON string literal as the writer produces it (short escapes and \u00XX).
inline std::optional<std::string> read_json_literal(std::string_view literal) {
    if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') {
        return std::nullopt;
    }
    const auto hex = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    std::string out;
    for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
        const char c = literal[i];
        if (static_cast<unsigned char>(c) < 0x20 || c == '"') {
            return std::nullopt;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i + 1 >= literal.size()) {
            return std::nullopt;
        }
        switch (literal[i]) {
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u':
            if (i + 5 >= literal.size() || literal.substr(i + 1, 2) != "00" ||
                hex(literal[i + 3]) < 0 || hex(literal[i + 4]) < 0) {
                return std::nullopt;
            }
            out += static_cast<char>(hex(literal[i + 3]) * 16 + hex(literal[i + 4]));
            i += 4;
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

inline std::optional<std::string_view> broken_text_property(std::string_view text) {
    const json_string literal(text);
    const auto decoded = read_json_literal(literal.literal());
    if (!decoded) {
        return "literal is well formed";
    }
    if (*decoded != to_valid_utf8(text)) {
        return "literal reads back as the text";
    }
    if (!is_valid_utf8(literal.literal())) {
        return "literal is valid UTF-8";
    }
    const auto pairs = parse_form_urlencoded(text);
    if (parse_form_urlencoded(serialize_form_urlencoded(pairs)) != pairs) {
        return "form pairs survive serialization";
    }
    return std::nullopt;
}

// One fuzzer input: the first byte chooses the base, the rest is the text.
inline std::optional<std::string_view> broken_property(std::string_view data) {
    static const auto parsed_bases = [] {
        std::array<std::optional<url>, property_bases.size()> out{};
        for (std::size_t i = 0; i < property_bases.size(); ++i) {
            if (property_bases[i] != nullptr) {
                out[i] = *parse(property_bases[i]);
            }
        }
        return out;
    }();
    if (data.empty()) {
        return std::nullopt;
    }
    const std::optional<url>& base =
        parsed_bases[static_cast<unsigned char>(data[0]) % property_bases.size()];
    const std::string_view text = data.substr(1);
    if (const auto broken = broken_url_property(text, base ? &*base : nullptr)) {
        return broken;
    }
    return broken_text_property(text);
}

} // namespace kelu::url::testing
