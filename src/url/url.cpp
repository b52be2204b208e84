/*
 * Parses URL text into a url value and gives its parts back. parse cleans the input, then
 * run_parser walks it byte by byte through the URL Standard's state machine into a record whose
 * components are held apart. url_builder::build serializes that record into href_ and stores the
 * offset where each component starts. For a relative parse, url_builder::base_record first turns
 * the base url back into a record by slicing those offsets. The accessors and origin() read href_
 * through the same offsets; default_port, describe and the application/x-www-form-urlencoded codec
 * sit beside them.
 */
#include "url/url.h"

#include <limits>

#include "url/host.h"
#include "url/percent_encoding.h"
#include "url/utf8.h"

namespace kelu::url {

namespace {

using detail::append_encoded;
using detail::encode_set;

// The URL record the parser fills in, with the components apart; url keeps only their
// serialization.
struct record {
    // Lower-case ASCII once the scheme state has run, since every character is passed through
    // ascii_lower.
    std::string scheme;
    std::string username;
    std::string password;
    // none means the URL has no authority; build then writes no "//" and leaves the username,
    // password and host offsets all equal.
    url::host_kind host_kind = url::host_kind::none;
    std::string host;
    std::optional<std::uint16_t> port;
    bool opaque_path = false;
    std::string opaque;                // the path when opaque_path
    std::vector<std::string> segments; // the path otherwise
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool has_host() const noexcept { return host_kind != url::host_kind::none; }
    // Copies every authority field together, so a relative URL takes the base's credentials and
    // port along with its host.
    void copy_authority(const record& from) {
        username = from.username;
        password = from.password;
        host_kind = from.host_kind;
        host = from.host;
        port = from.port;
    }
    void set_host(detail::parsed_host parsed) {
        host_kind = parsed.kind;
        host = std::move(parsed.serialized);
    }
};

// The byte is read as unsigned char (0..255), so -1 never collides with a real byte.
constexpr int eof = -1;

bool is_special_scheme(std::string_view scheme) noexcept {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

bool is_ascii_alpha(int c) noexcept {
    // OR-ing 0x20 folds upper case onto lower case, e.g. 'A' 0x41 becomes 0x61 'a'; eof stays -1
    // and so tests false.
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
bool is_ascii_digit(int c) noexcept {
    return c >= '0' && c <= '9';
}
char ascii_lower(int c) noexcept {
    return char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

// Accepts "C:" and the legacy form "C|"; only the normalized form with ':' is kept as the first
// file path segment.
bool is_windows_drive_letter(std::string_view s) noexcept {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) noexcept {
    return is_windows_drive_letter(s) && s[1] == ':';
}

// The drive must stand alone or be followed by a path, query or fragment delimiter: "C:/x" and
// "C:" qualify, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) noexcept {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) {
        return false;
    }
    return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// Only a is lower-cased, so b must already be lower-case ASCII; e.g. a = "%2E" matches b = "%2e".
bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(static_cast<unsigned char>(a[i])) != b[i]) {
            return false;
        }
    }
    return true;
}

bool is_single_dot_segment(std::string_view s) noexcept {
    return s == "." || equals_ignoring_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) noexcept {
    return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
           equals_ignoring_case(s, "%2e%2e");
}

// A file path made of just a normalized drive letter such as "C:" is left alone, so ".." cannot
// climb above the drive. An empty path is a no-op.
void shorten_path(record& u) {
    if (u.scheme == "file" && u.segments.size() == 1 &&
        is_normalized_windows_drive_letter(u.segments[0])) {
        return;
    }
    if (!u.segments.empty()) {
        u.segments.pop_back();
    }
}

// Valid UTF-8, without leading and trailing C0 controls and spaces, without tabs and newlines.
std::string_view clean_input(std::string_view input, std::string& storage) {
    // After this, every later step may assume valid UTF-8; the returned view may point into
    // storage, which the caller must keep alive.
    if (!is_valid_utf8(input)) {
        storage = to_valid_utf8(input);
        input = storage;
    }
    // Every byte <= 0x20 counts, so all C0 controls and spaces are trimmed from both ends but stay
    // in the middle.
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) {
        input.remove_prefix(1);
    }
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) {
        input.remove_suffix(1);
    }
    // Fast path: without a tab or newline the trimmed view is returned and nothing is copied.
    if (input.find_first_of("\t\n\r") == std::string_view::npos) {
        return input;
    }
    std::string stripped;
    stripped.reserve(input.size());
    for (const char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') {
            stripped += c;
        }
    }
    storage = std::move(stripped);
    return storage;
}

