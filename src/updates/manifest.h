// The update manifest served at the update endpoint: reading it, and picking this build's package.
// Called by the updater's check on a worker thread. Pure logic; every failure is an error text for
// the log (an invalid manifest is a failed check, not "no update").
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "updates/semver.h"

namespace kelu::updates {

// The manifest is a small JSON document; a larger answer fails instead of exhausting memory.
inline constexpr std::uint64_t max_manifest_size = 16ull << 20; // 16 MiB

struct platform_entry {
    std::string url;
    std::string signature;
};

struct manifest {
    std::string version_text; // as written, leading "v"s included
    semver version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    // Present when the manifest has "platforms"; the top-level url and signature are then unused.
    std::optional<std::map<std::string, platform_entry, std::less<>>> platforms;
    std::optional<platform_entry> any_platform; // the top-level url and signature otherwise
};

// The text must be exactly one JSON object, with nothing but whitespace around it (a UTF-8 byte
// order mark before it is ignored). Fields not listed in the format are ignored; a known field of
// the wrong type, a missing required field, an unreadable version or publication time, or an entry
// whose url is not a URL makes the whole manifest invalid. A null optional field counts as absent.
std::expected<manifest, std::string> parse_manifest(std::string_view json_text);

// A full RFC 3339 date-time: "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)", with real
// calendar days; "T" and "Z" may be lower case, and second 60 is allowed for leap seconds.
bool is_rfc3339_date_time(std::string_view text);

// The operating-system and processor tokens of this build ("linux", "x86_64", ...) and the keys
// looked up in "platforms", most specific first: "<os>-<arch>-app", then "<os>-<arch>".
std::string_view os_token();
std::string_view arch_token();
std::vector<std::string> platform_keys();

// The package to fetch: the entry of the first key present in "platforms", or the top-level url
// and signature when the manifest has no "platforms".
std::expected<platform_entry, std::string> select_package(const manifest& m,
                                                          std::span<const std::string> keys);

} // namespace kelu::updates
