// The application's configuration: the facts built into this build (build_settings.h), checked
// once at start-up, plus the development overrides of kelu-dev. Read on the start-up thread;
// immutable afterwards. A configuration that cannot be used is a fatal start-up error.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/development.h"
#include "web/site.h"

namespace kelu::app {

inline constexpr const char* asset_scheme = "kelu-app";
inline constexpr const char* launch_page_url = "kelu-app://app/index.html";
// The GResource folder holding the launch page's files.
inline constexpr const char* launch_resources = "/kelu/launch/";

struct config {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string url_scheme;
    web::site site;
    std::vector<std::string> update_endpoints;
    std::string update_pubkey;
    // Development builds only.
    std::optional<std::filesystem::path> trusted_certificates;
    bool mock_capture_devices = false;
    std::optional<std::chrono::seconds> update_interval; // instead of the 6 hours
    std::optional<std::string> trace;                    // modules of the development trace
    bool developer_extras = false;                       // the engine's inspector
};

std::expected<config, std::string> read_config(const development_overrides& overrides);

} // namespace kelu::app
