// The properties of the update manifest reader that its fuzzer checks on every input and the unit
// tests check on the stored seeds and regressions; the input is the manifest text:
// - reading never throws, and every refusal has a text;
// - an accepted manifest holds what the format promises: its version text reads as its version,
//   a publication time is an RFC 3339 time, it has either platform entries or a top-level package,
//   every package URL is a URL, and picking this build's package gives one of its entries or a
//   refusal with a text;
// - an accepted manifest, written back as JSON, reads as the same manifest.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "updates/manifest.h"
#include "updates/url_check.h"

namespace kelu::updates::testing {

inline nlohmann::json manifest_json(const manifest& m) {
    nlohmann::json out = {{"version", m.version_text}};
    if (m.notes) {
        out["notes"] = *m.notes;
    }
    if (m.pub_date) {
        out["pub_date"] = *m.pub_date;
    }
    if (m.platforms) {
        out["platforms"] = nlohmann::json::object();
        for (const auto& [key, entry] : *m.platforms) {
            out["platforms"][key] = {{"url", entry.url}, {"signature", entry.signature}};
        }
    }
    if (m.any_platform) {
        out["url"] = m.any_platform->url;
        out["signature"] = m.any_platform->signature;
    }
    return out;
}

inline bool same_entries(const std::optional<platform_entry>& a,
                         const std::optional<platform_entry>& b) {
    return a.has_value() == b.has_value() &&
           (!a || (a->url == b->url && a->signature == b->signature));
}

inline std::optional<std::string> broken_manifest_property(std::string_view input) {
    (void)is_rfc3339_date_time(input);
    auto read = parse_manifest(input);
    if (!read) {
        return read.error().empty() ? std::optional<std::string>("every refusal has a text")
                                    : std::nullopt;
    }
    auto version = parse_semver(read->version_text);
    if (!version || *version != read->version) {
        return "the version text reads as the version";
    }
    if (read->pub_date && !is_rfc3339_date_time(*read->pub_date)) {
        return "a publication time is an RFC 3339 time";
    }
    if (read->platforms.has_value() == read->any_platform.has_value()) {
        return "either platform entries or a top-level package";
    }
    auto entries = read->platforms.value_or(std::map<std::string, platform_entry, std::less<>>{});
    if (read->any_platform) {
        entries.emplace("", *read->any_platform);
    }
    for (const auto& [key, entry] : entries) {
        if (!is_url(entry.url)) {
            return "every package URL is a URL";
        }
    }
    auto chosen = select_package(*read, platform_keys());
    if (chosen) {
        bool listed = false;
        for (const auto& [key, entry] : entries) {
            listed = listed || (entry.url == chosen->url && entry.signature == chosen->signature);
        }
        if (!listed) {
            return "the package picked is one of the manifest's";
        }
    } else if (chosen.error().empty() || read->any_platform) {
        return "a top-level package is always picked, and a refusal has a text";
    }

    auto again = parse_manifest(manifest_json(*read).dump());
    if (!again) {
        return "the manifest written back reads again: " + again.error();
    }
    if (again->version_text != read->version_text || again->notes != read->notes ||
        again->pub_date != read->pub_date ||
        !same_entries(again->any_platform, read->any_platform) ||
        again->platforms.has_value() != read->platforms.has_value()) {
        return "the manifest written back reads as the same manifest";
    }
    if (read->platforms) {
        if (again->platforms->size() != read->platforms->size()) {
            return "the manifest written back has the same platform entries";
        }
        for (const auto& [key, entry] : *read->platforms) {
            auto found = again->platforms->find(key);
            if (found == again->platforms->end() || !same_entries(found->second, entry)) {
                return "the manifest written back has the same platform entries";
            }
        }
    }
    return std::nullopt;
}

} // namespace kelu::updates::testing
