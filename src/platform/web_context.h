// The one web context that every web view of the application shares: where the engine keeps the
// site's data (cookies, storage, cache) in the application's own folders, the asset scheme that
// serves the embedded launch pages, the web-process extension, and the media settings for calls.
// Created once on the main thread before the first window; lives until the process ends.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

namespace kelu::platform {

struct asset_scheme {
    std::string scheme;             // e.g. "kelu-app"; pages are <scheme>://app/<file>
    std::string resource_prefix;    // GResource folder holding the files, ending in "/"
    std::vector<std::string> files; // the only files served, as paths such as "/index.html"
};

struct web_context_options {
    std::string identifier; // names the data and cache folders
    asset_scheme assets;
    std::optional<std::filesystem::path> web_extensions_dir;
    // Development builds only: certificates (a PEM bundle) to accept for the hosts they name,
    // so tests and the demo can use a local HTTPS site. Product builds never set it.
    std::optional<std::filesystem::path> trusted_certificates;
    bool mock_capture_devices = false; // development builds only: fake camera and microphone
    // The person's languages, most wanted first: pages read the first as navigator.language.
    std::vector<std::string> languages;
};

// Creates the shared context. Fails with a readable text when the trusted certificates cannot be
// read.
std::expected<void, std::string> create_web_context(const web_context_options& options);

WebKitWebContext* web_context();

// The settings every web view starts from (user agent and media switches are set on copies).
const web_context_options& web_context_settings();

} // namespace kelu::platform