// One enumerator per parser state; run_parser's switch has a case for each.
enum class state : std::uint8_t {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

// The basic URL parser without a state override, over clean UTF-8 input. It walks bytes, not
// code points: every state only tests ASCII characters, and non-ASCII bytes are either
// percent-encoded one by one or handed to the host parser whole.
expected<record, parse_error> run_parser(std::string_view in, const record* base) {
    // p is signed so that a state can step back with --p, or restart with p = -1; the ++p at the
    // loop's end then lands on the byte to be read next. A state that does --p hands the same byte
    // to the state it switches to.
    record u;
    bool special = false;
    state st = state::scheme_start;
    std::string buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    const auto n = static_cast<std::ptrdiff_t>(in.size());
    std::ptrdiff_t p = 0;
    // Looks one byte past the current one without consuming it.
    const auto remaining_starts_with = [&](char c) { return p + 1 < n && in[p + 1] == c; };
    const auto set_scheme = [&](std::string scheme) {
        u.scheme = std::move(scheme);
        special = is_special_scheme(u.scheme);
    };
    const auto fail = [](parse_error e) { return unexpected(e); };

    for (;;) {
        const int c = p < n ? static_cast<unsigned char>(in[p]) : eof;
        switch (st) {
        case state::scheme_start:
            if (is_ascii_alpha(c)) {
                buffer += ascii_lower(c);
                st = state::scheme;
            } else {
                st = state::no_scheme;
                --p;
            }
            break;

        case state::scheme:
            if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
                buffer += ascii_lower(c);
            } else if (c == ':') {
                set_scheme(std::move(buffer));
                buffer.clear();
                if (u.scheme == "file") {
                    st = state::file;
                } else if (special && base != nullptr && base->scheme == u.scheme) {
                    st = state::special_relative_or_authority;
                } else if (special) {
                    st = state::special_authority_slashes;
                } else if (remaining_starts_with('/')) {
                    st = state::path_or_authority;
                    ++p;
                } else {
                    u.opaque_path = true;
                    st = state::opaque_path;
                }
            } else {
                // Not a scheme after all: start over, reading the input as relative.
                buffer.clear();
                st = state::no_scheme;
                // With the increment at the loop's end, parsing restarts from byte 0 in no_scheme.
                p = -1;
            }
            break;

        case state::no_scheme:
            // Against a base with an opaque path, only input starting with "#" resolves: it keeps
            // the base's path and query and takes a new fragment.
            if (base == nullptr || (base->opaque_path && c != '#')) {
                return fail(parse_error::relative_url_without_base);
            }
            if (base->opaque_path) {
                set_scheme(base->scheme);
                u.opaque_path = true;
                u.opaque = base->opaque;
                u.query = base->query;
                u.fragment.emplace();
                // No --p here, so the '#' itself is consumed and not copied into the fragment.
                st = state::fragment;
            } else if (base->scheme != "file") {
                st = state::relative;
                --p;
            } else {
                st = state::file;
                --p;
            }
            break;

        case state::special_relative_or_authority:
            if (c == '/' && remaining_starts_with('/')) {
                st = state::special_authority_ignore_slashes;
                ++p;
            } else {
                st = state::relative;
                --p;
            }
            break;

        case state::path_or_authority:
            if (c == '/') {
                st = state::authority;
            } else {
                st = state::path;
                --p;
            }
            break;

        case state::relative:
            // The scheme always comes from the base. Input "?q" keeps the base path with a new
            // query; "x" drops the base's last segment and appends x. Empty input yields the base
            // without its fragment.
            set_scheme(base->scheme);
            if (c == '/' || (special && c == '\\')) {
                st = state::relative_slash;
            } else {
                u.copy_authority(*base);
                u.segments = base->segments;
                u.query = base->query;
                if (c == '?') {
                    u.query.emplace();
                    st = state::query;
                } else if (c == '#') {
                    u.fragment.emplace();
                    st = state::fragment;
                } else if (c != eof) {
                    // The query is dropped because a new path follows.
                    u.query.reset();
                    shorten_path(u);
                    st = state::path;
                    --p;
                }
            }
            break;

        case state::relative_slash:
            // In special schemes a backslash counts as a slash, so "\\host" and "//host" both
            // reach the authority.
            if (special && (c == '/' || c == '\\')) {
                st = state::special_authority_ignore_slashes;
            } else if (c == '/') {
                st = state::authority;
            } else {
                // Input like "/x" keeps the base authority but starts its path afresh, since
                // segments are still empty.
                u.copy_authority(*base);
                st = state::path;
                --p;
            }
            break;

        case state::special_authority_slashes:
            // Tolerates missing slashes: "http:h" steps back and reads "h" as the authority as if
            // "//" had been there.
            st = state::special_authority_ignore_slashes;
            if (c == '/' && remaining_starts_with('/')) {
                ++p;
            } else {
                --p;
            }
            break;

        case state::special_authority_ignore_slashes:
            if (c != '/' && c != '\\') {
                st = state::authority;
                --p;
            }
            break;

        case state::authority:
            // Each '@' flushes the buffer into the credentials. Before a later '@', "%40" stands
            // for the earlier one; '%' is not in the userinfo set, so it stays. Thus "a@b@h" gives
            // username "a%40b".
            if (c == '@') {
                if (at_sign_seen) {
                    buffer.insert(0, "%40");
                }
                at_sign_seen = true;
                for (const char ch : buffer) {
                    // Only the first ':' splits username from password; any later one is written
                    // "%3A" into the password.
                    if (ch == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    append_encoded(password_token_seen ? u.password : u.username,
                                   static_cast<unsigned char>(ch), encode_set::userinfo);
                }
                buffer.clear();
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                if (at_sign_seen && buffer.empty()) {
                    return fail(parse_error::empty_host);
                }
                // Read the text after the last "@" again, as the host.
                p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                buffer.clear();
                st = state::host;
            } else {
                buffer += static_cast<char>(c);
            }
            break;

        case state::host:
            // Colons between '[' and ']' belong to an IPv6 address, not a port.
            if (c == ':' && !inside_brackets) {
                if (buffer.empty()) {
                    return fail(parse_error::empty_host);
                }
                // Non-special schemes get opaque host parsing; special ones take the domain and
                // IP-address rules.
                auto host = detail::parse_host(buffer, !special);
                if (!host) {
                    return fail(host.error());
                }
                u.set_host(std::move(*host));
                buffer.clear();
                st = state::port;
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                --p;
                if (special && buffer.empty()) {
                    return fail(parse_error::empty_host);
                }
                auto host = detail::parse_host(buffer, !special);
                if (!host) {
                    return fail(host.error());
                }
                u.set_host(std::move(*host));
                buffer.clear();
                st = state::path_start;
            } else {
                if (c == '[') {
                    inside_brackets = true;
                } else if (c == ']') {
                    inside_brackets = false;
                }
                buffer += static_cast<char>(c);
            }
            break;

        case state::port:
            if (is_ascii_digit(c)) {
                buffer += static_cast<char>(c);
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                if (!buffer.empty()) {
                    // The bound is checked after each digit, so the uint32 never overflows:
                    // 65535*10+9 still fits. Leading zeros pass, so "0080" is 80.
                    std::uint32_t value = 0;
                    for (const char digit : buffer) {
                        value = value * 10 + std::uint32_t(digit - '0');
                        if (value > 65535) {
                            return fail(parse_error::invalid_port_number);
                        }
                    }
                    if (default_port(u.scheme) == value) {
                        u.port.reset();
                    } else {
                        u.port = static_cast<std::uint16_t>(value);
                    }
                    buffer.clear();
                }
                st = state::path_start;
                --p;
            } else {
                // Any other byte, e.g. the 'a' in "h:8a", fails the whole parse.
                return fail(parse_error::invalid_port_number);
            }
            break;

        case state::file:
            set_scheme("file");
            // A file URL always has a host, empty by default, so it serializes with "//".
            u.host_kind = url::host_kind::empty;
            u.host.clear();
            if (c == '/' || c == '\\') {
                st = state::file_slash;
            } else if (base != nullptr && base->scheme == "file") {
                u.host_kind = base->host_kind;
                u.host = base->host;
                u.segments = base->segments;
                u.query = base->query;
                if (c == '?') {
                    u.query.emplace();
                    st = state::query;
                } else if (c == '#') {
                    u.fragment.emplace();
                    st = state::fragment;
                } else if (c != eof) {
                    u.query.reset();
                    // in.substr(p) starts at the current byte. An input with its own drive letter
                    // ("C:/x") replaces the base path entirely instead of shortening it.
                    if (!starts_with_windows_drive_letter(in.substr(std::size_t(p)))) {
                        shorten_path(u);
                    } else {
                        u.segments.clear();
                    }
                    st = state::path;
                    --p;
                }
            } else {
                st = state::path;
                --p;
            }
            break;

        case state::file_slash:
            if (c == '/' || c == '\\') {
                st = state::file_host;
            } else {
                if (base != nullptr && base->scheme == "file") {
                    u.host_kind = base->host_kind;
                    u.host = base->host;
                    if (!starts_with_windows_drive_letter(in.substr(std::size_t(p))) &&
                        !base->segments.empty() &&
                        is_normalized_windows_drive_letter(base->segments[0])) {
                        u.segments.push_back(base->segments[0]);
                    }
                }
                st = state::path;
                --p;
            }
            break;

        case state::file_host:
            if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                --p;
                if (is_windows_drive_letter(buffer)) {
                    // "file://C|/": the drive letter is the first path segment, not a host. The
                    // path state goes on with buffer as it is.
                    st = state::path;
                } else if (buffer.empty()) {
                    u.host_kind = url::host_kind::empty;
                    u.host.clear();
                    st = state::path_start;
                } else {
                    auto host = detail::parse_host(buffer, false);
                    if (!host) {
                        return fail(host.error());
                    }
                    if (host->serialized == "localhost") {
                        host->kind = url::host_kind::empty;
                        host->serialized.clear();
                    }
                    u.set_host(std::move(*host));
                    buffer.clear();
                    st = state::path_start;
                }
            } else {
                buffer += static_cast<char>(c);
            }
            break;

        case state::path_start:
            // Special URLs consume one leading slash or backslash here; a path that starts with
            // another character is handed to path as it is.
            if (special) {
                st = state::path;
                if (c != '/' && c != '\\') {
                    --p;
                }
            } else if (c == '?') {
                u.query.emplace();
                st = state::query;
            } else if (c == '#') {
                u.fragment.emplace();
                st = state::fragment;
            } else if (c != eof) {
                st = state::path;
                if (c != '/') {
                    --p;
                }
            }
            break;

        case state::path:
            if (c == eof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
                const bool slash = c == '/' || (special && c == '\\');
                // ".." pops a segment; at the path's end it also pushes an empty one. So "/a/b/.."
                // becomes "/a/", while "/a/../c" becomes "/c".
                if (is_double_dot_segment(buffer)) {
                    shorten_path(u);
                    if (!slash) {
                        u.segments.emplace_back();
                    }
                } else if (is_single_dot_segment(buffer)) {
                    // "." adds nothing before a slash; at the path's end an empty segment is
                    // pushed, so "/a/." gives "/a/".
                    if (!slash) {
                        u.segments.emplace_back();
                    }
                } else {
                    if (u.scheme == "file" && u.segments.empty() &&
                        is_windows_drive_letter(buffer)) {
                        // A drive letter as the first file segment is normalized: "C|" is stored
                        // as "C:".
                        buffer[1] = ':';
                    }
                    u.segments.push_back(std::move(buffer));
                }
                buffer.clear();
                if (c == '?') {
                    u.query.emplace();
                    st = state::query;
                } else if (c == '#') {
                    u.fragment.emplace();
                    st = state::fragment;
                }
            } else {
                // Bytes are percent-encoded one at a time with the path set, so "a b" becomes
                // "a%20b".
                append_encoded(buffer, static_cast<unsigned char>(c), encode_set::path);
            }
            break;

        case state::opaque_path:
            if (c == '?') {
                u.query.emplace();
                st = state::query;
            } else if (c == '#') {
                u.fragment.emplace();
                st = state::fragment;
            } else if (c == ' ') {
                // A space just before the query or fragment is encoded, so that the path does not
                // end in a space that a later parse would strip.
                if (remaining_starts_with('?') || remaining_starts_with('#')) {
                    u.opaque += "%20";
                } else {
                    u.opaque += ' ';
                }
            } else if (c != eof) {
                // Only controls and non-ASCII bytes are encoded; the opaque path otherwise keeps
                // the text as written.
                append_encoded(u.opaque, static_cast<unsigned char>(c), encode_set::c0_control);
            }
            break;

        case state::query:
            if (c == '#') {
                u.fragment.emplace();
                st = state::fragment;
            } else if (c != eof) {
                // Special schemes also encode "'" in the query.
                append_encoded(*u.query, static_cast<unsigned char>(c),
                               special ? encode_set::special_query : encode_set::query);
            }
            break;

        case state::fragment:
            if (c != eof) {
                append_encoded(*u.fragment, static_cast<unsigned char>(c), encode_set::fragment);
            }
            break;
        }
        // The byte at p == n is eof; once a state has taken it without stepping back, parsing
        // ends.
        if (p >= n) {
            break;
        }
        ++p;
    }
    return u;
}

