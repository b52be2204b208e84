// Putting a verified update package in the place of the installed bundle (the folder KELU is
// installed into: bin/, lib/, share/), through the privileged step (privileged.h) when the
// bundle's folder needs administrator rights.
// Called by the updater on its worker thread. Failures are error texts for the log. Every failure
// before the swap leaves the bundle untouched; a failure after the current bundle was moved aside
// keeps it as "<name> (previous version)".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "updates/swap.h"

namespace kelu::updates {

// A package is a compressed bundle held in memory until installed; a larger one fails instead of
// exhausting memory.
inline constexpr std::uint64_t max_package_size = 1ull << 30; // 1 GiB

struct install_options {
    // What the privileged step needs to verify the package again itself: the announced version
    // and the Base64 minisign signature from the manifest.
    std::string version;
    std::string signature;
    // Test hooks: inject_failure returns an errno value to make that step fail as if the system
    // had refused it, or 0 to let it run; reached is told each step done.
    std::function<int(swap_step)> inject_failure;
    step_observer reached;
    // The program that pkexec runs in privileged mode (default: the running executable).
    std::optional<std::filesystem::path> privileged_program;
    std::filesystem::path pkexec = "/usr/bin/pkexec";
};

// The bundle of the running program: the folder above the bin/ that holds /proc/self/exe.
std::expected<std::filesystem::path, std::string> running_bundle();

// A folder that may never be replaced as a whole, because other programs' or the person's files
// live there too: "/", /usr, /usr/local, /opt, the home folder, any ".local" folder.
bool is_shared_folder(const std::filesystem::path& folder);

// Unpacks the package beside the bundle and swaps it in; when this user may not, hands the package
// to the privileged step through pkexec instead. Only one installation runs over a bundle at a
// time: a second one waits for the first to finish. The working folders that stopped installations
// of this user left where this one could put its own are removed first.
std::expected<void, std::string> install_package(const std::filesystem::path& bundle,
                                                 std::span<const std::byte> package,
                                                 const install_options& options = {});

} // namespace kelu::updates
