/*
 * Implements the command table lookup, the permission set built from the service site and the
 * launch page, the admission checks, and argument decoding. admits_call runs admits on both the
 * calling page and the shown page. admits combines the window label, the command's allow and deny
 * permissions, and a match against local pages or remote origin patterns. decode_arguments reads a
 * page's JSON through reader after lone surrogates are repaired, and turns the first bad key into
 * the exact text the page receives.
 */
#include "app/commands.h"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "notifications/decisions.h"
#include "url/url.h"

namespace kelu::app {

// Linear scan of the seven entries. The copy it returns holds string_views into the constexpr
// table, so they stay valid.
std::optional<command_info> find_command(std::string_view name) {
    for (const command_info& info : command_table) {
        if (info.name == name) {
            return info;
        }
    }
    return std::nullopt;
}

permission_set make_permission_set(const web::site& kelu, std::string_view launch_page) {
    permission_set grant{
        .windows = {"main", "popup-*"},
        .local_pages = {std::string(launch_page)},
        .remote_urls = {kelu.origin_text + "/*", "https://" + kelu.www_host + "/*"},
        .permissions = {},
    };
    for (const command_info& info : command_table) {
        grant.permissions.emplace_back(info.allow);
    }
    return grant;
}

namespace {

// A trailing "*" makes this a prefix test: "popup-*" admits "popup-7" and also the bare "popup-".
// Any other pattern must equal the label.
bool label_matches(std::string_view pattern, std::string_view label) {
    if (pattern.ends_with('*')) {
        return label.starts_with(pattern.substr(0, pattern.size() - 1));
    }
    return label == pattern;
}

// A remote pattern names one origin and any path on it; the page must use the pattern's scheme
// (so a blob: or data: page never matches) and have exactly its origin.
bool remote_matches(std::string_view pattern, const url::url& page) {
    if (!pattern.ends_with("/*")) {
        return false;
    }
    auto base = url::parse(pattern.substr(0, pattern.size() - 1));
    return base && page.scheme() == base->scheme() && !page.origin().opaque &&
           page.origin() == base->origin();
}

// A local page is one document whatever its fragment (the launch page opens at "#offline" too).
bool local_page_matches(std::string_view pattern, const url::url& page) {
    auto local = url::parse(pattern);
    // Cuts at the first "#". With no "#", find gives npos and substr keeps the whole href.
    auto without_fragment = [](std::string_view href) { return href.substr(0, href.find('#')); };
    return local && without_fragment(local->href()) == without_fragment(page.href());
}

// An unparsable URL is refused. Local pages are tried before remote patterns.
bool page_admitted(const permission_set& grant, std::string_view page_url) {
    auto page = url::parse(page_url);
    if (!page) {
        return false;
    }
    if (std::ranges::any_of(grant.local_pages, [&](const std::string& pattern) {
            return local_page_matches(pattern, *page);
        })) {
        return true;
    }
    return std::ranges::any_of(grant.remote_urls, [&](const std::string& pattern) {
        return remote_matches(pattern, *page);
    });
}

bool granted(const permission_set& grant, std::string_view permission) {
    return std::ranges::find(grant.permissions, permission) != grant.permissions.end();
}

} // namespace

bool admits(const permission_set& grant, std::string_view window_label, std::string_view page_url,
            std::string_view command_name) {
    bool window_ok = std::ranges::any_of(grant.windows, [&](const std::string& pattern) {
        return label_matches(pattern, window_label);
    });
    auto info = find_command(command_name);
    // The page is parsed only after the window, the command and both permissions pass. An unknown
    // command is refused here just like one without its allow- permission.
    return window_ok && info && granted(grant, info->allow) && !granted(grant, info->deny) &&
           page_admitted(grant, page_url);
}

bool admits_call(const permission_set& grant, std::string_view window_label,
                 std::string_view calling_page, std::string_view shown_page,
                 std::string_view command_name) {
    if (!admits(grant, window_label, calling_page, command_name) ||
        !admits(grant, window_label, shown_page, command_name)) {
        return false;
    }
    // Both are admitted pages, so both parse. The launch page's origin is opaque: there the two
    // must be the same page.
    auto calling = url::parse(calling_page);
    auto shown = url::parse(shown_page);
    // With an opaque origin, the full hrefs must match, fragment included. So the launch page with
    // "#offline" and without it differ here, even though local_page_matches admits both.
    if (calling->origin().opaque || shown->origin().opaque) {
        return calling->href() == shown->href();
    }
    return calling->origin() == shown->origin();
}

std::string not_allowed_text(std::string_view command_name) {
    return "Command " + std::string(command_name) + " not allowed by ACL";
}

std::string not_found_text(std::string_view command_name) {
    return "Command " + std::string(command_name) + " not found";
}

namespace {

using json = nlohmann::json;

// Names a JSON value's type for error texts. Scalars carry their dumped text, so 1.5 reads
// "floating point `1.5`" and "a" reads "string \"a\"" with its quotes.
std::string describe_value(const json& value) {
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return "boolean `" + value.dump() + "`";
    case json::value_t::string:
        return "string " + value.dump();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
        return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
        return "floating point `" + value.dump() + "`";
    case json::value_t::array:
        return "sequence";
    default:
        return "map";
    }
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The UTF-16 code unit of a "\uXXXX" escape starting at text[at], if there is one.
std::optional<unsigned> escaped_unit(std::string_view text, std::size_t at) {
    // Needs six characters from at: a backslash, "u" and four hex digits; anything shorter or
    // different gives none.
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u' ||
        !std::all_of(text.begin() + at + 2, text.begin() + at + 6, is_hex)) {
        return std::nullopt;
    }
    unsigned unit = 0;
    // Four validated hex digits are at most 0xFFFF, so the conversion always fits in unit.
    std::from_chars(text.data() + at + 2, text.data() + at + 6, unit, 16);
    return unit;
}

// A page's strings may hold a lone UTF-16 surrogate (a title cut inside an emoji, say), which
// the engine writes as a "\uD83D" escape that the JSON reader refuses outright. Such escapes
// become U+FFFD, as the engine itself shows a lone surrogate; everything else stays as it is.
std::string repair_lone_surrogates(std::string_view text) {
    std::string repaired;
    repaired.reserve(text.size());
    bool in_string = false;
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        if (!in_string) {
            in_string = c == '"';
            repaired += c;
            ++i;
            continue;
        }
        if (c == '"') {
            in_string = false;
        } else if (c == '\\') {
            auto unit = escaped_unit(text, i);
            if (!unit) { // another escape: copied whole, so an escaped backslash is not reread
                // Near the end only one character may remain; min keeps the copy in bounds, and i
                // then passes the end, which stops the loop.
                repaired.append(text.substr(i, std::min<std::size_t>(2, text.size() - i)));
                i += 2;
                continue;
            }
            bool high = *unit >= 0xD800 && *unit <= 0xDBFF;
            bool low = *unit >= 0xDC00 && *unit <= 0xDFFF;
            auto next = high ? escaped_unit(text, i + 6) : std::nullopt;
            if (high && next && *next >= 0xDC00 && *next <= 0xDFFF) {
                repaired.append(text.substr(i, 12));
                i += 12;
            } else if (high || low) {
                repaired += "\\ufffd";
                i += 6;
            } else {
                repaired.append(text.substr(i, 6));
                i += 6;
            }
            continue;
        }
        repaired += c;
        ++i;
    }
    return repaired;
}

