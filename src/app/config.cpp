/*
 * Builds the application's configuration from the settings built into this build, letting each
 * development override that is set replace its built-in counterpart. The service origin is parsed
 * into a site first, and its error text is returned unchanged if that fails. After the settings
 * are assembled, every update endpoint must parse as an https URL, and the first one that does not
 * becomes the error.
 */
#include "app/config.h"

#include "build_settings.h"
#include "url/url.h"

namespace kelu::app {

std::expected<config, std::string> read_config(const development_overrides& overrides) {
    auto site = web::site::from_origin(
        overrides.service_origin.value_or(std::string(build::service_origin)));
    if (!site) {
        return std::unexpected(site.error());
    }
    config settings{
        .product_name = std::string(build::product_name),
        .version = std::string(build::version),
        .identifier = std::string(build::identifier),
        .url_scheme = std::string(build::url_scheme),
        .site = std::move(*site),
        .update_endpoints = {},
        .update_pubkey = overrides.update_pubkey.value_or(std::string(build::update_pubkey)),
        .trusted_certificates = overrides.trusted_certificates,
        .mock_capture_devices = overrides.mock_capture_devices,
        .update_interval = overrides.update_interval,
        .trace = overrides.trace,
        .developer_extras = overrides.developer_extras,
    };
    // An override list replaces the built-in list completely, even when it is empty: a
    // KELU_DEV_UPDATE_ENDPOINTS of only spaces leaves no endpoints, so none is checked.
    if (overrides.update_endpoints) {
        settings.update_endpoints = *overrides.update_endpoints;
    } else {
        settings.update_endpoints.assign(build::update_endpoints.begin(),
                                         build::update_endpoints.end());
    }
    // Updates are never fetched over plain HTTP.
    for (const std::string& endpoint : settings.update_endpoints) {
        auto parsed = url::parse(endpoint);
        // A text that does not parse is rejected just like one with another scheme, so http and
        // unparsable endpoints both stop start-up.
        if (!parsed || parsed->scheme() != "https") {
            return std::unexpected("the update endpoint " + endpoint + " is not an https URL");
        }
    }
    return settings;
}

} // namespace kelu::app
