/*
 * Validates settings into an updater, asks the manifest endpoints for a newer version, and
 * downloads, verifies and installs an offered package. check tries endpoints in order, collects
 * failure texts, and stops at the first endpoint that answers 204 or returns a manifest that
 * parses. download_and_install checks the URL and resolves the bundle path, then decodes key and
 * signature before any download. It streams the body through an optional hasher, verifies the
 * signature and passes the bytes to install_package.
 */
#include "updates/updater.h"

#include <build_settings.h>
#include <span>

#include "updates/http.h"
#include "updates/install.h"
#include "updates/manifest.h"
#include "updates/minisign.h"
#include "updates/url_check.h"

namespace kelu::updates {

// A package name "p" and version "1.2.3" give "p-updater/1.2.3".
std::string updater_user_agent() {
    return std::string(build::package_name) + "-updater/" + std::string(build::version);
}

// These checks are what let check() dereference parse_semver(current_version) without testing it.
// The updater's constructor is private, so every updater passes through here.
std::expected<updater, std::string> create_updater(settings s) {
    if (s.endpoints.empty()) {
        return std::unexpected(std::string("no update endpoint is configured"));
    }
    for (const auto& endpoint : s.endpoints) {
        if (!is_https_url(endpoint)) {
            return std::unexpected("update endpoint " + endpoint + " is not an https URL");
        }
    }
    if (!parse_semver(s.current_version)) {
        return std::unexpected("running version " + s.current_version +
                               " is not a semantic version");
    }
    return updater(std::move(s));
}

std::expected<std::optional<update>, std::string> updater::check() const {
    std::string failures;
    // Each failed endpoint adds its text to failures, joined by "; ", and the loop moves on to the
    // next one.
    for (const auto& endpoint : settings_.endpoints) {
        auto answer = http_get({.url = endpoint,
                                .accept = "application/json",
                                .user_agent = updater_user_agent(),
                                .extra_ca_file = settings_.extra_ca_file,
                                .max_body = max_manifest_size,
                                .on_data = {},
                                .on_chunk = {},
                                .limits = settings_.limits});
        std::expected<manifest, std::string> read;
        if (!answer) {
            read = std::unexpected(answer.error());
        } else if (answer->status == 204) {
            // A 204 from any endpoint ends the check with no update, without asking the remaining
            // endpoints.
            return std::optional<update>{};
        } else if (answer->status < 200 || answer->status > 299) {
            read = std::unexpected(endpoint + " answered with status " +
                                   std::to_string(answer->status));
        } else {
            read = parse_manifest(answer->body);
        }
        if (!read) {
            failures += (failures.empty() ? "" : "; ") + read.error();
            continue;
        }

        // The dereference relies on create_updater having rejected a running version that does not
        // parse; settings_ does not change afterwards.
        auto current = parse_semver(settings_.current_version);
        // Written with operator> alone: an equal version, like a lower one, means no update.
        if (!(read->version > *current)) {
            return std::optional<update>{};
        }
        // Once a manifest parses, the check ends with that manifest, and a failure here is
        // returned instead of trying the next endpoint.
        auto package = select_package(*read, platform_keys());
        if (!package) {
            return std::unexpected(package.error());
        }
        if (!is_https_url(package->url)) {
            return std::unexpected("package URL " + package->url + " is not an https URL");
        }
        return std::optional<update>{update{.version = read->version_text,
                                            .current_version = settings_.current_version,
                                            .notes = read->notes,
                                            .pub_date = read->pub_date,
                                            .download_url = package->url,
                                            .signature = package->signature}};
    }
    // Reached only when every endpoint failed. Two failures A and B give "no usable update
    // manifest: A; B".
    return std::unexpected("no usable update manifest: " + failures);
}

std::expected<void, std::string> updater::download_and_install(
    const update& offered,
    std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)> on_chunk,
    std::function<void()> on_finish) const {
    // The update may come from elsewhere than check(): the https rule holds here too.
    if (!is_https_url(offered.download_url)) {
        return std::unexpected("package URL " + offered.download_url + " is not an https URL");
    }
    // A bundle path in settings takes precedence over running_bundle().
    auto bundle = settings_.bundle
                      ? std::expected<std::filesystem::path, std::string>(*settings_.bundle)
                      : running_bundle();
    if (!bundle) {
        return std::unexpected(bundle.error());
    }
    // The key and signature are read first: a package that could never verify is not fetched, and
    // a hashed signature lets the package be hashed while it arrives.
    auto key = decode_public_key(settings_.pubkey);
    if (!key) {
        return std::unexpected(key.error());
    }
    auto signature = decode_signature(offered.signature);
    if (!signature) {
        return std::unexpected(signature.error());
    }
    // The hasher exists only for hashed signatures; otherwise the whole body is verified after it
    // arrives.
    std::optional<package_hasher> hasher;
    if (signature->hashed) {
        hasher.emplace();
    }
    auto answer = http_get({.url = offered.download_url,
                            .accept = "application/octet-stream",
                            .user_agent = updater_user_agent(),
                            .extra_ca_file = settings_.extra_ca_file,
                            .max_body = max_package_size,
                            .on_data =
                                [&](std::string_view piece) {
                                    if (hasher) {
                                        hasher->update(std::as_bytes(std::span(piece)));
                                    }
                                },
                            .on_chunk = std::move(on_chunk),
                            .limits = settings_.limits});
    if (!answer) {
        return std::unexpected(answer.error());
    }
    if (answer->status < 200 || answer->status > 299) {
        return std::unexpected("package download answered with status " +
                               std::to_string(answer->status));
    }
    // on_finish marks the end of the download only: verification and installing come after it and
    // may still fail.
    if (on_finish) {
        on_finish();
    }
    auto package = std::as_bytes(std::span(answer->body));
    std::optional<package_digest> digest;
    if (hasher) {
        digest = hasher->finish();
    }
    // The digest pointer is null for signatures that are not hashed, and verify_signature then
    // works on the package bytes.
    if (auto verified = verify_signature(package, *signature, *key, offered.version,
                                         digest ? &*digest : nullptr);
        !verified) {
        return std::unexpected(verified.error());
    }
    install_options options;
    options.version = offered.version;
    options.signature = offered.signature;
    return install_package(*bundle, package, options);
}

} // namespace kelu::updates
