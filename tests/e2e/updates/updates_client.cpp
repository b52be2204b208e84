// Drives the real updater for the end-to-end test:
//   updates_client check|install --endpoint URL... --pubkey BASE64 --current VERSION
//                  [--ca PEM] [--bundle FOLDER] [--connect-timeout SECONDS]
//                  [--stall-window SECONDS]
// check prints "none" or "update <version> <url>"; install also downloads and installs and prints
// "installed <version> chunks=<n> received=<bytes> total=<announced or none> finished=<0|1>".
// Any failure prints "error: <text>" on standard error and exits 1.
#include <charconv>
#include <iostream>
#include <optional>
#include <string_view>

#include "updates/updater.h"

namespace {

// Accepts only a whole positive decimal number, so "30" gives 30 seconds, while "", "0", "-5",
// "30s" and values too large for a long give nothing.
std::optional<std::chrono::seconds> seconds(std::string_view text) {
    long count = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || count <= 0) {
        return std::nullopt;
    }
    return std::chrono::seconds(count);
}

} // namespace

int main(int argc, char** argv) {
    using namespace kelu::updates;
    if (argc < 2) {
        std::cerr << "error: no command\n";
        return 2;
    }
    std::string_view command = argv[1];
    settings s;
    // Options are read as name and value pairs, so the loop stops before a last option that has no
    // value after it.
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string_view option = argv[i];
        std::string value = argv[i + 1];
        // Repeating --endpoint adds each URL in the order given.
        if (option == "--endpoint") {
            s.endpoints.push_back(value);
        } else if (option == "--pubkey") {
            s.pubkey = value;
        } else if (option == "--current") {
            s.current_version = value;
        } else if (option == "--ca") {
            s.extra_ca_file = value;
        } else if (option == "--bundle") {
            s.bundle = value;
        } else if (option == "--connect-timeout" || option == "--stall-window") {
            auto limit = seconds(value);
            if (!limit) {
                std::cerr << "error: " << option << " takes a positive number of seconds\n";
                return 2;
            }
            (option == "--connect-timeout" ? s.limits.connect_timeout : s.limits.stall_window) =
                *limit;
        } else {
            std::cerr << "error: unknown option " << option << '\n';
            return 2;
        }
    }
    auto updater = create_updater(s);
    if (!updater) {
        std::cerr << "error: " << updater.error() << '\n';
        return 1;
    }
    // A failed check is an error, while a check that succeeds with no offered update prints "none"
    // and still exits 0.
    auto found = updater->check();
    if (!found) {
        std::cerr << "error: " << found.error() << '\n';
        return 1;
    }
    if (!*found) {
        std::cout << "none\n";
        return 0;
    }
    const update& offered = **found;
    // Any command other than check goes on to download and install.
    if (command == "check") {
        std::cout << "update " << offered.version << ' ' << offered.download_url << '\n';
        return 0;
    }
    std::size_t chunks = 0;
    std::uint64_t received = 0;
    std::optional<std::uint64_t> announced;
    bool finished = false;
    auto installed = updater->download_and_install(
        offered,
        [&](std::size_t chunk, std::optional<std::uint64_t> total) {
            ++chunks;
            received += chunk;
            announced = total;
        },
        [&] { finished = true; });
    if (!installed) {
        std::cerr << "error: " << installed.error() << '\n';
        return 1;
    }
    // The bool is streamed without boolalpha, so finished prints as 0 or 1.
    std::cout << "installed " << offered.version << " chunks=" << chunks << " received=" << received
              << " total=" << (announced ? std::to_string(*announced) : "none")
              << " finished=" << finished << '\n';
    return 0;
}
