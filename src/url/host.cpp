#include "url/host.h"

#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <unicode/uidna.h>

#include "url/percent_encoding.h"
#include "url/utf8.h"

namespace kelu::url::detail {

namespace {

using host_kind = url::host_kind;

bool is_forbidden_host_code_point(unsigned char c) noexcept {
    using namespace std::string_view_literals;
    // The sv literal keeps the leading NUL inside the view, where a plain C string would end at
    // it.
    static constexpr std::string_view forbidden = "\0\t\n\r #/:<>?@[\\]^|"sv;
    return forbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_forbidden_domain_code_point(unsigned char c) noexcept {
    // Domains additionally forbid every C0 control, '%' and DEL.
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool is_ascii_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

char ascii_lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
}

// Empty parts are kept, so "a..b." gives {"a","","b",""} and "" gives {""}. The result is never
// empty, which lets callers use back() without a check.
std::vector<std::string_view> split_on_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// The IPv4 number parser. Values are capped just above 2^32 so that long inputs cannot overflow;
// anything that large fails later anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) noexcept {
    if (text.empty()) {
        return std::nullopt;
    }
    unsigned radix = 10;
    // "0x" or "0X" selects hexadecimal and any other leading zero selects octal, so "010" is 8 and
    // "0x1F" is 31. A bare "0x" leaves no digits and parses as 0.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        radix = 16;
    } else if (text.size() >= 2 && text[0] == '0') {
        text.remove_prefix(1);
        radix = 8;
    }
    constexpr std::uint64_t cap = std::uint64_t{1} << 33;
    std::uint64_t value = 0;
    for (const char c : text) {
        unsigned digit = 0;
        if (is_ascii_digit(c)) {
            digit = unsigned(c - '0');
        } else if (radix == 16 && ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f') {
            digit = unsigned(ascii_lower(c) - 'a' + 10);
        } else {
            return std::nullopt;
        }
        if (digit >= radix) {
            return std::nullopt;
        }
        // value never exceeds 2^33, so value * 16 stays below 2^37 and cannot overflow; the capped
        // value still fails every range check in parse_ipv4.
        value = std::min(value * radix + digit, cap);
    }
    return value;
}

bool ends_in_a_number(std::string_view domain) {
    std::vector<std::string_view> parts = split_on_dots(domain);
    // A single trailing dot is ignored, so "1.2.3." looks at "3". An input that is only empty
    // gives false.
    if (parts.back().empty()) {
        if (parts.size() == 1) {
            return false;
        }
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
        return true;
    }
    // "foo.0x10" counts as ending in a number, while "foo.bar" does not.
    return parse_ipv4_number(last).has_value();
}

expected<parsed_host, parse_error> parse_ipv4(std::string_view input) {
    std::vector<std::string_view> parts = split_on_dots(input);
    if (parts.back().empty() && parts.size() > 1) {
        parts.pop_back();
    }
    if (parts.size() > 4) {
        return unexpected(parse_error::invalid_ipv4_address);
    }
    std::array<std::uint64_t, 4> numbers{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto number = parse_ipv4_number(parts[i]);
        if (!number) {
            return unexpected(parse_error::invalid_ipv4_address);
        }
        // Every part but the last must fit in one byte; "256.1" fails here.
        if (*number > 255 && i + 1 < parts.size()) {
            return unexpected(parse_error::invalid_ipv4_address);
        }
        numbers[i] = *number;
    }
    const std::size_t last = parts.size() - 1;
    if (numbers[last] >= (std::uint64_t{1} << (8 * (4 - last)))) {
        return unexpected(parse_error::invalid_ipv4_address);
    }
    std::uint64_t address = numbers[last];
    for (std::size_t i = 0; i < last; ++i) {
        address += numbers[i] << (8 * (3 - i));
    }
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) {
            out += '.';
        }
    }
    return parsed_host{host_kind::ipv4, std::move(out)};
}

