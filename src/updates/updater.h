// The updater: reads the update server's manifest, decides whether it offers a newer version, and
// downloads, verifies and installs that version over the installed bundle.
// Used by the update manager, which creates one updater per check and calls it on worker threads;
// every call blocks. Failures are error texts for the log, never shown to the person.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "updates/http.h"
#include "updates/install.h"
#include "updates/manifest.h"

namespace kelu::updates {

struct settings {
    std::vector<std::string> endpoints; // manifest URLs, tried in order; https only
    std::string pubkey;                 // Base64 of the minisign public-key file
    std::string current_version;        // the running version
    // Development builds only: a PEM bundle to trust in addition to the system's authorities.
    std::optional<std::filesystem::path> extra_ca_file;
    // Tests: the bundle to replace; by default the running program's.
    std::optional<std::filesystem::path> bundle;
    // What ends a manifest or package request whose server stops answering; tests shorten it.
    transfer_limits limits;
};

// A newer version the manifest offers, with this build's package.
struct update {
    std::string version;         // as the manifest writes it
    std::string current_version; // the running version it replaces
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string download_url;
    std::string signature; // Base64 of the minisign signature file
};

class updater {
public:
    // nullopt: no newer version (the server answered 204, or offers an equal or lower one).
    std::expected<std::optional<update>, std::string> check() const;

    // Downloads the package (reporting each received chunk and the announced total), calls
    // on_finish once it is complete, verifies its signature and installs it. Success means the
    // bundle now holds the new version; the running process is unaffected.
    std::expected<void, std::string> download_and_install(
        const update& offered,
        std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)> on_chunk,
        std::function<void()> on_finish) const;

private:
    friend std::expected<updater, std::string> create_updater(settings);
    explicit updater(settings s) : settings_(std::move(s)) {}
    settings settings_;
};

// Fails on an empty endpoint list, an endpoint that is not an https URL, or a running version that
// is not a semantic version.
std::expected<updater, std::string> create_updater(settings s);

// "kelu-desktop-updater/<version>", sent with every request.
std::string updater_user_agent();

} // namespace kelu::updates