class reader {
public:
    reader(std::string_view command_name, std::string_view text) : command_(command_name) {
        // With exceptions off, text that still fails to parse gives a discarded value. find then
        // sees no object, so each required key is reported missing.
        object_ = json::parse(repair_lone_surrogates(text), nullptr, false);
    }

    std::expected<std::string, std::string> string(const char* key) {
        auto value = find(key);
        if (!value) {
            return std::unexpected(missing(key));
        }
        if (!value->is_string()) {
            return std::unexpected(
                invalid(key, "invalid type: " + describe_value(*value) + ", expected a string"));
        }
        return value->get<std::string>();
    }

    std::expected<std::optional<std::string>, std::string> optional_string(const char* key) {
        auto value = find(key);
        // A missing key and an explicit null both give no value; any other non-string value is an
        // error from string.
        if (!value || value->is_null()) {
            return std::optional<std::string>{};
        }
        return string(key);
    }

    std::expected<std::int64_t, std::string> int64(const char* key) {
        auto value = find(key);
        if (!value) {
            return std::unexpected(missing(key));
        }
        // nlohmann stores non-negative integers read from text as unsigned, so only negative
        // numbers take this branch; 5 takes the next one.
        if (value->is_number_integer() && !value->is_number_unsigned()) {
            return value->get<std::int64_t>();
        }
        if (value->is_number_unsigned()) {
            auto number = value->get<std::uint64_t>();
            // 9223372036854775808 is above INT64_MAX and is refused as an invalid value. Floats,
            // strings and the other types are refused as an invalid type.
            if (number <= static_cast<std::uint64_t>(INT64_MAX)) {
                return static_cast<std::int64_t>(number);
            }
            return std::unexpected(
                invalid(key, "invalid value: " + describe_value(*value) + ", expected i64"));
        }
        return std::unexpected(
            invalid(key, "invalid type: " + describe_value(*value) + ", expected i64"));
    }