int hex_digit(char c) noexcept {
    if (is_ascii_digit(c)) {
        return c - '0';
    }
    const char l = ascii_lower(c);
    // Returns -1 for anything that is not a hexadecimal digit, which callers use as the stop
    // signal.
    return l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& pieces) {
    // Compress the first longest run of two or more zero pieces.
    int compress = -1;
    // best starts at 1, so only runs of two or more zero pieces compress. The strict > keeps the
    // first of equally long runs: 1:0:0:2:0:0:0:3 compresses the later, longer run and gives
    // "[1:0:0:2::3]".
    int best = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && pieces[j] == 0) {
            ++j;
        }
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string out = "[";
    static constexpr char hex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        if (i == compress) {
            // The piece before the run already wrote its ':', so one more ':' completes "::". A
            // run at the start needs both colons, as in "[::1]", and an all-zero address gives
            // "[::]".
            out += i == 0 ? "::" : ":";
            i += best - 1;
            continue;
        }
        const std::uint16_t piece = pieces[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (piece >> shift) & 0xF;
            // Leading zero digits are dropped, but the last digit is always written, so 0x00ab
            // gives "ab" and 0 gives "0".
            if (digit != 0 || started || shift == 0) {
                out += hex[digit];
                started = true;
            }
        }
        if (i != 7) {
            out += ':';
        }
    }
    out += ']';
    return out;
}

expected<parsed_host, parse_error> parse_ipv6(std::string_view input) {
    const auto fail = unexpected(parse_error::invalid_ipv6_address);
    std::array<std::uint16_t, 8> address{};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    const auto at_end = [&input, &p] { return p >= input.size(); };

    // A leading colon must be part of "::". A lone ":1" fails.
    if (!input.empty() && input[0] == ':') {
        if (input.size() < 2 || input[1] != ':') {
            return fail;
        }
        p += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (!at_end()) {
        if (piece_index == 8) {
            return fail;
        }
        // A second colon in a row marks the compressed run, and only one such run is allowed.
        if (input[p] == ':') {
            if (compress) {
                return fail;
            }
            ++p;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // At most four hexadecimal digits make a piece. A fifth digit is neither '.', ':' nor the
        // end, so it fails below.
        while (length < 4 && !at_end() && hex_digit(input[p]) >= 0) {
            value = value * 16 + unsigned(hex_digit(input[p]));
            ++p;
            ++length;
        }
        // A dot means the digits just read start an embedded IPv4 address. The pointer rewinds to
        // reparse them in decimal, and at most six pieces may precede it because it fills two.
        if (!at_end() && input[p] == '.') {
            if (length == 0) {
                return fail;
            }
            p -= length;
            if (piece_index > 6) {
                return fail;
            }
            int numbers_seen = 0;
            while (!at_end()) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (input[p] == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return fail;
                    }
                }
                if (at_end() || !is_ascii_digit(input[p])) {
                    return fail;
                }
                while (!at_end() && is_ascii_digit(input[p])) {
                    const unsigned number = unsigned(input[p] - '0');
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return fail;
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) {
                        return fail;
                    }
                    ++p;
                }
                address[piece_index] = std::uint16_t(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) {
                    ++piece_index;
                }
            }
            if (numbers_seen != 4) {
                return fail;
            }
            break;
        }
        // A colon must be followed by more input; "1:2:" fails.
        if (!at_end() && input[p] == ':') {
            ++p;
            if (at_end()) {
                return fail;
            }
        } else if (!at_end()) {
            return fail;
        }
        address[piece_index] = std::uint16_t(value);
        ++piece_index;
    }
    if (compress) {
        // Pieces written after the compression point move to the end. In "1::2", address starts as
        // {1,2,0,...} with compress 1, and one swap gives {1,0,0,0,0,0,0,2}.
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return fail;
    }
    return parsed_host{host_kind::ipv6, serialize_ipv6(address)};
}

expected<parsed_host, parse_error> parse_opaque_host(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (const char c : input) {
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
            return unexpected(parse_error::invalid_domain_character);
        }
        // Forbidden code points fail outright; all other bytes are kept, with C0 controls and
        // non-ASCII bytes percent-encoded.
        append_encoded(out, static_cast<unsigned char>(c), encode_set::c0_control);
    }
    const host_kind kind = out.empty() ? host_kind::empty : host_kind::opaque;
    return parsed_host{kind, std::move(out)};
}

