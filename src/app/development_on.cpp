/*
 * Reads the development overrides from the environment, treating an unset or empty variable as
 * absent. Endpoints are split on whitespace. Mock capture is on only for exactly "1", and the
 * inspector is on unless the variable is exactly "0".
 */
#include <charconv>
#include <cstdlib>
#include <sstream>

#include "app/development.h"

namespace kelu::app {

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    // An empty value counts as unset, so KELU_DEV_TRACE= gives no trace rather than an empty
    // module list.
    if (!value || !*value) {
        return std::nullopt;
    }
    return std::string(value);
}

} // namespace

development_overrides read_development_overrides() {
    development_overrides overrides;
    overrides.service_origin = variable("KELU_DEV_SERVICE_ORIGIN");
    if (auto trust = variable("KELU_DEV_TRUST")) {
        overrides.trusted_certificates = std::filesystem::path(*trust);
    }
    if (auto endpoints = variable("KELU_DEV_UPDATE_ENDPOINTS")) {
        std::istringstream words(*endpoints);
        std::vector<std::string> list;
        for (std::string endpoint; words >> endpoint;) {
            list.push_back(endpoint);
        }
        overrides.update_endpoints = std::move(list);
    }
    overrides.update_pubkey = variable("KELU_DEV_UPDATE_PUBKEY");
    overrides.mock_capture_devices = variable("KELU_DEV_MOCK_CAPTURE") == "1";
    if (auto interval = variable("KELU_DEV_UPDATE_INTERVAL")) {
        long long seconds = 0;
        auto [end, error] =
            std::from_chars(interval->data(), interval->data() + interval->size(), seconds);
        // The whole text must be consumed and the value positive: "90" gives 90 s, while "90s", "
        // 90", "0", "-5" or an overflowing number leave the interval unset.
        if (error == std::errc{} && end == interval->data() + interval->size() && seconds > 0) {
            overrides.update_interval = std::chrono::seconds(seconds);
        }
    }
    overrides.trace = variable("KELU_DEV_TRACE");
    // An unset variable compares unequal to "0", so the inspector defaults to on.
    overrides.developer_extras = variable("KELU_DEV_INSPECTOR") != "0";
    return overrides;
}

} // namespace kelu::app