// Keeps every offset into href_ within the std::uint32_t fields url stores.
constexpr std::size_t max_href = std::numeric_limits<std::uint32_t>::max() - 1;

} // namespace

// Turns records into url values and back; a friend of url.
struct url_builder {
    // The +16 covers every separator and up to five port digits, and each segment adds one for its
    // '/'. The length is checked before anything is written.
    static expected<url, parse_error> build(const record& r) {
        url out;
        std::string& h = out.href_;
        std::size_t size = r.scheme.size() + r.username.size() + r.password.size() + r.host.size() +
                           r.opaque.size() + 16;
        for (const std::string& segment : r.segments) {
            size += segment.size() + 1;
        }
        size += r.query ? r.query->size() : 0;
        size += r.fragment ? r.fragment->size() : 0;
        if (size > max_href) {
            return unexpected(parse_error::too_long);
        }
        h.reserve(size);
        const auto mark = [&h] { return static_cast<std::uint32_t>(h.size()); };

        h += r.scheme;
        out.scheme_end_ = mark();
        h += ':';
        if (r.has_host()) {
            h += "//";
            out.username_start_ = mark();
            h += r.username;
            out.username_end_ = mark();
            if (!r.password.empty()) {
                h += ':';
            }
            out.password_start_ = mark();
            h += r.password;
            out.password_end_ = mark();
            // The '@' is written only if there are credentials; empty ones produce no "@".
            if (!r.username.empty() || !r.password.empty()) {
                h += '@';
            }
            out.host_start_ = mark();
            h += r.host;
            out.host_end_ = mark();
            if (r.port) {
                h += ':';
                h += std::to_string(*r.port);
            }
        } else {
            // Without an authority, all six authority offsets are equal, so username(), password()
            // and host() yield empty views.
            out.username_start_ = out.username_end_ = out.password_start_ = out.password_end_ =
                out.host_start_ = out.host_end_ = mark();
            // Without "/." the first empty segment would read as the start of an authority.
            if (!r.opaque_path && r.segments.size() > 1 && r.segments[0].empty()) {
                h += "/.";
            }
        }
        out.path_start_ = mark();
        if (r.opaque_path) {
            h += r.opaque;
        } else {
            for (const std::string& segment : r.segments) {
                h += '/';
                h += segment;
            }
        }
        if (r.query) {
            // query_start_ and fragment_start_ mark the '?' and '#'; the accessors skip one byte
            // past them.
            out.query_start_ = mark();
            h += '?';
            h += *r.query;
        }
        if (r.fragment) {
            out.fragment_start_ = mark();
            h += '#';
            h += *r.fragment;
        }
        // The port is kept as a number as well, so reading it needs no reparse of href_.
        out.port_ = r.port;
        out.host_kind_ = r.host_kind;
        out.opaque_path_ = r.opaque_path;
        return out;
    }

