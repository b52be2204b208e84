/*
 * Turns the update manifest's JSON text into a manifest. The version is read from "version", or
 * from "name" when "version" is missing, and must parse as a semantic version. Notes and pub_date
 * are optional, and pub_date must be an RFC 3339 time. The package comes either from a "platforms"
 * object of url and signature entries or from a top-level url and signature that serves every
 * platform. Field errors come back as texts rather than exceptions. platform_keys builds this
 * build's keys, and select_package picks the first one the manifest holds.
 */
#include "updates/manifest.h"

#include <nlohmann/json.hpp>

#include "updates/url_check.h"

namespace kelu::updates {
namespace {

using json = nlohmann::json;

// An optional field: absent or null gives no value, a string gives it, anything else is an error.
std::expected<std::optional<std::string>, std::string> optional_string(const json& object,
                                                                       const char* key) {
    auto it = object.find(key);
    // A null field counts the same as an absent one, so it gives an empty value rather than an
    // error.
    if (it == object.end() || it->is_null()) {
        return std::optional<std::string>{};
    }
    if (!it->is_string()) {
        return std::unexpected(std::string("manifest field \"") + key + "\" is not a string");
    }
    return std::optional<std::string>{it->get<std::string>()};
}

std::expected<platform_entry, std::string> read_entry(const json& value, const std::string& where) {
    if (!value.is_object()) {
        return std::unexpected(where + " is not an object");
    }
    auto url = optional_string(value, "url");
    auto signature = optional_string(value, "signature");
    // A field of the wrong type is reported before a missing one, and when both fields are wrong,
    // the url's error is the one returned.
    if (!url || !signature) {
        return std::unexpected(where + ": " + (!url ? url.error() : signature.error()));
    }
    if (!*url || !*signature) {
        return std::unexpected(where + " lacks " + (!*url ? "url" : "signature"));
    }
    if (!is_url(**url)) {
        return std::unexpected(where + " has an invalid url");
    }
    return platform_entry{std::move(**url), std::move(**signature)};
}

// Reads exactly count decimal digits starting at position at, for example "07" gives 7; a short
// text or any non-digit gives false.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size()) {
        return false;
    }
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Divisible by 4 but not by 100, unless divisible by 400; month must already be within 1 to 12
    // for the table index.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

} // namespace

bool is_rfc3339_date_time(std::string_view t) {
    int year, month, day, hour, minute, second;
    // The size check sits right after the first four digits, so the fixed indexes up to 19 are
    // read only on texts long enough: 19 characters of date and time plus at least one for the
    // zone.
    if (!digits(t, 0, 4, year) || t.size() < 20 || t[4] != '-' || !digits(t, 5, 2, month) ||
        t[7] != '-' || !digits(t, 8, 2, day) || (t[10] != 'T' && t[10] != 't') ||
        !digits(t, 11, 2, hour) || t[13] != ':' || !digits(t, 14, 2, minute) || t[16] != ':' ||
        !digits(t, 17, 2, second)) {
        return false;
    }
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
        minute > 59 || second > 60) {
        return false;
    }
    std::size_t at = 19;
    if (t[at] == '.') {
        // A fraction needs at least one digit after the dot, and it may have any number of them.
        std::size_t start = ++at;
        while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
            ++at;
        }
        if (at == start) {
            return false;
        }
    }
    if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) {
        // "Z" must be the very last character.
        return at + 1 == t.size();
    }
    int offset_hour, offset_minute;
    // A numeric offset such as "+05:30" must be exactly the last six characters.
    return at + 6 == t.size() && (t[at] == '+' || t[at] == '-') &&
           digits(t, at + 1, 2, offset_hour) && t[at + 3] == ':' &&
           digits(t, at + 4, 2, offset_minute) && offset_hour <= 23 && offset_minute <= 59;
}