struct uidna_closer {
    void operator()(UIDNA* idna) const noexcept { uidna_close(idna); }
};

// One converter for the process; ICU documents UTS #46 instances as immutable and thread-safe.
const UIDNA* uts46() {
    static const std::unique_ptr<UIDNA, uidna_closer> instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna =
            uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                            &status);
        // On failure, the instance holds null for the rest of the process, and uts46_to_ascii then
        // fails every non-ASCII domain.
        if (U_FAILURE(status)) {
            uidna_close(idna);
            idna = nullptr;
        }
        return std::unique_ptr<UIDNA, uidna_closer>(idna);
    }();
    return instance.get();
}

// ICU always checks hyphens and DNS lengths; the URL Standard turns both checks off.
constexpr std::uint32_t ignored_idna_errors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

expected<std::string, parse_error> uts46_to_ascii(std::string_view domain) {
    const auto fail = unexpected(parse_error::invalid_international_domain_name);
    const UIDNA* idna = uts46();
    // The size limit keeps both int32_t casts in range even after the buffer grows.
    if (idna == nullptr || domain.size() > std::size_t(INT32_MAX) / 4) {
        return fail;
    }
    std::string out(domain.size() + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length =
            uidna_nameToASCII_UTF8(idna, domain.data(), int32_t(domain.size()), out.data(),
                                   int32_t(out.size()), &info, &status);
        // On overflow, ICU reports the length it needs, and the buffer is resized once to that
        // length. A second overflow fails.
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.assign(std::size_t(length), '\0');
            continue;
        }
        // info.errors carries UTS #46 validation errors even when status succeeds, so any error
        // outside the ignored set fails the domain.
        if (U_FAILURE(status) || (info.errors & ~ignored_idna_errors) != 0) {
            return fail;
        }
        out.resize(std::size_t(length));
        return out;
    }
    return fail;
}

bool is_ascii(std::string_view text) noexcept {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

} // namespace

expected<std::string, parse_error> domain_to_ascii(std::string_view domain) {
    std::string result;
    // UTS #46 changes an ASCII domain only by lower-casing it, apart from validating "xn--"
    // labels. The URL Standard's current test suite expects ASCII domains with invalid "xn--"
    // labels ("a.b.c.xn--pokxncvks", "xn--") to pass unchanged, so ASCII domains skip UTS #46.
    if (is_ascii(domain)) {
        result.reserve(domain.size());
        for (const char c : domain) {
            result += ascii_lower(c);
        }
    } else {
        auto converted = uts46_to_ascii(domain);
        if (!converted) {
            return unexpected(converted.error());
        }
        result = std::move(*converted);
    }
    // An empty domain fails here on both paths.
    if (result.empty()) {
        return unexpected(parse_error::invalid_international_domain_name);
    }
    // The ASCII path never checks characters before this point, so this loop covers both paths;
    // "exa mple" fails on the space.
    for (const char c : result) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
            return unexpected(parse_error::invalid_domain_character);
        }
    }
    return result;
}

expected<parsed_host, parse_error> parse_host(std::string_view input, bool opaque) {
    if (!input.empty() && input.front() == '[') {
        // A bracket opens an IPv6 address only when a closing bracket ends the input; "[" alone or
        // "[::1" fails.
        if (input.size() < 2 || input.back() != ']') {
            return unexpected(parse_error::invalid_ipv6_address);
        }
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (opaque) {
        return parse_opaque_host(input);
    }
    const std::string domain = to_valid_utf8(percent_decode(input));
    auto ascii = domain_to_ascii(domain);
    if (!ascii) {
        return unexpected(ascii.error());
    }
    // A numeric last label commits the host to IPv4: "foo.0x10" then fails because "foo" is not a
    // number, instead of passing as a domain. "Example.COM" passes as the domain "example.com".
    if (ends_in_a_number(*ascii)) {
        return parse_ipv4(*ascii);
    }
    return parsed_host{host_kind::domain, std::move(*ascii)};
}

} // namespace kelu::url::detail