    // The parts of a base URL that relative parsing reads (everything but the fragment).
    static record base_record(const url& u) {
        record r;
        r.scheme = u.scheme();
        r.username = u.username();
        r.password = u.password();
        r.host_kind = u.host_kind_;
        r.host = u.host();
        r.port = u.port_;
        r.opaque_path = u.opaque_path_;
        // The path is sliced back out of href_ by its stored offsets.
        const std::string_view path = u.slice(u.path_start_, u.path_end());
        if (r.opaque_path) {
            r.opaque = path;
        } else if (!path.empty()) {
            // A serialized list path is "/" before each segment; segments hold no "/".
            std::size_t start = 1;
            // E.g. "/a/b/" splits into "a", "b", "": the final search finds no '/', and the rest
            // after the last slash becomes an empty segment.
            for (;;) {
                const std::size_t slash = path.find('/', start);
                // When slash is npos, the count passed to substr exceeds the remaining length, and
                // substr clamps it to the rest of the path.
                r.segments.emplace_back(path.substr(start, slash - start));
                if (slash == std::string_view::npos) {
                    break;
                }
                start = slash + 1;
            }
        }
        if (const auto q = u.query()) {
            r.query = std::string(*q);
        }
        return r;
    }
};

namespace {

expected<url, parse_error> parse_with(std::string_view input, const record* base) {
    // Checked before cleaning; build checks again, since percent-encoding can make the output
    // longer than the input.
    if (input.size() > max_href) {
        return unexpected(parse_error::too_long);
    }
    std::string storage;
    auto parsed = run_parser(clean_input(input, storage), base);
    if (!parsed) {
        return unexpected(parsed.error());
    }
    return url_builder::build(*parsed);
}

} // namespace