std::expected<manifest, std::string> parse_manifest(std::string_view json_text) {
    // A raw NUL byte is never part of JSON text, but the parser takes it for the end of its input
    // and would ignore whatever follows it.
    if (json_text.contains('\0')) {
        return std::unexpected("manifest is not JSON");
    }
    // Parses without exceptions: bad JSON gives a discarded value instead of throwing.
    auto document = json::parse(json_text, nullptr, false);
    if (document.is_discarded()) {
        return std::unexpected("manifest is not JSON");
    }
    if (!document.is_object()) {
        return std::unexpected("manifest is not a JSON object");
    }
    manifest result;

    // "version" wins when both it and its other name "name" are present.
    const char* version_key = document.contains("version") ? "version" : "name";
    auto version = optional_string(document, version_key);
    if (!version) {
        return std::unexpected(version.error());
    }
    if (!*version) {
        return std::unexpected("manifest has no version");
    }
    auto parsed = parse_semver(**version);
    if (!parsed) {
        return std::unexpected("manifest version \"" + **version + "\" is not a semantic version");
    }
    result.version_text = std::move(**version);
    result.version = std::move(*parsed);

    auto notes = optional_string(document, "notes");
    auto pub_date = optional_string(document, "pub_date");
    auto url = optional_string(document, "url");
    auto signature = optional_string(document, "signature");
    // All four fields are type-checked, and the first error is returned, even for url and
    // signature when platforms is used later.
    for (auto* field : {&notes, &pub_date, &url, &signature}) {
        if (!*field) {
            return std::unexpected(field->error());
        }
    }
    result.notes = std::move(*notes);
    if (*pub_date && !is_rfc3339_date_time(**pub_date)) {
        return std::unexpected("manifest pub_date \"" + **pub_date + "\" is not an RFC 3339 time");
    }
    result.pub_date = std::move(*pub_date);

    auto platforms = document.find("platforms");
    // When platforms is present, the top-level url and signature are read but not kept.
    if (platforms != document.end() && !platforms->is_null()) {
        if (!platforms->is_object()) {
            return std::unexpected("manifest field \"platforms\" is not an object");
        }
        // The map is made before the loop, so an empty platforms object still counts as present,
        // and select_package then finds no entry.
        result.platforms.emplace();
        for (const auto& [key, value] : platforms->items()) {
            auto entry = read_entry(value, "platform entry \"" + key + "\"");
            if (!entry) {
                return std::unexpected(entry.error());
            }
            result.platforms->emplace(key, std::move(*entry));
        }
        return result;
    }
    if (!*url || !*signature) {
        return std::unexpected("manifest has neither platforms nor a top-level url and signature");
    }
    if (!is_url(**url)) {
        return std::unexpected("manifest url is not a valid URL");
    }
    result.any_platform = platform_entry{std::move(**url), std::move(**signature)};
    return result;
}

std::string_view os_token() {
#if defined(__linux__)
    return "linux";
#elif defined(__APPLE__)
    return "darwin";
#elif defined(_WIN32)
    return "windows";
#else
#error "no update platform token for this operating system"
#endif
}

std::string_view arch_token() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__arm__)
    return "arm";
#elif defined(__i386__)
    return "x86";
#else
#error "no update platform token for this processor"
#endif
}

std::vector<std::string> platform_keys() {
    std::string base = std::string(os_token()) + "-" + std::string(arch_token());
    // The "-app" key is tried first, for example "linux-x86_64-app" and then "linux-x86_64".
    return {base + "-app", base};
}

std::expected<platform_entry, std::string> select_package(const manifest& m,
                                                          std::span<const std::string> keys) {
    if (!m.platforms) {
        // parse_manifest always sets any_platform when it leaves platforms empty.
        return *m.any_platform;
    }
    for (const auto& key : keys) {
        if (auto it = m.platforms->find(key); it != m.platforms->end()) {
            return it->second;
        }
    }
    std::string wanted;
    for (const auto& key : keys) {
        // The error lists every wanted key, separated by commas.
        wanted += (wanted.empty() ? "" : ", ") + key;
    }
    return std::unexpected("manifest has no platform entry for " + wanted);
}

} // namespace kelu::updates
