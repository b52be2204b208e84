// The privileged step of installing an update: when the person may not replace the bundle, the
// installer runs this same program as root through pkexec, hands it the downloaded package on
// standard input, and this step verifies and installs the package itself.
// Called by the program's main before any toolkit set-up. Failures are error texts written to
// standard error, with a non-zero exit status.
//
// Trust boundary: whoever starts this step controls its arguments, its standard input and every
// folder they own, including ancestors of the bundle. So nothing they prepared is used: the
// signature is checked with the key built into the program, the signed version must be the
// announced one and newer than the running program, the bundle must be the running program's own
// (its bin/ holds the very file /proc/self/exe is), every path is opened from "/" without
// following links and all later work is relative to those descriptors, and the package is
// unpacked as root in a private folder beside the bundle and given the bundle's owner before the
// swap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "updates/swap.h"

namespace kelu::updates {

// The first program argument that makes the program run the privileged step with the rest:
//   <program> --kelu-install-update <bundle folder> <version> <signature>
// with the package on standard input; version is the announced version text and signature the
// Base64 minisign signature text from the manifest.
inline constexpr std::string_view install_update_flag = "--kelu-install-update";

// A program file: the device and inode it is, and its name in its folder.
struct program_identity {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;
};

// The running program, from /proc/self/exe.
std::expected<program_identity, std::string> running_program_identity();

// What the privileged step trusts; in the program, only what is built into it.
struct privileged_trust {
    std::string public_key;      // Base64 of the minisign public-key file
    std::string running_version; // the version of the running program
    program_identity program;    // the running program, which the bundle's bin/ must hold
};

struct update_request {
    std::string bundle; // absolute path of the bundle folder
    std::string version;
    std::string signature;
};

// Reads from `fd` to its end; more than `limit` bytes fails.
std::expected<std::vector<std::byte>, std::string> read_package(int fd, std::uint64_t limit);

// Verifies the package and installs it over the bundle; see the header comment. Only one
// installation runs over a bundle at a time. The working folders that stopped privileged steps
// left beside the bundle (root's own) are removed first. `reached` (tests) is told each step done.
std::expected<void, std::string> install_update_privileged(const update_request& request,
                                                           std::span<const std::byte> package,
                                                           const privileged_trust& trust,
                                                           const step_observer& reached = {});

// The step as main runs it, with the arguments after the flag: the package from standard input.
// Exit status 0 when the bundle was replaced, non-zero otherwise.
int run_privileged_install(std::span<const std::string_view> args, const privileged_trust& trust,
                           const step_observer& reached = {});

// The same with the key and version built into the program and the running program's identity.
int run_privileged_install(std::span<const std::string_view> args);

} // namespace kelu::updates