std::string_view describe(parse_error error) noexcept {
    switch (error) {
    case parse_error::relative_url_without_base:
        return "relative URL without a base";
    case parse_error::empty_host:
        return "empty host";
    case parse_error::invalid_international_domain_name:
        return "invalid international domain name";
    case parse_error::invalid_port_number:
        return "invalid port number";
    case parse_error::invalid_ipv4_address:
        return "invalid IPv4 address";
    case parse_error::invalid_ipv6_address:
        return "invalid IPv6 address";
    case parse_error::invalid_domain_character:
        return "invalid domain character";
    case parse_error::too_long:
        return "URLs more than 4 GB are not supported";
    }
    // Reached only for a value outside the enumerators named above.
    return "invalid URL";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept {
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    if (scheme == "ftp") {
        return 21;
    }
    return std::nullopt;
}

bool operator==(const origin& a, const origin& b) {
    // An opaque origin never compares equal, not even with itself.
    if (a.opaque || b.opaque) {
        return false;
    }
    const auto effective_port = [](const origin& o) -> std::optional<std::uint16_t> {
        // A missing port means the scheme default, so http with no port equals http with port 80.
        return o.port ? o.port : default_port(o.scheme);
    };
    return a.scheme == b.scheme && a.host == b.host && effective_port(a) == effective_port(b);
}

std::string origin::serialize() const {
    if (opaque) {
        return "null";
    }
    std::string out = scheme + "://" + host;
    // The default port is left out, mirroring the parser, which never stores it.
    if (port && port != default_port(scheme)) {
        out += ':';
        out += std::to_string(*port);
    }
    return out;
}

expected<url, parse_error> parse(std::string_view input) {
    return parse_with(input, nullptr);
}

expected<url, parse_error> parse(std::string_view input, const url& base) {
    // The base is turned back into a record on every call from its serialized href_.
    const record base_record = url_builder::base_record(base);
    return parse_with(input, &base_record);
}

std::uint32_t url::path_end() const noexcept {
    // The path runs up to the '?', else the '#', else the end of href_.
    if (query_start_ != absent) {
        return query_start_;
    }
    if (fragment_start_ != absent) {
        return fragment_start_;
    }
    return static_cast<std::uint32_t>(href_.size());
}

std::optional<std::string_view> url::query() const noexcept {
    if (query_start_ == absent) {
        return std::nullopt;
    }
    const std::uint32_t end =
        fragment_start_ != absent ? fragment_start_ : static_cast<std::uint32_t>(href_.size());
    return slice(query_start_ + 1, end);
}

std::optional<std::string_view> url::fragment() const noexcept {
    if (fragment_start_ == absent) {
        return std::nullopt;
    }
    return slice(fragment_start_ + 1, static_cast<std::uint32_t>(href_.size()));
}

bool url::is_special() const noexcept {
    return is_special_scheme(scheme());
}

origin url::origin() const {
    const std::string_view s = scheme();
    if (s == "blob") {
        // A blob URL has the origin of the http(s) URL it wraps.
        const auto inner = parse(slice(path_start_, path_end()));
        if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) {
            return inner->origin();
        }
        return {};
    }
    // Only these schemes carry a tuple origin; file and the others fall through to a
    // default-constructed origin.
    if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") {
        return {false, std::string(s), host(), port_};
    }
    return {};
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    const auto decode = [](std::string_view text) {
        // '+' becomes a space before percent-decoding, so an encoded "%2B" still decodes to '+'.
        std::string plus_as_space(text);
        for (char& c : plus_as_space) {
            if (c == '+') {
                c = ' ';
            }
        }
        // Decoded bytes may not be valid UTF-8, so they are converted to valid UTF-8 afterwards.
        return to_valid_utf8(detail::percent_decode(plus_as_space));
    };
    std::size_t start = 0;
    // The <= lets the text after the last '&' be read; start = size + 1 then ends the loop. Empty
    // items, as in "a=1&&b=2" or an empty query, are skipped.
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) {
            end = query.size();
        }
        const std::string_view item = query.substr(start, end - start);
        if (!item.empty()) {
            const std::size_t eq = item.find('=');
            // A name without '=' gets an empty value; only the first '=' splits, so "a=b=c" gives
            // value "b=c".
            const std::string_view name = item.substr(0, eq);
            const std::string_view value =
                eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
            pairs.emplace_back(decode(name), decode(value));
        }
        start = end + 1;
    }
    return pairs;
}

std::string
serialize_form_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    bool first = true;
    // Every pair is written as name=value with '=' even for an empty value. Each side is converted
    // to valid UTF-8 before encoding.
    for (const auto& [name, value] : pairs) {
        if (!first) {
            out += '&';
        }
        first = false;
        append_encoded(out, to_valid_utf8(name), encode_set::form, true);
        out += '=';
        append_encoded(out, to_valid_utf8(value), encode_set::form, true);
    }
    return out;
}

} // namespace kelu::url