    std::string invalid(const char* key, const std::string& reason) const {
        return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason;
    }

private:
    const json* find(const char* key) const {
        if (!object_.is_object()) {
            return nullptr;
        }
        auto found = object_.find(key);
        return found == object_.end() ? nullptr : &*found;
    }
    std::string missing(const char* key) const {
        return invalid(key, "command " + command_ + " missing required key " + key);
    }

    std::string command_;
    json object_;
};

} // namespace

std::expected<command_arguments, std::string> decode_arguments(command id, std::string_view text) {
    // The table has an entry for each of the seven enumerators; its name goes into the error
    // texts.
    auto info = std::ranges::find(command_table, id, &command_info::id);
    reader args(info->name, text);
    switch (id) {
    // Keys are checked in the order id, title, body, url, and the first failure is returned, so
    // the page gets one error per call.
    case command::notify: {
        auto notification_id = args.string("id");
        if (!notification_id) {
            return std::unexpected(notification_id.error());
        }
        // A reserved id is refused before title and body are read.
        if (notifications::is_reserved_id(*notification_id)) {
            return std::unexpected(
                args.invalid("id", "the id " + nlohmann::json(*notification_id).dump() +
                                       " is reserved for KELU's own notifications"));
        }
        auto title = args.string("title");
        if (!title) {
            return std::unexpected(title.error());
        }
        auto body = args.string("body");
        if (!body) {
            return std::unexpected(body.error());
        }
        auto link = args.optional_string("url");
        if (!link) {
            return std::unexpected(link.error());
        }
        return notify_arguments{*notification_id, *title, *body, *link};
    }
    case command::set_badge: {
        auto count = args.int64("count");
        if (!count) {
            return std::unexpected(count.error());
        }
        return set_badge_arguments{*count};
    }
    case command::open_external_url: {
        auto link = args.string("url");
        if (!link) {
            return std::unexpected(link.error());
        }
        return open_external_url_arguments{*link};
    }
    case command::remove_notification: {
        auto notification_id = args.string("id");
        if (!notification_id) {
            return std::unexpected(notification_id.error());
        }
        return remove_notification_arguments{*notification_id};
    }
    // These commands take no arguments, so their text is parsed but never read, and even malformed
    // JSON decodes successfully.
    case command::notification_permission:
    case command::request_notification_permission:
    case command::open_notification_settings:
        return no_arguments{};
    }
    return no_arguments{};
}

} // namespace kelu::app
