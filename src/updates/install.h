// Putting a verified update package in the place of the installed bundle (the folder KELU is
// installed into: bin/, lib/, share/), and the small privileged mode that does the swap when the
// bundle's folder needs administrator rights.
// Called by the updater on its worker thread, and by the program's main for the privileged mode.
// Failures are error texts for the log. Every failure before the swap leaves the bundle untouched;
// a failure after the current bundle was moved aside keeps it as "<name> (previous version)".
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelu::updates {

// The first program argument that makes the program run run_privileged_swap with the rest:
//   <program> --kelu-swap-bundle <bundle folder> <working folder>
inline constexpr std::string_view privileged_swap_flag = "--kelu-swap-bundle";

// The renames of the swap, named so that tests can make one of them fail.
enum class swap_step { exchange, move_aside, move_in, move_back, rescue };

struct install_options {
    // Test hook: returns an errno value to make that step fail as if the system had refused it,
    // or 0 to let it run.
    std::function<int(swap_step)> inject_failure;
    // The program that pkexec runs in privileged mode (default: the running executable).
    std::optional<std::filesystem::path> privileged_program;
    std::filesystem::path pkexec = "/usr/bin/pkexec";
};

// The bundle of the running program: the folder above the bin/ that holds /proc/self/exe.
std::expected<std::filesystem::path, std::string> running_bundle();

// A folder that may never be replaced as a whole, because other programs' or the person's files
// live there too: "/", /usr, /usr/local, /opt, the home folder, any ".local" folder.
bool is_shared_folder(const std::filesystem::path& folder);

// "KELU.app" -> "KELU (previous version).app"; "kelu" -> "kelu (previous version)".
std::string previous_version_name(const std::filesystem::path& bundle);

// Unpacks the package beside the bundle and swaps it in; see the header comment. Only one
// installation runs over a bundle at a time: a second one waits for the first to finish.
std::expected<void, std::string> install_package(const std::filesystem::path& bundle,
                                                 std::span<const std::byte> package,
                                                 const install_options& options = {});

// The privileged mode, run as root through pkexec with the arguments after the flag. Exit status
// 0 when the bundle was swapped, non-zero otherwise.
int run_privileged_swap(std::span<const std::string_view> args);

} // namespace kelu::updates
