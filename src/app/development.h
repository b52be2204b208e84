// Overrides that only the development build (kelu-dev) takes from its environment, so tests and
// the demo can point the application at a local HTTPS site. The product build (kelu) links the
// variant that returns no overrides, so it reads nothing but its built-in settings.
//
//   KELU_DEV_SERVICE_ORIGIN   service origin to use instead of the built-in one
//   KELU_DEV_TRUST            PEM file: certificates accepted for the hosts they name, and the
//                             certificate authorities the updater trusts besides the system's
//   KELU_DEV_UPDATE_ENDPOINTS update manifest URLs, separated by spaces
//   KELU_DEV_UPDATE_PUBKEY    update public key
//   KELU_DEV_MOCK_CAPTURE     "1": fake camera and microphone devices
//   KELU_DEV_UPDATE_INTERVAL  seconds between background update checks (instead of 6 hours)
//   KELU_DEV_TRACE            modules whose dropped failures are written to standard error,
//                             comma-separated ("updates,downloads,notifications,calls") or
//                             "all"
//   KELU_DEV_INSPECTOR        "0": without the engine's inspector (developer_extras), which the
//                             development build otherwise turns on and the product build never
//                             has; it makes script-heavy pages run slower, so the benchmarks
//                             run without it
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelu::app {

struct development_overrides {
    std::optional<std::string> service_origin;
    std::optional<std::filesystem::path> trusted_certificates;
    std::optional<std::vector<std::string>> update_endpoints;
    std::optional<std::string> update_pubkey;
    bool mock_capture_devices = false;
    std::optional<std::chrono::seconds> update_interval;
    std::optional<std::string> trace; // modules to trace
    bool developer_extras = false;    // the inspector, "Inspect Element" in the context menu
};

development_overrides read_development_overrides();

} // namespace kelu::app
